// CPU core of the template blenders: the coarse tables built once from the
// offset (sphere directions, where each lens sees each direction, feathered
// lens weights, the lens bit per cell, the VR180 fade) and their setters and
// getters.
//
// Lens maps hold normalised input positions in their readers' convention: u is
// column / (width - 1) and v row / (height - 1), so u = 1 is the last column.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderBase.h"

namespace tav {

class ColorAdjust;
class ColorAdjustment;
class SeamFinder;

class TemplateBlenderImpl : public TemplateBlenderBase {
 public:
  TemplateBlenderImpl();
  ~TemplateBlenderImpl() override;

  // Builds the tables and stages. An offset without exactly two lenses (with
  // their lists), or a table below 2 x 2, writes one E line, builds nothing
  // and returns -1.
  int init(const std::string& offset) override;
  // Colour adjustment only for the CPU BGR and raw blenders.
  void setColorAdjustment(bool on) override;

  // Keep a view of a given cv::Mat (no copy), else a copy of what the array holds.
  void setRotation(const cv::_InputArray& rotation) override;
  void setFisheye2SphereMap(const cv::_InputArray& table) override;
  // Resizes lens k's weights (one float channel) bilinearly into lens k's band
  // of the alpha table; another element type raises OpenCV's error. The
  // alpha-index table is left as it was.
  void setAlpha(const cv::_InputArray& alphas) override;
  // The single-image form does nothing; the pixel-format blenders fill the lists.
  void setLogoImage(const cv::_InputArray&) override {}
  // One logo plane and one 8-bit logo alpha plane per plane index, kept as
  // headers sharing the caller's pixels. An empty list removes the logo.
  void setLogoImage(const std::vector<cv::_InputArray>& logos, const std::vector<cv::_InputArray>& alphas);

  // Blends one matrix as plane 0, or a list of planes plane by plane, into the
  // caller's pre-sized output(s). Returns -1 once cancelled, else -2 when a
  // plane was refused, else 0.
  int blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) override;
  // One plane: 0 when written (or cancelled: see the cancel word), -2 with one
  // E line when refused (no tables, mismatched or too small planes, tables
  // replaced with another layout, an output type or setting no kernel serves).
  int blend(const cv::_InputArray& src, cv::_InputOutputArray dst, int planeIndex);

  // Views sharing the tables' cells.
  void getLeftAlpha(cv::_InputOutputArray out) override;
  void getRightAlpha(cv::_InputOutputArray out) override;
  void getLeftMap(cv::_InputOutputArray out) override;
  void getRightMap(cv::_InputOutputArray out) override;
  void getColorAdjustAlpha(cv::_InputOutputArray out) override;
  void getLeftColorAdjustAlpha(cv::_InputOutputArray out) override;
  void getRightColorAdjustAlpha(cv::_InputOutputArray out) override;
  cv::Mat getSphereMap() const { return sphereMap_; }
  cv::Mat getFisheye2SphereMap() const { return fisheye2SphereMap_; }

  // Table builders, in the order init runs them.
  void getMap(PANOTYPE pano);
  void getSphereMap(cv::Mat& table) const;
  void getAlpha(PANOTYPE pano, float blendAngle);
  void getLeftSphereAlpha(cv::Mat& alpha, float blendAngle, int lensIndex, int threads);
  void flipLeftMap(cv::Mat& map, int threads);
  void getAlphaIndex(std::vector<cv::Mat>& alphas, cv::Mat& index, int threads);
  void getVR180MaskAlpha();

  // Turns the table coordinate (column x, row y) by the rotation; call only
  // when a rotation is set.
  void rotSphereMap(float& x, float& y) const;

  // Kernel entry operations: `images` holds one input per lens, of the
  // output's element type; the tables are laid out as init builds them.
  // Return 0, or -2 with one E line for an output type they do not serve.
  using ToneCurve = std::vector<cv::Vec3b>;  // 256 entries, one byte per channel
  int alphaBlend(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s, const cv::Mat& alpha,
                 const cv::Mat& rotation, int W, int H, int n, int threads);
  int alphaBlend(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s, const cv::Mat& alpha,
                 const ToneCurve& curve0, const ToneCurve& curve1, const cv::Mat& rotation, int W, int H, int n,
                 int threads);
  int alphaBlend3d_PanoLeftRight(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& mask,
                                 const cv::Mat& f2s, const cv::Mat& rotation, int W, int H, int n, int fill,
                                 int threads);
  int alphaBlendLogo(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s, const cv::Mat& alpha,
                     const cv::Mat& gain, const cv::Mat& rotation, const cv::Mat& logo, const cv::Mat& logoAlpha,
                     int W, int H, int n, int threads);
  int alphaCubeBlendLogo(const std::vector<cv::Mat>& images, cv::Mat& out, const cv::Mat& f2s,
                         const cv::Mat& alpha, const cv::Mat& rotation, const cv::Mat& logo,
                         const cv::Mat& logoAlpha, int W, int H, int n, int threads);
  // Output pixel (x, y) of a cube map with faces of `faceSize` to the table
  // coordinate (u, v).
  static void cube2SphereCoord(float x, float y, float& u, float& v, int faceSize, int W, int H,
                               const cv::Mat& rotation);

 protected:
  // Lens k's map: rotation, remap table, the rescale into the readers'
  // convention and, for version 5, the mirror of lens 0's half.
  void buildLensMap(int k, PANOTYPE pano);

  bool ready_ = false;  // init built the tables
  cv::Mat sphereMap_;                 // H x W CV_32FC3
  std::vector<cv::Rect> lensRects_;   // lens k: (0, k H, W, H)
  cv::Mat fisheye2SphereMap_;         // n H x W CV_32FC2
  cv::Mat alpha_;                     // n H x W CV_32F
  cv::Mat leftAlpha_, rightAlpha_;    // views of lens 0's and lens 1's band
  cv::Mat alphaIndex_;                // H x W CV_8U, bit k: lens k weighs
  cv::Mat vr180Mask_;                 // H x W CV_32F, pano 7 only
  cv::Mat lightCompensation_;         // 2H x W CV_32FC3, lens types 17 and 27
  cv::Mat rotation_;                  // 3 x 3 CV_32F, empty until set
  int colorMatchMethod_ = 1;
  std::shared_ptr<ColorAdjustment> colorMatcher_;
  std::shared_ptr<SeamFinder> seamFinder_;
  std::shared_ptr<ColorAdjust> lightAdjust_;
  std::vector<cv::Mat> logos_, logoAlphas_;

  // Why the tables and planes of a pass cannot be blended; empty when they can.
  std::string refusal(const cv::Mat& in, const cv::Mat& out) const;

 private:
  // rotSphereMap over the given sphere table, rotation and table size.
  static void rotateCoord(const cv::Mat& sphere, const cv::Mat& rotation, int W, int H, float& x, float& y);
  // The kernel the settings choose, run on one plane.
  int runKernel(const std::vector<cv::Mat>& images, cv::Mat& out, int planeIndex);
};

}  // namespace tav
