// The export benches' comparison with the ffmpeg tool: ours and the reference
// run alternately, three times each, and the medians go to the counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace export_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// `ours` and `reference` each give one figure (0 for a failed run); their
// medians are the counters `oursCounter` and `referenceCounter`, and
// "ratio" is ours over the reference's (0 when the reference failed).
inline void AlternateThreeRounds(benchmark::State& state, const std::function<double()>& ours,
                                 const std::function<double()>& reference, const std::string& oursCounter,
                                 const std::string& referenceCounter) {
  std::vector<double> oursFigures, referenceFigures;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      oursFigures.push_back(ours());
      referenceFigures.push_back(reference());
    }
    state.SetIterationTime(1.0);
  }
  const double oursMedian = Median(oursFigures);
  const double referenceMedian = Median(referenceFigures);
  state.counters[oursCounter] = oursMedian;
  state.counters[referenceCounter] = referenceMedian;
  state.counters["ratio"] = referenceMedian > 0 ? oursMedian / referenceMedian : 0.0;
}

}  // namespace export_bench
