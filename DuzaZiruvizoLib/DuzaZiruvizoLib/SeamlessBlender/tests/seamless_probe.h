// Test access to the seamless blenders' settings and tables.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"

namespace tav::test {

// The root alone, with the two operations it leaves open filled in.
class SeamlessBaseProbe : public SeamlessBlenderBase {
 public:
  // Does nothing, so a rotation handed to this probe leaves no trace in its fields.
  void setRotation(const cv::_InputArray&) override {}
  // Reports success without reading the offset or building a table, so the fields exposed below
  // hold only what construction and the setters gave them.
  int init(const std::string&) override { return 0; }
  using SeamlessBlenderBase::bandHeight_;
  using SeamlessBlenderBase::bandWidth_;
  using SeamlessBlenderBase::blendAngle_;
  using SeamlessBlenderBase::blendAngleRatio_;
  using SeamlessBlenderBase::blenderType_;
  using SeamlessBlenderBase::cancel_;
  using SeamlessBlenderBase::colorAdjustmentEnabled_;
  using SeamlessBlenderBase::extraFloat_;
  using SeamlessBlenderBase::firstFrame_;
  using SeamlessBlenderBase::fullBandHeight_;
  using SeamlessBlenderBase::fullBandWidth_;
  using SeamlessBlenderBase::lensCount_;
  using SeamlessBlenderBase::lensTypes_;
  using SeamlessBlenderBase::mapHeight_;
  using SeamlessBlenderBase::mapWidth_;
  using SeamlessBlenderBase::rawType_;
  using SeamlessBlenderBase::speed_;
};

// Adds no data and overrides nothing, so it runs exactly as SeamlessBlenderImpl does; the using
// lines only make inherited members public to the tests.
class SeamlessProbe : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::addAngle;
  using SeamlessBlenderImpl::bandHeight_;
  using SeamlessBlenderImpl::bandWidth_;
  using SeamlessBlenderImpl::cancel_;
  using SeamlessBlenderImpl::cylinderRadius;
  using SeamlessBlenderImpl::fisheye2SphereMap_;
  using SeamlessBlenderImpl::flowLR_;
  using SeamlessBlenderImpl::flowRL_;
  using SeamlessBlenderImpl::leftAlpha_;
  using SeamlessBlenderImpl::leftFisheye2LineMap_;
  using SeamlessBlenderImpl::lensRects_;
  using SeamlessBlenderImpl::line2SphereMap_;
  using SeamlessBlenderImpl::mapHeight_;
  using SeamlessBlenderImpl::mapWidth_;
  using SeamlessBlenderImpl::opticalFlow_;
  using SeamlessBlenderImpl::rightAlpha_;
  using SeamlessBlenderImpl::rightFisheye2LineMap_;
  using SeamlessBlenderImpl::sphereMap_;
  using SeamlessBlenderImpl::templateBlender_;
};

// Members of a blender made elsewhere (the facade's), through pointers to
// members named by the probes above.
inline bool SeamlessBlenderBase::*ColourAdjustmentFlag() { return &SeamlessBaseProbe::colorAdjustmentEnabled_; }
// A using-declaration still names the base's member, so the pointer has the base's type and works
// on any SeamlessBlenderBase, as in blender.*BlenderTypeField(). Access is checked here, where the
// member is named, not where the pointer is applied.
inline BLENDERTYPE SeamlessBlenderBase::*BlenderTypeField() { return &SeamlessBaseProbe::blenderType_; }
// Applying it yields the live field, so a write through it bypasses any setter.
inline RAWTYPE SeamlessBlenderBase::*RawTypeField() { return &SeamlessBaseProbe::rawType_; }
// Belongs to SeamlessBlenderImpl, so a SeamlessBlenderBase reference must first be cast down,
// which is valid only if the object really is one.
inline std::shared_ptr<TemplateBlenderBase> SeamlessBlenderImpl::*InnerTemplateField() {
  return &SeamlessProbe::templateBlender_;
}

// A two-lens offset string at 2880 x 1440 with lens type `type`.
inline std::string SeamlessOffset(int type = 4) {
  // The last field keeps the type in its low eight bits with 3 above them: type 4 gives 3 * 256 +
  // 4 = 772. Types must stay within 0 to 255, as 256 would merge into the 3 and give 768, the same
  // as type 0.
  return "2_700.000_720.000_720.000_0.000_0.000_0.000_700.000_2160.000_720.000_0.000_0.000_0.000_2880_1440_" +
         std::to_string((3 << 8) | type);
}

}  // namespace tav::test
