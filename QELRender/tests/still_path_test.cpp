// The still export's road against the generator's truth: a generated camera
// photo (".tavp", a quality-100 JPEG of a dual-fisheye frame with its
// offset) through the still source, the resolvers and an offscreen renderer
// into a 2:1 PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "Gfx/OffscreenEnv.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "QELRender/Source/ImageAssetSource.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "fisheye_fixture.h"
#include "gpu_test_support.h"
#include "stitch_fixture.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"

namespace qelrender {
namespace {

// The small still-export tool: the photo at `path` stitched flat into a
// w x h PNG at `png`, as the still export drives the renderer. False when the
// picture did not decode or the read-back failed.
bool RenderStillToPng(Lumen::AppContext* ctx, const std::string& path, int w, int h,
                      const std::string& png) {
  auto source = std::make_shared<ImageAssetSource>(path);
  source->SetAppContext(ctx);
  source->Init();
  RenderModelType type = Source::ResolveRenderModelType(source->GetAsset().get(),
                                                        RenderModelType(RenderModelType::PLANE_STITCHING));
  const std::string offset = Source::ResolveRenderOffset(
      source->GetAsset().get(), OffsetConverter::DefaultConverter(), OffsetConvertOptions{});
  if (type.GetType() != RenderModelType::PLANE_STITCHING || offset.empty()) return false;
  type.SetFisheyeModel(FisheyeModel::ModelFromOffset(offset));
  OffscreenRender render(w, h, true);
  render.Init(ctx, nullptr);
  render.SetRootRenderModel(std::make_shared<PlaneStitchingRenderModel>(type));
  if (source->PrepareAndCheckUpdate()) source->Update();
  if (!source->IsPictureValid()) return false;
  render.UpdateFrameGroup(source->GetPresentingFrameGroup());
  auto sample = std::make_shared<tav::MediaSample>(tav::NewAVFrame(w, h, AV_PIX_FMT_RGBA, 32));
  if (!render.RenderToSample(sample)) return false;
  const AVFrame& f = *sample->GetFrame();
  cv::Mat rgba(h, w, CV_8UC4, f.data[0], static_cast<size_t>(f.linesize[0]));
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  const bool written = cv::imwrite(png, bgr);
  source->Destroy();
  return written;
}

TEST(StillPathTest, GeneratedPhotoStitchesToTheTruth) {
  if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  Lumen::OffscreenEnv env(nullptr);
  ASSERT_TRUE(env.IsValid());
  zelvo::test::TempDir dir;
  const zelvo::test::DualFisheyeCalibration cal = test::TestCalibration();
  const int lensType = (9 << 8) | 24;
  const std::string offset = test::OffsetText(cal, lensType);
  const auto lens = FisheyeModel::ModelFromOffset(offset);
  ASSERT_NE(lens, nullptr);
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", test::GeneratedFrame(cal, *lens), jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
  zelvo::test::CameraFileSpec spec;
  spec.media.assign(jpeg.begin(), jpeg.end());
  spec.metadata.offset = offset;
  const std::string photo = dir.File("still.tavp");
  zelvo::test::WriteCameraFile(photo, spec);

  const int w = 1024, h = 512;
  const std::string png = dir.File("still.png");
  ASSERT_TRUE(RenderStillToPng(env.appContext, photo, w, h, png));
  cv::Mat got = cv::imread(png, cv::IMREAD_COLOR);
  ASSERT_EQ(got.cols, w);
  ASSERT_EQ(got.rows, h);
  cv::flip(got, got, 0);  // the truth counts rows from the bottom
  const test::Truth t = test::MakeTruth(w, h, test::FlatView(w, h, FacingMatrix(lens.get())), cal,
                                        *lens, false);
  const double covered = cv::countNonZero(t.mask) / double(t.mask.total());
  const double psnr = zelvo::test::Psnr(got, t.image, t.mask);
  std::printf("still path: %.2f dB over %.1f %% of the panorama\n", psnr, 100 * covered);
  EXPECT_GT(covered, 0.99);
  EXPECT_GE(psnr, 40.0);

  // An undecodable photo is refused, not written as a blank still.
  spec.media = "\xff\xd8 not a picture";
  zelvo::test::WriteCameraFile(dir.File("bad.tavp"), spec);
  EXPECT_FALSE(RenderStillToPng(env.appContext, dir.File("bad.tavp"), w, h, dir.File("bad.png")));
}

}  // namespace
}  // namespace qelrender
