// GPU remap through normalised maps: seam bands cut out of a lens image, and
// lens images brought onto the sphere under a mask.
#pragma once

namespace cv {
class UMat;
}

namespace tav::opencl_tav {

// dst (CV_8UC1 or CV_8UC2, the output size; src of the same type) takes src
// sampled at map (CV_32FC2 of any size, resampled when it is not dst's size).
// Returns a status of opencl_kernel::Status; dst is untouched on failure.
int mapImageNorm(cv::UMat& src, cv::UMat& dst, cv::UMat& map);

// dst (CV_8UC3 or CV_16UC1; src of the same type) takes src sampled through
// plane `index` of a stacked map whose planes have the mask's size, only where
// the mask (CV_8UC1) selects. Returns a status.
int mapMaskImageNorm(const cv::UMat& src, cv::UMat& dst, const cv::UMat& map, const cv::UMat& mask, int index);

// The program text of both remaps.
const char* dewarpProgramText();

}  // namespace tav::opencl_tav
