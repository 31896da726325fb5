// Test access to the template blenders' settings and tables.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"

namespace tav::test {

// The root alone, with the two operations it leaves open filled in.
class BaseProbe : public TemplateBlenderBase {
 public:
  void setRotation(const cv::_InputArray&) override {}
  int init(const std::string&) override { return 0; }
  using TemplateBlenderBase::blendAngle_;
  using TemplateBlenderBase::blenderType_;
  using TemplateBlenderBase::cancel_;
  using TemplateBlenderBase::circleR_;
  using TemplateBlenderBase::circleX_;
  using TemplateBlenderBase::colorAdjustment_;
  using TemplateBlenderBase::cubeMapSize_;
  using TemplateBlenderBase::euler1_;
  using TemplateBlenderBase::euler3_;
  using TemplateBlenderBase::extraFloat_;
  using TemplateBlenderBase::imageWidths_;
  using TemplateBlenderBase::lensFovs_;
  using TemplateBlenderBase::lensNum_;
  using TemplateBlenderBase::lensTypes_;
  using TemplateBlenderBase::mapHeight_;
  using TemplateBlenderBase::mapWidth_;
  using TemplateBlenderBase::minBlendAngle_;
  using TemplateBlenderBase::panoType_;
  using TemplateBlenderBase::rawType_;
  using TemplateBlenderBase::seamCut_;
  using TemplateBlenderBase::transformType_;
  using TemplateBlenderBase::version_;
};

class ImplProbe : public TemplateBlenderImpl {
 public:
  using TemplateBlenderImpl::alpha_;
  using TemplateBlenderImpl::alphaIndex_;
  using TemplateBlenderImpl::colorAdjustment_;
  using TemplateBlenderImpl::colorMatcher_;
  using TemplateBlenderImpl::colorMatchMethod_;
  using TemplateBlenderImpl::lensRects_;
  using TemplateBlenderImpl::seamFinder_;
  using TemplateBlenderImpl::minBlendAngle_;
  using TemplateBlenderImpl::vr180Mask_;
};

// A two-lens offset string at 2880 x 1440 with lens type `type`, version `version`.
inline std::string TwoLensOffset(int type, int version = 3, const char* angles0 = "0.000_0.000_0.000",
                                 const char* angles1 = "0.000_0.000_0.000") {
  return std::string("2_700.000_720.000_720.000_") + angles0 + "_700.000_2160.000_720.000_" + angles1 +
         "_2880_1440_" + std::to_string((version << 8) | type);
}

// Largest channel difference of `m` from the constant `s`.
inline double MaxDiff(const cv::Mat& m, const cv::Scalar& s) {
  return cv::norm(m, cv::Mat(m.size(), m.type(), s), cv::NORM_INF);
}

}  // namespace tav::test
