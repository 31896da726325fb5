// Developing a full-size raw photo for calibration (getDNGMat) beside LibRaw's
// dcraw_emu on the same file with the same settings (8-bit sRGB, camera white
// balance, full size). Ours adds only the colour swap and the side-by-side
// rearrangement; dcraw_emu's time includes its start and its PPM write.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/raw_mosaic.h"
#include "testsupport/testsupport.h"
#include "utilities/offset_helper.h"

namespace {

// A 3040 x 6080 camera-like DNG (the two lens images one above the other).
const std::string& BigDng() {
  static zelvo::test::TempDir dir;
  static const std::string path = [] {
    const std::vector<cv::Vec3f> colours = {
        {0.1f, 0.2f, 0.7f}, {0.2f, 0.6f, 0.3f}, {0.7f, 0.3f, 0.1f}, {0.3f, 0.5f, 0.5f}};
    const cv::Mat bgr = zelvo::test::ColourBlocksBgr16(6080, 3040, 16, 8, colours, 4095);
    zelvo::test::DngFixtureSpec spec;
    spec.samples = zelvo::test::MosaicFromBgr16(bgr, 2);
    spec.whiteLevel = 4095;
    const std::string file = dir.File("big.dng");
    zelvo::test::WriteDngFixture(file, spec);
    return file;
  }();
  return path;
}

void BM_GetDngMat(benchmark::State& state) {
  const QString path = QString::fromStdString(BigDng());
  zelvo::OffsetHelper helper("");
  for (auto _ : state) {
    cv::Mat out;
    helper.getDNGMat(path, out);
    if (out.cols != 6080 || out.rows != 3040) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_GetDngMat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DcrawEmu(benchmark::State& state) {
  const std::string path = BigDng();
  for (auto _ : state) {
    std::string output;
    if (zelvo::test::RunProcess({"dcraw_emu", "-w", "-o", "1", path}, &output) != 0) {
      state.SkipWithError("dcraw_emu failed");
    }
  }
}
BENCHMARK(BM_DcrawEmu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
