// Loading a ten-minute 1 kHz gyro record through the renderer's stabiliser
// front end, in memory (bidirectional) and streamed from the camera file
// (batches of 65,536, no backward pass), beside the gyro library fed the same
// samples directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "QELRender/Media/Asset.h"
#include "QELRender/Media/RawData.h"
#include "QELRender/Source/Source.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "gyrostabilizer/gyro_stabilizer.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"

namespace {

// Times three ways of feeding the same 600,000 samples, one per millisecond, to a stabiliser:
// straight into the library, through an in-memory record, and through a camera file on disk. The
// samples are generated once per benchmark, outside the timed loop, and each iteration builds a
// new stabiliser, so no loaded state carries over. Item times are in milliseconds; only the direct
// path converts them to seconds itself.
constexpr int kCount = 600 * 1000;

// A camera file read for its trailer only.
class TrailerAsset : public qelrender::Asset {
 public:
  using Asset::Asset;
  // Fixed answers fill in the Asset interface. The media in the test file is filler bytes, so
  // there is no real picture size to report.
  bool IsVideo() const override { return true; }
  int GetWidth() const override { return 0; }
  int GetHeight() const override { return 0; }
};

// The gyro library's own benchmark motion, in the camera's item layout.
std::vector<qelrender::RawGyroItem> Items() {
  std::vector<qelrender::RawGyroItem> items(kCount);
  for (int i = 0; i < kCount; ++i) {
    const double t = i * 0.001;
    // The first three values are the accelerometer axes and the last three the gyro axes, the
    // order BM_GyroLibraryDirect unpacks. The last one swings between 0.3 and 0.7, so that axis
    // never stops turning.
    items[i] = {i, {0.1 * std::sin(0.5 * t), 0.1 * std::cos(0.4 * t), -1.0 + 0.01 * std::sin(9.0 * t),
                    0.4 * std::sin(2.1 * t), 0.3 * std::cos(1.3 * t), 0.5 + 0.2 * std::sin(0.7 * t)}};
  }
  return items;
}

void BM_GyroLibraryDirect(benchmark::State& state) {
  const auto items = Items();
  for (auto _ : state) {
    // Filling the library's own structs is part of the measured time.
    std::vector<tav::Stabilizer::GyroData> samples(items.size());
    for (size_t i = 0; i < items.size(); i++) {
      const double* v = items[i].values;
      samples[i].ax = v[0];
      samples[i].ay = v[1];
      samples[i].az = v[2];
      samples[i].gx = v[3];
      samples[i].gy = v[4];
      samples[i].gz = v[5];
      // Item 1500 becomes 1.5 seconds.
      samples[i].time = items[i].time / 1000.0;
    }
    // 9 and 8 are also the numbers BM_FrontEndInMemory passes, which keeps the two runs
    // comparable.
    tav::Stabilizer::GyroStabilizer stabilizer(tav::Stabilizer::GYROTYPE(9),
                                               tav::Stabilizer::FILTERTYPE(8),
                                               tav::Stabilizer::VIDEOMODE(1));
    stabilizer.setCacheSize(kCount);
    stabilizer.inputGyroDataBatch(samples, true, false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GyroLibraryDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FrontEndInMemory(benchmark::State& state) {
  const auto items = Items();
  for (auto _ : state) {
    // The items are const, so each iteration starts from the same record.
    auto gyro = std::make_shared<qelrender::FixedGyroRawData>(
        9, 0, std::make_shared<qelrender::MemoryBuffer<qelrender::RawGyroItem>>(items));
    qelrender::SequenceStabilizer stabilizer(gyro, nullptr, nullptr,
                                             static_cast<tav::Stabilizer::STABTYPE>(0),
                                             static_cast<tav::Stabilizer::FILTERTYPE>(8));
    stabilizer.LoadData();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrontEndInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FrontEndStreamedFromFile(benchmark::State& state) {
  zelvo::test::TempDir dir;
  zelvo::test::CameraFileSpec spec;
  spec.media = std::string(4096, 'm');
  spec.metadata.offset = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";
  spec.metadata.camera_type = "Tavrolux ORVEX";
  const auto items = Items();
  spec.gyro.resize(items.size());
  for (size_t i = 0; i < items.size(); i++) {
    const double* v = items[i].values;
    // Time stays in milliseconds here, unlike in the direct path.
    spec.gyro[i] = {items[i].time, v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  const std::string path = dir.File("ten_minutes.tavv");
  // Written once, before timing starts; the iterations measure only parsing and building the
  // stabiliser.
  zelvo::test::WriteCameraFile(path, spec);
  for (auto _ : state) {
    TrailerAsset asset(path);
    asset.Parse(qelrender::EXTRA_METADATA);
    // Needs the metadata parsed just above. The asset is declared first, so it outlives the
    // stabiliser made from it.
    auto stabilizer = qelrender::Source::ResolveSequenceStabilizer(&asset, true);
    benchmark::DoNotOptimize(stabilizer.get());
  }
}
BENCHMARK(BM_FrontEndStreamedFromFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
