/*
 * Checks how rows are cut into bands and how workers and tiles are run on threads, including what
 * happens when a job throws or a thread cannot be started. Jobs report through atomic counters, as
 * they may run at the same time, and the counters are read after the call under test has returned
 * or thrown. Failed starts are simulated with a hook that stays set until it is cleared, so each
 * test that uses it resets it before going on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "DuzaZiruvizoLib/worker_runner.h"

namespace tav {
namespace {

// Lets the expected bands be written as plain pairs: first row, then the row after the last.
std::vector<RowBand> bandsOf(std::initializer_list<std::pair<int, int>> list) {
  std::vector<RowBand> out;
  for (const auto& p : list) out.push_back({p.first, p.second});
  return out;
}

TEST(WorkerBands, SplitRulesCutRowsAsDocumented) {
  // Under kRemainderToLast each band gets rows / threads and the last one also the rest: 403 / 8
  // is 50, so the last band has 53 rows. With 5 rows the quotient is 0, which leaves seven empty
  // bands before the one that holds everything.
  const struct {
    int rows, threads;
    BandRule rule;
    std::vector<RowBand> want;
  } cases[] = {
      {400, 8, BandRule::kRemainderToLast,
       bandsOf({{0, 50}, {50, 100}, {100, 150}, {150, 200}, {200, 250}, {250, 300}, {300, 350}, {350, 400}})},
      {403, 8, BandRule::kRemainderToLast,
       bandsOf({{0, 50}, {50, 100}, {100, 150}, {150, 200}, {200, 250}, {250, 300}, {300, 350}, {350, 403}})},
      {5, 8, BandRule::kRemainderToLast,
       bandsOf({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 5}})},
      {400, 6, BandRule::kCeilSkipEmpty,
       bandsOf({{0, 67}, {67, 134}, {134, 201}, {201, 268}, {268, 335}, {335, 400}})},
      // ceil(9 / 6) = 2: the bands from row 10 on would be empty and are skipped.
      {9, 6, BandRule::kCeilSkipEmpty, bandsOf({{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 9}})},
      {0, 8, BandRule::kCeilSkipEmpty, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitRows(c.rows, c.threads, c.rule), c.want) << c.rows << " rows, " << c.threads << " threads";
  }
}

TEST(WorkerBands, EveryRowIsVisitedOnceAndWorkerErrorsPassOn) {
  std::vector<std::atomic<int>> seen(403);
  runBands(403, 8, BandRule::kRemainderToLast, [&](const RowBand& b) {
    for (int i = b.begin; i < b.end; ++i) ++seen[i];
  });
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);

  std::atomic<int> finished{0};
  EXPECT_THROW(runWorkers(4,
                          [&](int i) {
                            if (i == 2) throw std::runtime_error("band failed");
                            ++finished;
                          }),
               std::runtime_error);
  // The three other workers must have finished by the time the error comes out.
  EXPECT_EQ(finished.load(), 3);
}

TEST(WorkerBands, FailedStartJoinsTheStartedWorkersAndPassesTheErrorOn) {
  for (int failAt : {0, 1, 3}) {
    std::atomic<int> ran{0};
    // Lets exactly `failAt` workers start; 0 is the case where none runs.
    setWorkerStartHookForTest([failAt](int started) {
      if (started == failAt) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_THROW(runWorkers(5, [&](int) { ++ran; }), std::system_error) << failAt;
    setWorkerStartHookForTest(nullptr);
    // Returned only after the workers started before the failure had finished.
    EXPECT_EQ(ran.load(), failAt);
  }
}

TEST(WorkerTiles, EveryTileRunsOnceAndAFailureEndsTheHandingOut) {
  for (int threads : {1, 3, 8, 40}) {
    std::vector<std::atomic<int>> seen(37);
    std::atomic<int> busy{0}, most{0};
    runTiles(37, threads, [&](int t) {
      const int now = ++busy;
      // Raises `most` to `now` unless it is already as high. A failed exchange reloads `m`, so the
      // loop ends once another thread has stored a larger value.
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      ++seen[t];
      --busy;
    });
    for (auto& s : seen) EXPECT_EQ(s.load(), 1) << threads;
    EXPECT_LE(most.load(), threads);
  }

  // One worker takes the tiles in order: the throwing tile is the last to run.
  std::vector<int> ran;
  EXPECT_THROW(runTiles(10, 1,
                        [&](int t) {
                          ran.push_back(t);
                          if (t == 2) throw std::runtime_error("tile failed");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

  // A failed start: the error passes on, no tile runs twice, and the threads
  // serve the next call.
  std::vector<std::atomic<int>> seen(200);
  setWorkerStartHookForTest([](int started) {
    if (started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_THROW(runTiles(200, 8, [&](int t) { ++seen[t]; }), std::system_error);
  setWorkerStartHookForTest(nullptr);
  // After a failed start some tiles may not have run, so only a second run is ruled out.
  for (auto& s : seen) EXPECT_LE(s.load(), 1);
  std::atomic<int> total{0};
  runTiles(200, 8, [&](int) { ++total; });
  EXPECT_EQ(total.load(), 200);
}

}  // namespace
}  // namespace tav
