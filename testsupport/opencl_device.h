// OpenCL tests run on the device that OPENCV_OPENCL_DEVICE names (scripts/env.sh
// selects PoCL's CPU device). Usage, first in every OpenCL test:
//   if (!zelvo::test::requireOpenCL()) return;
#pragma once

#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>

#include <cstdlib>

namespace zelvo::test {

namespace detail {
inline void SkipWithoutDevice() {
  GTEST_SKIP() << "OPENCV_OPENCL_DEVICE is not set: run the OpenCL tests through scripts/test";
}
}  // namespace detail

// Skips when no device was asked for (a bare ctest outside scripts/test);
// fails when one was asked for and OpenCV cannot use it.
inline bool requireOpenCL() {
  const char* device = std::getenv("OPENCV_OPENCL_DEVICE");
  if (device == nullptr || *device == '\0') {
    detail::SkipWithoutDevice();
    return false;
  }
  if (!cv::ocl::useOpenCL()) {
    ADD_FAILURE() << "OPENCV_OPENCL_DEVICE=" << device << " names no usable OpenCL device";
    return false;
  }
  return true;
}

}  // namespace zelvo::test
