// Image pairs with a known optical flow, for the flow methods' tests and
// benchmarks: a smooth random texture and its copy moved by an affine map.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace zelvo::test {

// 8-bit grey noise blurred by a Gaussian of `sigma` pixels and stretched to
// roughly 20..235, so that gradients are smooth at the scale of the blur.
cv::Mat SmoothTexture(cv::Size size, double sigma, std::uint64_t seed);

// The image moved by the affine map m (destination point = m * source point),
// bilinear, with mirrored borders. Flow from `image` to the result is
// FlowOfAffine(m): image(p) matches result(p + flow(p)).
cv::Mat WarpByAffine(const cv::Mat& image, const cv::Matx23d& m);
cv::Mat ShiftImage(const cv::Mat& image, double dx, double dy);

// Per-pixel displacement m * p - p as CV_32FC2.
cv::Mat FlowOfAffine(cv::Size size, const cv::Matx23d& m);
// Rotation by `degrees` and zoom by `scale` about the image centre.
cv::Matx23d AffineAboutCentre(cv::Size size, double degrees, double scale, double dx = 0,
                              double dy = 0);

// End-point error between two CV_32FC2 fields over the pixels at least
// `margin` pixels from every border.
struct FlowError {
  double mean = 0, max = 0;
};
FlowError EndPointError(const cv::Mat& flow, const cv::Mat& truth, int margin);

// How far two renderings of one scene lie apart: the dense optical flow (DIS
// on grey) from `a` to `b` (8-bit BGR of one size), per `tile` x `tile` block
// the length of the block's median flow. `tiles` holds each block's length
// (CV_64FC1, one element per block); `median` and `max` are over the blocks.
struct TileMisfit {
  double median = 0, max = 0;
  cv::Mat tiles;
};
TileMisfit TiledFlowMisfit(const cv::Mat& a, const cv::Mat& b, int tile);

}  // namespace zelvo::test
