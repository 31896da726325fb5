// Worker threads of the stitching library: one worker per item or per band of
// rows, all finished before the call returns. The threads are kept between
// calls. A worker that cannot be started never leaves earlier ones running:
// they are waited for first, then the start's error passes on to the caller.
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

// Runs body(i) for i in [0, count), each on a thread of its own, and waits for
// them all. An exception thrown by a body is passed on once every body has
// finished (the first one, when several throw).
void runWorkers(int count, const std::function<void(int index)>& body);

// Runs body(tile) for every tile in [0, count) on at most `threads` workers,
// each taking the next tile from a shared counter as it comes free: tiles of
// unequal cost then keep every worker busy. When a start fails or a tile
// throws, no further tile begins; every tile is run whole or not at all.
void runTiles(int count, int threads, const std::function<void(int tile)>& body);

// Runs body(band) for every band of splitRows(rows, threads, rule) on a thread of
// its own, empty bands of the remainder rule included.
void runBands(int rows, int threads, BandRule rule, const std::function<void(const RowBand&)>& body);

// Test seam: called on the starting thread before each thread start with the
// number of threads started so far in this call; a throw stands for a start that
// failed. An empty function clears it. The product never sets it.
void setWorkerStartHookForTest(std::function<void(int started)> hook);

}  // namespace tav
