#include "knifebase/network_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using knife::NetworkLimits;
using knife::TransferWatch;
using Verdict = TransferWatch::Verdict;
using Ms = std::chrono::milliseconds;

TransferWatch::Clock::time_point fakeNow;
TransferWatch::Clock::time_point FakeNow() { return fakeNow; }

// A server's answer in the reader's time: `bytes` every `every` from `from`
// to `to`.
struct Flow {
  int64_t from, to, every;
  uint64_t bytes;
};

struct Outcome {
  Verdict verdict;
  int64_t atMs;  // when the transfer ended, or the flows did
  int retried;
  std::string why;
};

// A reader of the default limits, polled every 100 ms while it waits as the
// codec library polls; after each read it is away `awayMs` before the next.
// A stall is asked again while the watch allows it.
Outcome Read(const std::vector<Flow>& flows, int64_t awayMs = 0) {
  fakeNow = TransferWatch::Clock::time_point{};
  TransferWatch watch(NetworkLimits{}, &FakeNow);
  int64_t end = 0;
  for (const Flow& f : flows) end = std::max(end, f.to);
  // Arrivals in time order.
  std::vector<std::pair<int64_t, uint64_t>> arrivals;
  for (const Flow& f : flows) {
    for (int64_t t = f.from; t <= f.to; t += f.every) arrivals.emplace_back(t, f.bytes);
  }
  std::sort(arrivals.begin(), arrivals.end());
  int64_t now = 0;
  int retried = 0;
  size_t next = 0;
  watch.Waiting();
  while (now < end) {
    const int64_t poll = now + 100;
    if (next < arrivals.size() && arrivals[next].first <= poll) {
      now = std::max(now, arrivals[next].first);
      fakeNow = TransferWatch::Clock::time_point{} + Ms(now);
      watch.Came(arrivals[next++].second);
      watch.Idle();
      now += awayMs;
      // What came while the reader was away waits for it.
      while (next < arrivals.size() && arrivals[next].first <= now) watch.Came(arrivals[next++].second);
      fakeNow = TransferWatch::Clock::time_point{} + Ms(now);
      watch.Waiting();
      continue;
    }
    now = poll;
    fakeNow = TransferWatch::Clock::time_point{} + Ms(now);
    if (watch.Check() == Verdict::kGoing) continue;
    if (!watch.Retry()) return {watch.verdict(), now, retried, watch.Why()};
    ++retried;
    watch.Waiting();
  }
  return {watch.verdict(), now, retried, watch.Why()};
}

constexpr int64_t kMinute = 60000;

// Useless transfers, slow real links and stalls at the default limits: 20 s a wait, 4 KB/s over
// 30 s, one retry.
TEST(TransferWatch, EndsAUselessTransferAndKeepsASlowRealOne) {
  struct Case {
    const char* name;
    std::vector<Flow> flows;
    int64_t awayMs;
    Verdict verdict;
    int retried;
    int64_t endsFromMs = 0, endsByMs = 0;  // when a transfer that ends does
  };
  const Case cases[] = {
      // One byte every 15 s: each wait under the 20 s, the transfer useless.
      {"drip", {{15000, 10 * kMinute, 15000, 1}}, 0, Verdict::kTooSlow, 0, 30000, 30100},
      {"2 KB a second", {{0, 10 * kMinute, 1000, 2048}}, 0, Verdict::kTooSlow, 0, 30000, 30100},
      // 300 MB at 2 MB/s, in pieces of 64 KB.
      {"2 MB/s", {{0, 150000, 31, 64 << 10}}, 0, Verdict::kGoing, 0},
      {"just above the low speed", {{0, 5 * kMinute, 1000, 4200}}, 0, Verdict::kGoing, 0},
      // 100 KB every 15 s: bursty, silent within the wait, and faster than
      // the low speed.
      {"bursts", {{0, 5 * kMinute, 15000, 100 << 10}}, 0, Verdict::kGoing, 0},
      // A reader away 10 minutes between its reads has not made the link slow.
      {"reader away", {{0, 60 * kMinute, 1000, 64 << 10}}, 10 * kMinute, Verdict::kGoing, 0},
      {"silent", {{0, 0, 1, 1000}, {10 * kMinute, 10 * kMinute, 1, 1}}, 0, Verdict::kStalled, 1, 40000, 40100},
      // A stall of 25 s is asked again at 20 s, and the answer comes.
      {"stall once", {{0, 1000, 31, 64 << 10}, {26000, 150000, 31, 64 << 10}}, 0, Verdict::kGoing, 1},
      // After the one retry, a server that stalls again ends the transfer.
      {"stall twice",
       {{0, 1000, 31, 64 << 10}, {26000, 30000, 31, 64 << 10}, {60000, 150000, 31, 64 << 10}},
       0,
       Verdict::kStalled,
       1,
       49900,
       50100},
      // A stall asked again into a drip ends at the low speed.
      {"stall then drip",
       {{0, 1000, 31, 64 << 10}, {25000, 10 * kMinute, 15000, 1}},
       0,
       Verdict::kTooSlow,
       1,
       50900,
       51100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Read(c.flows, c.awayMs);
    EXPECT_EQ(outcome.verdict, c.verdict);
    EXPECT_EQ(outcome.retried, c.retried);
    if (c.verdict == Verdict::kGoing) continue;
    EXPECT_GE(outcome.atMs, c.endsFromMs);
    EXPECT_LE(outcome.atMs, c.endsByMs);
  }
  EXPECT_EQ(Read(cases[0].flows).why, "fewer than 4096 bytes a second came for 30000 ms");
  EXPECT_EQ(Read(cases[6].flows).why, "no bytes came for 20000 ms");
}

}  // namespace
