// The BGR, NV12 and YUV 4:2:0 blenders: logos brought into their planes, and
// frames blended as plane lists against the BGR blend.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderNV12/TemplateBlenderNV12.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderYUV420P/TemplateBlenderYUV420P.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

// Checks what the three blenders store and what they output. LogoProbe lifts the logo members of
// whichever blender it wraps into public view, so the first test can read the planes and alphas
// that setLogoImage leaves behind without blending. The second test renders one synthetic two-lens
// frame, blends it once as colour and twice as planes, and converts the colour result so that all
// three can be compared. The last one uses flat input, so the expected output is known without
// tracing the geometry. In the blending tests settings come before init, and the output planes are
// allocated by the caller before blendImage.
template <typename Blender>
struct LogoProbe : Blender {
  using Blender::logoAlphas_;
  using Blender::logos_;
};

TEST(PixelFormatBlenderTest, LogosBecomeThePlanesOfEachFormat) {
  cv::Mat grey(10, 40, CV_8UC1);
  // Random content, so that a shifted, scaled or converted copy could not pass the exact
  // comparison below.
  cv::randu(grey, 0, 256);
  LogoProbe<TemplateBlenderNV12> nv12;
  nv12.setLogoImage(grey);
  ASSERT_EQ(nv12.logos_.size(), 2u);
  ASSERT_EQ(nv12.logoAlphas_.size(), 2u);
  EXPECT_EQ(cv::norm(nv12.logos_[0], grey, cv::NORM_INF), 0);
  EXPECT_EQ(nv12.logos_[1].type(), CV_8UC2);
  EXPECT_EQ(test::MaxDiff(nv12.logos_[1], cv::Scalar(128, 128)), 0);  // neutral chroma
  EXPECT_EQ(test::MaxDiff(nv12.logoAlphas_[0], cv::Scalar(255)), 0);
  // Equal data pointers mean that both planes share one alpha buffer, so writing to one entry
  // would change the other.
  EXPECT_EQ(nv12.logoAlphas_[0].data, nv12.logoAlphas_[1].data);

  cv::Mat bgra(10, 40, CV_8UC4);
  cv::randu(bgra, 0, 256);
  std::vector<cv::Mat> channels;
  cv::split(bgra, channels);
  LogoProbe<TemplateBlenderBGR> bgr;
  bgr.setLogoImage(bgra);
  ASSERT_EQ(bgr.logos_.size(), 1u);
  EXPECT_EQ(bgr.logos_[0].type(), CV_8UC3);
  // The BGR blender takes the fourth channel as the logo's alpha; the NV12 and YUV blenders below
  // get the same image and still hold a constant 255.
  EXPECT_EQ(cv::norm(bgr.logoAlphas_[0], channels[3], cv::NORM_INF), 0);
  nv12.setLogoImage(bgra);
  EXPECT_EQ(test::MaxDiff(nv12.logoAlphas_[1], cv::Scalar(255)), 0);
  LogoProbe<TemplateBlenderYUV420P> yuv;
  yuv.setLogoImage(bgra);
  ASSERT_EQ(yuv.logos_.size(), 3u);
  ASSERT_EQ(yuv.logoAlphas_.size(), 3u);
  EXPECT_EQ(test::MaxDiff(yuv.logoAlphas_[2], cv::Scalar(255)), 0);
  EXPECT_EQ(yuv.logoAlphas_[0].data, yuv.logoAlphas_[2].data);
  // The expected planes drop the alpha first and convert afterwards. The norm needs equal sizes,
  // so this also fixes that the logo's U and V planes are kept at full size, not halved.
  cv::Mat bgr3, want;
  cv::cvtColor(bgra, bgr3, cv::COLOR_BGRA2BGR);
  cv::cvtColor(bgr3, want, cv::COLOR_BGR2YUV);
  cv::split(want, channels);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(cv::norm(yuv.logos_[k], channels[k], cv::NORM_INF), 0) << k;

  // Two channels: the line, and the old logo stays.
  const uchar* before = bgr.logos_[0].data;
  // The refusal is an information line on standard output, hence descriptor 1.
  zelvo::test::FdCapture capture(1);
  bgr.setLogoImage(cv::Mat(10, 40, CV_8UC2));
  const std::string text = capture.Stop();
  EXPECT_NE(text.find(" I TemplateBlenderBGR:"), std::string::npos) << text;
  EXPECT_NE(text.find("setLogoImage channels = 2, not supported!\n"), std::string::npos) << text;
  ASSERT_EQ(bgr.logos_.size(), 1u);
  // The same pointer as before shows that the refused call did not even reallocate the stored
  // logo.
  EXPECT_EQ(bgr.logos_[0].data, before);
}

TEST(PixelFormatBlenderTest, PlaneListsAgreeWithTheColourBlend) {
  const zelvo::test::SpherePattern pattern = zelvo::test::SinePattern(40);
  const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(4, 3);
  const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(4), pattern);
  const test::Yuv420Planes planes = test::ToYuv420(frame);

  TemplateBlenderBGR bgr;
  bgr.setBlenderType(BLENDER_CPU_BGR);
  bgr.init(cal.ToOffsetString());
  cv::Mat colour(960, 1920, CV_8UC3), colourYuv;
  ASSERT_EQ(bgr.blendImage(frame, colour), 0);
  // The colour result becomes the reference: blended first, then converted, then its chroma
  // averaged down to half size. The plane lists went the other way, converted and halved before
  // the blend, so small differences are expected.
  cv::cvtColor(colour, colourYuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> want;
  cv::split(colourYuv, want);
  cv::resize(want[1], want[1], cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  cv::resize(want[2], want[2], cv::Size(), 0.5, 0.5, cv::INTER_AREA);

  TemplateBlenderNV12 nv12;
  nv12.init(cal.ToOffsetString());
  std::vector<cv::Mat> nvOut{cv::Mat(960, 1920, CV_8UC1), cv::Mat(480, 960, CV_8UC2)};
  ASSERT_EQ(nv12.blendImage(std::vector<cv::Mat>{planes.y, planes.uv}, nvOut), 0);
  TemplateBlenderYUV420P planar;
  planar.setBlenderType(BLENDER_CPU_YUV420P);
  planar.init(cal.ToOffsetString());
  std::vector<cv::Mat> yuvOut{cv::Mat(960, 1920, CV_8UC1), cv::Mat(480, 960, CV_8UC1), cv::Mat(480, 960, CV_8UC1)};
  ASSERT_EQ(planar.blendImage(std::vector<cv::Mat>{planes.y, planes.u, planes.v}, yuvOut), 0);

  // Luma has the same resolution on both roads, so only rounding separates them and a limit on the
  // worst pixel is enough.
  EXPECT_LE(cv::norm(nvOut[0], want[0], cv::NORM_INF), 2);
  EXPECT_LE(cv::norm(yuvOut[0], want[0], cv::NORM_INF), 2);
  std::vector<cv::Mat> nvChroma;
  cv::split(nvOut[1], nvChroma);
  EXPECT_EQ(cv::norm(nvChroma[0], yuvOut[1], cv::NORM_INF), 0);  // one kernel, two layouts
  EXPECT_EQ(cv::norm(nvChroma[1], yuvOut[2], cv::NORM_INF), 0);
  // Chroma was halved before the warp on one road and after it on the other, which can differ more
  // at single pixels. The test therefore bounds the PSNR and only prints the worst level; with a
  // peak of 255, 40 dB is an RMS error of 2.55 levels.
  const double psnrU = zelvo::test::Psnr(yuvOut[1], want[1]), psnrV = zelvo::test::Psnr(yuvOut[2], want[2]);
  std::cout << "luma within " << cv::norm(yuvOut[0], want[0], cv::NORM_INF) << " levels; chroma " << psnrU
            << " / " << psnrV << " dB, worst " << cv::norm(yuvOut[1], want[1], cv::NORM_INF) << " / "
            << cv::norm(yuvOut[2], want[2], cv::NORM_INF) << " levels\n";
  EXPECT_GE(std::min(psnrU, psnrV), 40.0);
}

TEST(PixelFormatBlenderTest, EachPlaneBlendsWithItsOwnLogo) {
  // Only the cube kernel draws logos on one- and two-channel planes.
  TemplateBlenderNV12 nv12;
  nv12.setTransformType(TRANSFORM_CUBEMAP);
  nv12.init(test::TwoLensOffset(4));
  nv12.setLogoImage(cv::Mat(100, 2000, CV_8UC3, cv::Scalar(255, 0, 0)));  // blue: Y 29, U 239, V 102
  // Every input sample is 100, so an output of 100 means no logo was drawn there, whatever the
  // mapping did.
  const cv::Mat y(1440, 2880, CV_8UC1, cv::Scalar(100)), uv(720, 1440, CV_8UC2, cv::Scalar(100, 100));
  // Three by two faces of 256 pixels in luma, and of 128 in chroma.
  std::vector<cv::Mat> out{cv::Mat(512, 768, CV_8UC1), cv::Mat(256, 384, CV_8UC2)};
  ASSERT_EQ(nv12.blendImage(std::vector<cv::Mat>{y, uv}, out), 0);
  cv::Mat logoYuv;
  cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 0, 0)), logoYuv, cv::COLOR_BGR2YUV);
  const cv::Vec3b c = logoYuv.at<cv::Vec3b>(0, 0);
  EXPECT_EQ(out[0].at<uchar>(384, 128), c[0]);  // centre of the bottom face
  // The same point as the luma check at half the coordinates: (384, 128) becomes (192, 64).
  EXPECT_EQ(out[1].at<cv::Vec2b>(192, 64), cv::Vec2b(c[1], c[2]));
  // Centre of the face above, which the logo must not reach.
  EXPECT_EQ(out[0].at<uchar>(128, 128), 100);
}

}  // namespace
}  // namespace tav
