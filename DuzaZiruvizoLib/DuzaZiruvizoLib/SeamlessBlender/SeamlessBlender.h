// The program's one entry into seamless (flow-corrected) stitching: makes the
// blender of a kind and forwards the calls the stitched raw-still export
// makes, in this order: setRawType, init, setRotation, blendImage.
#pragma once

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/BlenderTypes.h"

namespace tav {

class SeamlessBlenderBase;

class SeamlessBlender {
 public:
  // Kinds 0 (BGR), 4 (NV12), 9 (YUV 4:2:0) and 13 (16-bit Bayer raw) on the
  // CPU; 2, 7, 11 and 15 the same through OpenCL. Any other kind gives one E
  // line and no blender: then setRawType and setRotation do nothing and init
  // and blendImage return -1.
  explicit SeamlessBlender(BLENDERTYPE type);
  ~SeamlessBlender();
  SeamlessBlender(const SeamlessBlender&) = delete;
  SeamlessBlender& operator=(const SeamlessBlender&) = delete;

  // Bayer phase of the input and output mosaics; read by init (default 1).
  void setRawType(RAWTYPE type);
  // The blender's status: 0 ready, -1 refused (the offset or settings cannot
  // make tables; every later blend returns -1); the OpenCL kinds also -2
  // without a device, or a failed table kernel's status.
  int init(const std::string& offset);
  // A 3 x 3 single-precision rotation of the sphere lookup, after init.
  void setRotation(cv::InputArray rotation);
  // 0 done; -1 refused, not ready or cancelled; -2 the blending pass refused.
  int blendImage(cv::InputArray src, cv::InputOutputArray dst);

 protected:
  std::shared_ptr<SeamlessBlenderBase> blender;  // empty for a kind not served
  BLENDERTYPE blenderType;
};

}  // namespace tav
