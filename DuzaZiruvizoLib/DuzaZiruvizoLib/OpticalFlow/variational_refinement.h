// Variational refinement of a dense flow: brightness and gradient constancy
// plus smoothness under a robust penalty, solved by fixed-point iterations
// with red-black SOR on a checkerboard split of every plane.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <functional>

namespace cv {
namespace tavOptflow {

class VariationalRefinement : public cv::DenseOpticalFlow {
 public:
  void calc(InputArray I0, InputArray I1, InputOutputArray flow) override = 0;
  void collectGarbage() override = 0;
  // flow_u, flow_v: one-channel float planes, refined in place.
  virtual void calcUV(InputArray I0, InputArray I1, InputOutputArray flow_u,
                      InputOutputArray flow_v) = 0;
  virtual int getFixedPointIterations() const = 0;
  virtual void setFixedPointIterations(int val) = 0;
  virtual int getSorIterations() const = 0;
  virtual void setSorIterations(int val) = 0;
  virtual float getOmega() const = 0;
  virtual void setOmega(float val) = 0;
  virtual float getAlpha() const = 0;
  virtual void setAlpha(float val) = 0;
  virtual float getDelta() const = 0;
  virtual void setDelta(float val) = 0;
  virtual float getGamma() const = 0;
  virtual void setGamma(float val) = 0;
};

Ptr<VariationalRefinement> createVariationalFlowRefinement();

class VariationalRefinementImpl : public VariationalRefinement {
 public:
  // One plane split into the pixels whose row + column is even (red) and
  // odd (black), each with a one-cell frame: image row y is plane row y + 1;
  // on even rows red cell k + 1 holds column 2k and black cell k + 1 column
  // 2k + 1, on odd rows the other way round.
  struct RedBlackBuffer {
    Mat_<float> red, black;
    int red_even_len = 0, red_odd_len = 0, black_even_len = 0, black_odd_len = 0;
    void create(Size s);
    void release();
  };

  VariationalRefinementImpl();

  void calc(InputArray I0, InputArray I1, InputOutputArray flow) override;
  void collectGarbage() override;
  void calcUV(InputArray I0, InputArray I1, InputOutputArray flow_u,
              InputOutputArray flow_v) override;

  int getFixedPointIterations() const override { return fixedPointIterations; }
  void setFixedPointIterations(int val) override { fixedPointIterations = val; }
  int getSorIterations() const override { return sorIterations; }
  void setSorIterations(int val) override { sorIterations = val; }
  float getOmega() const override { return omega; }
  void setOmega(float val) override { omega = val; }
  float getAlpha() const override { return alpha; }
  void setAlpha(float val) override { alpha = val; }
  float getDelta() const override { return delta; }
  void setDelta(float val) override { delta = val; }
  float getGamma() const override { return gamma; }
  void setGamma(float val) override { gamma = val; }

  static void splitCheckerboard(RedBlackBuffer& dst, const Mat& src);
  static void updateRepeatedBorders(RedBlackBuffer& buf);
  static void mergeCheckerboard(Mat& dst, const RedBlackBuffer& src);

 private:
  void prepareBuffers(const Mat& I0, const Mat& I1, const Mat& W_u, const Mat& W_v);
  void runStripes(int rows, const std::function<void(int)>& rowBody) const;
  void dataTerm(int colour, int y);
  void smoothnessHorizontal(int colour, int y);
  void smoothnessVertical(int colour, int y);
  void sor(int colour, int y);

  int fixedPointIterations = 5;
  int sorIterations = 5;
  float omega = 1.6f;
  float alpha = 20.0f;
  float delta = 5.0f;
  float gamma = 10.0f;
  float zeta = 0.1f;
  float epsilon = 0.001f;

  int stripes = 1;  // cv::getNumThreads() at the start of the running call
  Size size;
  Mat Ix, Iy, Iz, Ixx, Ixy, Iyy, Ixz, Iyz;
  RedBlackBuffer Ix_rb, Iy_rb, Iz_rb, Ixx_rb, Ixy_rb, Iyy_rb, Ixz_rb, Iyz_rb;
  RedBlackBuffer A11, A12, A22, b1, b2, weights;
  Mat mapX, mapY;
  Mat averaged, warped;
  RedBlackBuffer tempW_u, tempW_v;  // input flow
  RedBlackBuffer W_u_rb, W_v_rb;    // current flow of the running outer iteration
  RedBlackBuffer dW_u, dW_v;        // increment
};

}  // namespace tavOptflow
}  // namespace cv
