// GPU builders of the template blender's coarse tables: the sphere map, one
// lens plane of the fisheye-to-sphere map, its version-5 mirror, the left seam
// alpha, the alpha index and the VR180 mask. Each returns an
// opencl_kernel::Status and writes nothing when it fails before its launch.
#pragma once

#include <string>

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

// alphaVect: `count` CV_32FC1 planes of width x height stacked by rows;
// alphaIndex: (re)allocated as height x width CV_8UC1 and zeroed first.
int getAlphaIndex(cv::UMat alphaVect, cv::UMat& alphaIndex, int width, int height, int count);

// mask becomes a zero-filled CV_32FC1 of the sphere map's size, then the mask.
int getVR180MaskAlpha(cv::UMat& mask, const cv::UMat& sphereMap);

// The lens-map text, with cl_getCoeff generated from tav::Lens::getCoeff.
const std::string& getMapProgramText();

}  // namespace tav::opencl_template
