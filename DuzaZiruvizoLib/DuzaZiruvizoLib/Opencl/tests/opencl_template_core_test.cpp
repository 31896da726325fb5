// The OpenCL template blender core: the choice of blend, the colour settings,
// the tables per pano type against the CPU blender's, re-init, the getters'
// shared views, and every failure coming back as a status with the output
// untouched. The chosen kernel is read from the create line of a replaced
// (broken) blend text.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "opencl_template_probe.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using test::CoreProbe;
using test::RigOffset;
using test::ToMat;
using test::ToU;

const char* kCore = "OpenclTemplateBlenderImpl";
const char* kUtils = "OpenclTemplateBlenderUtils.cpp";

cv::Mat smallFrame() {
  cv::Mat f(144, 288, CV_8UC3);
  cv::randu(f, 0, 256);
  return f;
}

// Largest difference of two CV_32FC2 tables (in frame pixels of a 2880 x
// 1440 frame) where both are mapped, and the cells mapped in only one.
struct TableGap {
  double largest = 0;
  int oneSided = 0;
};

TableGap tableGap(const cv::Mat& a, const cv::Mat& b) {
  TableGap g;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) {
      const cv::Vec2f p = a.at<cv::Vec2f>(y, x), q = b.at<cv::Vec2f>(y, x);
      const bool pm = p != cv::Vec2f(0, 0), qm = q != cv::Vec2f(0, 0);
      if (pm != qm) {
        ++g.oneSided;
        continue;
      }
      g.largest = std::max({g.largest, std::fabs(p[0] - q[0]) * 2879.0, std::fabs(p[1] - q[1]) * 1439.0});
    }
  return g;
}

TEST(OpenclTemplateCore, ChoiceSettingsAndTables) {
  if (!zelvo::test::requireOpenCL()) return;
  const cv::Mat frame = smallFrame();

  // The first matching row of the choice table wins.
  struct Choice {
    const char* what;
    int lensType;
    BLENDERTYPE blender;
    bool colour;
    TRANSFORMTYPE transform;
    int pano;
    std::string kernel;  // empty: refused with -5
  } choices[] = {
      {"cube", 4, BLENDER_OPENCL_BGR, true, TRANSFORM_CUBEMAP, 7, "kernel_template_alphaBlend_cube_ucharN"},
      {"lens 27, type 2", 27, BLENDER_OPENCL_BGR, false, TRANSFORM_EQUIRECT, 7,
       "kernel_template_alphaBlend_ucharN_BGRAlpha"},
      {"lens 27, type 15", 27, BLENDER_OPENCL_RAW, false, TRANSFORM_EQUIRECT, 0, "kernel_template_alphaBlend_ucharN"},
      {"colour on", 4, BLENDER_OPENCL_BGR, true, TRANSFORM_EQUIRECT, 7, "kernel_template_alphaBlend_ucharN_BGRAlpha"},
      {"pano 7", 4, BLENDER_OPENCL_BGR, false, TRANSFORM_EQUIRECT, 7,
       "kernel_template_alphaBlend3d_PanoLeftRight_uchar3"},
      {"pano 0", 4, BLENDER_OPENCL_BGR, false, TRANSFORM_EQUIRECT, 0, "kernel_template_alphaBlend_ucharN"},
      {"pano 3", 4, BLENDER_OPENCL_BGR, false, TRANSFORM_EQUIRECT, 3, ""},
  };
  for (const Choice& c : choices) {
    OpenclTemplateBlenderImpl b;
    b.setBlenderType(c.blender);
    b.setColorAdjustment(c.colour);
    b.setTransformType(c.transform);
    b.setPanoType(static_cast<PANOTYPE>(c.pano));
    b.setMapSize(200, 100);
    ASSERT_EQ(b.init(RigOffset(c.lensType)), 0) << c.what;
    const cv::Mat sentinel(48, 96, CV_8UC3, cv::Scalar::all(9));
    cv::Mat out = sentinel.clone();
    opencl_kernel::ScopedProgramText broken("templateBlend", "__kernel void broken(__global int* a) { no }");
    test::ErrorCapture err;
    const int status = b.blendImage(frame, out);
    const std::string text = err.Stop();
    if (c.kernel.empty()) {  // NOLINT
      EXPECT_EQ(status, -5) << c.what;
      EXPECT_EQ(test::LinesOf(text, kCore, "plane 0 not blended: no blend for transform type 0 and pano type 3"), 1);
    } else {
      EXPECT_EQ(status, opencl_kernel::kNotCreated) << c.what;
      EXPECT_EQ(test::LinesOf(text, kUtils, "Opencl Kernel Error:" + c.kernel + "  Create Kernel  error!"), 1)
          << c.what << "\n" << text;
    }
    EXPECT_TRUE(test::SameBytes(out, sentinel)) << c.what;
  }

  // VR180 backgrounds: 0 on plane 0, 128 on the chroma planes of the YUV types.
  {
    OpenclTemplateBlenderImpl b;
    b.setBlenderType(BLENDER_OPENCL_YUV420P);
    b.setPanoType(PANO_VR180);
    b.setMapSize(200, 100);
    ASSERT_EQ(b.init(RigOffset()), 0);
    const cv::Mat grey(144, 288, CV_8UC1, cv::Scalar(200));
    std::vector<cv::Mat> outs{cv::Mat(48, 96, CV_8UC1, cv::Scalar(9)), cv::Mat(24, 48, CV_8UC1, cv::Scalar(9))};
    ASSERT_EQ(b.blendImage(std::vector<cv::Mat>{grey, grey(cv::Rect(0, 0, 144, 72)).clone()}, outs), 0);
    // Column 0 looks at the quarter column of the table, where the mask is 0.
    EXPECT_EQ(outs[0].at<uchar>(20, 0), 0);
    EXPECT_EQ(outs[1].at<uchar>(10, 0), 128);
    EXPECT_EQ(outs[0].at<uchar>(24, 24), 200);
  }

  // The colour flag is kept for the OpenCL BGR and raw types only, and a
  // later blender type does not change it.
  struct {
    BLENDERTYPE type;
    bool kept;
  } colours[] = {{BLENDER_CPU_NV12, false}, {BLENDER_CPU_BGR, false}, {BLENDER_OPENCL_BGR, true},
                 {BLENDER_OPENCL_RAW, true}};
  for (const auto& c : colours) {
    CoreProbe b;
    b.setBlenderType(c.type);
    b.setColorAdjustment(true);
    b.setBlenderType(c.kept ? BLENDER_CPU_NV12 : BLENDER_OPENCL_BGR);
    EXPECT_EQ(b.colorAdjustment_, c.kept) << c.type;
  }

  // Tables against the CPU blender's (both in the readers' convention), the
  // alpha planes per pano type, the extra half turn and the version-5 mirror.
  for (int version : {3, 5}) {
    for (PANOTYPE pano : {PANO_EQUIRECT, PANO_VR180}) {
      CoreProbe gpu;
      gpu.setPanoType(pano);
      ASSERT_EQ(gpu.init(RigOffset(4, version)), 0);
      TemplateBlenderImpl cpu;
      cpu.setPanoType(pano);
      ASSERT_EQ(cpu.init(RigOffset(4, version)), 0);
      const TableGap gap = tableGap(ToMat(gpu.getFisheye2SphereMap()), cpu.getFisheye2SphereMap());
      EXPECT_LT(gap.largest, 0.01) << version << " " << pano;
      EXPECT_LE(gap.oneSided, 8) << version << " " << pano;
      const cv::Mat planes = ToMat(gpu.sphereAlpha);
      cv::UMat leftU, rightU;
      gpu.getLeftAlpha(leftU);
      gpu.getRightAlpha(rightU);
      const cv::Mat left = ToMat(leftU), right = ToMat(rightU);
      EXPECT_TRUE(test::SameBytes(planes.rowRange(0, 400), pano == PANO_EQUIRECT ? left : right)) << pano;
      EXPECT_TRUE(test::SameBytes(planes.rowRange(400, 800), right)) << pano;
      cv::Mat cpuLeft;
      cpu.getLeftAlpha(cpuLeft);
      if (pano == PANO_EQUIRECT) {
        EXPECT_LT(cv::norm(left.rowRange(2, 398), cpuLeft.rowRange(2, 398), cv::NORM_INF), 1e-5);
      }
    }
  }
  // The half turn sits on lens 0 for pano 0 and on lens 1 otherwise: lens 0's
  // plane moves by half the table width between the two.
  {
    CoreProbe p0, p7;
    p7.setPanoType(PANO_VR180);
    ASSERT_EQ(p0.init(RigOffset()), 0);
    ASSERT_EQ(p7.init(RigOffset()), 0);
    const cv::Mat a = ToMat(p0.getFisheye2SphereMap()), b = ToMat(p7.getFisheye2SphereMap());
    cv::Mat shifted0, shifted1;
    cv::hconcat(b.rowRange(0, 400).colRange(400, 800), b.rowRange(0, 400).colRange(0, 400), shifted0);
    cv::hconcat(a.rowRange(400, 800).colRange(400, 800), a.rowRange(400, 800).colRange(0, 400), shifted1);
    EXPECT_LE(tableGap(a.rowRange(0, 400), shifted0).oneSided, 40);
    // Float acos near a lens axis costs a few hundredths of a pixel.
    EXPECT_LT(tableGap(a.rowRange(0, 400), shifted0).largest, 0.05);
    EXPECT_LT(tableGap(b.rowRange(400, 800), shifted1).largest, 0.05);
  }

  // A second init rebuilds at the new size; the getters are shared views;
  // setAlpha leaves the lens bits.
  {
    CoreProbe b;
    ASSERT_EQ(b.init(RigOffset()), 0);
    b.setMapSize(400, 200);
    ASSERT_EQ(b.init(RigOffset()), 0);
    cv::UMat right, left;
    b.getRightMap(right);
    ASSERT_EQ(right.size(), cv::Size(400, 200));
    right.setTo(cv::Scalar(0.25, 0.5));
    const cv::Mat table = ToMat(b.getFisheye2SphereMap());
    ASSERT_EQ(table.size(), cv::Size(400, 400));
    EXPECT_EQ(cv::norm(table.rowRange(200, 400), cv::Mat(200, 400, CV_32FC2, cv::Scalar(0.25, 0.5)), cv::NORM_INF), 0);
    EXPECT_EQ(table.at<cv::Vec2f>(399, 399), cv::Vec2f(0.25f, 0.5f));
    EXPECT_EQ(table.at<cv::Vec2f>(200, 0), cv::Vec2f(0.25f, 0.5f));
    b.getLeftMap(left);
    left.setTo(cv::Scalar(0.75, 0.125));
    EXPECT_EQ(ToMat(b.getFisheye2SphereMap()).at<cv::Vec2f>(0, 0), cv::Vec2f(0.75f, 0.125f));
    const cv::Mat index = ToMat(b.alphaIndex);
    b.setAlpha(std::vector<cv::Mat>{cv::Mat(50, 50, CV_32FC1, cv::Scalar(0)), cv::Mat(50, 50, CV_32FC1, cv::Scalar(0))});
    EXPECT_TRUE(test::SameBytes(ToMat(b.alphaIndex), index));
    EXPECT_EQ(cv::countNonZero(ToMat(b.sphereAlpha)), 0);
  }
}

TEST(OpenclTemplateCore, FailuresComeBackAsStatuses) {
  if (!zelvo::test::requireOpenCL()) return;
  const cv::Mat frame = smallFrame();
  const cv::Mat sentinel(48, 96, CV_8UC3, cv::Scalar::all(9));

  // Unservable offsets and tables: -1, not ready, every blend -1.
  struct Refused {
    const char* what;
    std::string offset;
    cv::Size map;
    std::string line;
  } refused[] = {
      {"one lens", "", {800, 400}, "offset must describe two lenses with images of at least 2 x 2, got 0 lenses: \"\""},
      {"table of 1 x 1", RigOffset(), {1, 1}, "table of 1 x 1 cells is below 2 x 2"},
  };
  for (const auto& r : refused) {
    OpenclTemplateBlenderImpl b;
    b.setMapSize(r.map.width, r.map.height);
    test::ErrorCapture err;
    EXPECT_EQ(b.init(r.offset), -1) << r.what;
    cv::Mat out = sentinel.clone();
    EXPECT_EQ(b.blendImage(frame, out), -1) << r.what;
    const std::string text = err.Stop();
    EXPECT_EQ(test::LinesOf(text, kCore, r.line), 1) << r.what << "\n" << text;
    EXPECT_EQ(test::LinesOf(text, kCore, "blender is not ready: init was not run or failed"), 1) << r.what;
    EXPECT_TRUE(test::SameBytes(out, sentinel)) << r.what;
  }

  // Each stage failing through the runner's seam gives its status.
  struct Stage {
    const char* what;
    const char* textName;
    bool colour;
    int initStatus, blendStatus;
  } stages[] = {
      {"sphere map", "getSphereMap", false, -2, -1},
      {"lens map", "getMapNorm", false, -2, -1},
      {"alpha index", "getAlphaIndex", false, -2, -1},
      {"colour set-up", "colorAdjustmentImage", true, -2, -1},
      {"colour measure", "colorAdjustmentMean", true, 0, -2},
      {"colour gains", "colorAdjustmentGain", true, 0, -2},
      {"blend", "templateBlend", false, 0, -2},
  };
  for (const auto& s : stages) {
    OpenclTemplateBlenderImpl b;
    b.setBlenderType(BLENDER_OPENCL_BGR);
    b.setColorAdjustment(s.colour);
    b.setMapSize(200, 100);
    opencl_kernel::ScopedProgramText broken(s.textName, "__kernel void broken(__global int* a) { no }");
    test::ErrorCapture err;
    EXPECT_EQ(b.init(RigOffset()), s.initStatus) << s.what;
    cv::Mat out = sentinel.clone();
    EXPECT_EQ(b.blendImage(frame, out), s.blendStatus) << s.what;
    err.Stop();
    EXPECT_TRUE(test::SameBytes(out, sentinel)) << s.what;
  }

  // Host input and output equal the GPU result; a list of host planes too.
  OpenclTemplateBlenderBGR b;
  b.setMapSize(200, 100);
  ASSERT_EQ(b.init(RigOffset()), 0);
  cv::UMat gpuOut(48, 96, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(b.blendImage(ToU(frame), gpuOut), 0);
  cv::Mat hostOut = sentinel.clone();
  ASSERT_EQ(b.blendImage(frame, hostOut), 0);
  EXPECT_TRUE(test::SameBytes(hostOut, ToMat(gpuOut)));
  std::vector<cv::Mat> hostList{sentinel.clone()};
  ASSERT_EQ(b.blendImage(std::vector<cv::Mat>{frame}, hostList), 0);
  EXPECT_TRUE(test::SameBytes(hostList[0], ToMat(gpuOut)));

  // Refusals: -5 with one line, the output untouched.
  struct Refusal {
    const char* what;
    const char* file;
    std::string line;
    std::function<int(cv::Mat&)> call;
  } refusals[] = {
      {"short output list", kCore, "output list holds fewer planes than the 2 input planes",
       [&](cv::Mat& o) {
         std::vector<cv::Mat> outs{o};
         const int s = b.blendImage(std::vector<cv::Mat>{frame, frame}, outs);
         return s;
       }},
      {"planes of another type", kUtils, "alphaBlendLogo refused: lens picture 0 of type 0 differs from the output type 16",
       [&](cv::Mat& o) {
         cv::Mat grey(144, 288, CV_8UC1, cv::Scalar(1));
         std::vector<cv::Mat> outs{o};
         return b.blendImage(std::vector<cv::Mat>{grey}, outs);
       }},
      {"one-row output", kUtils, "alphaBlendLogo refused: the output needs at least 2 rows",
       [&](cv::Mat& o) {
         cv::Mat row = o.row(0);
         return b.blendImage(frame, row);
       }},
      {"input of another kind", kCore, "input of kind 2 is not an image or a list of images",
       [&](cv::Mat& o) { return b.blendImage(cv::Matx33f::eye(), o); }},
  };
  for (const auto& r : refusals) {
    cv::Mat out = sentinel.clone();
    test::ErrorCapture err;
    EXPECT_EQ(r.call(out), -5) << r.what;
    const std::string text = err.Stop();
    EXPECT_EQ(test::LinesOf(text, r.file, r.line), 1) << r.what << "\n" << text;
    EXPECT_TRUE(test::SameBytes(out, sentinel)) << r.what;
  }

  // A wrong table is refused and the current one kept.
  {
    const cv::Mat before = ToMat(b.getFisheye2SphereMap());
    test::ErrorCapture err;
    b.setFisheye2SphereMap(cv::Mat(100, 200, CV_32FC2, cv::Scalar::all(0.5)));
    EXPECT_EQ(test::LinesOf(err.Stop(), kCore, "table must be 2 planes of 200 x 100 CV_32FC2, got 200 x 100 of type 13"), 1);
    EXPECT_TRUE(test::SameBytes(ToMat(b.getFisheye2SphereMap()), before));
  }

  // A rotation from a local array survives its scope; a 2 x 2 one is refused.
  {
    cv::UMat reference(48, 96, CV_8UC3), turned(48, 96, CV_8UC3);
    CoreProbe r;
    r.setMapSize(200, 100);
    ASSERT_EQ(r.init(RigOffset()), 0);
    const cv::Matx33f yaw(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    r.setRotation(cv::Mat(yaw).clone());
    ASSERT_EQ(r.blendImage(ToU(frame), reference), 0);
    {
      float local[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
      r.setRotation(cv::Mat(3, 3, CV_32FC1, local));
      for (float& v : local) v = 1e6f;
    }
    test::ErrorCapture err;
    r.setRotation(cv::Mat::eye(2, 2, CV_32FC1));
    EXPECT_EQ(test::LinesOf(err.Stop(), kCore,
                            "rotation must be a 3 x 3 one-channel float matrix, got 2 x 2 of type 5"),
              1);
    ASSERT_EQ(r.blendImage(ToU(frame), turned), 0);
    EXPECT_TRUE(test::SameBytes(ToMat(turned), ToMat(reference)));
  }

  // The raw blend: the output checked before the split; failed steps stop
  // there, the time line is printed every call.
  {
    OpenclTemplateBlenderRaw raw;
    raw.setMapSize(200, 100);
    ASSERT_EQ(raw.init(RigOffset()), 0);
    const cv::Mat mosaic(288, 144, CV_16UC1, cv::Scalar(4000));
    // The raw text with its merge kernel renamed: the split runs, the merge cannot be made.
    std::string noMerge = opencl_tav_raw::rawProgramText();
    for (size_t at = noMerge.find("kernel_mergeRaw"); at != std::string::npos; at = noMerge.find("kernel_mergeRaw", at + 1))
      noMerge.replace(at, 15, "kernel_nomergeR");
    struct {
      const char* what;
      const char* textName;
      cv::Mat out;
      int status;
      std::string text = "__kernel void x(__global int* a) { no }";
    } raws[] = {
        {"odd output", nullptr, cv::Mat(143, 288, CV_16UC1, cv::Scalar(9)), -5},
        {"8-bit output", nullptr, cv::Mat(144, 288, CV_8UC1, cv::Scalar(9)), -5},
        {"split", "OpenclTemplateBlenderRawUtils", cv::Mat(144, 288, CV_16UC1, cv::Scalar(9)), -2},
        {"blend", "templateBlend", cv::Mat(144, 288, CV_16UC1, cv::Scalar(9)), -2},
        {"merge", "OpenclTemplateBlenderRawUtils", cv::Mat(144, 288, CV_16UC1, cv::Scalar(9)), -2, noMerge},
        {"served", nullptr, cv::Mat(144, 288, CV_16UC1, cv::Scalar(9)), 0},
    };
    for (auto& c : raws) {
      std::unique_ptr<opencl_kernel::ScopedProgramText> broken;
      if (c.textName != nullptr)
        broken = std::make_unique<opencl_kernel::ScopedProgramText>(c.textName, c.text);
      const cv::Mat before = c.out.clone();
      zelvo::test::FdCapture out(1);
      test::ErrorCapture err;
      EXPECT_EQ(raw.blendImage(mosaic, c.out), c.status) << c.what;
      err.Stop();
      EXPECT_EQ(test::CountOf(out.Stop(), "blendImage time:"), 1) << c.what;
      if (c.status != 0) {
        EXPECT_TRUE(test::SameBytes(c.out, before)) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace tav
