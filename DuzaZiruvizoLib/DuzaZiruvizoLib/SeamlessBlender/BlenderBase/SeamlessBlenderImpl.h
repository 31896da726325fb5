// CPU core of the seamless blenders. init builds, once, the seam geometry:
// two seam bands (the strip of the sphere around the great circle between the
// lenses, unrolled; rows along the circle from -200 to +200 degrees, columns
// across it), where each lens sees each band pixel, where each blend-zone
// sphere pixel lies in the band, and the seam alphas. Per image it samples the
// bands, measures the flow between them and bends the template blender's
// fisheye-to-sphere table in the blend zone so that the two lenses meet; the
// template blender then blends through the bent table, whose storage it shares.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderBase.h"

namespace tav {

class TemplateBlenderBase;

class SeamlessBlenderImpl : public SeamlessBlenderBase {
 public:
  SeamlessBlenderImpl();
  ~SeamlessBlenderImpl() override;

  // Parses the offset, checks it and the sizes, makes and initialises the
  // template blender and builds the seam tables. 0 ready, -1 refused.
  int init(const std::string& offset) override;
  void beforeInit() override;
  void afterInit() override {}

  // Handed to the template blender once ready; nothing before.
  void setRotation(const cv::_InputArray& rotation) override;
  void setLogoImage(const cv::_InputArray& logo) override;
  // Shares the caller's table (CV_32FC2, lensCount x mapHeight rows of
  // mapWidth), rebuilds the fisheye-to-band tables from it and hands it to the
  // template blender. Another layout is refused with one E line.
  void setFisheye2SphereMap(const cv::_InputArray& table) override;
  // Records the cancel and passes it to the template blender.
  void cancelBlend() override;

  // The first image (a single image itself, or entry 0 of a list) must be
  // 8-bit one-channel: it is the frame the seam bands are sampled from.
  int setImage(const cv::_InputArray& src) override;
  int setFrame(const cv::_InputArray& src) override;
  int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
  int blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
  int blendImageWithNotSetImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;

  // Views sharing the tables; nothing before the blender is ready.
  void getLeftAlpha(cv::_InputOutputArray out) override;
  void getRightAlpha(cv::_InputOutputArray out) override;
  void getLeftMap(cv::_InputOutputArray out) override;
  void getRightMap(cv::_InputOutputArray out) override;

  // Table builders (init runs them in this order).
  void getMapAndAlpha(PANOTYPE pano);
  void getLeftSphere2LineMap(cv::Mat& table, int lensIndex, int threads) const;
  void getRightSphere2LineMap(cv::Mat& table, int lensIndex, int threads) const;
  void getLeftLine2SphereMap(cv::Mat& table, const cv::Mat& alpha, int lensIndex, int threads) const;
  void getLeftSphereAlpha(cv::Mat& alpha, int lensIndex, int threads) const;
  void getFisheye2LineMap();

  // Per-image work: bands, flow, wrap blend, bending of both lens blocks.
  void getOpFisheye2SphereMap(const cv::Mat& image, cv::Mat& table, int isFrame);
  // Rewrites the blend-zone pixels (0 < alpha < 1) of `block` from the
  // unbent fisheye-to-band table M, slid by (1 - alpha) times the flow.
  void getLeftLineSphereMap(const cv::Mat& M, const cv::Mat& flow, const cv::Mat& alpha, const cv::Mat& line2Sphere,
                            cv::Mat& block, int unused, int threads) const;
  void getRightLineSphereMap(const cv::Mat& M, const cv::Mat& flow, const cv::Mat& alpha,
                             const cv::Mat& line2Sphere, cv::Mat& block, int unused, int threads) const;
  void blendFlow(cv::Mat& flow) const;

 protected:
  // Degrees per band row and band pixels per radian of the working band.
  float addAngle() const;
  float cylinderRadius() const;
  // indexAngle and offsetAngle of lens L.
  void lensPlacement(int lensIndex, bool panoTurn, float& indexAngle, float& offsetAngle) const;
  void sphere2Line(cv::Mat& table, float rotation, bool right, int threads) const;
  // The frame the bands are sampled from, or an empty image after one E line.
  cv::Mat firstImage(const cv::_InputArray& src, const char* function) const;
  int runImage(const cv::_InputArray& src, int isFrame, const char* function);

  cv::Mat sphereMap_;
  cv::Mat line2SphereMap_;
  cv::Mat leftFisheye2LineMap_, rightFisheye2LineMap_;
  cv::Mat flowLR_, flowRL_;
  std::vector<cv::Rect> lensRects_;
  OpticalFlow opticalFlow_;
  std::shared_ptr<TemplateBlenderBase> templateBlender_;
  cv::Mat fisheye2SphereMap_;
  cv::Mat leftAlpha_, rightAlpha_;
};

}  // namespace tav
