// Synthetic frames and blenders for the seamless tests: the template
// blender's stitch rig rendered with the textured sine pattern, as grey.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_probe.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "DuzaZiruvizoLib/transform.h"
#include "testsupport/dual_fisheye.h"

namespace tav::test {

constexpr int kRigLensType = 4;

inline zelvo::test::DualFisheyeCalibration SeamRig() { return StitchRig(kRigLensType, 3); }

inline cv::Mat GreyFrame(const zelvo::test::DualFisheyeCalibration& cal,
                         const zelvo::test::NearScene& scene = zelvo::test::NearScene()) {
  const cv::Mat bgr = zelvo::test::RenderDualFisheye(cal, GeneratorLensModel(cal.lensType),
                                                     zelvo::test::SinePattern(40), scene);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// The rig's frame, rendered once per program.
inline const cv::Mat& RigFrame() {
  static const cv::Mat frame = GreyFrame(SeamRig());
  return frame;
}

// Blend-zone pixels of the seam alpha: 0 < alpha < 1.
inline cv::Mat ZoneMask(const cv::Mat& alpha) { return (alpha > 0) & (alpha < 1); }

// Mean |lens 0 - lens 1| of the frame sampled through the two lens blocks of
// the blender's table, over the blend zone (as the template blender reads a
// table entry: u (W - 1), v (H - 1)).
inline double SeamDisagreement(SeamlessBlenderImpl& b, const cv::Mat& frame) {
  cv::Mat left, right, alpha;
  b.getLeftMap(left);
  b.getRightMap(right);
  b.getLeftAlpha(alpha);
  double sum = 0;
  long long n = 0;
  for (int i = 0; i < alpha.rows; ++i) {
    for (int j = 0; j < alpha.cols; ++j) {
      const float a = alpha.at<float>(i, j);
      if (!(a > 0 && a < 1)) continue;
      cv::Vec<uchar, 1> p, q;
      Transform::slerpNorm00(frame, left.at<cv::Vec2f>(i, j), p, 1);
      Transform::slerpNorm00(frame, right.at<cv::Vec2f>(i, j), q, 1);
      sum += std::abs(static_cast<int>(p[0]) - static_cast<int>(q[0]));
      ++n;
    }
  }
  return n ? sum / static_cast<double>(n) : 0;
}

}  // namespace tav::test
