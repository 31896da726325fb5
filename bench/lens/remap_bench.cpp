// getImageT against cv::remap on the same fisheye-to-sphere map: a 3840x1920
// BGR panorama from a 5760x2880 dual-fisheye frame.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "testsupport/dual_fisheye.h"

namespace {

// Builds one synthetic two-lens frame with its lookup map, then times two remappers that read
// them. The set-up renders the frame, asks Dewarp for one map per lens and merges these by
// choosing a lens for each output pixel. Both benchmarks fetch the finished scene before their
// timed loop, so its cost is left out.
struct Scene {
  cv::Mat frame;
  cv::Mat map;   // pixel coordinates, CV_32FC2
  cv::Mat mask;  // all pixels
};

const Scene& scene() {
  static const Scene s = [] {
    zelvo::test::DualFisheyeCalibration cal;
    zelvo::test::DualFisheyeCalibration::FromOffsetString(
        "2_1420.000_1440.500_1439.250_0.300_-0.400_0.200_1418.000_4319.500_1441.000_-0.250_0.600_179.700_5760_2880_772",
        &cal);
    // The renderer gets its field of view and five coefficients from the library's own lens
    // tables, so the drawn frame fits the maps that getMap computes for the same lens type.
    zelvo::test::FisheyeLensModel model;
    model.fovDeg = tav::Lens::getFov(cal.lensType);
    std::vector<double> c;
    tav::Lens::getCoeff(c, cal.lensType);
    for (int k = 0; k < 5; ++k) model.coeffs[k] = c[k];

    Scene out;
    out.frame = zelvo::test::RenderDualFisheye(cal, model, zelvo::test::RegionPattern);
    const cv::Size size(3840, 1920);
    cv::Mat rays(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const Eigen::Vector3d d = zelvo::test::EquirectDirection(x, y, size.width, size.height);
        rays.at<cv::Vec3f>(y, x) = cv::Vec3f(static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z()));
      }
    }
    cv::Mat maps[2], rot[2];
    for (int lens = 0; lens < 2; ++lens) {
      rot[lens] = cv::Mat::eye(3, 3, CV_32F);
      float* m = rot[lens].ptr<float>();
      const auto& p = cal.lens[lens];
      // The turns build up in one matrix that starts as the identity. Their order matters, because
      // rotations about different axes do not commute. The last turn is 0 degrees for lens 0 and
      // 180 for lens 1, which faces the second lens the other way.
      tav::Transform::rotPitch(static_cast<float>(p.pitch + 90), m);
      tav::Transform::rotYaw(static_cast<float>(p.yaw), m);
      tav::Transform::rotRoll(static_cast<float>(p.roll), m);
      tav::Transform::rotYaw(180.0f * lens, m);
      maps[lens] = cv::Mat(size, CV_32FC2);
      tav::Dewarp::getMap(maps[lens], rays, static_cast<float>(p.cx), static_cast<float>(p.cy),
                          static_cast<float>(p.radius), cal.lensType, cal.width, cal.height, size.width, size.height,
                          rot[lens]);
    }
    // Each direction from the lens whose optical axis (third row) is closer.
    out.map = cv::Mat(size, CV_32FC2);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const cv::Vec3f d = rays.at<cv::Vec3f>(y, x);
        // A larger dot product means a smaller angle to the axis: 0.3 against -0.3 picks lens 0,
        // and a tie does too. The ray is transposed to match the 1 x 3 shape of the row.
        const int lens = rot[0].row(2).dot(cv::Mat(d).t()) >= rot[1].row(2).dot(cv::Mat(d).t()) ? 0 : 1;
        const cv::Vec2f e = maps[lens].at<cv::Vec2f>(y, x);
        // The lens maps hold fractions of the frame, while cv::remap needs pixels: (0.25, 0.5)
        // becomes (1440, 1440) in a 5760 x 2880 frame.
        out.map.at<cv::Vec2f>(y, x) = cv::Vec2f(e[0] * cal.width, e[1] * cal.height);
      }
    }
    out.mask = cv::Mat(size, CV_8UC1, cv::Scalar(255));
    return out;
  }();
  return s;
}

void BM_GetImageT(benchmark::State& state) {
  const Scene& s = scene();
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                         : static_cast<int>(std::thread::hardware_concurrency());
  cv::Mat dst(s.map.size(), CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) {
    tav::Transform::getImageT<cv::Vec3b>(s.frame, dst, s.map, s.mask, 0, 0, threads);
    benchmark::DoNotOptimize(dst.data);
  }
  state.counters["threads"] = threads;
  // Items are output pixels, 7,372,800 per iteration.
  state.SetItemsProcessed(state.iterations() * s.map.total());
}
// 0 stands for every hardware thread.
BENCHMARK(BM_GetImageT)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CvRemap(benchmark::State& state) {
  const Scene& s = scene();
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : -1);
  cv::Mat dst(s.map.size(), CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) {
    // The one map holds both x and y, so the second map argument stays empty. Coordinates outside
    // the frame take the nearest edge pixel.
    cv::remap(s.frame, dst, s.map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  // Read the count before restoring the old one, so that the counter shows what the run used.
  state.counters["threads"] = cv::getNumThreads();
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * s.map.total());
}
// CPU time covers the whole process, worker threads included, while wall time decides the
// iteration count.
BENCHMARK(BM_CvRemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
