// The stitched export under xvfb-run (Mesa llvmpipe): a generated 5760 x 2880
// camera clip through the export job and the thin stitching frame renderer at
// 3840 x 1920 and 40 Mb/s; every decoded frame against the clip's known
// panorama of that frame (its number blocks included), over the covered
// sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "export_test_util.h"
#include "stitch_fixture.h"
#include "testkit/export_runner.h"
#include "testkit/stitch_frame_render.h"
#include "testsupport/camera_clip.h"
#include "testsupport/testsupport.h"
#include "video/video_reader.h"

namespace stitched_export_test {

constexpr int kOutWidth = 3840;
constexpr int kOutHeight = 1920;

// Where each output pixel (top row first) samples the clip's panorama, by the
// stitch's flat view of the lens model.
void PanoramaMaps(const glm::mat4& facing, int panoramaWidth, int panoramaHeight, cv::Mat& mapX, cv::Mat& mapY) {
  const qelrender::test::ViewMap view = qelrender::test::FlatView(kOutWidth, kOutHeight, facing);
  mapX.create(kOutHeight, kOutWidth, CV_32F);
  mapY.create(kOutHeight, kOutWidth, CV_32F);
  for (int y = 0; y < kOutHeight; ++y) {
    for (int x = 0; x < kOutWidth; ++x) {
      const glm::dvec3 q = glm::normalize(view(x, kOutHeight - 1 - y));
      // The generator's axes (see stitch_fixture.h).
      const double lon = std::atan2(q.x, q.z) * 180.0 / qelrender::test::kPi;
      const double lat = std::asin(std::max(-1.0, std::min(1.0, q.y))) * 180.0 / qelrender::test::kPi;
      mapX.at<float>(y, x) = static_cast<float>((lon + 180.0) / 360.0 * panoramaWidth - 0.5);
      mapY.at<float>(y, x) = static_cast<float>((90.0 - lat) / 180.0 * panoramaHeight - 0.5);
    }
  }
}

// Video-range BT.601 luma, as the renderer's read-back writes it.
cv::Mat Luma(const cv::Mat& bgr) {
  cv::Mat luma;
  cv::transform(bgr, luma, cv::Matx14f(25.f / 256, 129.f / 256, 66.f / 256, 16.f));
  return luma;
}

TEST(RenderExporterStitched, CameraClipMatchesItsPanorama) {
  if (!export_testkit::StitchFrameRender::EnsureDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
  export_test::InitCodecs();
  zelvo::test::TempDir dir;
  zelvo::test::CameraClipSpec spec;
  spec.width = 5760;
  spec.frames = 4;
  spec.audio = true;
  const zelvo::test::CameraClip clip = zelvo::test::MakeCameraClip(dir.path(), spec);

  const std::string output = dir.File("stitched.mp4");
  auto info = export_testkit::MakeInfo(output, kOutWidth, kOutHeight, spec.fps);
  info->bitrate = 40000000;
  auto fileClip = std::make_shared<tav::ExporterFileClip>(std::vector<std::string>{clip.Path()}, 0,
                                                          spec.frames * 1000 / spec.fps,
                                                          std::vector<tav::ExporterTimeScale>{});
  std::shared_ptr<export_testkit::StitchFrameRender> render;
  export_testkit::ExportOptions options;
  options.makeRender = [&](int) {
    render = std::make_shared<export_testkit::StitchFrameRender>(clip.offset, kOutWidth, kOutHeight);
    return render;
  };
  options.onEndRender = [&](int) { render->Release(); };
  const export_testkit::ExportOutcome outcome = export_testkit::RunExport({fileClip}, {}, info, options);
  ASSERT_TRUE(outcome.ended);
  ASSERT_EQ(outcome.state, tav::Exporter::COMPLETE) << (outcome.error ? tav::ToString(*outcome.error) : "");
  EXPECT_TRUE(render->Valid());

  // The truth: the panorama seen through the flat view, over the sphere both
  // lenses cover.
  const auto lens = qelrender::FisheyeModel::ModelFromOffset(clip.offset);
  ASSERT_NE(lens, nullptr);
  const glm::mat4 facing = qelrender::FacingMatrix(lens.get());
  cv::Mat mapX, mapY;
  PanoramaMaps(facing, clip.panorama.cols, clip.panorama.rows, mapX, mapY);
  const qelrender::test::Truth covered = qelrender::test::MakeTruth(
      kOutWidth, kOutHeight, qelrender::test::FlatView(kOutWidth, kOutHeight, facing), clip.calibration, *lens, false);
  cv::Mat mask;
  cv::flip(covered.mask, mask, 0);
  const double coveredShare = cv::countNonZero(mask) / static_cast<double>(mask.total());
  EXPECT_GT(coveredShare, 0.99);

  tav::SingleVideoReader reader(output, true);
  ASSERT_EQ(reader.Init(true), nullptr);
  int frames = 0;
  double worst = 1e9;
  while (true) {
    std::shared_ptr<tav::MediaUnit> unit;
    ASSERT_EQ(reader.NextUnit(unit), nullptr);
    if (!unit) break;
    if (unit->type != tav::MediaUnit::VIDEO) continue;
    const AVFrame& frame = *unit->samples.front()->GetFrame();
    ASSERT_EQ(frame.width, kOutWidth);
    ASSERT_EQ(frame.height, kOutHeight);
    const cv::Mat luma(kOutHeight, kOutWidth, CV_8U, frame.data[0], static_cast<size_t>(frame.linesize[0]));
    auto psnrAgainst = [&](int number) {
      cv::Mat truth;
      cv::remap(zelvo::test::ClipPanoramaAt(clip, number), truth, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
      return zelvo::test::Psnr(luma, Luma(truth), mask);
    };
    const double psnr = psnrAgainst(frames);
    // The number blocks tell the frames apart: the next frame's panorama
    // does not fit.
    const double next = psnrAgainst(frames + 1);
    std::printf("frame %d: luma %.2f dB against its panorama (%.2f dB against the next) over %.1f %% of the sphere\n",
                frames, psnr, next, 100.0 * coveredShare);
    EXPECT_LT(next, psnr - 10.0);
    worst = std::min(worst, psnr);
    ++frames;
  }
  EXPECT_EQ(frames, spec.frames);
  EXPECT_GE(worst, 33.0);
}

}  // namespace stitched_export_test
