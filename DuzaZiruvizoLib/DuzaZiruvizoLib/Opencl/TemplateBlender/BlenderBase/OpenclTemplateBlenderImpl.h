// GPU twin of the fixed-table (template) blender: builds its tables as GPU
// images once per init and blends a dual-fisheye frame into an
// equirectangular panorama, a cube map or a VR180 pair with the kernels of
// OpenclTemplateBlenderUtils; wires in the GPU colour compensation and, for
// lens type 27, the host light compensation.
#pragma once

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderBase.h"

namespace tav {

class ColorAdjust;
class OpenclColorAdjustment;

class OpenclTemplateBlenderImpl : public TemplateBlenderBase {
 public:
  OpenclTemplateBlenderImpl();
  ~OpenclTemplateBlenderImpl() override;

  // Kept only for the OpenCL BGR (2) and raw (15) blender types.
  void setColorAdjustment(bool on) override;
  // Copies a 3 x 3 one-channel float matrix; another one is refused with one E
  // line and the previous rotation stays.
  void setRotation(const cv::_InputArray& rotation) override;
  // The one-image form does nothing; the pixel-format blenders fill the lists.
  void setLogoImage(const cv::_InputArray&) override {}
  // Copies logo i and alpha i (alphas holds at least as many entries) into the
  // lists that serve plane i.
  void setLogoImage(const std::vector<cv::_InputArray>& logos, const std::vector<cv::_InputArray>& alphas);

  // 0 when every table was built; -2 with one E line when OpenCL is not
  // usable; -1 for an offset without two lenses with images of at least 2 x 2,
  // or a table below 2 x 2; else the first failed table's status. A failed
  // init leaves the blender not ready: every blend then returns -1.
  int init(const std::string& offset) override;
  // Host alphas (CV_32FC1, any size), resized into lens i's plane; the alpha
  // index is left as it was.
  void setAlpha(const cv::_InputArray& alphas) override;
  // Shares a GPU table (a host one is copied). A table that is not n planes
  // of mapHeight x mapWidth CV_32FC2 is refused with one E line.
  void setFisheye2SphereMap(const cv::_InputArray& map) override;
  // One image (GPU or host) as plane 0, or a list of planes, each into the
  // output of its index (pre-sized by the caller). Returns 0, -1 when not
  // ready, -5 for inputs or outputs of another kind or a short output list,
  // else the first failed plane's status (the output then untouched).
  int blendImage(const cv::_InputArray& in, cv::_InputOutputArray out) override;

  void getLeftAlpha(cv::_InputOutputArray out) override;
  void getRightAlpha(cv::_InputOutputArray out) override;
  void getLeftMap(cv::_InputOutputArray out) override;
  void getRightMap(cv::_InputOutputArray out) override;
  cv::UMat getSphereMap() const { return sphereMap; }
  cv::UMat getFisheye2SphereMap() const { return fisheye2SphereMap; }

  int getMap(PANOTYPE pano);
  int getAlpha(PANOTYPE pano, float);
  // One plane: the colour compensation (when on), then the blend the
  // settings choose. Returns the first negative status; -5 with one E line
  // when no blend serves the settings.
  int blend(const cv::_InputArray& in, cv::_InputOutputArray out, int plane);

 protected:
  std::vector<cv::UMat> logoImages;
  std::vector<cv::UMat> logoAlphas;
  cv::UMat rotation;
  cv::UMat sphereMap;
  cv::UMat alphaIndex;
  cv::UMat sphereAlpha;
  cv::UMat leftAlpha;
  cv::UMat rightAlpha;
  cv::UMat fisheye2SphereMap;
  std::vector<cv::Rect> lensRects;
  std::shared_ptr<OpenclColorAdjustment> colorAdjustment;
  std::shared_ptr<ColorAdjust> colorAdjust;
  cv::UMat compensation;
  cv::UMat vr180MaskAlpha;
  bool rotationSet = false;
  bool ready_ = false;

 private:
  int build(const std::string& offset);
  int blendPlane(const cv::UMat& src, cv::UMat& dst, int plane);
};

}  // namespace tav
