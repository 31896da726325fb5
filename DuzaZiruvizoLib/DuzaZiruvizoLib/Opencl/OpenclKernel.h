// The one way the stitching library's OpenCL wrappers build, bind and launch a
// kernel and report its failure. Program texts are compiled at run time through
// OpenCV's OpenCL layer with empty build options; a kernel is created afresh on
// every call (the layer keeps built programs by text).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace cv {
class UMat;
namespace ocl {
class Kernel;
}
}  // namespace cv

namespace tav::opencl_kernel {

// Status of a wrapper.
enum Status : int {
  kDone = 0,
  kNotCreated = -2,
  kArgsNotSet = -3,
  kLaunchFailed = -4,
  kNotServed = -5,
};

// Wordings of the failure lines; each wrapper names its own.
enum class CreateLine { C1, C2, C3, C4, C5, None };
enum class SetLine { S1, S2 };
enum class RunLine { R1, R2, R3 };

struct KernelLines {
  CreateLine create = CreateLine::C1;
  SetLine set = SetLine::S2;
  RunLine run = RunLine::R2;
};

std::string createLineText(CreateLine line, const std::string& k);
std::string setLineText(SetLine line, const std::string& k);
std::string runLineText(RunLine line, const std::string& k);

// One program text and one kernel object; run() may be called for several
// kernels of the text in turn, each created on the same object.
class KernelRunner {
 public:
  // `file` is the wrapper's source path, the location of its log lines;
  // `textName` names the program text for the test seam.
  KernelRunner(const char* file, const char* textName, std::string text);
  ~KernelRunner();
  KernelRunner(const KernelRunner&) = delete;
  KernelRunner& operator=(const KernelRunner&) = delete;

  // Creates `kernel`, lets `setArgs` set every argument (it returns the end of
  // the number chain: negative when a set failed), then launches a 2-D range of
  // global (cols, rows) in 16 x 16 groups and waits. `k` is the name in the log
  // lines. Returns a Status.
  int run(const char* kernel, const std::string& k, const KernelLines& lines, int cols, int rows,
          const std::function<int(cv::ocl::Kernel&)>& setArgs);
  // The function named by the failure lines (the wrapper's own name).
  void setFunction(const char* function) { function_ = function; }

 private:
  const char* file_;
  const char* function_ = nullptr;
  std::string text_;
  std::unique_ptr<cv::ocl::Kernel> kernel_;
};

// Logs one E line under `file` (the wrapper's source path) and `function`
// (when given).
void logError(const char* file, const std::string& text, const char* function = nullptr);

// The refusals every wrapper makes before building: an image the kernels would
// index wrongly (a view into a larger image, or one that is not continuous).
bool isWholeImage(const cv::UMat& m);

// Test seam: replaces the program text named `textName` while alive. The
// product never creates one.
class ScopedProgramText {
 public:
  ScopedProgramText(std::string textName, std::string text);
  ~ScopedProgramText();
  ScopedProgramText(const ScopedProgramText&) = delete;
  ScopedProgramText& operator=(const ScopedProgramText&) = delete;

 private:
  std::string name_;
};

}  // namespace tav::opencl_kernel
