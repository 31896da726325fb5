// Root of the seamless (flow-corrected) blenders: the settings with their
// band arithmetic, the parsed offset, the cancel word and the default
// operations that answer "not supported".
#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/OpticalFlow/OpticalFlow.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/BlenderTypes.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"

namespace tav {

class TemplateBlenderBase;

// Seam-band resolution: a third, a half or the whole band in each direction.
// Any other value acts as the whole band.
enum SPEED : int {
  SPEED_THIRD = 0,
  SPEED_HALF = 1,
  SPEED_FULL = 2,
};

class SeamlessBlenderBase {
 public:
  SeamlessBlenderBase();
  virtual ~SeamlessBlenderBase();
  SeamlessBlenderBase(const SeamlessBlenderBase&) = delete;
  SeamlessBlenderBase& operator=(const SeamlessBlenderBase&) = delete;

  // Keeps the string, parses it and takes the lens types and count from it.
  virtual void setOffset(const std::string& offset);
  // The working band from the full band, in single precision, truncated.
  virtual void setSpeed(SPEED speed);
  // Also sets the full band's width, then re-applies the stored speed.
  virtual void setBlendAngle(float degrees);
  virtual void setPanoType(PANOTYPE type) { panoType_ = type; }
  virtual void setBlenderType(BLENDERTYPE type) { blenderType_ = type; }
  virtual void setRawType(RAWTYPE type) { rawType_ = type; }
  // Clamped to [0, 1].
  virtual void setBlendAngleRatio(float ratio);
  virtual void setSeamCut(bool on) { seamCutEnabled_ = on; }
  // Kept for the CPU BGR and raw blenders only.
  virtual void setColorAdjustment(bool on);
  // Kept for the blenders that carry a further float; nothing reads it.
  virtual void setExtraFloat(const float& value) { extraFloat_ = value; }
  virtual void setTransformType(TRANSFORMTYPE type) { transformType_ = type; }
  virtual void setOptflowType(OPTFLOWTYPE type) { optflowType_ = type; }
  virtual void setMapSize(int width, int height) {
    mapWidth_ = width;
    mapHeight_ = height;
  }
  // Any thread; one-way.
  virtual void cancelBlend();
  virtual void setFisheye2SphereMap(const cv::_InputArray& table);
  virtual void setLogoImage(const cv::_InputArray&) {}
  virtual void emptyOperation() {}
  virtual void setRotation(const cv::_InputArray& rotation) = 0;
  // 0 ready, -1 refused (one E line; the blender stays not ready).
  virtual int init(const std::string& offset) = 0;
  // Blends: 0 done, -1 refused, not ready or cancelled, -2 the template pass
  // refused the output.
  virtual int blendImageWithNotSetImage(const cv::_InputArray& src, cv::_InputOutputArray dst);
  virtual int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst);
  virtual int blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst);
  virtual int setImage(const cv::_InputArray& src);
  virtual int setFrame(const cv::_InputArray& src);
  virtual void getLeftAlpha(cv::_InputOutputArray out);
  virtual void getRightAlpha(cv::_InputOutputArray out);
  virtual void getLeftMap(cv::_InputOutputArray out);
  virtual void getRightMap(cv::_InputOutputArray out);
  virtual void resetFrame() { firstFrame_ = true; }
  virtual void emptyOperation2() {}
  virtual void beforeInit() {}
  virtual void afterInit() {}

  bool ready() const { return ready_; }

  // The wrap-around blend of a flow of bandHeight x bandWidth (CV_32FC2,
  // continuous): rows whose place lies 360 degrees further on inside the band
  // take the flow there, weighted from 1 at the first row towards 0. Shared
  // by the CPU and OpenCL cores.
  static void blendFlow(cv::Mat& flow, int bandWidth, int bandHeight, float startAngle, float endAngle);

 protected:
  // Whether the parsed offset and the sizes can make the tables: at least two
  // lenses, a table and a working band of at least 2 x 2. Writes one E line
  // naming the reason when not.
  bool settingsUsable() const;
  // The start every core's init shares: not ready, the offset taken, the
  // settings checked, then the template blender made (beforeInit). False,
  // after settingsUsable's E line, when the settings cannot make tables.
  bool beginInit(const std::string& offset);
  // Hands the template blender these settings (its blend angle scaled by the
  // ratio) and runs its init on the stored offset; its status.
  int initTemplateBlender(TemplateBlenderBase& blender) const;

  TRANSFORMTYPE transformType_ = TRANSFORM_EQUIRECT;
  PANOTYPE panoType_ = PANO_EQUIRECT;
  BLENDERTYPE blenderType_ = BLENDER_CPU_NV12;
  RAWTYPE rawType_ = RAW_BGGR;
  SPEED speed_ = SPEED_THIRD;
  std::string offsetString_;
  Offset offsetModel_;
  std::vector<Lens::LENSTYPE> lensTypes_;
  float blendAngleRatio_ = 1.0f;
  int mapWidth_ = 800, mapHeight_ = 400;
  int lensCount_ = 0;
  // The working band follows the stored speed only once setSpeed or
  // setBlendAngle has run.
  int bandWidth_ = 180, bandHeight_ = 3240;
  int fullBandWidth_ = 180, fullBandHeight_ = 3240;
  float blendAngle_ = 16.0f;
  float minBlendAngle_ = 2.0f;
  float bandStartAngle_ = -200.0f, bandEndAngle_ = 200.0f;
  bool firstFrame_ = true;
  OPTFLOWTYPE optflowType_ = OPTFLOW_PATCHMATCH;
  bool seamCutEnabled_ = false;
  bool colorAdjustmentEnabled_ = false;
  float extraFloat_ = 2.0f;
  std::atomic<int32_t> cancel_{0};
  bool ready_ = false;  // init built the tables
};

}  // namespace tav
