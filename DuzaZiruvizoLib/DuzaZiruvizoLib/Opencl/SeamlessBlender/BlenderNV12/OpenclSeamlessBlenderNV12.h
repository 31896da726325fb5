// OpenCL seamless blender of NV12 frames given as the list (Y, UV): the flow is measured on the
// luma plane as it comes, every plane is blended by the OpenCL NV12 template
// blender.
#pragma once

#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderImpl.h"

namespace tav {

class OpenclSeamlessBlenderNV12 : public OpenclSeamlessBlenderImpl {
 public:
  OpenclSeamlessBlenderNV12() = default;
  ~OpenclSeamlessBlenderNV12() override = default;

  void beforeInit() override;
};

}  // namespace tav
