// Real progressive JPEGs of one known picture, as the common encoders write
// them, for the readers of outside stills: each must still decode to that
// picture where a progressive JPEG of too many scans is refused.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace zelvo::test {

// The picture they hold: four quadrants of flat colours (BGR below, top
// left, top right, bottom left, bottom right), and across the middle rows a
// band of fine stripes whose detail lives in the high coefficients that the
// later scans refine.
extern const cv::Vec3b kProgressiveQuadrants[4];
cv::Mat ProgressiveJpegPicture(int width, int height);

struct ProgressiveJpeg {
  std::string name;  // the writer and its options
  std::string path;
  bool grey = false;
};

// The picture of `width` x `height` written into `folder` at quality 90 by:
// libjpeg's progression for grey and for colour (4:2:0, and optimised 4:4:4)
// through cjpeg, a baseline made progressive by jpegtran, OpenCV's
// progressive writer (colour optimised, and grey), and the scan scripts an
// optimising encoder searches that take the most scans (the luma's AC sent
// in two bands three bits short and refined bit by bit, the chroma's two
// bits short), in colour and grey through cjpeg's scan scripts.
std::vector<ProgressiveJpeg> MakeProgressiveJpegs(const std::string& folder, int width, int height);

}  // namespace zelvo::test
