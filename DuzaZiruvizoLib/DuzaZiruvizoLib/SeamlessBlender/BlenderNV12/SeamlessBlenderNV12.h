// Seamless blender of NV12 frames given as the list (Y, UV): the flow is
// measured on the luma plane as it comes, every plane is blended by the NV12
// template blender.
#pragma once

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"

namespace tav {

class SeamlessBlenderNV12 : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderNV12() = default;
  ~SeamlessBlenderNV12() override = default;

  void beforeInit() override;
};

}  // namespace tav
