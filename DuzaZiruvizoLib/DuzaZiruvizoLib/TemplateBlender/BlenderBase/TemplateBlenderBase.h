// Root of the fixed-table (template) blenders: the settings, the lens data
// parsed from the offset string, the cancel word and the default operations.
#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/BlenderTypes.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"

namespace tav {

class TemplateBlenderBase {
 public:
  TemplateBlenderBase() = default;
  virtual ~TemplateBlenderBase();
  TemplateBlenderBase(const TemplateBlenderBase&) = delete;
  TemplateBlenderBase& operator=(const TemplateBlenderBase&) = delete;

  // Parses `offset` into the lens data; every list is replaced. Validates nothing.
  virtual void setOffset(const std::string& offset);
  virtual void setBlendAngle(float degrees) { blendAngle_ = degrees; }
  virtual void setBlenderType(BLENDERTYPE type) { blenderType_ = type; }
  virtual void setPanoType(PANOTYPE type) { panoType_ = type; }
  virtual void setSeamCut(bool on) { seamCut_ = on; }
  // Stores `on` when the stored blender type allows colour adjustment, else false.
  virtual void setColorAdjustment(bool on);
  // Kept for the blenders that carry a further float; nothing reads it.
  virtual void setExtraFloat(float& value) { extraFloat_ = value; }
  virtual void setTransformType(TRANSFORMTYPE type) { transformType_ = type; }
  // Face size of the cube-map output of the GPU blenders; the CPU cube takes its
  // face from the output.
  virtual void setCubeMapSize(int size) { cubeMapSize_ = size; }
  virtual void setMapSize(int width, int height) {
    mapWidth_ = width;
    mapHeight_ = height;
  }
  virtual void setRotation(const cv::_InputArray& rotation) = 0;
  virtual void setLogoImage(const cv::_InputArray& logo);
  virtual void setRawType(RAWTYPE type) { rawType_ = type; }
  virtual void getColorAdjustAlpha(cv::_InputOutputArray out);
  virtual void getLeftColorAdjustAlpha(cv::_InputOutputArray out);
  virtual void getRightColorAdjustAlpha(cv::_InputOutputArray out);
  // Builds the tables; 0 when the blender is ready, else a negative status.
  virtual int init(const std::string& offset) = 0;
  virtual void setAlpha(const cv::_InputArray& alphas);
  virtual void setFisheye2SphereMap(const cv::_InputArray& table);
  // One-way: the blender stays cancelled until destroyed. Any thread.
  virtual void cancelBlend();
  virtual int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst);
  virtual void getLeftAlpha(cv::_InputOutputArray out);
  virtual void getRightAlpha(cv::_InputOutputArray out);
  virtual void getLeftMap(cv::_InputOutputArray out);
  virtual void getRightMap(cv::_InputOutputArray out);
  virtual void emptyOperation() {}
  virtual void beforeInit() {}
  virtual void afterInit() {}

 protected:
  // Settings.
  bool seamCut_ = false;
  bool colorAdjustment_ = false;
  TRANSFORMTYPE transformType_ = TRANSFORM_EQUIRECT;
  PANOTYPE panoType_ = PANO_EQUIRECT;
  BLENDERTYPE blenderType_ = BLENDER_CPU_NV12;
  RAWTYPE rawType_ = RAW_BGGR;
  int mapWidth_ = 800;
  int mapHeight_ = 400;
  int cubeMapSize_ = 256;
  float blendAngle_ = 10.0f;
  // Lower limit of the feather half width; only ever lowered, by the alpha builder.
  float minBlendAngle_ = 2.0f;
  float extraFloat_ = 5.0f;
  std::atomic<int32_t> cancel_{0};

  // Lens data, one entry per lens.
  Offset offsetModel_;
  std::string offsetString_;
  int lensNum_ = 0;
  std::vector<Lens::LENSTYPE> lensTypes_;
  Lens::LENSVER version_ = 0;
  std::vector<float> euler1_, euler2_, euler3_;  // as Offset::getEuler returns them
  std::vector<float> circleX_, circleY_, circleR_;
  std::vector<int> imageWidths_, imageHeights_;
  std::vector<float> lensFovs_;  // degrees
};

}  // namespace tav
