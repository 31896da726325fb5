// OpenCL seamless blender of planar YUV 4:2:0 frames given as the list (Y, U, V): the flow is measured on the
// luma plane as it comes, every plane is blended by the OpenCL YUV420P template
// blender.
#pragma once

#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderImpl.h"

namespace tav {

class OpenclSeamlessBlenderYUV420P : public OpenclSeamlessBlenderImpl {
 public:
  OpenclSeamlessBlenderYUV420P() = default;
  ~OpenclSeamlessBlenderYUV420P() override = default;

  void beforeInit() override;
};

}  // namespace tav
