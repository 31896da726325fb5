// The BGR kind of a seamless core (the CPU one with cv::Mat images, the
// OpenCL one with cv::UMat): the flow is measured on the grey image, the
// colour image is blended by the BGR template blender the subclass makes in
// beforeInit. Each kind is instantiated once, beside its core, from
// GreyFlowBlender-inl.h.
#pragma once

#include <opencv2/core/mat.hpp>

namespace tav {

template <class Core, class Image>
class GreyFlowBlender : public Core {
 public:
  // The input must be 8-bit BGR (OpenCV's colour conversion throws otherwise).
  // Each done call prints its name and the elapsed seconds on standard output.
  int setImage(const cv::_InputArray& src) override { return greyFlow(src, 0, "setImage"); }
  int setFrame(const cv::_InputArray& src) override { return greyFlow(src, 1, "setFrame"); }

 private:
  int greyFlow(const cv::_InputArray& src, int isFrame, const char* function);
};

}  // namespace tav
