#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/SeamlessBlenderBGR.h"

#include <opencv2/imgproc.hpp>

#include <iostream>
#include <memory>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR.h"

namespace tav {

void SeamlessBlenderBGR::beforeInit() { templateBlender_ = std::make_shared<TemplateBlenderBGR>(); }

int SeamlessBlenderBGR::greyFlow(const cv::_InputArray& src, int isFrame, const char* function) {
  const int64 start = cv::getTickCount();
  // Not ready: the core's refusal, before the conversion could throw.
  if (!ready_) return runImage(src, isFrame, function);
  cv::Mat grey;
  cv::cvtColor(src.getMat(), grey, cv::COLOR_BGR2GRAY);
  const int result = runImage(grey, isFrame, function);
  if (result != 0) return result;
  std::cout << function << " time:" << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
  return 0;
}

int SeamlessBlenderBGR::setImage(const cv::_InputArray& src) { return greyFlow(src, 0, "setImage"); }

int SeamlessBlenderBGR::setFrame(const cv::_InputArray& src) { return greyFlow(src, 1, "setFrame"); }

}  // namespace tav
