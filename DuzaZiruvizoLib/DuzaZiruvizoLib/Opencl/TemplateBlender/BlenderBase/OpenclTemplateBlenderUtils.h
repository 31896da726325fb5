// GPU builders of the template blender's coarse tables: the sphere map, one
// lens plane of the fisheye-to-sphere map, its version-5 mirror, the left seam
// alpha, the alpha index and the VR180 mask. Each returns an
// opencl_kernel::Status and writes nothing when it fails before its launch.
#pragma once

#include <string>
#include <vector>

namespace cv {
class UMat;
}

namespace tav::opencl_template {

// map: CV_32FC3 of any size; every cell gets its unit direction.
int getSphereMap(cv::UMat& map);

// map: CV_32FC2, mapHeight x mapWidth; sphereMap: CV_32FC3 of that size;
// rotation: 3 x 3 CV_32FC1. Cells hold (x / frameWidth, y / frameHeight), (0, 0)
// outside the field of view.
int ocl_getMap(cv::UMat& map, cv::UMat sphereMap, float cx, float cy, float radius, int lensType, int frameWidth,
               int frameHeight, int mapWidth, int mapHeight, cv::UMat& rotation);

// (u, v) -> (0.5 - u, v) on every cell of a CV_32FC2 plane.
int flipLeftMap(cv::UMat& map);

// alpha: CV_32FC1 of the sphere map's size, zero-filled by the caller.
int getLeftSphereAlpha(cv::UMat& alpha, cv::UMat sphereMap, float blendAngle, float minBlendAngle, int lensType,
                       int lensCount, int index);

// The launch behind the template and seamless left-alpha wrappers, with the
// kernel's own half and minimum angles; its lines go under `file`.
int launchLeftSphereAlpha(cv::UMat& alpha, const cv::UMat& sphereMap, float halfAngle, float minAngle, int lensCount,
                          int index, const char* file, const char* function);

// alphaVect: `count` CV_32FC1 planes of width x height stacked by rows;
// alphaIndex: (re)allocated as height x width CV_8UC1 and zeroed first.
int getAlphaIndex(cv::UMat alphaVect, cv::UMat& alphaIndex, int width, int height, int count);

// mask becomes a zero-filled CV_32FC1 of the sphere map's size, then the mask.
int getVR180MaskAlpha(cv::UMat& mask, const cv::UMat& sphereMap);

// The lens-map text, with cl_getCoeff generated from tav::Lens::getCoeff.
const std::string& getMapProgramText();

// Blends of the template blender, one work item per output pixel. `images`
// holds lens 0's and lens 1's pictures (at least two, of the output's type);
// the output is allocated by the caller with its final size and type:
// CV_8UC1..4 or CV_16UC1 (VR180: CV_8UC1..3). Tables as the core builds them:
// SphereMapVect circleNum CV_32FC2 planes of mapHeight x mapWidth stacked by
// rows, SphereAlpha likewise CV_32FC1, BGRAlphaVect CV_32FC3, alpha index
// CV_8UC1 and sphere map CV_32FC3 of one plane, rotation 3 x 3 CV_32FC1 (read
// only when rotationSet). A logo counts when it holds pixels: it has the
// output's channel count in 8 bits (the 16-bit cube reads a CV_16UC1 logo)
// with an opacity plane of its size in the same depth. Returns an
// opencl_kernel::Status: -5 with one E line for an output type, a picture, a
// table or a logo the kernels would read wrongly, or an output of one row
// (a cube under 3 columns); the output is then untouched.
int alphaBlendLogo(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& SphereMapVect,
                   const cv::UMat& SphereAlpha, const cv::UMat& BGRAlphaVect, const cv::UMat& sphereAlphaIndex,
                   const cv::UMat& sphereMap, const cv::UMat& rotation, const cv::UMat& logo,
                   const cv::UMat& logoAlpha, bool rotationSet, int mapWidth, int mapHeight, int circleNum,
                   int index_offset);
int alphaBlendLogo(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& SphereMapVect,
                   const cv::UMat& SphereAlpha, const cv::UMat& sphereAlphaIndex, const cv::UMat& sphereMap,
                   const cv::UMat& rotation, const cv::UMat& logo, const cv::UMat& logoAlpha, bool rotationSet,
                   int mapWidth, int mapHeight, int circleNum, int index_offset);
// sphereMap is accepted and not read.
int alphaCubeBlendLogo(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& SphereMapVect,
                       const cv::UMat& SphereAlpha, const cv::UMat& sphereAlphaIndex, const cv::UMat& sphereMap,
                       const cv::UMat& rotation, const cv::UMat& logo, const cv::UMat& logoAlpha, bool rotationSet,
                       int mapWidth, int mapHeight, int circleNum, int index_offset);
// vr180Mask: CV_32FC1 of one plane; blackVal fills where the mask fades out.
int alphaBlend3d_PanoLeftRight(const std::vector<cv::UMat>& images, cv::UMat& outImage, const cv::UMat& vr180Mask,
                               const cv::UMat& SphereMapVect, const cv::UMat& sphereMap, const cv::UMat& rotation,
                               bool rotationSet, int mapWidth, int mapHeight, int circleNum, int blackVal);

// The blend program text (all eighteen kernels).
const char* templateBlendProgramText();

}  // namespace tav::opencl_template
