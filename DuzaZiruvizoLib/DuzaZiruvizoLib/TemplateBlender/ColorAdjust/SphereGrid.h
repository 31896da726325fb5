// Helpers the colour matcher and the seam finder share on the blender's sphere
// grid: the map of a turned grid and the mask of an alpha table.
#pragma once

#include <opencv2/core/mat.hpp>

namespace tav {

// The identity turned by rotPitch(degrees): 3 x 3 float, row-major.
cv::Mat pitchRotation(float degrees);

// map (created by the caller, H x W CV_32FC2) := for every cell (i, j), the
// table coordinate on `sphere` of the direction R * sphere(i, j). Rows in
// ceil(H / threads) bands.
void rotationMap(const cv::Mat& sphere, cv::Mat& map, const cv::Mat& R, int threads);

// mask := 255 where alpha > threshold (in double), else 0. A mask of another
// size becomes a new zero CV_8UC1 matrix first; one of the right size is
// written in place (it may be a view).
void maskAbove(const cv::Mat& alpha, cv::Mat& mask, double threshold, int threads);

}  // namespace tav
