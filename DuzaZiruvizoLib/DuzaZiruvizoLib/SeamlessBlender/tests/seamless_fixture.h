// Synthetic frames and blenders for the seamless tests: the template
// blender's stitch rig rendered with the textured sine pattern, in colour and grey.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_probe.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "DuzaZiruvizoLib/transform.h"
#include "testsupport/dual_fisheye.h"

namespace tav::test {

constexpr int kRigLensType = 4;

inline zelvo::test::DualFisheyeCalibration SeamRig() { return StitchRig(kRigLensType, 3); }

// The rig's frame through the sine pattern (8-bit BGR). Every test case runs
// in a process of its own, so the frame is rendered once into the temporary
// folder and read back by the others.
inline cv::Mat ColourFrame(const zelvo::test::DualFisheyeCalibration& cal,
                           const zelvo::test::NearScene& scene = zelvo::test::NearScene()) {
  std::ostringstream key;
  key << cal.ToOffsetString() << '|' << std::setprecision(17) << scene.baseline << '|' << scene.radius;
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("seamless_frame_" + std::to_string(std::hash<std::string>()(key.str())) + ".bgr");
  cv::Mat bgr(cal.height, cal.width, CV_8UC3);
  const size_t bytes = bgr.total() * bgr.elemSize();
  {
    std::ifstream in(path, std::ios::binary);
    if (in && in.read(reinterpret_cast<char*>(bgr.data), static_cast<std::streamsize>(bytes)) &&
        in.peek() == std::char_traits<char>::eof()) {
      return bgr;
    }
  }
  bgr = zelvo::test::RenderDualFisheye(cal, GeneratorLensModel(cal.lensType), zelvo::test::SinePattern(40), scene);
  // Written under a name of its own, then renamed: readers see all or nothing.
  const std::filesystem::path part = path.string() + "." + std::to_string(::getpid());
  {
    std::ofstream out(part, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bgr.data), static_cast<std::streamsize>(bytes));
  }
  std::error_code ignored;
  std::filesystem::rename(part, path, ignored);
  return bgr;
}

// The same frame as grey.
inline cv::Mat GreyFrame(const zelvo::test::DualFisheyeCalibration& cal,
                         const zelvo::test::NearScene& scene = zelvo::test::NearScene()) {
  cv::Mat grey;
  cv::cvtColor(ColourFrame(cal, scene), grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// The rig's frame, rendered once per program.
inline const cv::Mat& RigFrame() {
  static const cv::Mat frame = GreyFrame(SeamRig());
  return frame;
}

// Blend-zone pixels of the seam alpha: 0 < alpha < 1.
inline cv::Mat ZoneMask(const cv::Mat& alpha) { return (alpha > 0) & (alpha < 1); }

// Output pixels whose surrounding table cells all lie outside the blend zone.
inline cv::Mat OutsideZone(const cv::Mat& alpha, cv::Size out) {
  const cv::Mat zone = ZoneMask(alpha);
  cv::Mat mask(out, CV_8U, cv::Scalar(0));
  const double kx = static_cast<double>(alpha.cols) / out.width, ky = (alpha.rows - 1.0) / (out.height - 1);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int x0 = static_cast<int>(x * kx), y0 = static_cast<int>(y * ky);
      bool clear = true;
      for (int dy = -1; dy <= 2 && clear; ++dy) {
        for (int dx = -1; dx <= 2 && clear; ++dx) {
          const int r = std::min(std::max(y0 + dy, 0), alpha.rows - 1);
          const int c = (x0 + dx + alpha.cols) % alpha.cols;
          clear = zone.at<uchar>(r, c) == 0;
        }
      }
      mask.at<uchar>(y, x) = clear ? 255 : 0;
    }
  }
  return mask;
}

// Mean |lens 0 - lens 1| of the frame sampled through the two lens blocks of
// the blender's table, over the blend zone (as the template blender reads a
// table entry: u (W - 1), v (H - 1)).
inline double SeamDisagreement(SeamlessBlenderBase& b, const cv::Mat& frame) {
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
