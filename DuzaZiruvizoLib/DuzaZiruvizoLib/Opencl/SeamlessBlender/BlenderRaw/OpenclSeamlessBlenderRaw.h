// OpenCL seamless blender of 16-bit Bayer raw photos whose two fisheye images
// lie one above the other: split on the GPU into green and half-size blue and
// red planes, each re-laid with the lenses side by side; the flow is measured
// once, on green reduced to 8 bits, and the three planes are blended through
// the one bent table and merged back into a mosaic of the input's phase.
#pragma once

#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBase/OpenclSeamlessBlenderImpl.h"

namespace tav {

class OpenclSeamlessBlenderRaw : public OpenclSeamlessBlenderImpl {
 public:
  OpenclSeamlessBlenderRaw() = default;
  ~OpenclSeamlessBlenderRaw() override = default;

  void beforeInit() override;
  // The mosaic (host or GPU) must be CV_16UC1 with an even part of at least
  // 4 x 4 (an odd last row or column is ignored; a view is copied whole);
  // anything else, or a blender that is not ready, gives -1 and one E line
  // before any work. Else the first failed step's status (split, remap,
  // bending; -1 for a cancel). Logs "setImage time:" at level I.
  int setImage(const cv::_InputArray& src) override;
  // The output must be CV_16UC1 with even sides of at least 4, sized by the
  // caller (else -1, untouched); a view into a larger image gives -5. 0 done,
  // else the first failure of setImage, the plane blends and the merge (or -1
  // for a cancel), stopping there; "blendImage time:" is logged once the
  // work has begun.
  int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
  // Raw video frames are not served: a 16-bit mosaic cannot feed the 8-bit
  // band sampler. One I line, 0, the output untouched.
  int setFrame(const cv::_InputArray& src) override;
  int blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) override;

 protected:
  // The mosaic as one whole GPU image, or an empty one after one E line.
  cv::UMat usableMosaic(const cv::_InputArray& src, const char* function) const;
  int blendPlanes(const cv::UMat& mosaic, cv::UMat& out);

  cv::UMat greenPlane;
  cv::UMat bluePlane;
  cv::UMat redPlane;
  cv::UMat greenPlane8;
};

}  // namespace tav
