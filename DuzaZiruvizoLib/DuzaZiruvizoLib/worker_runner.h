// Per-call worker threads of the stitching library: one thread per item or per
// band of rows, all joined before the call returns. A thread that cannot be
// started never leaves earlier ones running: they are joined first, then the
// start's error passes on to the caller.
#pragma once

#include <functional>
#include <vector>

namespace tav {

// Rows [begin, end) of one band; begin == end for an empty band.
struct RowBand {
  int begin = 0;
  int end = 0;
  bool operator==(const RowBand& o) const { return begin == o.begin && end == o.end; }
};

enum class BandRule {
  // rows / T rows per band, the last band also takes the remainder; with fewer
  // rows than threads every band but the last is empty. Always T bands.
  kRemainderToLast,
  // ceil(rows / T) rows per band; bands starting at or beyond rows are skipped.
  kCeilSkipEmpty,
};

std::vector<RowBand> splitRows(int rows, int threads, BandRule rule);

// Runs body(i) for i in [0, count), each on a thread of its own, and joins them
// all. An exception thrown by a body is passed on after every thread has been
// joined (the first one, when several throw).
void runWorkers(int count, const std::function<void(int index)>& body);

// Runs body(band) for every band of splitRows(rows, threads, rule) on a thread of
// its own, empty bands of the remainder rule included.
void runBands(int rows, int threads, BandRule rule, const std::function<void(const RowBand&)>& body);

// Test seam: called on the starting thread before each thread start with the
// number of threads started so far in this call; a throw stands for a start that
// failed. An empty function clears it. The product never sets it.
void setWorkerStartHookForTest(std::function<void(int started)> hook);

}  // namespace tav
