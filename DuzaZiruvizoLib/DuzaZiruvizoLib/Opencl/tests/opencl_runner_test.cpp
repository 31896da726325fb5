// Every wrapper's failure lines and statuses, produced by replacing its program
// text for a scope: a text that does not build, a kernel with fewer parameters
// than the wrapper sets, and a kernel that demands 8 x 8 groups under the
// 16 x 16 launch. One case, so the device starts once.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/Dewarp/OpenclDewarp.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderRaw/OpenclTemplateBlenderRawUtils.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using namespace opencl_kernel;

// One fault for each stage a wrapper goes through in turn: creating the kernel, setting its
// arguments, launching it.
enum class Fault { Broken, FewerParams, GroupSize };

// Keeps the kernel name the wrapper asks for, so that only the intended stage fails. The parameter
// list matters for GroupSize alone, where creation and argument setting must succeed before the
// launch is refused.
std::string faultyText(Fault fault, const std::string& kernel, const std::string& params) {
  switch (fault) {
    case Fault::Broken: return "__kernel void " + kernel + "(__global int* a) { this does not compile }";
    // With a single parameter the program builds and the first argument has a place, but setting
    // an argument at index 1 fails.
    case Fault::FewerParams: return "__kernel void " + kernel + "(__global uchar* a) { }";
    case Fault::GroupSize:
      return "__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void " + kernel + "(" + params + ") { }";
  }
  return std::string();
}

// One row of the table: textName selects the program text to replace, file is the source name
// expected in the log line, and kernel is the entry point that the faulty text must define.
struct Wrapper {
  const char* what;
  const char* textName;
  const char* file;
  const char* kernel;
  std::string params;
  // Compared with the log as written, so the uneven spacing, the \"(empty)\" variants and the
  // trailing newlines are part of the expectation.
  std::string created, set, run;  // expected lines
  // Prepares fresh outputs, calls the wrapper, and returns its status;
  // `unchanged` tells whether the outputs kept their sentinels.
  std::function<int(bool* unchanged)> call;
};

// Parameter names are free, but number, order and kinds must match what the wrapper sets;
// otherwise the GroupSize case would fail at the arguments and return kArgsNotSet in place of
// kLaunchFailed.
const std::string kRemapParams =
    "__global const uchar* s, __global uchar* d, __global const float* m, int a, int b, int c, int e, int f, int g, "
    "int h";
// The masked kernels differ in the element type of source and target, given by t, and take the
// mask as an extra buffer after the map.
std::string maskParams(const char* t) {
  return std::string("__global const ") + t + "* s, __global " + t +
         "* d, __global const float* m, __global const uchar* k, int a, int b, int c, int e, int f, int g, int h";
}

TEST(OpenclRunner, FailureLinesStatusesAndUntouchedOutputs) {
  if (!zelvo::test::requireOpenCL()) return;
  cv::Mat map(20, 20, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(255));
  // Builds the call for one image type. The inner lambda captures by value because type is gone
  // once remapCall has returned.
  auto remapCall = [=](int type) {
    return [=](bool* unchanged) {
      cv::Mat sentinel(20, 20, type, cv::Scalar::all(77));
      // The source holds 200 and the target 77, so pixels copied by a kernel that did run would
      // not pass for the sentinel.
      cv::UMat src = test::ToU(cv::Mat(30, 30, type, cv::Scalar::all(200)));
      cv::UMat dst = test::ToU(sentinel), umap = test::ToU(map), umask = test::ToU(mask);
      // The type picks the wrapper: one-channel 8-bit images go through mapImageNorm, the 16-bit
      // and three-channel ones through mapMaskImageNorm.
      const int status = type == CV_8UC1 ? opencl_tav::mapImageNorm(src, dst, umap)
                                         : opencl_tav::mapMaskImageNorm(src, dst, umap, umask, 0);
      *unchanged = test::SameBytes(dst.getMat(cv::ACCESS_READ), sentinel);
      return status;
    };
  };
  const std::vector<Wrapper> wrappers = {
      {"mapImageNorm", "OpenclDewarp", "OpenclDewarp.cpp", "kernel_mapImageNorm", kRemapParams,
       "Opencl Kernel Error:kernel_mapImageNorm  Create Kernel  error!",
       "Opencl Kernel Error:kernel_mapImageNorm  set arg  error!", "Opencl Kernel Error :kernel_mapImageNorm run error\n",
       remapCall(CV_8UC1)},
      {"mapMaskImageNorm 16-bit", "OpenclDewarp", "OpenclDewarp.cpp", "kernel_mapImageNorm_ushort",
       maskParams("ushort"), "Opencl Kernel Error:kernel_mapImageNorm_ushort  Create Kernel  error(empty)!",
       "Opencl Kernel Error:kernel_mapImageNorm_ushort  SetArg  error!",
       "Opencl Kernel Error :kernel_mapImageNorm_ushort Run error\n", remapCall(CV_16UC1)},
      {"mapMaskImageNorm 8-bit", "OpenclDewarp", "OpenclDewarp.cpp", "kernel_mapImageNorm_uchar3",
       maskParams("uchar"), "Opencl Kernel Error:kernel_mapImageNorm_uchar3  Create Kernel  error (empty)!",
       "Opencl Kernel Error:kernel_mapImageNorm_uchar3  SetArg  error!",
       "Opencl Kernel Error :kernel_mapImageNorm_uchar3 Run error\n", remapCall(CV_8UC3)},
      {"ocl_getMap", "getMapNorm", "OpenclTemplateBlenderUtils.cpp", "getMapNorm",
       "__global float* m, __global const float* s, __global const float* r, int a, int b, float c, float d, int e, "
       "int f, float g, float h, int i",
       "Opencl Kernel Error:getMap Create Kernel  error!", "Opencl Kernel Error:getMap  SetArg  error!",
       "Opencl Kernel Error :getMap Run error\n",
       [](bool* unchanged) {
         const cv::Mat sentinel(20, 20, CV_32FC2, cv::Scalar(7.f, 7.f));
         cv::UMat map = test::ToU(sentinel), sphere = test::ToU(cv::Mat(20, 20, CV_32FC3, cv::Scalar(0.f, 0.f, 1.f)));
         cv::UMat rot = test::ToU(cv::Mat::eye(3, 3, CV_32FC1));
         const int status = opencl_template::ocl_getMap(map, sphere, 10.f, 10.f, 9.f, 4, 20, 20, 20, 20, rot);
         *unchanged = test::SameBytes(test::ToMat(map), sentinel);
         return status;
       }},
      {"getAlphaIndex", "getAlphaIndex", "OpenclTemplateBlenderUtils.cpp", "kernel_getAlphaIndex",
       "__global const float* a, __global uchar* b, int c, int d, int e",
       "Opencl Kernel Error:kernel_getAlphaIndex  Create Kernel  error!",
       "Opencl Kernel Error:kernel_getAlphaIndex  set arg  error!",
       "Opencl Kernel Error : kernel_getAlphaIndex run error\n",
       [](bool* unchanged) {
         // Two 20 x 20 layers stacked into 40 rows, matching the last three arguments. The index
         // starts empty, so there is no sentinel to keep and the check below looks for zeros.
         cv::UMat stack = test::ToU(cv::Mat(40, 20, CV_32FC1, cv::Scalar(1.f))), index;
         const int status = opencl_template::getAlphaIndex(stack, index, 20, 20, 2);
         // The index is zeroed before the kernel is built, as documented.
         *unchanged = test::SameBytes(test::ToMat(index), cv::Mat(20, 20, CV_8UC1, cv::Scalar(0)));
         return status;
       }},
  };
  for (const auto& w : wrappers) {
    SCOPED_TRACE(w.what);
    const struct {
      Fault fault;
      int status;
      std::string line;
    } faults[] = {
        {Fault::Broken, kNotCreated, w.created},
        {Fault::FewerParams, kArgsNotSet, w.set},
        {Fault::GroupSize, kLaunchFailed, w.run},
    };
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(w.what) + ", expecting " + std::to_string(f.status));
      // Replaced anew for each fault and kept for both calls below, so the quiet call meets the
      // same failure as the logged one.
      ScopedProgramText replaced(w.textName, faultyText(f.fault, w.kernel, w.params));
      bool unchanged = false;
      test::ErrorCapture err;
      EXPECT_EQ(w.call(&unchanged), f.status);
      const std::string text = err.Stop();
      // The expected line must appear once, and the next check allows no second kernel error. A
      // wrapper that went on to its next stage after a failure would log more than one.
      EXPECT_EQ(test::LinesOf(text, w.file, f.line), 1) << text;
      EXPECT_EQ(test::CountOf(text, "Opencl Kernel Error"), 1) << text;
      EXPECT_TRUE(unchanged);

      // A level that lets no E line through changes nothing but the log.
      test::LogLevelScope quiet(4);
      test::ErrorCapture silent;
      // The status must not depend on whether the message was printed. The call prepares new
      // outputs, so the first run leaves nothing behind for this one.
      EXPECT_EQ(w.call(&unchanged), f.status);
      EXPECT_EQ(test::CountOf(silent.Stop(), "Opencl Kernel Error"), 0);
      EXPECT_TRUE(unchanged);
    }
  }

  // The split: its kernel, then kernel_fillG created on the same kernel object.
  const std::string realText = opencl_tav_raw::rawProgramText();
  // Leaves the split kernel intact and swaps only the second one: the real kernel_fillG is renamed
  // and the faulty one appended under its name. The split thus runs before the fill fails.
  auto withFillG = [&](const std::string& fillG) {
    std::string text = realText;
    const std::string head = "__kernel void kernel_fillG(";
    // The header must occur in the program text exactly as spelled here; if find returned npos,
    // replace would throw std::out_of_range.
    text.replace(text.find(head), head.size(), "__kernel void kernel_fillG_replaced(");
    return text + fillG;
  };
  // Has to match the arguments the split sets, for the same reason as the parameter lists in the
  // table above.
  const std::string splitParams =
      "__global const ushort* r, __global ushort* g, __global ushort* b0, __global ushort* b1, float f, int a, int b, "
      "int c, int d, int e";
  // A flat mosaic has no hot pixels, since 1000 / 1.6 = 625 is below each neighbour, so every
  // green sample the split writes is 1000 and stands apart from the sentinel 7.
  const cv::Mat mosaic(8, 8, CV_16UC1, cv::Scalar(1000));
  const cv::Mat sentinel(8, 8, CV_16UC1, cv::Scalar(7)), halfSentinel(4, 4, CV_16UC1, cv::Scalar(7));
  const struct {
    const char* what;
    std::string text, line;
    int status;
    // True only where the split kernel completes before the failure, which tells the last case
    // from the first two.
    bool greenSitesWritten;
  } splits[] = {
      {"split create", faultyText(Fault::Broken, "kernel_splitRawWithFixBadPixels", ""),
       "Opencl Kernel Error:kernel_splitRawWithFixBadPixels  Create Kernel  error!", kNotCreated, false},
      {"split launch", faultyText(Fault::GroupSize, "kernel_splitRawWithFixBadPixels", splitParams),
       "Opencl Kernel Error :kernel_splitRawWithFixBadPixels run error\n", kLaunchFailed, false},
      {"fill arguments", withFillG("__kernel void kernel_fillG(__global ushort* g) { }"),
       "Opencl Kernel Error:kernel_fillG  set arg  error!", kArgsNotSet, true},
  };
  for (const auto& c : splits) {
    SCOPED_TRACE(c.what);
    ScopedProgramText replaced("OpenclTemplateBlenderRawUtils", c.text);
    // The outputs already have the size and type the split needs for an 8 x 8 mosaic, so the
    // sentinels can be looked for in g afterwards.
    cv::UMat raw = test::ToU(mosaic), r = test::ToU(halfSentinel), g = test::ToU(sentinel), b = test::ToU(halfSentinel);
    test::ErrorCapture err;
    EXPECT_EQ(opencl_tav_raw::opencl_splitRawWithFixBadPixels(raw, r, g, b, 1, 1.6f), c.status);
    const std::string text = err.Stop();
    EXPECT_EQ(test::LinesOf(text, "OpenclTemplateBlenderRawUtils.cpp", c.line), 1) << text;
    EXPECT_EQ(test::CountOf(text, "Opencl Kernel Error"), 1) << text;
    // Green sites hold the split's values only when the split ran; the other
    // sites keep the sentinel, as kernel_fillG never completed.
    const cv::Mat G = test::ToMat(g);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // In phase 1 blue sits at even x and y and red at odd x and y, so an odd coordinate sum
        // marks green: (1, 0) is green, (1, 1) is red.
        const bool green = (x + y) % 2 == 1;  // BGGR
        EXPECT_EQ(G.at<ushort>(y, x), green && c.greenSitesWritten ? 1000 : 7) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tav
