// Opening a ten-minute recording: 1 kHz samples fed forward and backward
// through the stabiliser the way the renderer does, then one lookup per
// frame at 30 fps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gyrostabilizer/gyro_stabilizer.h"

namespace {

using tav::Stabilizer::GyroData;

std::vector<GyroData> TenMinutesAt1kHz() {
  constexpr int kCount = 600 * 1000;
  std::vector<GyroData> samples(kCount);
  for (int i = 0; i < kCount; ++i) {
    const double t = i * 0.001;
    GyroData& s = samples[i];
    s.time = t;
    // Hand-held wobble on all axes; the accelerometer roughly follows gravity.
    s.gx = 0.4 * std::sin(2.1 * t);
    s.gy = 0.3 * std::cos(1.3 * t);
    s.gz = 0.5 + 0.2 * std::sin(0.7 * t);
    s.ax = 0.1 * std::sin(0.5 * t);
    s.ay = 0.1 * std::cos(0.4 * t);
    s.az = -1.0 + 0.01 * std::sin(9.0 * t);
  }
  return samples;
}

void BM_OpenTenMinuteFile(benchmark::State& state) {
  const std::vector<GyroData> samples = TenMinutesAt1kHz();
  for (auto _ : state) {
    tav::Stabilizer::GyroStabilizer stabilizer(tav::Stabilizer::GYROTYPE(9), tav::Stabilizer::FILTERTYPE(8),
                                               tav::Stabilizer::VIDEOMODE(1));
    stabilizer.setCacheSize(static_cast<int>(samples.size()));
    stabilizer.inputGyroDataBatch(samples, true, false);
    Eigen::Quaterniond q;
    double sum = 0;
    for (int frame = 0; frame < 600 * 30; ++frame) {
      stabilizer.getSmoothedQuatinion(q, frame * 1000 / 30 / 1000.0);
      sum += q.w();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_OpenTenMinuteFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
