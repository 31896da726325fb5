// GPU builders of the seamless blender's seam tables: the left seam alpha,
// the sphere-to-band tables of both lenses, their merge with a lens table into
// fisheye-to-band tables, the band-to-sphere table and the flow-bent fisheye
// coordinates of the blend zone. Each returns an opencl_kernel::Status and
// leaves its output as it was when it fails; tables are dense whole images
// (-5 with one E line otherwise). Angles in degrees.
#pragma once

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/BlenderTypes.h"

namespace cv {
class UMat;
}

namespace tav::opencl_seamless {

// alpha: CV_32FC1 of the sphere map's size (CV_32FC3). The lower half of the
// sphere narrows the blend towards minBlendAngle for lens types 13 and 17.
int getLeftSphereAlpha(cv::UMat& alpha, cv::UMat sphereMap, float blendAngle, float minBlendAngle, int lensType,
                       int lensCount, int index);

// The bending of one lens: every pixel of the blend zone (0 < alpha < 1) of
// plane `index` of the stacked table lineSphereMap (CV_32FC2, at least
// index + 1 planes of outHeight x outWidth) takes fisheye2LineMap sampled at
// its band position slid by (1 - alpha) times the flow there, clamped to the
// band. fisheye2LineMap and flow are lineHeight x lineWidth CV_32FC2;
// sphereAlpha (CV_32FC1) and line2SphereMap (CV_32FC2) outHeight x outWidth.
int getLeftLineSphereMap(const cv::UMat& fisheye2LineMap, const cv::UMat& flow, const cv::UMat& sphereAlpha,
                         const cv::UMat& line2SphereMap, cv::UMat& lineSphereMap, int lineWidth, int lineHeight,
                         int outWidth, int outHeight, int index);

// map: CV_32FC2 of outHeight x outWidth band pixels, each the (column, row) of
// the inWidth x inHeight sphere table it sees; rows run from sTheta to eTheta.
int getLeftSphere2LineMap(cv::UMat& map, int inWidth, int inHeight, int outWidth, int outHeight, float sTheta,
                          float eTheta, int index, int lensCount, PANOTYPE panoType);
// The same seen from the right lens; the band's size is the map's own
// (outWidth is not read), while outHeight sets the angle per row.
int getRightSphere2LineMap(cv::UMat& map, int inWidth, int inHeight, int outWidth, int outHeight, float sTheta,
                           float eTheta, int index, int lensCount, PANOTYPE panoType);

// map: CV_32FC2 of outHeight x outWidth; each pixel of the blend zone of
// alpha (CV_32FC1 of that size) takes its band position; others are left.
int getLeftLine2SphereMap(cv::UMat& map, const cv::UMat& alpha, const cv::UMat& sphereMap, int lineWidth,
                          int lineHeight, int outWidth, int outHeight, float sTheta, float eTheta, int index,
                          int lensCount, PANOTYPE panoType);

// mapOut (width0 x height0 CV_32FC2) takes map1 (width1 x height1 CV_32FC2)
// sampled at the positions of map0 (width0 x height0), clamped at map1's edge.
int mapMerge(const cv::UMat& map0, const cv::UMat& map1, cv::UMat& mapOut, int width0, int height0, int width1,
             int height1);

// The program texts.
const char* mergeProgramText();
const char* sphere2LineProgramText();
const char* line2SphereProgramText();

}  // namespace tav::opencl_seamless
