// Textured images for feature detection and matching: Gaussian blobs of
// random size, position, colour and sign plus sharp-edged rectangles on a
// mid-grey ground, reproducible from a seed.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace zelvo::test {

// 8-bit BGR. `blobs` and `boxes` scale with the area when left at -1
// (about one of each per 40 x 40 pixels).
cv::Mat BlobTexture(cv::Size size, uint32_t seed, int blobs = -1, int boxes = -1);

// A sharp scene: the blob texture overlaid with hard-edged, high-contrast
// filled polygons, text-like strokes and straight lines at several scales
// (from a few pixels to about a tenth of the height), so that every part of
// the image holds strong edges of all orientations. 8-bit BGR.
cv::Mat SharpSceneTexture(cv::Size size, uint32_t seed);

// One isotropic Gaussian blob of `sigma` pixels centred at `centre` (sub-pixel),
// `amplitude` grey levels above a ground of `ground`; 8-bit single channel.
cv::Mat GaussianBlob(cv::Size size, cv::Point2d centre, double sigma, double amplitude, double ground);

}  // namespace zelvo::test
