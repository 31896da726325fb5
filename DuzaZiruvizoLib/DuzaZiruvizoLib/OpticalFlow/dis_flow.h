// Dense Inverse Search flow: coarse to fine, a grid of patches matched by
// inverse-compositional descent, densified by photometric weights and
// polished per level by the variational refinement. The four-input form
// pulls the flow back to an initial flow wherever a motion mask is zero.
#pragma once

#include "DuzaZiruvizoLib/OpticalFlow/variational_refinement.h"

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <vector>

namespace cv {
namespace tavOptflow {

class DISOpticalFlow : public cv::DenseOpticalFlow {
 public:
  enum { PRESET_ULTRAFAST = 0, PRESET_FAST = 1, PRESET_MEDIUM = 2 };

  void calc(InputArray I0, InputArray I1, InputOutputArray flow) override = 0;
  void collectGarbage() override = 0;
  // `flow` must bring an initial flow (I0's size, two float channels);
  // where `motion_mask` is zero the result stays near it.
  virtual void calc(InputArray I0, InputArray I1, InputOutputArray flow,
                    InputArray motion_mask) = 0;
  virtual int getFinestScale() const = 0;
  virtual void setFinestScale(int val) = 0;
  virtual int getPatchSize() const = 0;
  virtual void setPatchSize(int val) = 0;
  virtual int getPatchStride() const = 0;
  virtual void setPatchStride(int val) = 0;
  virtual int getDescentIterations() const = 0;
  virtual void setDescentIterations(int val) = 0;
  virtual int getRefinementIterations() const = 0;
  virtual void setRefinementIterations(int val) = 0;
  virtual float getRefinementAlpha() const = 0;
  virtual void setRefinementAlpha(float val) = 0;
  virtual float getRefinementDelta() const = 0;
  virtual void setRefinementDelta(float val) = 0;
  virtual float getRefinementGamma() const = 0;
  virtual void setRefinementGamma(float val) = 0;
  virtual bool getMeanNormalization() const = 0;
  virtual void setMeanNormalization(bool val) = 0;
  virtual bool getSpatialPropagation() const = 0;
  virtual void setSpatialPropagation(bool val) = 0;
};

Ptr<DISOpticalFlow> createOptFlow_DIS(int preset);

class DISOpticalFlowImpl : public DISOpticalFlow {
 public:
  DISOpticalFlowImpl();

  void calc(InputArray I0, InputArray I1, InputOutputArray flow) override;
  void calc(InputArray I0, InputArray I1, InputOutputArray flow, InputArray motion_mask) override;
  void collectGarbage() override;

  int getFinestScale() const override { return finest_scale; }
  void setFinestScale(int val) override { finest_scale = val; }
  int getPatchSize() const override { return patch_size; }
  void setPatchSize(int val) override { patch_size = val; }
  int getPatchStride() const override { return patch_stride; }
  void setPatchStride(int val) override { patch_stride = val; }
  int getDescentIterations() const override { return grad_descent_iter; }
  void setDescentIterations(int val) override { grad_descent_iter = val; }
  int getRefinementIterations() const override { return variational_refinement_iter; }
  void setRefinementIterations(int val) override { variational_refinement_iter = val; }
  float getRefinementAlpha() const override { return variational_refinement_alpha; }
  void setRefinementAlpha(float val) override { variational_refinement_alpha = val; }
  float getRefinementDelta() const override { return variational_refinement_delta; }
  void setRefinementDelta(float val) override { variational_refinement_delta = val; }
  float getRefinementGamma() const override { return variational_refinement_gamma; }
  void setRefinementGamma(float val) override { variational_refinement_gamma = val; }
  bool getMeanNormalization() const override { return use_mean_normalization; }
  void setMeanNormalization(bool val) override { use_mean_normalization = val; }
  bool getSpatialPropagation() const override { return use_spatial_propagation; }
  void setSpatialPropagation(bool val) override { use_spatial_propagation = val; }

  // Coarsest pyramid level a call on images of this size computes: from the
  // width, at least the finest scale (one level above it with a motion
  // mask), lowered where a level would hold no whole patch, at most 9.
  int coarsestScaleFor(Size imageSize, bool withMask) const;

 private:
  void run(const Mat& I0, const Mat& I1, InputOutputArray flow, const Mat* mask);
  void prepareBuffers(const Mat& I0, const Mat& I1, const Mat& flow, bool use_flow);
  void precomputeStructureTensor(int level);
  void patchInverseSearch(int level, int stripe, int stripeCount);
  void densify(int level, int rowStart, int rowEnd);
  float patchCost(int level, int i, int j, float ux, float uy) const;
  void ensureRefiners();

  int finest_scale = 2;
  int coarsest_scale = 0;
  int patch_size = 8;
  int patch_stride = 4;
  int grad_descent_iter = 16;
  int variational_refinement_iter = 5;
  float variational_refinement_alpha = 20.f;
  float variational_refinement_gamma = 10.f;
  float variational_refinement_delta = 5.f;
  bool use_mean_normalization = true;
  bool use_spatial_propagation = true;

  int border_size = 16;
  int w = 0, h = 0, ws = 0, hs = 0;
  bool use_initial_flow = false;

  std::vector<Mat_<uchar>> I0s, I1s, I1s_ext;
  std::vector<Mat_<short>> I0xs, I0ys;
  std::vector<Mat_<float>> Ux, Uy, initial_Ux, initial_Uy;
  Mat_<Vec2f> U;
  Mat_<float> Sx, Sy;
  Mat_<float> I0xx_buf, I0yy_buf, I0xy_buf, I0x_buf, I0y_buf;
  Mat_<float> I0xx_buf_aux, I0yy_buf_aux, I0xy_buf_aux, I0x_buf_aux, I0y_buf_aux;
  std::vector<Ptr<VariationalRefinement>> variational_refinement_processors;
};

}  // namespace tavOptflow
}  // namespace cv
