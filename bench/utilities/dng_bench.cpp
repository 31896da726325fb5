// Raw DNG work beside LibRaw's own tools on the same files:
// - developing a full-size photo for calibration (getDNGMat) beside dcraw_emu
//   with the same settings (8-bit sRGB, camera white balance, full size); ours
//   adds only the colour swap and the side-by-side rearrangement;
// - finding the area of a camera's raw that LibRaw develops, which the
//   preview's lens offset is moved onto each time the render model is built;
// - reading a camera-like DNG's mosaic and tags and writing the stitched DNG
//   beside unprocessed_raw -T, which reads the raw and writes it as a 16-bit
//   TIFF, and dcraw_emu undeveloped (LibRaw 0.20's dcraw_emu has no -D).
// The tools' times include their start and their file write.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/raw_mosaic.h"
#include "testsupport/testsupport.h"
#include "utilities/offset_helper.h"
#include "utilities/rawdng/dng_file.h"
#include "utilities/rawdng/raw_decode.h"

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

// The camera-like DNG of a 6080 x 3040 dual-fisheye frame: 6080 rows of 3040
// sites, lens 0 above lens 1.
const std::string& CameraDng() {
  static zelvo::test::TempDir dir;
  static const std::string path = [] {
    zelvo::test::DngFixtureSpec spec = zelvo::test::CameraLikeDng(6080, 2);
    spec.trailer.reset();
    const std::string file = dir.File("camera.dng");
    zelvo::test::WriteDngFixture(file, spec);
    return file;
  }();
  return path;
}

void BM_ReadRawWindow(benchmark::State& state) {
  const std::string& path = CameraDng();
  for (auto _ : state) {
    zelvo::rawdng::RawWindow window;
    if (!zelvo::rawdng::ReadRawWindow(path, window) || window.whole()) {
      state.SkipWithError("no cropped window");
    }
    benchmark::DoNotOptimize(window.left);
  }
}
BENCHMARK(BM_ReadRawWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndWriteStitched(benchmark::State& state) {
  const std::string& path = CameraDng();
  const std::string out = path + ".stitched.dng";
  for (auto _ : state) {
    const zelvo::rawdng::DngReadResult read = zelvo::rawdng::read(path);
    if (!read.error.empty() ||
        !zelvo::rawdng::writeStitched(out, read.mosaic, read.metadata).empty()) {
      state.SkipWithError("read or write failed");
    }
  }
}
BENCHMARK(BM_ReadAndWriteStitched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UnprocessedRaw(benchmark::State& state) {
  const std::string& path = CameraDng();
  for (auto _ : state) {
    std::string output;
    if (zelvo::test::RunProcess({"unprocessed_raw", "-q", "-T", path}, &output) != 0) {
      state.SkipWithError("unprocessed_raw failed");
    }
  }
}
BENCHMARK(BM_UnprocessedRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// dcraw_emu's nearest to dcraw's -D -4 -T: no interpolation, the camera's own
// colours, linear 16-bit TIFF.
void BM_DcrawEmuUndeveloped(benchmark::State& state) {
  const std::string& path = CameraDng();
  for (auto _ : state) {
    std::string output;
    if (zelvo::test::RunProcess({"dcraw_emu", "-disinterp", "-o", "0", "-4", "-T", path}, &output) != 0) {
      state.SkipWithError("dcraw_emu failed");
    }
  }
}
BENCHMARK(BM_DcrawEmuUndeveloped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
