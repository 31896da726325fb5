// Seamless blender of 16-bit Bayer raw photos whose two fisheye images lie one
// above the other (the stitched raw-still road). The mosaic is split into a
// green and half-size blue and red planes, each re-laid with the lenses side
// by side; the flow is measured once, on green reduced to 8 bits, and all
// three planes are blended through the one corrected table and merged back
// into a mosaic of the input's Bayer phase.
#pragma once

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"

namespace tav {

class SeamlessBlenderRaw : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderRaw() = default;
  ~SeamlessBlenderRaw() override = default;

  void beforeInit() override;
  // The mosaic must be 16-bit one-channel with an even part of at least
  // 4 x 4 (an odd last row or column is ignored); anything else, or a blender
  // that is not ready, gives -1 and one E line before any work.
  int setImage(const cv::_InputArray& src) override;
  // The output must be 16-bit one-channel of even sides of at least 4, made
  // by the caller with the panorama's size. 0 done; -1 refused (output
  // untouched) or cancelled (after the merge); -2 a plane blend refused
  // (stopped before the merge).
  int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
  // The raw template stitch alone, with the same checks.
  int blendImageWithNotSetImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
  // Raw video frames are not served: a 16-bit mosaic cannot feed the 8-bit
  // band sampler. One I line, 0, the output untouched.
  int setFrame(const cv::_InputArray& src) override;
  int blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) override;

 protected:
  // The mosaic, or an empty image after one E line.
  cv::Mat usableMosaic(const cv::_InputArray& src, const char* function) const;
  // Whether the output can take the merged panorama; one E line when not.
  bool usableOutput(const cv::_InputArray& dst, const char* function) const;

  cv::Mat greenPlane_;
  cv::Mat bluePlane_;
  cv::Mat redPlane_;
  cv::Mat greenPlane8_;
};

}  // namespace tav
