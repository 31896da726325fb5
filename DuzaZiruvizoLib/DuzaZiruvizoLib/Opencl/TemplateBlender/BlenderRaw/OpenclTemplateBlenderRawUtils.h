// GPU split of a 16-bit Bayer mosaic into colour planes (repairing isolated hot
// pixels) and the merge of blended planes back into a mosaic.
#pragma once

namespace cv {
class UMat;
}

namespace tav::opencl_tav_raw {

// `type` is the Bayer phase (tav::RAWTYPE: 0 GBRG, 1 BGGR, 2 RGGB, 3 GRBG; any
// other value acts as 3).
//
// raw: CV_16UC1 mosaic; an odd side is served as its even part, which must be
// at least 4 x 4. r and b become the half-size planes, g the full-size green
// plane (each reused when already of that form). Returns an
// opencl_kernel::Status; outputs are untouched by a refusal or a kernel that
// cannot be created.
int opencl_splitRawWithFixBadPixels(const cv::UMat& raw, cv::UMat& r, cv::UMat& g, cv::UMat& b, int type,
                                    float badPixelRate);

// Writes the planes into raw (CV_16UC1, even sides of at least 4, allocated by
// the caller; r and b of half its size, g of its size); raw may be g itself.
int opencl_mergeRaw(const cv::UMat& r, const cv::UMat& g, const cv::UMat& b, cv::UMat& raw, int type);

// The joined program text of both.
const char* rawProgramText();

}  // namespace tav::opencl_tav_raw
