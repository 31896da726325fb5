// Test access to the OpenCL template blenders' tables and settings, and a
// small rig whose offset the blenders serve.
#pragma once

#include <memory>
#include <string>

#include "DuzaZiruvizoLib/Opencl/ColorAdjustment/OpenclColorAdjustmentImpl.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"

namespace tav::test {

template <class Blender>
struct OpenclProbe : Blender {
  using Blender::alphaIndex;
  using Blender::colorAdjustment;
  using Blender::colorAdjustment_;
  using Blender::compensation;
  using Blender::logoAlphas;
  using Blender::logoImages;
  using Blender::rotation;
  using Blender::sphereAlpha;
  using Blender::vr180MaskAlpha;
};

using CoreProbe = OpenclProbe<OpenclTemplateBlenderImpl>;

// The stitch rig's offset (2880 x 1440 frames) with another lens kind or version.
inline std::string RigOffset(int lensType = 4, int version = 3) {
  return StitchRig(lensType, version).ToOffsetString();
}

// The CPU mean compensation on the tables of an initialised CPU blender, set
// up as that blender's init does.
inline void SetUpCpuCompensation(ColorAdjustment& c, const std::string& offset, TemplateBlenderImpl& tables,
                                 bool edgeTerm) {
  Offset parsed;
  parsed.setOffset(offset);
  c.setOffset(parsed);
  c.setSphereMap(tables.getSphereMap());
  cv::Mat left, right;
  tables.getLeftAlpha(left);
  tables.getRightAlpha(right);
  std::vector<cv::Mat> alphas{left.clone(), right.clone()};
  const cv::Mat map = tables.getFisheye2SphereMap();
  std::vector<cv::Mat> maps{map.rowRange(0, map.rows / 2), map.rowRange(map.rows / 2, map.rows)};
  c.setEye2SphereAlpha(alphas);
  c.setEye2SphereMap(maps);
  c.setMethodType(1);
  c.setBGRAlphaCompensate(edgeTerm);
}

}  // namespace tav::test
