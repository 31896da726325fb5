// The OpenCL format blenders: logos brought into their planes, NV12 and YUV
// 4:2:0 lists and raw mosaics against the CPU format blenders.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderNV12/OpenclTemplateBlenderNV12.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderYUV420P/OpenclTemplateBlenderYUV420P.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderNV12/TemplateBlenderNV12.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderYUV420P/TemplateBlenderYUV420P.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "opencl_template_probe.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"
#include "testsupport/raw_mosaic.h"

namespace tav {
namespace {

using test::OpenclProbe;
using test::ToMat;

// Type and size are tested first because cv::norm throws on two matrices of different shape or
// type. With the short circuit, a wrong plane gives false rather than an exception. Zero in the
// infinity norm means that each channel of each pixel equals v.
bool uniform(const cv::UMat& u, cv::Scalar v, int type, cv::Size size) {
  const cv::Mat m = ToMat(u);
  return m.type() == type && m.size() == size && cv::norm(m, cv::Mat(size, type, v), cv::NORM_INF) == 0;
}

// Largest difference away from the first and last `rows` rows.
double innerGap(const cv::Mat& a, const cv::Mat& b, int rows) {
  // For 960 rows and rows = 6 this compares rows 6 to 953. Both pictures need the same size and
  // more than 2 * rows rows.
  return cv::norm(a.rowRange(rows, a.rows - rows), b.rowRange(rows, b.rows - rows), cv::NORM_INF);
}

TEST(OpenclTemplateFormats, LogoPlanes) {
  if (!zelvo::test::requireOpenCL()) return;
  test::LogLevelScope all(0);
  const cv::Size size(600, 100);
  const cv::Mat bgr(size, CV_8UC3, cv::Scalar(10, 20, 30)), two(size, CV_8UC2, cv::Scalar(1, 2));
  cv::Mat bgra(size, CV_8UC4, cv::Scalar(40, 50, 60, 70)), grey(size, CV_8UC1, cv::Scalar(77));
  cv::Mat yuv;
  // The expected plane values come from OpenCV's own conversion. The picture has one colour, so
  // its first pixel stands for all of them: y[0] is Y, y[1] is U and y[2] is V.
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  const cv::Vec3b y = yuv.at<cv::Vec3b>(0, 0);

  // BGR: grey becomes opaque BGR; four channels give the opacity; two are
  // refused with the line and the old logo stays.
  OpenclProbe<OpenclTemplateBlenderBGR> b;
  // The calls on b build on each other: each check sees the logo left by the last accepted
  // setLogoImage, so their order matters.
  b.setLogoImage(grey);
  EXPECT_TRUE(uniform(b.logoImages[0], cv::Scalar::all(77), CV_8UC3, size));
  EXPECT_TRUE(uniform(b.logoAlphas[0], cv::Scalar(255), CV_8UC1, size));
  b.setLogoImage(bgra);
  EXPECT_TRUE(uniform(b.logoImages[0], cv::Scalar(40, 50, 60), CV_8UC3, size));
  EXPECT_TRUE(uniform(b.logoAlphas[0], cv::Scalar(70), CV_8UC1, size));
  {
    zelvo::test::FdCapture err(1);  // level I goes to standard output
    b.setLogoImage(two);
    const std::string text = err.Stop();
    EXPECT_EQ(test::CountOf(text, " I OpenclTemplateBlenderBGR:"), 1) << text;
    EXPECT_EQ(test::CountOf(text, "setLogoImage channels = 2, not supported!\n"), 1) << text;
  }
  // The planes must still hold the four-channel logo set before the refused call, not the grey one
  // and not a half-written mix.
  EXPECT_TRUE(uniform(b.logoImages[0], cv::Scalar(40, 50, 60), CV_8UC3, size));

  // NV12 stores (Y, UV) with the opacity twice; YUV 4:2:0 three full-size planes.
  OpenclProbe<OpenclTemplateBlenderNV12> nv12;
  // The colour now equals that of bgr, so the values in y hold for this logo as well. Only the
  // opacity of 90 is new.
  bgra.setTo(cv::Scalar(10, 20, 30, 90));
  nv12.setLogoImage(bgra);
  ASSERT_EQ(nv12.logoImages.size(), 2u);
  EXPECT_TRUE(uniform(nv12.logoImages[0], cv::Scalar(y[0]), CV_8UC1, size));
  // The UV plane is expected at the full 600 x 100, not at half size as in an NV12 picture.
  EXPECT_TRUE(uniform(nv12.logoImages[1], cv::Scalar(y[1], y[2]), CV_8UC2, size));
  EXPECT_TRUE(uniform(nv12.logoAlphas[0], cv::Scalar(90), CV_8UC1, size));
  EXPECT_TRUE(uniform(nv12.logoAlphas[1], cv::Scalar(90), CV_8UC1, size));
  {
    zelvo::test::FdCapture err(1);  // level I goes to standard output
    nv12.setLogoImage(two);
    EXPECT_EQ(test::CountOf(err.Stop(), "setLogoImage channels = 2, not supported!"), 1);
  }

  OpenclProbe<OpenclTemplateBlenderYUV420P> planar;
  // A three-channel logo carries no opacity, so the three opacity planes are expected to be 255.
  planar.setLogoImage(bgr);
  ASSERT_EQ(planar.logoImages.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_TRUE(uniform(planar.logoImages[p], cv::Scalar(y[p]), CV_8UC1, size)) << p;
    EXPECT_TRUE(uniform(planar.logoAlphas[p], cv::Scalar(255), CV_8UC1, size)) << p;
  }
  {
    zelvo::test::FdCapture err(1);  // level I goes to standard output
    planar.setLogoImage(two);
    // Unlike the two blenders above, this one refuses two channels without a "not supported" line.
    // The check after the block shows that the old planes stay.
    EXPECT_EQ(test::CountOf(err.Stop(), "not supported"), 0);
  }
  EXPECT_TRUE(uniform(planar.logoImages[2], cv::Scalar(y[2]), CV_8UC1, size));
}

TEST(OpenclTemplateFormats, PlaneListsAndRawMosaicsMatchTheCpu) {
  if (!zelvo::test::requireOpenCL()) return;
  const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(4, 3);
  const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(4), zelvo::test::SinePattern(40));
  // Both blenders of each pair start from this one string, so a gap between their results comes
  // from the blenders and not from the calibration.
  const std::string offset = cal.ToOffsetString();
  const test::Yuv420Planes planes = test::ToYuv420(frame);

  {
    TemplateBlenderNV12 cpu;
    ASSERT_EQ(cpu.init(offset), 0);
    OpenclTemplateBlenderNV12 gpu;
    ASSERT_EQ(gpu.init(offset), 0);
    // The clones give the second blender buffers of its own; a plain copy of the cv::Mat headers
    // would make both write to the same pixels.
    std::vector<cv::Mat> a{cv::Mat(960, 1920, CV_8UC1), cv::Mat(480, 960, CV_8UC2)}, b{a[0].clone(), a[1].clone()};
    ASSERT_EQ(cpu.blendImage(std::vector<cv::Mat>{planes.y, planes.uv}, a), 0);
    ASSERT_EQ(gpu.blendImage(std::vector<cv::Mat>{planes.y, planes.uv}, b), 0);
    EXPECT_LE(innerGap(a[0], b[0], 6), 1);
    // Chroma has half the rows of luma, so leaving out 3 rows here matches the 6 left out above.
    EXPECT_LE(innerGap(a[1], b[1], 3), 1);
  }
  {
    TemplateBlenderYUV420P cpu;
    cpu.setBlenderType(BLENDER_CPU_YUV420P);
    ASSERT_EQ(cpu.init(offset), 0);
    OpenclTemplateBlenderYUV420P gpu;
    gpu.setBlenderType(BLENDER_OPENCL_YUV420P);
    ASSERT_EQ(gpu.init(offset), 0);
    std::vector<cv::UMat> b{cv::UMat(960, 1920, CV_8UC1), cv::UMat(480, 960, CV_8UC1), cv::UMat(480, 960, CV_8UC1)};
    std::vector<cv::Mat> a{cv::Mat(960, 1920, CV_8UC1), cv::Mat(480, 960, CV_8UC1), cv::Mat(480, 960, CV_8UC1)};
    ASSERT_EQ(cpu.blendImage(std::vector<cv::Mat>{planes.y, planes.u, planes.v}, a), 0);
    // This case goes through the cv::UMat lists, where the NV12 case used cv::Mat. copyTo
    // allocates each empty entry to fit its plane.
    std::vector<cv::UMat> in(3);
    planes.y.copyTo(in[0]);
    planes.u.copyTo(in[1]);
    planes.v.copyTo(in[2]);
    ASSERT_EQ(gpu.blendImage(in, b), 0);
    for (int p = 0; p < 3; ++p) EXPECT_LE(innerGap(a[p], ToMat(b[p]), p == 0 ? 6 : 3), 1) << p;
  }

  // Raw: every phase, and a mosaic whose planes have an odd row count (the
  // re-lay drops the last row), against the CPU raw blender.
  struct RawCase {
    int phase;
    // A mosaic of 2880 rows gives colour planes of 1440 rows; 2878 rows give 1439, the odd count.
    int mosaicRows;
  } raws[] = {{0, 2880}, {1, 2880}, {2, 2880}, {3, 2880}, {1, 2878}};
  for (const auto& c : raws) {
    // Rows are cut from the bottom only, so row 0 and with it the mosaic phase stay as they were.
    const cv::Mat mosaic = zelvo::test::CameraLayoutMosaic(frame, c.phase).rowRange(0, c.mosaicRows).clone();
    TemplateBlenderRaw cpu;
    // The phase number is cast straight to RAWTYPE, so the enum values 0 to 3 must keep the phase
    // order that CameraLayoutMosaic uses.
    cpu.setRawType(static_cast<RAWTYPE>(c.phase));
    ASSERT_EQ(cpu.init(offset), 0);
    OpenclTemplateBlenderRaw gpu;
    gpu.setRawType(static_cast<RAWTYPE>(c.phase));
    ASSERT_EQ(gpu.init(offset), 0);
    cv::Mat a(960, 1920, CV_16UC1, cv::Scalar(0)), b = a.clone();
    zelvo::test::FdCapture out(1);
    ASSERT_EQ(cpu.blendImage(mosaic, a), 0);
    ASSERT_EQ(gpu.blendImage(mosaic, b), 0);
    // One timing line is expected from each of the two blends. Stop also has to come before the
    // std::cout below, or the report would end up in the captured text.
    EXPECT_EQ(test::CountOf(out.Stop(), "blendImage time:"), 2);
    const double gap = innerGap(a, b, 8);
    // Rows 8 to 951 are the same ones innerGap compares with rows = 8. The PSNR is only printed;
    // the test passes or fails on the gap.
    const double psnr = cv::PSNR(a.rowRange(8, 952), b.rowRange(8, 952), 65535.0);
    std::cout << "raw phase " << c.phase << ", mosaic rows " << c.mosaicRows << ": largest difference " << gap
              << " (16-bit units), PSNR " << psnr << " dB\n";
    EXPECT_LE(gap, 2) << c.phase;
  }
}

}  // namespace
}  // namespace tav
