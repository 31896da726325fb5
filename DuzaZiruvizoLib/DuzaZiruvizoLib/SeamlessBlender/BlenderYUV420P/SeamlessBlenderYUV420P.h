// Seamless blender of planar YUV 4:2:0 frames given as the list (Y, U, V): the
// flow is measured on the luma plane as it comes, every plane is blended by
// the YUV 4:2:0 template blender.
#pragma once

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"

namespace tav {

class SeamlessBlenderYUV420P : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderYUV420P() = default;
  ~SeamlessBlenderYUV420P() override = default;

  void beforeInit() override;
};

}  // namespace tav
