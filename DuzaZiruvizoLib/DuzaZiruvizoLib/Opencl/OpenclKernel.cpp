/*
 * Builds, binds and launches one OpenCL kernel at a time, and turns a failing stage into its own
 * status and, unless its wording is None, a log line. A KernelRunner fixes its program text at
 * construction: the override if a ScopedProgramText has registered that name, else the caller's
 * text. Its run then goes through creation, argument setting and launch, and stops at the first
 * that fails. The override map is shared by the whole process and guarded by one mutex.
 */
#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"

#include "llog/llog.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <map>
#include <memory>
#include <mutex>

namespace tav::opencl_kernel {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::string>& overrides() {
  static std::map<std::string, std::string> texts;
  return texts;
}

}  // namespace

std::string createLineText(CreateLine line, const std::string& k) {
  const std::string head = "Opencl Kernel Error:" + k;
  switch (line) {
    case CreateLine::C1: return head + "  Create Kernel  error!";
    case CreateLine::C2: return head + "  Create Kernel  error !";
    case CreateLine::C3: return head + " Create Kernel  error!";
    case CreateLine::C4: return head + "  Create Kernel  error (empty)!";
    case CreateLine::C5: return head + "  Create Kernel  error(empty)!";
    case CreateLine::None: break;
  }
  return std::string();
}

std::string setLineText(SetLine line, const std::string& k) {
  return "Opencl Kernel Error:" + k + (line == SetLine::S1 ? "  SetArg  error!" : "  set arg  error!");
}

std::string runLineText(RunLine line, const std::string& k) {
  switch (line) {
    case RunLine::R1: return "Opencl Kernel Error :" + k + " Run error\n";
    case RunLine::R2: return "Opencl Kernel Error :" + k + " run error\n";
    case RunLine::R3: return "Opencl Kernel Error : " + k + " run error\n";
  }
  return std::string();
}

void logError(const char* file, const std::string& text, const char* function) {
  LLOG_AT(file, function != nullptr ? function : __func__, ::tav::kLogE) << text;
}

// An empty image passes, so a caller that needs pixels must test for that itself.
bool isWholeImage(const cv::UMat& m) { return m.empty() || (m.isContinuous() && m.offset == 0); }

KernelRunner::KernelRunner(const char* file, const char* textName, std::string text)
    : file_(file), text_(std::move(text)), kernel_(std::make_unique<cv::ocl::Kernel>()) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  // The override is copied here, so one registered later does not reach this runner.
  const auto it = overrides().find(textName);
  if (it != overrides().end()) text_ = it->second;
}

KernelRunner::~KernelRunner() = default;

int KernelRunner::run(const char* kernel, const std::string& k, const KernelLines& lines, int cols, int rows,
                      const std::function<int(cv::ocl::Kernel&)>& setArgs) {
  const cv::ocl::ProgramSource source(text_);
  try {
    // A build that throws and one that leaves the kernel empty both end in kNotCreated.
    kernel_->create(kernel, source, cv::format("%s", ""));
  } catch (const cv::Exception&) {
    *kernel_ = cv::ocl::Kernel();
  }
  if (kernel_->empty()) {
    if (lines.create != CreateLine::None) logError(file_, createLineText(lines.create, k), function_);
    return kNotCreated;
  }
  if (setArgs(*kernel_) < 0) {
    logError(file_, setLineText(lines.set, k), function_);
    return kArgsNotSet;
  }
  // OpenCV rounds each global size up to a multiple of the local one, so 100 columns launch 112
  // work items; kernels must test their ids against the real size.
  size_t global[2] = {static_cast<size_t>(cols), static_cast<size_t>(rows)};
  size_t local[2] = {16, 16};
  bool ok = false;
  try {
    ok = kernel_->run(2, global, local, true, cv::ocl::Queue());
  } catch (const cv::Exception&) {
    ok = false;
  }
  if (!ok) {
    logError(file_, runLineText(lines.run, k), function_);
    return kLaunchFailed;
  }
  return kDone;
}

ScopedProgramText::ScopedProgramText(std::string textName, std::string text) : name_(std::move(textName)) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  overrides()[name_] = std::move(text);
}

ScopedProgramText::~ScopedProgramText() {
  std::lock_guard<std::mutex> lock(overrideMutex());
  // Erasing returns the name to its built-in text, so two live objects must not share a name.
  overrides().erase(name_);
}

}  // namespace tav::opencl_kernel
