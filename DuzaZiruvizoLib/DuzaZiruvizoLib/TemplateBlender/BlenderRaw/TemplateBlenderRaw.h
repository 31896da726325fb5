// Stitching of a 16-bit Bayer raw photo whose two fisheye images lie one above
// the other: split into a green and half-size red and blue planes (repairing
// isolated bright samples), blend each plane, merge back with the same phase.
#pragma once

#include <opencv2/core/mat.hpp>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"

namespace tav {

// Re-lays a plane holding two images one above the other as the two side by
// side: the top rows/2 rows on the left, the next rows/2 rows on the right (a
// last odd row is dropped). Serves cv::Mat and cv::UMat.
void RelayTopBottomToSideBySide(cv::InputArray plane, cv::OutputArray sideBySide);

class TemplateBlenderRaw : public TemplateBlenderImpl {
 public:
  TemplateBlenderRaw();
  ~TemplateBlenderRaw() override;

  // Splits the even part of a 16-bit one-channel mosaic into the planes r, g
  // (full size) and b (half size); a sample brighter than `threshold` times
  // each of its four same-colour neighbours becomes their mean. Outputs with
  // the right size and type keep their buffers. A mosaic of another type, or
  // whose even part is under 4 x 4, gives one E line and empty outputs.
  static void splitRawWidthFixBadPixels(const cv::Mat& src, cv::Mat& r, cv::Mat& g, cv::Mat& b, RAWTYPE type,
                                        float threshold);
  // Interleaves the planes into `dst` (16-bit one channel, even size of at
  // least 4 x 4, allocated by the caller; may be `g` itself). Refused sizes
  // or types give one E line and leave `dst` as it was.
  static void mergeRaw(const cv::Mat& r, const cv::Mat& g, const cv::Mat& b, cv::Mat& dst, RAWTYPE type);

  // Split, re-lay, blend the three planes, merge. Returns 0, also when
  // cancelled; -2 with nothing written for a refused mosaic or output, or a
  // plane the pass refuses.
  int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
};

}  // namespace tav
