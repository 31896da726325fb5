#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBGR/OpenclSeamlessBlenderBGR.h"

#include <opencv2/imgproc.hpp>

#include <iostream>
#include <memory>

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"

namespace tav {

void OpenclSeamlessBlenderBGR::beforeInit() { templateBlender = std::make_shared<OpenclTemplateBlenderBGR>(); }

int OpenclSeamlessBlenderBGR::greyFlow(const cv::_InputArray& src, int isFrame, const char* function) {
  const int64 start = cv::getTickCount();
  // Not ready: the core's refusal, before the conversion could throw.
  if (!ready_) return runImage(src, isFrame, function);
  cv::UMat grey;
  cv::cvtColor(src.getUMat(), grey, cv::COLOR_BGR2GRAY);
  const int result = runImage(grey, isFrame, function);
  if (result != 0) return result;
  std::cout << function << " time:" << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
  return 0;
}

int OpenclSeamlessBlenderBGR::setImage(const cv::_InputArray& src) { return greyFlow(src, 0, "setImage"); }

int OpenclSeamlessBlenderBGR::setFrame(const cv::_InputArray& src) { return greyFlow(src, 1, "setFrame"); }

}  // namespace tav
