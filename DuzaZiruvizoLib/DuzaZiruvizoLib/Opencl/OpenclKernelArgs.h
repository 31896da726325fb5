// Argument setting of the wrappers, for their sources only (pulls in OpenCV's
// OpenCL layer).
#pragma once

#include <opencv2/core/ocl.hpp>

namespace tav::opencl_kernel {

// Sets the images from index 0, pointer only; the caller picks the access.
template <typename... Args>
void setImages(cv::ocl::Kernel& k, const Args&... images) {
  int i = 0;
  (k.set(i++, images), ...);
}

// Sets ints and floats as one chain from `start`: each set's result (the next
// index, or a negative value that passes through) is the next index. Returns the
// chain's end, the only value tested.
template <typename... Args>
int setNumbers(cv::ocl::Kernel& k, int start, const Args&... values) {
  int i = start;
  ((i = k.set(i, values)), ...);
  return i;
}

}  // namespace tav::opencl_kernel
