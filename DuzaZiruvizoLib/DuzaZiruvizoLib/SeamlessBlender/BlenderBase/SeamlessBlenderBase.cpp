/*
 * Holds the settings shared by the seamless blenders and derives from them the seam band size and
 * a configured template blender. Setters store or derive values; beginInit then takes the offset,
 * checks lens count, map and band sizes, and calls the beforeInit hook, after which a core can run
 * initTemplateBlender. The image, table and alpha operations here are fallbacks that just write a
 * log line. blendFlow stands apart: it is static, reads no stored setting and joins the two ends
 * of a band that overlaps itself.
 */
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderBase.h"

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderBase.h"
#include "DuzaZiruvizoLib/transform.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "SeamlessBlender/BlenderBase/SeamlessBlenderBase";

}  // namespace

SeamlessBlenderBase::SeamlessBlenderBase() = default;
SeamlessBlenderBase::~SeamlessBlenderBase() = default;

// The raw string is kept beside the parsed model because initTemplateBlender passes it on to the
// template blender's own init.
void SeamlessBlenderBase::setOffset(const std::string& offset) {
  offsetString_ = offset;
  offsetModel_.setOffset(offset);
  offsetModel_.getLensType(lensTypes_);
  offsetModel_.getCircleNum(lensCount_);
}

// Starts from the full band, so repeated calls do not shrink the result further. Adding 0.5 before
// the cast rounds to nearest: 180 x 3240 becomes 90 x 1620 at half and 60 x 1080 at a third.
void SeamlessBlenderBase::setSpeed(SPEED speed) {
  speed_ = speed;
  if (speed == SPEED_HALF) {
    bandWidth_ = static_cast<int>(static_cast<float>(fullBandWidth_) * 0.5f + 0.5f);
    bandHeight_ = static_cast<int>(static_cast<float>(fullBandHeight_) * 0.5f + 0.5f);
  } else if (speed == SPEED_THIRD) {
    bandWidth_ = static_cast<int>(static_cast<float>(fullBandWidth_) / 3.0f + 0.5f);
    bandHeight_ = static_cast<int>(static_cast<float>(fullBandHeight_) / 3.0f + 0.5f);
  } else {
    bandWidth_ = fullBandWidth_;
    bandHeight_ = fullBandHeight_;
  }
}

void SeamlessBlenderBase::setBlendAngle(float degrees) {
  blendAngle_ = degrees;
  // Nine pixels per degree over the angle plus 4 degrees of margin: 16 gives (16 + 4) * 9 = 180.
  // The band height does not depend on the angle.
  const int w = static_cast<int>((degrees + 4.0f) * 3.0f * 3.0f);
  fullBandWidth_ = w;
  bandWidth_ = w;
  setSpeed(speed_);
}

void SeamlessBlenderBase::setBlendAngleRatio(float ratio) {
  blendAngleRatio_ = ratio < 0.0f ? 0.0f : (ratio > 1.0f ? 1.0f : ratio);
}

// Tests the blender type stored at this moment, so setBlenderType has to come first; a later type
// change does not re-evaluate the flag.
void SeamlessBlenderBase::setColorAdjustment(bool on) {
  colorAdjustmentEnabled_ = on && (blenderType_ == BLENDER_CPU_BGR || blenderType_ == BLENDER_CPU_RAW);
}

void SeamlessBlenderBase::cancelBlend() { cancel_.exchange(-1, std::memory_order_seq_cst); }

void SeamlessBlenderBase::setFisheye2SphereMap(const cv::_InputArray&) {
  LLOG_AT(kSource, "setFisheye2SphereMap", kLogI) << "not supported function";
}

// The fallback leaves the output untouched and still returns 0.
int SeamlessBlenderBase::blendImageWithNotSetImage(const cv::_InputArray&, cv::_InputOutputArray) {
  LLOG_AT(kSource, "blendImageWithNotSetImage", kLogI) << "not supported blendImage type";
  return 0;
}

int SeamlessBlenderBase::blendImage(const cv::_InputArray&, cv::_InputOutputArray) {
  LLOG_AT(kSource, "blendImage", kLogI) << "not supported blendImage type";
  return 0;
}

int SeamlessBlenderBase::blendFrame(const cv::_InputArray&, cv::_InputOutputArray) {
  LLOG_AT(kSource, "blendFrame", kLogI) << "not supported blendFrame type";
  return 0;
}

int SeamlessBlenderBase::setImage(const cv::_InputArray&) {
  LLOG_AT(kSource, "setImage", kLogI) << "not supported blendImage type";
  return 0;
}

int SeamlessBlenderBase::setFrame(const cv::_InputArray&) {
  LLOG_AT(kSource, "setFrame", kLogI) << "not supported blendFrame type";
  return 0;
}

void SeamlessBlenderBase::getLeftAlpha(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getLeftAlpha", kLogI) << "not supported function:" << "getLeftAlpha";
}

void SeamlessBlenderBase::getRightAlpha(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getRightAlpha", kLogI) << "not supported function:" << "getRightAlpha";
}

void SeamlessBlenderBase::getLeftMap(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getLeftMap", kLogI) << "not supported function:" << "getLeftMap";
}

void SeamlessBlenderBase::getRightMap(cv::_InputOutputArray) {
  LLOG_AT(kSource, "getRightMap", kLogI) << "not supported function:" << "getRightMap";
}

bool SeamlessBlenderBase::settingsUsable() const {
  if (lensCount_ < 2) {
    LLOG_AT(kSource, "init", kLogE) << "offset must describe at least two lenses, got " << lensCount_ << ": \""
                                    << offsetString_ << "\"";
    return false;
  }
  if (mapWidth_ < 2 || mapHeight_ < 2) {
    LLOG_AT(kSource, "init", kLogE) << "map of " << mapWidth_ << " x " << mapHeight_ << " is below 2 x 2";
    return false;
  }
  // Both cores' row step divides by the band height less one, so a height of 1 would divide by
  // zero.
  if (bandWidth_ < 2 || bandHeight_ < 2) {
    LLOG_AT(kSource, "init", kLogE) << "seam band of " << bandWidth_ << " x " << bandHeight_ << " is below 2 x 2";
    return false;
  }
  return true;
}

bool SeamlessBlenderBase::beginInit(const std::string& offset) {
  // Cleared first, so a refused re-init leaves the blender not ready even if an earlier init had
  // succeeded.
  ready_ = false;
  setOffset(offset);
  if (!settingsUsable()) return false;
  beforeInit();
  return true;
}

int SeamlessBlenderBase::initTemplateBlender(TemplateBlenderBase& blender) const {
  blender.setBlenderType(blenderType_);
  blender.setPanoType(panoType_);
  // Only the template blender gets the scaled angle, for example 16 * 0.5 = 8; the stored angle
  // stays unscaled.
  blender.setBlendAngle(blendAngle_ * blendAngleRatio_);
  blender.setTransformType(transformType_);
  blender.setMapSize(mapWidth_, mapHeight_);
  blender.setColorAdjustment(colorAdjustmentEnabled_);
  blender.setSeamCut(seamCutEnabled_);
  blender.setRawType(rawType_);
  return blender.init(offsetString_);
}

// Works in place. For -200 to 200 degrees over 3240 rows, one turn is 2915.1 rows, so rows 0 to
// 323 are rewritten from rows 2915 onward, which the loop never changes.
void SeamlessBlenderBase::blendFlow(cv::Mat& flow, int bandWidth, int bandHeight, float startAngle, float endAngle) {
  const int H = bandHeight, W = bandWidth;
  if (H < 1) return;
  CV_Assert(flow.type() == CV_32FC2 && flow.rows == H && flow.cols == W && flow.isContinuous());
  const float lo = startAngle, hi = endAngle;
  const float step = (hi - lo) / static_cast<float>(H - 1);
  float* data = flow.ptr<float>();
  for (int i = 0;; ++i) {
    const float A = lo + static_cast<float>(i) * step;
    const float r = (A + 360.0f - lo) / step;
    // Also stops a degenerate band (NaN step) and a range of 360 degrees or less.
    if (!(r < static_cast<float>(H - 1)) || i >= H) break;
    // For a band symmetric about 0, the row's own flow gets weight 0 at the first row and nears 1
    // after the overlap; at -180 degrees in a 400-degree band it is 20 / 40 = 0.5.
    const float w = (A + hi) / (hi - lo - 360.0f);
    cv::Vec2f* row = flow.ptr<cv::Vec2f>(i);
    for (int j = 0; j < W; ++j) {
      float s[2];
      Transform::slerpFloat(data, static_cast<float>(j), r, s, W, H, 2);
      row[j][0] = s[0] * (1.0f - w) + row[j][0] * w;
      row[j][1] = s[1] * (1.0f - w) + row[j][1] * w;
    }
  }
}

}  // namespace tav
