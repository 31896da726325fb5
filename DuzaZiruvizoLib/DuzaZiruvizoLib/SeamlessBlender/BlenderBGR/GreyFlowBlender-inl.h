// GreyFlowBlender's conversion; only the files that instantiate a kind read it.
#pragma once

#include <opencv2/imgproc.hpp>

#include <iostream>
#include <type_traits>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/GreyFlowBlender.h"

namespace tav {

template <class Core, class Image>
int GreyFlowBlender<Core, Image>::greyFlow(const cv::_InputArray& src, int isFrame, const char* function) {
  const int64 start = cv::getTickCount();
  // Not ready: the core's refusal, before the conversion could throw.
  if (!this->ready_) return this->runImage(src, isFrame, function);
  Image colour, grey;
  if constexpr (std::is_same_v<Image, cv::UMat>) {
    colour = src.getUMat();
  } else {
    colour = src.getMat();
  }
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  const int result = this->runImage(grey, isFrame, function);
  if (result != 0) return result;
  std::cout << function << " time:" << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
  return 0;
}

}  // namespace tav
