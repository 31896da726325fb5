// The pixel-format seamless blenders of 8-bit images and the facade's kinds:
// each is the core run on its flow image plus its format's template blend.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/SeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderNV12/SeamlessBlenderNV12.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderRaw/SeamlessBlenderRaw.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderYUV420P/SeamlessBlenderYUV420P.h"
#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderNV12/TemplateBlenderNV12.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderYUV420P/TemplateBlenderYUV420P.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "llog/llog.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

// Both sides are even, so the chroma planes of the 4:2:0 formats are exactly 960 x 480.
const cv::Size kFormatPanorama(1920, 960);

// The inner template blender of a format blender.
template <typename Blender>
class FormatProbe : public Blender {
 public:
  using Blender::templateBlender_;
};

// Makes the protected blender pointer reachable, so a test can look at the concrete type behind
// the facade.
class FacadeProbe : public SeamlessBlender {
 public:
  using SeamlessBlender::SeamlessBlender;
  using SeamlessBlender::blender;
};

// The logo planes a template blender holds.
struct LogoPeek : TemplateBlenderImpl {
  // A derived class may name the protected member, and the resulting pointer has the base's member
  // type. It can therefore be applied to any TemplateBlenderImpl, not just to a LogoPeek.
  static std::vector<cv::Mat> TemplateBlenderImpl::*planes() { return &LogoPeek::logos_; }
};

// Turns the second lens away from the rig the frames are rendered with, so the lenses disagree at
// the seam and the flow has something to correct.
std::string formatsOffset() {
  zelvo::test::DualFisheyeCalibration cal = test::SeamRig();
  cal.lens[1].yaw += 0.4;
  cal.lens[1].pitch -= 0.3;
  return cal.ToOffsetString();
}

// Size and type are compared first, because the norm needs images that match in both; a largest
// difference of 0 then means equal pixels.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Counts finished lines only: text after the last newline is dropped, so "a\nb" gives just "a".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// Rebuilds the expected picture from parts: the core measures the flow on the grey image, then its
// template blender stitches the colour one. The format blender must match it pixel for pixel,
// which leaves no room for a different flow image or table.
TEST(SeamlessFormatsTest, BgrIsTheGreyFlowPlusTheColourTemplateBlendWithOneTimeLinePerCall) {
  const cv::Mat bgr = test::ColourFrame(test::SeamRig());
  const std::string offset = formatsOffset();
  FormatProbe<SeamlessBlenderBGR> b;
  ASSERT_EQ(b.init(offset), 0);
  ASSERT_NE(dynamic_cast<TemplateBlenderBGR*>(b.templateBlender_.get()), nullptr);
  cv::Mat out(kFormatPanorama, CV_8UC3, cv::Scalar::all(0));
  zelvo::test::FdCapture capture(1);
  ASSERT_EQ(b.blendImage(bgr, out), 0);
  const std::vector<std::string> still = lines(capture.Stop());
  ASSERT_EQ(still.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefix is 14 characters long, which is why the number is read from there.
  EXPECT_EQ(still[0].rfind("setImage time:", 0), 0u) << still[0];
  EXPECT_GT(std::stod(still[0].substr(14)), 0.0);

  // The core on the grey image, then a template blend of the colour image.
  test::SeamlessProbe core;
  ASSERT_EQ(core.init(offset), 0);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  // Has to come before the template blend below, which must read the table already corrected by
  // this flow.
  ASSERT_EQ(core.setImage(grey), 0);
  cv::Mat want(kFormatPanorama, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(core.templateBlender_->blendImage(bgr, want), 0);
  EXPECT_TRUE(same(out, want));

  zelvo::test::FdCapture frames(1);
  ASSERT_EQ(b.blendFrame(bgr, out), 0);
  ASSERT_EQ(b.setFrame(bgr), 0);
  const std::vector<std::string> frameLines = lines(frames.Stop());
  // One line from the setFrame that blendFrame runs itself, and one from the direct call.
  ASSERT_EQ(frameLines.size(), 2u);
  for (const std::string& line : frameLines) EXPECT_EQ(line.rfind("setFrame time:", 0), 0u) << line;
}

TEST(SeamlessFormatsTest, PlaneListsTakeTheFlowFromLumaAndBlendEveryPlane) {
  const cv::Mat bgr = test::ColourFrame(test::SeamRig());
  const std::string offset = formatsOffset();
  const test::Yuv420Planes p = test::ToYuv420(bgr);
  const cv::Size half(kFormatPanorama.width / 2, kFormatPanorama.height / 2);

  struct Case {
    const char* name;
    std::vector<cv::Mat> planes;
    std::vector<int> outTypes;
  };
  const Case cases[] = {{"NV12", {p.y, p.uv}, {CV_8UC1, CV_8UC2}},
                        {"YUV420P", {p.y, p.u, p.v}, {CV_8UC1, CV_8UC1, CV_8UC1}}};
  for (const Case& c : cases) {
    // Returns new zeroed planes at each call, so the result and the reference never share pixels.
    // Plane 0 has the full size, the others half of it.
    auto outputs = [&] {
      std::vector<cv::Mat> out;
      for (size_t i = 0; i < c.outTypes.size(); ++i) {
        out.emplace_back(i == 0 ? kFormatPanorama : half, c.outTypes[i], cv::Scalar::all(0));
      }
      return out;
    };
    FormatProbe<SeamlessBlenderNV12> nv12;
    FormatProbe<SeamlessBlenderYUV420P> yuv420;
    // The plane count picks the blender: 2 means NV12, 3 means YUV 4:2:0. The cast gives both
    // branches one base type, as the conditional operator needs.
    SeamlessBlenderImpl& b = c.planes.size() == 2 ? static_cast<SeamlessBlenderImpl&>(nv12) : yuv420;
    ASSERT_EQ(b.init(offset), 0) << c.name;
    if (c.planes.size() == 2) {
      EXPECT_NE(dynamic_cast<TemplateBlenderNV12*>(nv12.templateBlender_.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<TemplateBlenderYUV420P*>(yuv420.templateBlender_.get()), nullptr);
    }
    std::vector<cv::Mat> out = outputs();
    ASSERT_EQ(b.blendImage(c.planes, out), 0) << c.name;

    test::SeamlessProbe core;
    ASSERT_EQ(core.init(offset), 0);
    // Only luma goes into the reference flow, so the comparison fails if the format blender
    // measures it on anything else.
    ASSERT_EQ(core.setImage(c.planes[0]), 0);
    std::vector<cv::Mat> want = outputs();
    ASSERT_EQ(core.templateBlender_->blendImage(c.planes, want), 0);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(same(out[i], want[i])) << c.name << " plane " << i;
      // Two planes left at zero would also compare equal, so each must hold some picture as well.
      EXPECT_GT(cv::norm(out[i], cv::NORM_INF), 0) << c.name << " plane " << i;
    }
  }
}

// Walks the CPU kinds through the facade and checks the concrete class, the stored type, the
// default raw type, the colour gate and the logo planes. The plane count follows the format: 1 for
// BGR, 2 for Y and UV, 3 for Y, U and V.
TEST(SeamlessFormatsTest, FacadeKindsColourGateAndLogos) {
  // The logo planes each format's template blender makes of a grey logo.
  struct Case {
    BLENDERTYPE type;
    bool colour;
    size_t logoPlanes;  // 0: the raw blender keeps the core's (no logo planes)
  };
  const Case cases[] = {{BLENDER_CPU_BGR, true, 1},
                        {BLENDER_CPU_NV12, false, 2},
                        {BLENDER_CPU_YUV420P, false, 3},
                        {BLENDER_CPU_RAW, true, 0}};
  const cv::Mat logo(64, 128, CV_8UC1, cv::Scalar(200));
  for (const Case& c : cases) {
    FacadeProbe f(c.type);
    SeamlessBlenderBase* b = f.blender.get();
    ASSERT_NE(b, nullptr) << c.type;
    const bool madeRight = c.type == BLENDER_CPU_BGR       ? dynamic_cast<SeamlessBlenderBGR*>(b) != nullptr
                           : c.type == BLENDER_CPU_NV12    ? dynamic_cast<SeamlessBlenderNV12*>(b) != nullptr
                           : c.type == BLENDER_CPU_YUV420P ? dynamic_cast<SeamlessBlenderYUV420P*>(b) != nullptr
                                                           : dynamic_cast<SeamlessBlenderRaw*>(b) != nullptr;
    EXPECT_TRUE(madeRight) << c.type;
    EXPECT_EQ(b->*test::BlenderTypeField(), c.type);
    EXPECT_EQ(b->*test::RawTypeField(), RAW_BGGR);  // without setRawType
    b->setColorAdjustment(true);
    EXPECT_EQ(b->*test::ColourAdjustmentFlag(), c.colour) << c.type;
    b->setColorAdjustment(false);
    ASSERT_EQ(f.init(formatsOffset()), 0) << c.type;
    // Set after init, because the inner template blender inspected next does not exist until
    // beforeInit has made it.
    b->setLogoImage(logo);
    // Both static casts are unchecked and rely on the classes that the facade and beforeInit
    // create.
    auto& inner = static_cast<TemplateBlenderImpl&>(*(static_cast<SeamlessBlenderImpl&>(*b).*test::InnerTemplateField()));
    EXPECT_EQ((inner.*LogoPeek::planes()).size(), c.logoPlanes) << c.type;
  }
}

TEST(SeamlessFormatsTest, KindsTheFacadeDoesNotServeGiveOneErrorLineAndRefuseLater) {
  const cv::Mat mosaic(64, 64, CV_16UC1, cv::Scalar(1000));
  for (int type : {5, 1, 16, -1}) {
    // The capture starts before construction, since the constructor itself writes the error line.
    zelvo::test::FdCapture err(2);
    FacadeProbe f(static_cast<BLENDERTYPE>(type));
    const std::string text = err.Stop();
    EXPECT_EQ(f.blender, nullptr) << type;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(" E SeamlessBlender:"), std::string::npos) << text;
    EXPECT_NE(text.find(":  not support blender type\n"), std::string::npos) << text;
    // Neither setter may fail on the null blender; they return nothing, so simply getting past
    // them is the check.
    f.setRawType(RAW_RGGB);
    f.setRotation(cv::Mat::eye(3, 3, CV_32F));
    EXPECT_EQ(f.init(formatsOffset()), -1) << type;
    // Filled with 7 so that the last check can show a refused blend left the output alone.
    cv::Mat out(32, 64, CV_16UC1, cv::Scalar(7));
    EXPECT_EQ(f.blendImage(mosaic, out), -1) << type;
    EXPECT_EQ(test::MaxDiff(out, cv::Scalar(7)), 0);
  }
}

}  // namespace
}  // namespace tav
