// Without an OpenCL device (OPENCV_OPENCL_DEVICE=disabled) every wrapper fails
// cleanly: -2, its create line, outputs untouched, no CPU fallback.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <functional>
#include <string>

#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "DuzaZiruvizoLib/Opencl/ColorAdjustment/OpenclColorAdjustmentImpl.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderNV12/OpenclTemplateBlenderNV12.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "opencl_test_util.h"

namespace tav {
namespace {

// Each table row calls one wrapper with arguments that pass its own checks, so that the failure
// comes from creating the kernel and not from a refusal with kNotServed.
TEST(OpenclNoDevice, EveryWrapperReportsItsCreateLine) {
  // The test means something only with OpenCL switched off; with a usable device the wrappers
  // could succeed, so it stops here.
  ASSERT_FALSE(cv::ocl::useOpenCL());
  const struct {
    const char* file;
    // The full text is spelled out because the wording varies: getMap has one space before
    // "Create" where getSphereMap has two, and the masked remap adds "(empty)".
    std::string line;
    // Type of the 8 x 8 output, chosen per wrapper because an unserved type would end the call
    // before kernel creation.
    int dstType;
    std::function<int(cv::UMat& dst)> call;
  } wrappers[] = {
      {"OpenclDewarp.cpp", "Opencl Kernel Error:kernel_mapImageNorm  Create Kernel  error!", CV_8UC1,
       [](cv::UMat& dst) {
         cv::UMat s = test::ToU(cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)));
         cv::UMat m = test::ToU(cv::Mat(8, 8, CV_32FC2, cv::Scalar(0.5f, 0.5f)));
         return opencl_tav::mapImageNorm(s, dst, m);
       }},
      {"OpenclDewarp.cpp", "Opencl Kernel Error:kernel_mapImageNorm_uchar3  Create Kernel  error (empty)!", CV_8UC3,
       [](cv::UMat& dst) {
         cv::UMat s = test::ToU(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)));
         cv::UMat m = test::ToU(cv::Mat(8, 8, CV_32FC2, cv::Scalar(0.5f, 0.5f)));
         cv::UMat k = test::ToU(cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)));
         return opencl_tav::mapMaskImageNorm(s, dst, m, k, 0);
       }},
      {"OpenclTemplateBlenderRawUtils.cpp", "Opencl Kernel Error:kernel_splitRawWithFixBadPixels  Create Kernel  error!",
       CV_16UC1,
       [](cv::UMat& dst) {
         // dst stands in the green plane's place, the one output of the mosaic's full 8 x 8 size.
         // r and b start empty; the split allocates its outputs only after the kernel exists,
         // which is why dst must come back unchanged.
         cv::UMat raw = test::ToU(cv::Mat(8, 8, CV_16UC1, cv::Scalar(1))), r, b;
         return opencl_tav_raw::opencl_splitRawWithFixBadPixels(raw, r, dst, b, 1, 1.6f);
       }},
      {"OpenclTemplateBlenderRawUtils.cpp", "Opencl Kernel Error:kernel_mergeRaw  Create Kernel  error!", CV_16UC1,
       [](cv::UMat& dst) {
         // The merge insists on colour planes of half dst's size and a green plane of its full
         // size, hence 4 x 4 and 8 x 8 here.
         cv::UMat half = test::ToU(cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)));
         cv::UMat full = test::ToU(cv::Mat(8, 8, CV_16UC1, cv::Scalar(1)));
         return opencl_tav_raw::opencl_mergeRaw(half, full, half, dst, 1);
       }},
      {"OpenclTemplateBlenderUtils.cpp", "Opencl Kernel Error:getSphereMap  Create Kernel  error!", CV_32FC3,
       [](cv::UMat& dst) { return opencl_template::getSphereMap(dst); }},
      {"OpenclTemplateBlenderUtils.cpp", "Opencl Kernel Error:getMap Create Kernel  error!", CV_32FC2,
       [](cv::UMat& dst) {
         cv::UMat sphere = test::ToU(cv::Mat(8, 8, CV_32FC3, cv::Scalar(0.f, 0.f, 1.f)));
         // An identity matrix serves as the rotation; its values do not matter, since no kernel
         // gets to read them.
         cv::UMat rot = test::ToU(cv::Mat::eye(3, 3, CV_32FC1));
         return opencl_template::ocl_getMap(dst, sphere, 4.f, 4.f, 3.f, 4, 8, 8, 8, 8, rot);
       }},
      {"OpenclTemplateBlenderUtils.cpp", "Opencl Kernel Error:kernel_flipLeftMap  Create Kernel  error!", CV_32FC2,
       [](cv::UMat& dst) { return opencl_template::flipLeftMap(dst); }},
      {"OpenclTemplateBlenderUtils.cpp", "Opencl Kernel Error:kernel_getLeftSphereAlpha  Create Kernel  error!",
       CV_32FC1,
       [](cv::UMat& dst) {
         cv::UMat sphere = test::ToU(cv::Mat(8, 8, CV_32FC3, cv::Scalar(0.f, 0.f, 1.f)));
         return opencl_template::getLeftSphereAlpha(dst, sphere, 10.f, 2.f, 4, 2, 1);
       }},
  };
  for (const auto& w : wrappers) {
    // The value 42 differs from the inputs' values and from zero, so both a stray write and a
    // cleared output would show.
    const cv::Mat sentinel(8, 8, w.dstType, cv::Scalar::all(42));
    cv::UMat dst = test::ToU(sentinel);
    // Capturing starts after the images are set up and is renewed for each wrapper, so the count
    // of 1 below covers this call alone.
    test::ErrorCapture err;
    EXPECT_EQ(w.call(dst), opencl_kernel::kNotCreated) << w.line;
    EXPECT_EQ(test::LinesOf(err.Stop(), w.file, w.line), 1) << w.line;
    EXPECT_TRUE(test::SameBytes(test::ToMat(dst), sentinel)) << w.line;
  }

  // The two wrappers that zero their output before building leave zeros.
  cv::UMat index = test::ToU(cv::Mat(8, 8, CV_8UC1, cv::Scalar(5)));
  cv::UMat mask = test::ToU(cv::Mat(8, 8, CV_32FC1, cv::Scalar(5)));
  // One capture spans both calls, and each create line is then looked for separately in the joined
  // text.
  test::ErrorCapture err;
  // The alpha input has 16 rows, matching the height 8 times the count 2 passed at the end.
  EXPECT_EQ(opencl_template::getAlphaIndex(test::ToU(cv::Mat(16, 8, CV_32FC1, cv::Scalar(1))), index, 8, 8, 2),
            opencl_kernel::kNotCreated);
  EXPECT_EQ(opencl_template::getVR180MaskAlpha(mask, test::ToU(cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(0)))),
            opencl_kernel::kNotCreated);
  const std::string text = err.Stop();
  EXPECT_EQ(test::LinesOf(text, "OpenclTemplateBlenderUtils.cpp",
                          "Opencl Kernel Error:kernel_getAlphaIndex  Create Kernel  error!"), 1);
  EXPECT_EQ(test::LinesOf(text, "OpenclTemplateBlenderUtils.cpp",
                          "Opencl Kernel Error:kernel_getVR180MaskAlpha  Create Kernel  error!"), 1);
  // Both outputs started at 5, so a count of zero shows that they were really cleared before the
  // kernel failed.
  EXPECT_EQ(cv::countNonZero(test::ToMat(index)), 0);
  EXPECT_EQ(cv::countNonZero(test::ToMat(mask)), 0);
}

// The template blenders answer every call with a status and a line; outputs
// stay as they were.
TEST(OpenclNoDevice, TemplateBlendersAnswerWithStatuses) {
  ASSERT_FALSE(cv::ocl::useOpenCL());
  const std::string offset = test::StitchRig(4, 3).ToOffsetString();
  const char* core = "OpenclTemplateBlenderImpl";
  const cv::Mat frame(144, 288, CV_8UC3, cv::Scalar::all(50));
  const cv::Mat sentinel(48, 96, CV_8UC3, cv::Scalar::all(9));

  OpenclTemplateBlenderBGR bgr;
  OpenclTemplateBlenderNV12 nv12;
  OpenclTemplateBlenderRaw raw;
  // The capture is renewed for every blender, so each init has to print the device line itself,
  // exactly once.
  for (TemplateBlenderBase* b : std::vector<TemplateBlenderBase*>{&bgr, &nv12, &raw}) {
    test::ErrorCapture err;
    EXPECT_EQ(b->init(offset), -2);
    EXPECT_EQ(test::LinesOf(err.Stop(), core,
                            "no OpenCL device is usable: OPENCV_OPENCL_DEVICE must name a device that OpenCV can open"),
              1);
  }
  cv::Mat out = sentinel.clone();
  // After the failed init the blenders are not ready, so the blends answer -1 rather than
  // repeating init's -2.
  EXPECT_EQ(bgr.blendImage(frame, out), -1);
  EXPECT_EQ(bgr.blend(frame, out, 0), -1);
  std::vector<cv::Mat> planes{sentinel.clone(), sentinel.clone()};
  EXPECT_EQ(nv12.blendImage(std::vector<cv::Mat>{frame, frame}, planes), -1);
  // The raw input is 288 rows by 144 columns, two 144 x 144 images one above the other; the output
  // has them side by side, 144 rows by 288 columns.
  cv::Mat mosaic(288, 144, CV_16UC1, cv::Scalar(100)), rawOut(144, 288, CV_16UC1, cv::Scalar(9));
  // File descriptor 1 is standard output. The time line is expected there even though the blend is
  // refused.
  zelvo::test::FdCapture timeLine(1);
  EXPECT_EQ(raw.blendImage(mosaic, rawOut), -1);
  EXPECT_EQ(test::CountOf(timeLine.Stop(), "blendImage time:"), 1);
  EXPECT_TRUE(test::SameBytes(out, sentinel));
  EXPECT_TRUE(test::SameBytes(planes[0], sentinel));
  EXPECT_EQ(cv::countNonZero(rawOut != 9), 0);

  // The blend wrappers and the colour compensation report their create lines.
  cv::UMat u = test::ToU(sentinel);
  const std::vector<cv::UMat> pictures{test::ToU(frame), test::ToU(frame)};
  // The map and the alpha have 16 rows, in step with the 8, 8, 2 passed to alphaBlendLogo: two
  // planes of 8 rows each.
  const cv::UMat f2s = test::ToU(cv::Mat(16, 8, CV_32FC2, cv::Scalar::all(0.5)));
  const cv::UMat alpha = test::ToU(cv::Mat(16, 8, CV_32FC1, cv::Scalar(1)));
  const cv::UMat index = test::ToU(cv::Mat(8, 8, CV_8UC1, cv::Scalar(3)));
  const cv::UMat sphere = test::ToU(cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(0.5)));
  const cv::UMat rot = test::ToU(cv::Mat::eye(3, 3, CV_32FC1));
  test::ErrorCapture err;
  // The two empty images fill the logo arguments, so the call fails on the plain blend kernel
  // named in the line checked below.
  EXPECT_EQ(opencl_template::alphaBlendLogo(pictures, u, f2s, alpha, index, sphere, rot, cv::UMat(), cv::UMat(), false,
                                            8, 8, 2, 0),
            opencl_kernel::kNotCreated);
  cv::UMat lm(64, 1, CV_32FC3), rm(64, 1, CV_32FC3);
  // The mask is given a size but no pixel values, which is enough because the call must fail
  // before any kernel reads it.
  cv::UMat left = test::ToU(cv::Mat(64, 8, CV_8UC3, cv::Scalar::all(1))), mask = test::ToU(cv::Mat(64, 8, CV_8UC1));
  EXPECT_EQ(opencl_color_adjustment::getMean(left, left, mask, lm, rm, 0, 0), opencl_kernel::kNotCreated);
  const std::string text = err.Stop();
  EXPECT_EQ(test::LinesOf(text, "OpenclTemplateBlenderUtils.cpp",
                          "Opencl Kernel Error:kernel_template_alphaBlend_ucharN  Create Kernel  error!"),
            1);
  // This line has a space before the exclamation mark, unlike the blend wrapper's line above.
  EXPECT_EQ(test::LinesOf(text, "OpenclColorAdjustmentImpl.cpp",
                          "Opencl Kernel Error:kernel_getMean_uchar3  Create Kernel  error !"),
            1);
  EXPECT_TRUE(test::SameBytes(test::ToMat(u), sentinel));
}

// The facade's OpenCL kinds: init gives -2 and the device line, and every
// blend then -1 with the output untouched.
TEST(OpenclNoDevice, SeamlessKindsFailAtInitAndRefuseEveryBlend) {
  ASSERT_FALSE(cv::ocl::useOpenCL());
  const std::string offset = test::StitchRig(4, 3).ToOffsetString();
  struct Kind {
    BLENDERTYPE kind;
    // Pixel type for both input and output; it also selects the input's shape below.
    int type;
  } kinds[] = {{BLENDER_OPENCL_RAW, CV_16UC1}, {BLENDER_OPENCL_BGR, CV_8UC3}};
  for (const Kind& k : kinds) {
    SeamlessBlender f(k.kind);
    // The capture stays open over both init and blendImage, so the single device line expected at
    // the end also shows that the refused blend does not print it again.
    test::ErrorCapture err;
    EXPECT_EQ(f.init(offset), -2) << k.kind;
    const cv::Mat sentinel(48, 96, k.type, cv::Scalar::all(9));
    cv::Mat out = sentinel.clone();
    // Both shapes hold two 48 x 48 images: the raw kind has them stacked in 96 rows by 48 columns,
    // the BGR kind side by side in 48 rows by 96 columns.
    const cv::Mat in(k.type == CV_16UC1 ? 96 : 48, k.type == CV_16UC1 ? 48 : 96, k.type, cv::Scalar::all(100));
    EXPECT_EQ(f.blendImage(in, out), -1) << k.kind;
    const std::string text = err.Stop();
    EXPECT_EQ(test::CountOf(text, "no OpenCL device is usable"), 1) << k.kind << text;
    EXPECT_TRUE(test::SameBytes(out, sentinel)) << k.kind;
  }
}

}  // namespace
}  // namespace tav
