// Synthetic rigs and the truth of a stitch: the generator's pattern at the
// direction each panorama pixel looks at.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "testsupport/dual_fisheye.h"

namespace tav::test {

// A rig slightly off the nominal on both lenses; frames of 2880 x 1440 times `scale`.
inline zelvo::test::DualFisheyeCalibration StitchRig(int lensType, int version, int scale = 1) {
  zelvo::test::DualFisheyeCalibration cal;
  cal.width = 2880 * scale;
  cal.height = 1440 * scale;
  cal.lensType = lensType;
  cal.version = version;
  cal.lens[0] = {712.5 * scale, 719.25 * scale, 721.75 * scale, 0.6, -0.9, 0.4};
  cal.lens[1] = {709.0 * scale, 2158.5 * scale, 717.5 * scale, 1.7, 1.2, -2.3};
  return cal;
}

// The blender's world is the generator's turned half a turn about z.
inline Eigen::Vector3d GeneratorDirection(const cv::Vec3f& s) { return Eigen::Vector3d(-s[0], -s[1], s[2]); }

// Direction of panorama pixel (row y, column x) of an R x C output, in the
// blender's world: polar angle pi y / (R - 1), azimuth 2 pi (1 - x / C).
inline cv::Vec3f PanoramaDirection(int y, int x, int rows, int cols) {
  const double t = M_PI * y / (rows - 1), p = 2 * M_PI * (1 - static_cast<double>(x) / cols);
  return cv::Vec3f(static_cast<float>(std::sin(t) * std::cos(p)), static_cast<float>(std::sin(t) * std::sin(p)),
                   static_cast<float>(std::cos(t)));
}

inline cv::Vec3b Quantised(const cv::Vec3f& v) {
  return cv::Vec3b(cv::saturate_cast<uchar>(v[0]), cv::saturate_cast<uchar>(v[1]), cv::saturate_cast<uchar>(v[2]));
}

// The planes of a BGR frame as YUV 4:2:0: full-size luma, U and V at half
// size (area average), and NV12's interleaved UV.
struct Yuv420Planes {
  cv::Mat y, u, v, uv;
};

inline Yuv420Planes ToYuv420(const cv::Mat& bgr) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> full;
  cv::split(yuv, full);
  Yuv420Planes p;
  p.y = full[0];
  cv::resize(full[1], p.u, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  cv::resize(full[2], p.v, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  cv::merge(std::vector<cv::Mat>{p.u, p.v}, p.uv);
  return p;
}

struct StitchScore {
  double away = 0;  // PSNR more than 6 degrees from the 90-degree ring of the default blend
  double seam = 0;  // PSNR within it
};

// Compares `out` with the pattern at the direction of each pixel, turned by
// `rotation` (3 x 3 float, may be empty), over the pixels `covered` marks.
inline StitchScore ScoreStitch(const cv::Mat& out, const cv::Mat& covered, const zelvo::test::SpherePattern& pattern,
                               const cv::Mat& rotation = cv::Mat()) {
  cv::Mat truth(out.size(), CV_8UC3, cv::Scalar::all(0));
  cv::Mat away(out.size(), CV_8U, cv::Scalar(0)), seam = away.clone();
  cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < out.cols; ++x) {
        if (!covered.at<uchar>(y, x)) continue;
        cv::Vec3f d = PanoramaDirection(y, x, out.rows, out.cols);
        const double toX = std::acos(std::max(-1.0, std::min(1.0, static_cast<double>(d[0])))) * 180 / M_PI;
        (std::fabs(toX - 90) > 6 ? away : seam).at<uchar>(y, x) = 255;
        if (!rotation.empty()) d = cv::Matx33f(rotation) * d;
        truth.at<cv::Vec3b>(y, x) = Quantised(pattern(GeneratorDirection(d)));
      }
    }
  });
  return {zelvo::test::Psnr(out, truth, away), zelvo::test::Psnr(out, truth, seam)};
}

}  // namespace tav::test
