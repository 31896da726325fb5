// The OpenCL seamless blenders: the core's tables and getters, the OpenCL
// kinds against the CPU kinds in every format and Bayer phase, the facade's
// OpenCL kinds, time lines, and every failure and cancel as a status.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBGR/OpenclSeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderNV12/OpenclSeamlessBlenderNV12.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderRaw/OpenclSeamlessBlenderRaw.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderYUV420P/OpenclSeamlessBlenderYUV420P.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/SeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderNV12/SeamlessBlenderNV12.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderRaw/SeamlessBlenderRaw.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderYUV420P/SeamlessBlenderYUV420P.h"
#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_fixture.h"
#include "DuzaZiruvizoLib/SeamlessBlender/tests/seamless_truth.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"
#include "testsupport/raw_mosaic.h"

namespace tav {
namespace {

using test::ToMat;
using test::ToU;

namespace seam_blend {

const cv::Size kPano(1920, 960);
const OPTFLOWTYPE kZeroFlow = static_cast<OPTFLOWTYPE>(4);  // leaves the flows at zero

template <class B>
struct Probe : B {
  using B::seamBands;
  using B::cancel_;
  using B::colorAdjustmentEnabled_;
  using B::fisheye2SphereMap;
  using B::templateBlender;
};

struct RawProbe : OpenclSeamlessBlenderRaw {
  using OpenclSeamlessBlenderRaw::bluePlane;
  using OpenclSeamlessBlenderRaw::cancel_;
  using OpenclSeamlessBlenderRaw::greenPlane;
  using OpenclSeamlessBlenderRaw::greenPlane8;
  using OpenclSeamlessBlenderRaw::redPlane;
};

struct CpuRawProbe : SeamlessBlenderRaw {
  using SeamlessBlenderRaw::greenPlane8_;
};

// Largest difference away from the output rows that read the table's first
// and last two rows.
double innerGap(const cv::Mat& a, const cv::Mat& b) {
  const int rows = 6;
  return cv::norm(a.rowRange(rows, a.rows - rows), b.rowRange(rows, b.rows - rows), cv::NORM_INF);
}

// Share of values more than `levels` apart, away from those rows. The band
// tables clamp at the lens table's last column where the CPU's wrap, which
// moves a few zone pixels by up to about half a frame pixel.
double shareAbove(const cv::Mat& a, const cv::Mat& b, double levels) {
  const int rows = 6;
  cv::Mat d;
  cv::absdiff(a.rowRange(rows, a.rows - rows), b.rowRange(rows, b.rows - rows), d);
  d = d.reshape(1);
  return static_cast<double>(cv::countNonZero(d > levels)) / static_cast<double>(d.total());
}

// Mean and largest gap of two tables over the blend zone, in frame pixels.
void tableGap(const cv::Mat& a, const cv::Mat& b, const cv::Mat& alpha, cv::Size frame, double& mean, double& worst) {
  mean = worst = 0;
  long long n = 0;
  for (int i = 0; i < alpha.rows; ++i)
    for (int j = 0; j < alpha.cols; ++j) {
      const float w = alpha.at<float>(i, j);
      if (!(w > 0 && w < 1)) continue;
      const cv::Vec2f d = a.at<cv::Vec2f>(i, j) - b.at<cv::Vec2f>(i, j);
      const double px = std::hypot(d[0] * (frame.width - 1), d[1] * (frame.height - 1));
      mean += px;
      worst = std::max(worst, px);
      ++n;
    }
  if (n) mean /= static_cast<double>(n);
}

cv::Mat demosaic8(const cv::Mat& mosaic, int phase) {
  cv::Mat bgr16, bgr8;
  cv::cvtColor(mosaic, bgr16, zelvo::test::BayerToBgrCode(phase));
  bgr16.convertTo(bgr8, CV_8U, 1.0 / 16);
  return bgr8;
}

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace seam_blend

TEST(OpenclSeamlessCore, TablesViewsGettersAndRepeatedImages) {
  if (!zelvo::test::requireOpenCL()) return;
  using namespace seam_blend;
  const std::string offset = test::SeamRig().ToOffsetString();
  Probe<OpenclSeamlessBlenderImpl> b;
  ASSERT_EQ(b.init(offset), 0);
  cv::Mat left, right;
  b.getLeftAlpha(left);
  b.getRightAlpha(right);
  ASSERT_EQ(left.size(), cv::Size(800, 400));
  ASSERT_EQ(right.size(), cv::Size(800, 400));
  EXPECT_EQ(cv::countNonZero((left == 0) & (right != 1)), 0);
  EXPECT_GT(cv::countNonZero(test::ZoneMask(left)), 1000);

  // Two images in turn give one table: the zone is recomputed, not bent twice;
  // outside the zone the template blender's table stays.
  const cv::Mat unbent = ToMat(b.fisheye2SphereMap);
  ASSERT_EQ(b.setImage(test::RigFrame()), 0);
  const cv::Mat once = ToMat(b.fisheye2SphereMap);
  ASSERT_EQ(b.setImage(test::RigFrame()), 0);
  EXPECT_EQ(cv::norm(ToMat(b.fisheye2SphereMap), once, cv::NORM_INF), 0);
  cv::Mat zone2;
  cv::vconcat(test::ZoneMask(left), test::ZoneMask(right), zone2);
  EXPECT_EQ(cv::norm(once, unbent, cv::NORM_INF, ~zone2), 0);
  EXPECT_GT(cv::norm(once, unbent, cv::NORM_INF, zone2), 0);

  // A GPU output is a view whose writes reach the template blender's table;
  // a host output is a copy.
  cv::UMat view;
  b.getLeftMap(view);
  view.setTo(cv::Scalar(0.25, 0.5));
  cv::Mat inner;
  b.templateBlender->getLeftMap(inner);
  EXPECT_EQ(cv::norm(inner, cv::Mat(400, 800, CV_32FC2, cv::Scalar(0.25, 0.5)), cv::NORM_INF), 0);
  cv::Mat host;
  b.getRightMap(host);
  host.setTo(cv::Scalar::all(0));
  b.templateBlender->getRightMap(inner);
  EXPECT_GT(cv::countNonZero(inner.reshape(1)), 0);

  // A one-plane table is refused with its line, and nothing changes.
  const cv::Mat before = ToMat(b.fisheye2SphereMap);
  {
    test::ErrorCapture err;
    b.setFisheye2SphereMap(cv::UMat(400, 800, CV_32FC2, cv::Scalar::all(0)));
    EXPECT_EQ(test::CountOf(err.Stop(), "table must be 2 planes of 800 x 400 CV_32FC2, got 800 x 400"), 1);
  }
  EXPECT_EQ(cv::norm(ToMat(b.fisheye2SphereMap), before, cv::NORM_INF), 0);

  // The colour flag is kept for the OpenCL BGR and raw kinds only.
  for (const auto& kind : {std::make_pair(BLENDER_OPENCL_BGR, true), std::make_pair(BLENDER_OPENCL_RAW, true),
                           std::make_pair(BLENDER_OPENCL_NV12, false), std::make_pair(BLENDER_OPENCL_YUV420P, false),
                           std::make_pair(BLENDER_CPU_BGR, false)}) {
    b.setBlenderType(kind.first);
    b.setColorAdjustment(true);
    EXPECT_EQ(b.colorAdjustmentEnabled_, kind.second) << kind.first;
  }

  // Blending without a new table keeps the base's line and the output.
  test::LogLevelScope all(0);
  const cv::Mat sentinel(kPano, CV_8UC1, cv::Scalar(42));
  cv::Mat out = sentinel.clone();
  zelvo::test::FdCapture info(1);
  EXPECT_EQ(b.blendImageWithNotSetImage(test::RigFrame(), out), 0);
  EXPECT_EQ(test::CountOf(info.Stop(), "not supported blendImage type"), 1);
  EXPECT_EQ(cv::norm(out, sentinel, cv::NORM_INF), 0);
}

TEST(OpenclSeamlessCore, SeamBandsAtEverySpeedAgainstTheCpuBands) {
  if (!zelvo::test::requireOpenCL()) return;
  using namespace seam_blend;
  const std::string offset = test::SeamRig().ToOffsetString();
  const cv::Mat& grey = test::RigFrame();
  for (SPEED speed : {SPEED_THIRD, SPEED_HALF, SPEED_FULL}) {
    Probe<OpenclSeamlessBlenderImpl> g;
    test::SeamlessProbe c;
    g.setSpeed(speed);
    c.setSpeed(speed);
    ASSERT_EQ(g.init(offset), 0);
    ASSERT_EQ(c.init(offset), 0);
    cv::Mat band[2];
    ASSERT_EQ(g.seamBands(ToU(grey), band[0], band[1]), 0);
    const cv::Mat* tables[2] = {&c.leftFisheye2LineMap_, &c.rightFisheye2LineMap_};
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat want(c.bandHeight_, c.bandWidth_, CV_8UC1, cv::Scalar(0));
      Transform::getImageT<cv::Vec<uchar, 1>>(grey, want, *tables[lens], 0, 1, 8);
      ASSERT_EQ(band[lens].size(), want.size());
      // At a reduced speed the last column mixes the table's first and last
      // columns before the reduction; it lies outside the blend zone.
      const int cols = speed == SPEED_FULL ? want.cols : want.cols - 1;
      cv::Mat d;
      cv::absdiff(band[lens].colRange(0, cols), want.colRange(0, cols), d);
      double worst;
      cv::minMaxLoc(d, nullptr, &worst);
      const double share = static_cast<double>(cv::countNonZero(d > 1)) / static_cast<double>(d.total());
      std::cout << "speed " << speed << ", lens " << lens << ": band difference largest " << worst << ", mean "
                << cv::mean(d)[0] << ", " << share * 100 << " % above 1\n";
      if (speed == SPEED_FULL) {
        // The same samples, but for the merge's clamp at the table's last column.
        EXPECT_LT(cv::mean(d)[0], 0.01) << lens;
        EXPECT_LT(share, 1e-4) << lens;
        EXPECT_LE(worst, 2) << lens;
      } else {
        // The area reduction averages what the CPU samples at one point: on
        // this texture (a period of 40 frame pixels) one or two levels.
        EXPECT_LT(cv::mean(d)[0], 2.5) << speed << " " << lens;
        EXPECT_LE(worst, 12) << speed << " " << lens;
      }
    }
  }

  // A second init empties the video slot: the next frame is a first frame,
  // whose flows equal those of a still.
  Probe<OpenclSeamlessBlenderImpl> v;
  v.setSpeed(SPEED_THIRD);
  ASSERT_EQ(v.init(offset), 0);
  ASSERT_EQ(v.setFrame(grey), 0);
  cv::Mat shifted;
  cv::warpAffine(grey, shifted, cv::Matx23f(1, 0, 3, 0, 1, 0), grey.size());
  ASSERT_EQ(v.setFrame(shifted), 0);
  ASSERT_EQ(v.init(offset), 0);
  ASSERT_EQ(v.setFrame(grey), 0);
  const cv::Mat afterReinit = ToMat(v.fisheye2SphereMap);
  ASSERT_EQ(v.setImage(grey), 0);
  EXPECT_EQ(cv::norm(ToMat(v.fisheye2SphereMap), afterReinit, cv::NORM_INF), 0);
}

TEST(OpenclSeamlessTwins, BgrAndPlaneListsAgainstTheCpuKinds) {
  if (!zelvo::test::requireOpenCL()) return;
  using namespace seam_blend;
  const std::string offset = test::SeamRig().ToOffsetString();
  const cv::Mat bgr = test::ColourFrame(test::SeamRig());
  for (OPTFLOWTYPE flow : {kZeroFlow, OPTFLOW_PATCHMATCH}) {
    Probe<OpenclSeamlessBlenderBGR> g;
    SeamlessBlenderBGR c;
    g.setOptflowType(flow);
    c.setOptflowType(flow);
    ASSERT_EQ(g.init(offset), 0);
    ASSERT_EQ(c.init(offset), 0);
    cv::Mat outG(kPano, CV_8UC3, cv::Scalar::all(0)), outC = outG.clone();
    ASSERT_EQ(g.blendImage(bgr, outG), 0);
    ASSERT_EQ(c.blendImage(bgr, outC), 0);
    const double gap = innerGap(outG, outC), psnr = zelvo::test::Psnr(outG, outC);
    cv::Mat alpha, tg, tc;
    c.getLeftAlpha(alpha);
    double mean[2], worst[2];
    for (int lens = 0; lens < 2; ++lens) {
      if (lens == 0) {
        g.getLeftMap(tg);
        c.getLeftMap(tc);
      } else {
        g.getRightMap(tg);
        c.getRightMap(tc);
        cv::subtract(cv::Scalar::all(1.0), alpha, alpha);
      }
      tableGap(tg, tc, alpha, bgr.size(), mean[lens], worst[lens]);
    }
    const double above = shareAbove(outG, outC, 1);
    std::cout << "BGR, flow " << flow << ": largest difference " << gap << " (" << above * 100
              << " % above 1), PSNR " << psnr
              << " dB; bent tables in the zone: mean " << mean[0] << " / " << mean[1] << ", largest " << worst[0]
              << " / " << worst[1] << " frame px\n";
    if (flow == kZeroFlow) {
      EXPECT_LE(gap, 4);
      EXPECT_LT(above, 1e-4);
    } else {
      EXPECT_GE(psnr, 40);
      EXPECT_LT(std::max(mean[0], mean[1]), 0.1);
    }
  }

  // NV12 (Y, UV) and YUV 4:2:0 (Y, U, V) lists, zero flows.
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> yuvPlanes;
  cv::split(yuv, yuvPlanes);
  const cv::Size half(bgr.cols / 2, bgr.rows / 2);
  cv::Mat u, v, uv;
  cv::resize(yuvPlanes[1], u, half, 0, 0, cv::INTER_AREA);
  cv::resize(yuvPlanes[2], v, half, 0, 0, cv::INTER_AREA);
  cv::merge(std::vector<cv::Mat>{u, v}, uv);
  struct ListCase {
    const char* name;
    std::shared_ptr<SeamlessBlenderBase> gpu, cpu;
    std::vector<cv::Mat> in;
    std::vector<int> outTypes;
  } lists[] = {{"NV12", std::make_shared<OpenclSeamlessBlenderNV12>(), std::make_shared<SeamlessBlenderNV12>(),
                {yuvPlanes[0], uv}, {CV_8UC1, CV_8UC2}},
               {"YUV420P", std::make_shared<OpenclSeamlessBlenderYUV420P>(),
                std::make_shared<SeamlessBlenderYUV420P>(), {yuvPlanes[0], u, v}, {CV_8UC1, CV_8UC1, CV_8UC1}}};
  for (ListCase& l : lists) {
    std::vector<cv::Mat> outG, outC;
    for (size_t p = 0; p < l.in.size(); ++p) {
      const cv::Size size = p == 0 ? kPano : cv::Size(kPano.width / 2, kPano.height / 2);
      outG.emplace_back(size, l.outTypes[p], cv::Scalar::all(0));
      outC.emplace_back(size, l.outTypes[p], cv::Scalar::all(0));
    }
    for (auto* b : {l.gpu.get(), l.cpu.get()}) {
      b->setOptflowType(kZeroFlow);
      ASSERT_EQ(b->init(offset), 0) << l.name;
    }
    ASSERT_EQ(l.gpu->blendImage(l.in, outG), 0) << l.name;
    ASSERT_EQ(l.cpu->blendImage(l.in, outC), 0) << l.name;
    for (size_t p = 0; p < l.in.size(); ++p) {
      const double gap = innerGap(outG[p], outC[p]), above = shareAbove(outG[p], outC[p], 1);
      std::cout << l.name << " plane " << p << ": largest difference " << gap << " (" << above * 100
                << " % above 1)\n";
      EXPECT_LE(gap, 4) << l.name << " plane " << p;
      EXPECT_LT(above, 1e-4) << l.name << " plane " << p;
      EXPECT_GT(cv::countNonZero(outG[p].reshape(1)), 0) << l.name << " plane " << p;
    }
  }
}

TEST(OpenclSeamlessTwins, RawMosaicsOfEveryPhaseAgainstTheCpuKind) {
  if (!zelvo::test::requireOpenCL()) return;
  using namespace seam_blend;
  // The frame of the rig, stitched with lens 1 calibrated a few tenths off,
  // so that the flow has a seam to mend.
  zelvo::test::DualFisheyeCalibration off = test::SeamRig();
  off.lens[1].yaw += 0.4;
  off.lens[1].pitch -= 0.3;
  const std::string offset = off.ToOffsetString();
  const cv::Mat frame = test::ColourFrame(test::SeamRig());

  // The unbent tables: the OpenCL raw template stitch alone.
  RawProbe alone;
  ASSERT_EQ(alone.init(offset), 0);
  for (int phase = 0; phase < 4; ++phase) {
    const cv::Mat mosaic = zelvo::test::CameraLayoutMosaic(frame, phase);
    for (OPTFLOWTYPE flow : {kZeroFlow, OPTFLOW_PATCHMATCH}) {
      RawProbe g;
      CpuRawProbe c;
      for (SeamlessBlenderBase* b : {static_cast<SeamlessBlenderBase*>(&g), static_cast<SeamlessBlenderBase*>(&c)}) {
        b->setRawType(static_cast<RAWTYPE>(phase));
        b->setOptflowType(flow);
        ASSERT_EQ(b->init(offset), 0);
      }
      cv::Mat outG(kPano, CV_16UC1, cv::Scalar(0)), outC = outG.clone();
      ASSERT_EQ(g.blendImage(mosaic, outG), 0) << phase;
      ASSERT_EQ(c.blendImage(mosaic, outC), 0) << phase;
      const cv::Mat green8 = ToMat(g.greenPlane8);
      EXPECT_EQ(cv::norm(green8, c.greenPlane8_, cv::NORM_INF), 0) << phase;
      const double gap = innerGap(outG, outC);
      const double psnr = zelvo::test::Psnr(demosaic8(outG, phase), demosaic8(outC, phase));
      if (flow == kZeroFlow) {
        std::cout << "raw phase " << phase << ", zero flows: largest difference " << gap << " (16-bit units), PSNR "
                  << psnr << " dB\n";
        EXPECT_LE(gap, 4 * 16) << phase;
        EXPECT_LT(shareAbove(outG, outC, 2), 5e-4) << phase;
      } else {
        const double bent = test::SeamDisagreement(g, green8), cpu = test::SeamDisagreement(c, c.greenPlane8_),
                     unbent = test::SeamDisagreement(alone, green8);
        std::cout << "raw phase " << phase << ", flow 0: PSNR " << psnr << " dB against the CPU kind; seam disagreement "
                  << bent << " (CPU " << cpu << ", unbent " << unbent << ")\n";
        EXPECT_GE(psnr, 40) << phase;
        EXPECT_LE(std::fabs(bent - cpu), 0.1 * cpu) << phase;
        EXPECT_LT(bent, unbent) << phase;
      }
    }
  }

  // 12-bit greens to 8 bits as the CPU does, ties included; the planes of a
  // 6080 x 3040 mosaic.
  cv::Mat ramp(1, 4096, CV_16UC1);
  for (int i = 0; i < 4096; ++i) ramp.at<ushort>(0, i) = static_cast<ushort>(i);
  cv::UMat g8;
  ToU(ramp).convertTo(g8, CV_8U, 0.0625, 0);
  cv::Mat c8;
  ramp.convertTo(c8, CV_8U, 0.0625, 0);
  EXPECT_EQ(cv::norm(ToMat(g8), c8, cv::NORM_INF), 0);
  EXPECT_EQ(c8.at<uchar>(0, 8), 0);
  EXPECT_EQ(c8.at<uchar>(0, 24), 2);
  RawProbe big;
  ASSERT_EQ(big.init(offset), 0);
  ASSERT_EQ(big.setImage(cv::Mat(6080, 3040, CV_16UC1, cv::Scalar(1600))), 0);
  EXPECT_EQ(big.greenPlane.size(), cv::Size(6080, 3040));
  EXPECT_EQ(big.bluePlane.size(), cv::Size(3040, 1520));
  EXPECT_EQ(big.redPlane.size(), cv::Size(3040, 1520));
  EXPECT_EQ(ToMat(big.greenPlane8).at<uchar>(10, 10), 100);
}

// Cancels from another thread once its own setImage is done: in the plane blends.
class CancelAfterSetImage : public OpenclSeamlessBlenderRaw {
 public:
  int setImage(const cv::_InputArray& src) override {
    const int status = OpenclSeamlessBlenderRaw::setImage(src);
    std::thread canceller([this] { cancelBlend(); });
    canceller.join();
    return status;
  }
};

class Facade : public SeamlessBlender {
 public:
  using SeamlessBlender::blender;
  using SeamlessBlender::SeamlessBlender;
};

TEST(OpenclSeamlessFacade, KindsTimeLinesFailuresAndRefusals) {
  if (!zelvo::test::requireOpenCL()) return;
  using namespace seam_blend;
  const std::string offset = test::SeamRig().ToOffsetString();
  const cv::Mat bgr = test::ColourFrame(test::SeamRig());
  const cv::Mat mosaic = zelvo::test::CameraLayoutMosaic(bgr, RAW_BGGR);
  const cv::Size small(960, 480);

  // Kind 15 reaches kind 13's PSNR against the truth, on a rig whose lens 1
  // is calibrated a few tenths off; kind 2 with host images equals its GPU
  // result; kinds 7 and 11 take plane lists.
  {
    const test::RoadScene road{"lens 1 yaw +0.4, pitch -0.3", zelvo::test::NearScene(), 0.4, -0.3};
    zelvo::test::DualFisheyeCalibration off = test::SeamRig();
    off.lens[1].yaw += road.yawOff;
    off.lens[1].pitch += road.pitchOff;
    Facade ocl(BLENDER_OPENCL_RAW), cpu(BLENDER_CPU_RAW);
    ASSERT_EQ(ocl.init(off.ToOffsetString()), 0);
    ASSERT_EQ(cpu.init(off.ToOffsetString()), 0);
    cv::Mat a(test::kRawPanorama, CV_16UC1, cv::Scalar(0)), b = a.clone(), leftAlpha;
    ASSERT_EQ(ocl.blendImage(mosaic, a), 0);
    ASSERT_EQ(cpu.blendImage(mosaic, b), 0);
    cpu.blender->getLeftAlpha(leftAlpha);
    const cv::Mat truth = test::truthPanorama(road, leftAlpha, zelvo::test::SinePattern(40));
    const double p15 = zelvo::test::Psnr(demosaic8(a, RAW_BGGR), truth),
                 p13 = zelvo::test::Psnr(demosaic8(b, RAW_BGGR), truth);
    std::cout << "facade against the truth: kind 15 " << p15 << " dB, kind 13 " << p13 << " dB\n";
    EXPECT_GE(p15, p13 - 0.2);

    Facade bgrKind(BLENDER_OPENCL_BGR);
    ASSERT_EQ(bgrKind.init(offset), 0);
    cv::Mat hostOut(small, CV_8UC3, cv::Scalar::all(0));
    cv::UMat gpuOut(small, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(bgrKind.blendImage(bgr, hostOut), 0);
    ASSERT_EQ(bgrKind.blendImage(ToU(bgr), gpuOut), 0);
    EXPECT_EQ(cv::norm(hostOut, ToMat(gpuOut), cv::NORM_INF), 0);

    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const cv::Mat chroma(bgr.rows / 2, bgr.cols / 2, CV_8UC1, cv::Scalar(128));
    const cv::Mat chroma2(bgr.rows / 2, bgr.cols / 2, CV_8UC2, cv::Scalar(128, 128));
    Facade nv12(BLENDER_OPENCL_NV12), yuv(BLENDER_OPENCL_YUV420P);
    ASSERT_EQ(nv12.init(offset), 0);
    ASSERT_EQ(yuv.init(offset), 0);
    std::vector<cv::Mat> nvOut{cv::Mat(small, CV_8UC1, cv::Scalar(0)), cv::Mat(240, 480, CV_8UC2, cv::Scalar(0, 0))};
    std::vector<cv::Mat> yuvOut{cv::Mat(small, CV_8UC1, cv::Scalar(0)), cv::Mat(240, 480, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(240, 480, CV_8UC1, cv::Scalar(0))};
    EXPECT_EQ(nv12.blendImage(std::vector<cv::Mat>{grey, chroma2}, nvOut), 0);
    EXPECT_EQ(yuv.blendImage(std::vector<cv::Mat>{grey, chroma, chroma}, yuvOut), 0);
    // One luma plane and one flow: both kinds give the same luma panorama.
    EXPECT_EQ(cv::norm(nvOut[0], yuvOut[0], cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(nvOut[0]), 0);
    EXPECT_EQ(cv::countNonZero(nvOut[1].reshape(1) != 128), 0);
  }

  // Time lines: one line on standard output per BGR setImage or setFrame; the
  // raw lines at level I, none at minimum level 2.
  {
    OpenclSeamlessBlenderBGR b;
    ASSERT_EQ(b.init(offset), 0);
    zelvo::test::FdCapture out(1);
    ASSERT_EQ(b.setImage(bgr), 0);
    ASSERT_EQ(b.setFrame(bgr), 0);
    const std::string text = out.Stop();
    EXPECT_EQ(lineCount(text), 2) << text;
    EXPECT_EQ(text.rfind("setImage time:", 0), 0u) << text;
    EXPECT_NE(text.find("\nsetFrame time:"), std::string::npos) << text;

    OpenclSeamlessBlenderRaw r;
    ASSERT_EQ(r.init(offset), 0);
    cv::Mat o(small, CV_16UC1, cv::Scalar(0));
    {
      test::LogLevelScope level(1);
      zelvo::test::FdCapture info(1);
      ASSERT_EQ(r.blendImage(mosaic, o), 0);
      const std::string lines = info.Stop();
      EXPECT_EQ(lineCount(lines), 2) << lines;
      EXPECT_EQ(test::CountOf(lines, " I OpenclSeamlessBlenderRaw:"), 2) << lines;
      EXPECT_LT(lines.find(":  setImage time:"), lines.find(":  blendImage time:")) << lines;
    }
    test::LogLevelScope quiet(2);
    zelvo::test::FdCapture none(1);
    ASSERT_EQ(r.blendImage(mosaic, o), 0);
    EXPECT_EQ(none.Stop(), "");
  }

  // Each step made to fail through the runner's test seam: its status comes
  // out of the facade, and the output is untouched.
  {
    struct Step {
      const char* what;
      BLENDERTYPE kind;
      const char* text;
      bool atInit;
    } steps[] = {
        {"a table kernel in init", BLENDER_OPENCL_BGR, "seamlessSphere2Line", true},
        {"the remap", BLENDER_OPENCL_BGR, "OpenclDewarp", false},
        {"the bending", BLENDER_OPENCL_BGR, "seamlessMerge", false},
        {"the split", BLENDER_OPENCL_RAW, "OpenclTemplateBlenderRawUtils", false},
        {"a plane blend", BLENDER_OPENCL_RAW, "templateBlend", false},
    };
    for (const Step& s : steps) {
      const bool raw = s.kind == BLENDER_OPENCL_RAW;
      const cv::Mat sentinel(small, raw ? CV_16UC1 : CV_8UC3, cv::Scalar::all(42));
      cv::Mat out = sentinel.clone();
      Facade f(s.kind);
      test::ErrorCapture err;
      if (s.atInit) {
        opencl_kernel::ScopedProgramText broken(s.text, "__kernel void broken( { }");
        EXPECT_EQ(f.init(offset), opencl_kernel::kNotCreated) << s.what;
        EXPECT_EQ(f.blendImage(bgr, out), -1) << s.what;
      } else {
        ASSERT_EQ(f.init(offset), 0) << s.what;
        opencl_kernel::ScopedProgramText broken(s.text, "__kernel void broken( { }");
        EXPECT_EQ(f.blendImage(raw ? mosaic : bgr, out), opencl_kernel::kNotCreated) << s.what;
      }
      err.Stop();
      EXPECT_EQ(cv::norm(out, sentinel, cv::NORM_INF), 0) << s.what;
    }
  }

  // Refused offsets, raw input and outputs, views, cancels, raw frames.
  const cv::Mat prefilled(small, CV_16UC1, cv::Scalar(7));
  for (const char* refused : {"1_700.000_720.000_720.000_0.000_0.000_0.000_1440_1440_772", "", "not an offset"}) {
    for (BLENDERTYPE kind : {BLENDER_OPENCL_RAW, BLENDER_OPENCL_BGR}) {
      Facade f(kind);
      test::ErrorCapture err;
      EXPECT_EQ(f.init(refused), -1) << refused;
      cv::Mat out = prefilled.clone();
      EXPECT_EQ(f.blendImage(mosaic, out), -1) << refused;
      err.Stop();
      EXPECT_EQ(cv::norm(out, prefilled, cv::NORM_INF), 0) << refused;
    }
  }
  RawProbe r;
  ASSERT_EQ(r.init(offset), 0);
  struct Input {
    const char* what;
    cv::Mat in, out;
    int status;
  } inputs[] = {
      {"empty mosaic", cv::Mat(), prefilled.clone(), -1},
      {"8-bit mosaic", cv::Mat(64, 32, CV_8UC1, cv::Scalar(1)), prefilled.clone(), -1},
      {"three channels", cv::Mat(64, 32, CV_16UC3, cv::Scalar::all(1)), prefilled.clone(), -1},
      {"2 x 2", cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)), prefilled.clone(), -1},
      {"3 x 3", cv::Mat(3, 3, CV_16UC1, cv::Scalar(1)), prefilled.clone(), -1},
      {"8-bit output", mosaic, cv::Mat(small, CV_8UC1, cv::Scalar(7)), -1},
      {"odd output", mosaic, cv::Mat(5, 8, CV_16UC1, cv::Scalar(7)), -1},
      {"empty output", mosaic, cv::Mat(), -1},
  };
  for (Input& in : inputs) {
    const cv::Mat before = in.out.clone();
    test::ErrorCapture err;
    EXPECT_EQ(r.blendImage(in.in, in.out), in.status) << in.what;
    EXPECT_EQ(test::CountOf(err.Stop(), " E OpenclSeamlessBlenderRaw:"), 1) << in.what;
    EXPECT_TRUE(in.out.empty() ? before.empty() : cv::norm(in.out, before, cv::NORM_INF) == 0) << in.what;
  }
  {
    // An odd mosaic is served as its even part.
    cv::Mat odd(7, 9, CV_16UC1, cv::Scalar(800)), o(8, 16, CV_16UC1, cv::Scalar(0));
    EXPECT_EQ(r.setImage(odd), 0);
    EXPECT_EQ(ToMat(r.greenPlane).size(), cv::Size(16, 3));
    // An output view is refused; an input view is served as a whole copy.
    cv::UMat wide(small.height, small.width * 2, CV_16UC1, cv::Scalar(7));
    cv::UMat outView = wide(cv::Rect(0, 0, small.width, small.height));
    EXPECT_EQ(r.blendImage(mosaic, outView), -5);
    EXPECT_EQ(cv::countNonZero(ToMat(wide) != 7), 0);
    cv::Mat padded(mosaic.rows + 4, mosaic.cols + 6, CV_16UC1, cv::Scalar(0));
    mosaic.copyTo(padded(cv::Rect(2, 2, mosaic.cols, mosaic.rows)));
    cv::Mat a(small, CV_16UC1, cv::Scalar(0)), b = a.clone();
    ASSERT_EQ(r.blendImage(padded(cv::Rect(2, 2, mosaic.cols, mosaic.rows)), a), 0);
    ASSERT_EQ(r.blendImage(mosaic, b), 0);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  }
  {
    // Raw video frames are not served: the base's line, the output left.
    test::LogLevelScope all(0);
    cv::Mat o = prefilled.clone();
    zelvo::test::FdCapture info(1);
    EXPECT_EQ(r.blendFrame(mosaic, o), 0);
    EXPECT_EQ(test::CountOf(info.Stop(), "not supported blendFrame type"), 1);
    EXPECT_EQ(cv::norm(o, prefilled, cv::NORM_INF), 0);
  }
  {
    // A cancel before a blend: -1, output untouched, and every later call -1.
    Facade f(BLENDER_OPENCL_BGR);
    ASSERT_EQ(f.init(offset), 0);
    f.blender->cancelBlend();
    const cv::Mat sentinel(small, CV_8UC3, cv::Scalar::all(42));
    cv::Mat out = sentinel.clone();
    EXPECT_EQ(f.blendImage(bgr, out), -1);
    EXPECT_EQ(f.blendImage(bgr, out), -1);
    EXPECT_EQ(cv::norm(out, sentinel, cv::NORM_INF), 0);
    // From another thread during a raw blend.
    CancelAfterSetImage c;
    ASSERT_EQ(c.init(offset), 0);
    cv::Mat o = prefilled.clone();
    EXPECT_EQ(c.blendImage(mosaic, o), -1);
    EXPECT_EQ(c.blendImage(mosaic, o), -1);
  }
}

}  // namespace
}  // namespace tav
