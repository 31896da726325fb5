// GPU twin of the seamless blender core: the seam alphas, the seam-band
// tables and the band-to-sphere table are GPU images built by the kernels of
// OpenclSeamlessBlenderUtils; per image the two seam bands go down to the
// CPU for the optical flow, the flows come back up and bend the OpenCL
// template blender's fisheye-to-sphere table in the blend zone, in place (the
// two share its storage). The template blender then blends through it.
#pragma once

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderBase.h"

namespace tav {

class OpenclTemplateBlenderImpl;

class OpenclSeamlessBlenderImpl : public SeamlessBlenderBase {
 public:
  OpenclSeamlessBlenderImpl();
  ~OpenclSeamlessBlenderImpl() override;

  // Kept for the OpenCL BGR (2) and raw (15) blender types only.
  void setColorAdjustment(bool on) override;
  // Shares a GPU table (a host one is copied), rebuilds the band tables from
  // it and hands it to the template blender. Anything but lensCount planes
  // of mapHeight x mapWidth CV_32FC2 is refused with one E line, and nothing
  // changes; before init nothing is done.
  void setFisheye2SphereMap(const cv::_InputArray& table) override;
  // Forwarded to the template blender once it exists.
  void setLogoImage(const cv::_InputArray& logo) override;
  void setRotation(const cv::_InputArray& rotation) override;
  // 0 ready; -1 when the offset or the sizes cannot make tables; else the
  // template blender's init status (-2 without a device) or the first failed
  // table's. A failed init leaves the blender not ready: every blend then
  // returns -1.
  int init(const std::string& offset) override;

  // The first image (a single image, or entry 0 of a list; host or GPU) must
  // be 8-bit one-channel. 0, -1 (not ready, refused image or cancelled), else
  // the first failed step's status (remap, bending).
  int setImage(const cv::_InputArray& src) override;
  int setFrame(const cv::_InputArray& src) override;
  // setImage or setFrame through their slots, then the template blender's
  // blendImage; the first failure (or a cancel) stops there.
  int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
  int blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) override;

  // A GPU output gets a view sharing the table, a host output a copy.
  void getLeftAlpha(cv::_InputOutputArray out) override;
  void getRightAlpha(cv::_InputOutputArray out) override;
  void getLeftMap(cv::_InputOutputArray out) override;
  void getRightMap(cv::_InputOutputArray out) override;

  void beforeInit() override;
  void afterInit() override {}

  // The tables that do not depend on the image; the first failed status.
  int getMapAndAlpha(PANOTYPE panoType);
  // The fisheye-to-band and band-to-sphere tables from the current table.
  int getFisheye2LineMap();
  // The flow-bent table of one image into `table` (the shared one).
  int getOpFisheye2SphereMap(const cv::UMat& image, cv::UMat& table, int isFrame);
  void blendFlow(cv::Mat& flow) const;

 protected:
  bool cancelled() const { return cancel_.load() != 0; }
  int lineMaps(PANOTYPE panoType);
  // Both seam bands of the image, on the host at the working band size.
  int seamBands(const cv::UMat& image, cv::Mat& left, cv::Mat& right);
  // The frame the bands are sampled from, or an empty image after one E line.
  cv::UMat firstImage(const cv::_InputArray& src, const char* function) const;
  int runImage(const cv::_InputArray& src, int isFrame, const char* function);
  int blendThrough(const cv::_InputArray& src, cv::_InputOutputArray dst, int status);

  cv::UMat sphereMap;
  cv::UMat line2SphereMap;
  cv::UMat leftFisheye2LineMap;
  cv::UMat rightFisheye2LineMap;
  cv::Mat flowLR, flowRL;
  std::vector<cv::Rect> lensRects;
  OpticalFlow opticalFlow;
  std::shared_ptr<OpenclTemplateBlenderImpl> templateBlender;
  cv::UMat fisheye2SphereMap;
  cv::UMat leftAlpha;
  cv::UMat rightAlpha;
};

}  // namespace tav
