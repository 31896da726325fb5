// The still source over a generated camera photo: metadata parsed by Init,
// one upside-down RGB frame built once per Init, released with its group,
// and an undecodable picture flagged instead of passing as a blank still.
#include <gtest/gtest.h>

#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Source/ImageAssetSource.h"
#include "extra_info/serializer/metadata.h"
#include "gpu_test_support.h"
#include "render_test_util.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"

namespace qelrender {
namespace {

constexpr char kStillOffset[] =
    "2_745.500_760.000_760.000_0.000_0.000_0.000_2215.500_760.000_760.000_180.000_0.000_0.000_2960_1520_772";

// A ".tavp" of a 40 x 20 JPEG with the trailer's offset.
std::string WriteStill(const zelvo::test::TempDir& dir, const std::string& name) {
  cv::Mat picture(20, 40, CV_8UC3, cv::Scalar(30, 120, 200));
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", picture, jpeg);
  zelvo::test::CameraFileSpec spec;
  spec.media.assign(jpeg.begin(), jpeg.end());
  spec.metadata.offset = kStillOffset;
  spec.metadata.camera_type = "Yenda";
  const std::string path = dir.File(name);
  zelvo::test::WriteCameraFile(path, spec);
  return path;
}

class ImageAssetSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
  }
  void TearDown() override { env.reset(); }

  std::unique_ptr<Lumen::OffscreenEnv> env;
  zelvo::test::TempDir dir;
};

TEST_F(ImageAssetSourceTest, OnePictureFramePerInitReleasedWithItsGroup) {
  ImageAssetSource source(WriteStill(dir, "a.tavp"));
  EXPECT_FALSE(source.IsVideoSampleSequence());
  source.SetAppContext(env->appContext);
  source.Destroy();  // never initialised: nothing happens
  source.Init();
  EXPECT_EQ(source.GetAsset()->ReadText(extra_info::metadata::kOffset), kStillOffset);
  EXPECT_FALSE(source.GetPresentingFrameGroup());
  EXPECT_FALSE(source.IsPictureValid());

  ASSERT_TRUE(source.PrepareAndCheckUpdate());
  source.Update();
  EXPECT_FALSE(source.PrepareAndCheckUpdate());
  EXPECT_TRUE(source.IsPictureValid());
  std::shared_ptr<RenderFrameGroup> group = source.GetPresentingFrameGroup();
  ASSERT_TRUE(group);
  EXPECT_FALSE(group->GetSampleGroup());
  EXPECT_EQ(group->GetTimestampMs(), 0.0);
  ASSERT_EQ(group->GetFrames().size(), 1u);
  EXPECT_FALSE(group->GetFrames()[0]->GetMeta());
  auto* rgb = group->GetFrames()[0]->GetTexture()->ToRgbTextureFrame();
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->GetColorFormat(), ColorFormat::RGB);
  EXPECT_TRUE(rgb->GetUpsideDown());
  EXPECT_EQ(rgb->GetWidth(), 40);
  EXPECT_EQ(rgb->GetHeight(), 20);
  const Lumen::Id first = rgb->GetLumenTexture();
  ASSERT_TRUE(first.IsValid());
  EXPECT_EQ(env->gfx().QueryResourceState(first), Lumen::ResourceState::Valid);

  group.reset();
  source.Destroy();
  EXPECT_FALSE(source.GetPresentingFrameGroup());
  EXPECT_FALSE(source.IsPictureValid());
  env->gfx().CommitFrame();  // deferred destruction of the picture's label
  EXPECT_EQ(env->gfx().QueryResourceState(first), Lumen::ResourceState::InvalidState);
  source.Init();
  ASSERT_TRUE(source.PrepareAndCheckUpdate());
  source.Update();
  const Lumen::Id second =
      source.GetPresentingFrameGroup()->GetFrames()[0]->GetTexture()->ToRgbTextureFrame()->GetLumenTexture();
  EXPECT_TRUE(second.IsValid());
  EXPECT_NE(second, first);
  EXPECT_EQ(env->gfx().QueryResourceState(second), Lumen::ResourceState::Valid);
}

// A photo that does not decode (or is missing) still presents its group, with
// the invalid texture, but says so, with an E line, and is not retried
// until the next Init.
TEST_F(ImageAssetSourceTest, UndecodablePictureIsFlagged) {
  zelvo::test::CameraFileSpec spec;
  spec.media = "\xff\xd8\xff not a picture";
  spec.metadata.offset = kStillOffset;
  zelvo::test::WriteCameraFile(dir.File("bad.tavp"), spec);
  for (const std::string name : {"bad.tavp", "missing.tavp"}) {
    SCOPED_TRACE(name);
    ImageAssetSource source(dir.File(name));
    source.SetAppContext(env->appContext);
    source.Init();
    const std::string log = test::CapturedLog([&] { source.Update(); });
    EXPECT_NE(log.find("ImageAssetSource: no picture from"), std::string::npos) << log;
    EXPECT_FALSE(source.IsPictureValid());
    EXPECT_FALSE(source.PrepareAndCheckUpdate());
    ASSERT_TRUE(source.GetPresentingFrameGroup());
    ASSERT_EQ(source.GetPresentingFrameGroup()->GetFrames().size(), 1u);
    auto* rgb = source.GetPresentingFrameGroup()->GetFrames()[0]->GetTexture()->ToRgbTextureFrame();
    EXPECT_FALSE(rgb->GetLumenTexture().IsValid());
    source.Destroy();
  }
}

}  // namespace
}  // namespace qelrender
