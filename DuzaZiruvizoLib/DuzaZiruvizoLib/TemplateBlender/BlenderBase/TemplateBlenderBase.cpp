/*
 * Keeps the settings and lens data that the template blenders share, and supplies defaults that do
 * nothing or log that the operation is not supported. setOffset parses the string once into
 * offsetModel_ and copies its lists into members, from which derived blenders build their tables.
 * Cancelling changes one atomic word that nothing here sets back.
 */
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderBase.h"

#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderBase";

}  // namespace

TemplateBlenderBase::~TemplateBlenderBase() = default;

void TemplateBlenderBase::setOffset(const std::string& offset) {
  offsetModel_.setOffset(offset);
  offsetModel_.getLensType(lensTypes_);
  offsetModel_.getVersion(version_);
  offsetModel_.getEuler(euler1_, euler2_, euler3_);
  offsetModel_.getCircle(circleX_, circleY_, circleR_);
  offsetModel_.getSize(imageWidths_, imageHeights_);
  // The loop appends, so without this a second offset would leave the first one's angles in front.
  lensFovs_.clear();
  for (Lens::LENSTYPE type : lensTypes_) lensFovs_.push_back(static_cast<float>(Lens::getFov(type)));
  offsetModel_.getCircleNum(lensNum_);
}

void TemplateBlenderBase::setColorAdjustment(bool on) {
  const int t = blenderType_;
  // Judged by the type stored at this moment, so setBlenderType has to come first: under the
  // default BLENDER_CPU_NV12, which is 4, a request for true is stored as false.
  colorAdjustment_ = on && ((t >= 0 && t <= 3) || (t >= 13 && t <= 16));
}

// These four leave their arguments untouched and log nothing.
void TemplateBlenderBase::setLogoImage(const cv::_InputArray&) {}
void TemplateBlenderBase::getColorAdjustAlpha(cv::_InputOutputArray) {}
void TemplateBlenderBase::getLeftColorAdjustAlpha(cv::_InputOutputArray) {}
void TemplateBlenderBase::getRightColorAdjustAlpha(cv::_InputOutputArray) {}

void TemplateBlenderBase::setAlpha(const cv::_InputArray&) {
  LLOG_AT(kSource, "setAlpha", kLogI) << "not supported blend type";
}

void TemplateBlenderBase::setFisheye2SphereMap(const cv::_InputArray&) {
  LLOG_AT(kSource, "setFisheye2SphereMap", kLogI) << "not supported function";
}

void TemplateBlenderBase::cancelBlend() { cancel_.exchange(-1, std::memory_order_seq_cst); }

int TemplateBlenderBase::blendImage(const cv::_InputArray&, cv::_InputOutputArray) {
  LLOG_AT(kSource, "blendImage", kLogI) << "not supported blend type";
  return 0;
}

void TemplateBlenderBase::getLeftAlpha(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getLeftAlpha", kLogI) << "not supported function:" << "getLeftAlpha";
}

void TemplateBlenderBase::getRightAlpha(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getRightAlpha", kLogI) << "not supported function:" << "getRightAlpha";
}

void TemplateBlenderBase::getLeftMap(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getLeftMap", kLogI) << "not supported function:" << "getLeftMap";
}

void TemplateBlenderBase::getRightMap(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getRightMap", kLogI) << "not supported function:" << "getRightMap";
}

}  // namespace tav
