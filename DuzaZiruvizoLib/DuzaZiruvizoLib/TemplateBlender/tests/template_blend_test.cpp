// The blending pass and its kernels: pixel values on small hand-made tables,
// the kernel the settings choose, refusals, cancel, the cube map, and a stitch
// of synthetic frames against the generator's truth.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using test::ImplProbe;
using test::TwoLensOffset;

// An 8 x 4 table whose lens 0 reads column 0 and lens 1 column 1 of a
// one-row input, both lenses weighing everywhere with the given alphas.
struct SmallTables {
  ImplProbe b;
  cv::Mat f2s, alpha;
  SmallTables(float a0, float a1) {
    b.setMapSize(8, 4);
    b.init(TwoLensOffset(4));
    f2s = cv::Mat(8, 8, CV_32FC2);
    f2s.rowRange(0, 4).setTo(cv::Scalar(0, 0));
    f2s.rowRange(4, 8).setTo(cv::Scalar(1, 0));
    b.setFisheye2SphereMap(f2s);
    alpha = b.alpha_;
    alpha.rowRange(0, 4).setTo(a0);
    alpha.rowRange(4, 8).setTo(a1);
    b.alphaIndex_.setTo(3);
  }
  // One-row input of two pixels, lens 0 then lens 1.
  template <typename T>
  static cv::Mat input(T p0, T p1) {
    cv::Mat in(1, 2, cv::traits::Type<T>::value);
    in.at<T>(0, 0) = p0;
    in.at<T>(0, 1) = p1;
    return in;
  }
};

TEST(TemplateBlendKernelTest, WeightedMeansAndRoundingForms) {
  struct Case {
    const char* name;
    float a0, a1;
    double p0, p1;
    int type;
    double plain;      // plain kernel, truncating form
    double saturated;  // logo kernel with unit gains, saturating form
  };
  const Case cases[] = {
      {"0.25 / 0.75", 0.25f, 0.75f, 100, 200, CV_8UC1, 175, 176},
      {"10 and 11 at 0.5 / 0.5", 0.5f, 0.5f, 10, 11, CV_8UC3, 11, 11},
      {"weights not summing to 1", 0.2f, 0.2f, 100, 200, CV_8UC2, 150, 150},
      {"16-bit above 32767", 0.5f, 0.5f, 40000, 40002, CV_16UC1, 40001, 40002},
      {"no lens", 0.0f, 0.0f, 100, 200, CV_8UC3, 0, 0},
      {"10.0 stays 10", 1.0f, 0.0f, 10, 99, CV_8UC3, 10, 10},
      {"255 clamps", 1.0f, 0.0f, 255, 0, CV_8UC3, 255, 255},
  };
  for (const Case& c : cases) {
    SmallTables t(c.a0, c.a1);
    cv::Mat in(1, 2, c.type);
    in.col(0).setTo(cv::Scalar::all(c.p0));
    in.col(1).setTo(cv::Scalar::all(c.p1));
    const std::vector<cv::Mat> images{in, in};
    cv::Mat out(4, 8, c.type, cv::Scalar::all(77));
    EXPECT_EQ(t.b.alphaBlend(images, out, t.f2s, t.alpha, cv::Mat(), 8, 4, 2, 8), 0) << c.name;
    EXPECT_EQ(test::MaxDiff(out, cv::Scalar::all(c.plain)), 0) << c.name << " plain";
    if (c.type == CV_8UC3 || c.type == CV_16UC1) {
      const cv::Mat gain(8, 8, CV_32FC3, cv::Scalar::all(1));
      out.setTo(cv::Scalar::all(77));
      EXPECT_EQ(t.b.alphaBlendLogo(images, out, t.f2s, t.alpha, gain, cv::Mat(), cv::Mat(), cv::Mat(), 8, 4, 2, 8), 0);
      EXPECT_EQ(test::MaxDiff(out, cv::Scalar::all(c.saturated)), 0) << c.name << " saturating";
    }
  }
  // The saturating form adds 0.5 before rounding half to even: 10.2 -> 11, 11.0 -> 12.
  for (const auto& g : {std::pair<float, int>{1.02f, 11}, {1.1f, 12}, {1.0f, 10}}) {
    SmallTables t(1.0f, 0.0f);
    const cv::Mat in = SmallTables::input(cv::Vec3b(10, 10, 10), cv::Vec3b(0, 0, 0));
    const cv::Mat gain(8, 8, CV_32FC3, cv::Scalar::all(g.first));
    cv::Mat out(4, 8, CV_8UC3, cv::Scalar::all(0));
    t.b.alphaBlendLogo({in, in}, out, t.f2s, t.alpha, gain, cv::Mat(), cv::Mat(), cv::Mat(), 8, 4, 2, 8);
    EXPECT_EQ(out.at<cv::Vec3b>(2, 3)[0], g.second) << "gain " << g.first;
  }
  // Identity tone curves give the saturating blend; a curve of its own shows.
  {
    SmallTables t(0.5f, 0.5f);
    const cv::Mat in = SmallTables::input(cv::Vec3b(10, 10, 10), cv::Vec3b(11, 11, 11));
    TemplateBlenderImpl::ToneCurve identity(256), doubled(256);
    for (int v = 0; v < 256; ++v) {
      identity[v] = cv::Vec3b::all(static_cast<uchar>(v));
      doubled[v] = cv::Vec3b::all(cv::saturate_cast<uchar>(2 * v));
    }
    cv::Mat out(4, 8, CV_8UC3, cv::Scalar::all(0));
    t.b.alphaBlend({in, in}, out, t.f2s, t.alpha, identity, identity, cv::Mat(), 8, 4, 2, 8);
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(11, 11, 11));
    t.b.alphaBlend({in, in}, out, t.f2s, t.alpha, doubled, identity, cv::Mat(), 8, 4, 2, 8);
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(16, 16, 16));  // (20 + 11) / 2 + 0.5 = 16
  }
}

TEST(TemplateBlendKernelTest, LastTableColumnBlendsWithColumnZero) {
  SmallTables t(0.0f, 0.0f);
  cv::Mat left;
  t.b.getLeftAlpha(left);
  left.col(7).setTo(1.0f);  // lens 0 weighs only in the last column
  cv::Mat map;
  t.b.getLeftMap(map);
  map.col(7).setTo(cv::Scalar(0, 0));  // column 7 reads input column 0 ...
  map.col(0).setTo(cv::Scalar(1, 0));  // ... column 0 reads input column 1
  const cv::Mat in = SmallTables::input(uchar(100), uchar(200));
  cv::Mat out(4, 16, CV_8UC1, cv::Scalar(0));  // kx = 0.5: column 15 lies at 7.5
  t.b.alphaBlend({in, in}, out, t.f2s, t.alpha, cv::Mat(), 8, 4, 2, 8);
  EXPECT_EQ(out.at<uchar>(2, 15), 150);  // alpha 0.5, position 0.5: halfway between the samples
  EXPECT_EQ(out.at<uchar>(2, 14), 100);
}

TEST(TemplateBlendKernelTest, EachTableSampledOnItsOwnGivesTheSamePixels) {
  // The kernels sample every lens table of a pixel through one shared tap;
  // this samples each table by itself, as the samplers define them.
  ImplProbe b;
  b.setBlenderType(BLENDER_CPU_BGR);
  b.init(TwoLensOffset(4));
  cv::Mat frame(1440, 2880, CV_8UC3), gain(800, 800, CV_32FC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::randu(gain, cv::Scalar::all(0.5), cv::Scalar::all(1.5));
  cv::Mat rotation = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotYaw(17.0f, rotation.ptr<float>());
  Transform::rotRoll(5.0f, rotation.ptr<float>());
  b.setRotation(rotation);
  cv::Mat out(300, 601, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat f2s = b.getFisheye2SphereMap();
  ASSERT_EQ(b.alphaBlendLogo({frame, frame}, out, f2s, b.alpha_, gain, rotation, cv::Mat(), cv::Mat(), 800, 400, 2,
                             8),
            0);
  const float kx = 800.0f / out.cols, ky = 399.0f / (out.rows - 1);
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      float sx = x * kx, sy = ky * y;
      b.rotSphereMap(sx, sy);
      float acc[3] = {}, w = 0;
      for (int k = 0; k < 2; ++k) {
        const cv::Rect r(0, 400 * k, 800, 400);
        cv::Vec<float, 1> a;
        Transform::slerp10(cv::Mat(b.alpha_(r)), cv::Vec2f(sx, sy), a, 1);
        if (!(a[0] > 0)) continue;
        cv::Vec2f uv;
        Transform::slerp10(cv::Mat(f2s(r)), cv::Vec2f(sx, sy), uv, 2);
        cv::Vec3f g;
        Transform::slerp10(cv::Mat(gain(r)), cv::Vec2f(sx, sy), g, 3);
        cv::Vec3b p;
        Transform::slerpNorm00(frame, uv, p, 3);
        for (int c = 0; c < 3; ++c) acc[c] += static_cast<float>(p[c]) * a[0] * g[c];
        w += a[0];
      }
      const float d = w > 0 ? w : 1.0f;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(out.at<cv::Vec3b>(y, x)[c], cv::saturate_cast<uchar>(acc[c] / d + 0.5f)) << y << "," << x;
      }
    }
  }
}

// The plain kernel at one pixel, written from its samplers alone: the
// candidate cells, then each weighing lens sampled on its own.
template <typename T>
T plainReferencePixel(const ImplProbe& b, const cv::Mat& f2s, const cv::Mat& frame, float sx, float sy) {
  const cv::Mat& index = b.alphaIndex_;
  const int w = index.cols, h = index.rows;
  int x0 = static_cast<int>(sx), x1 = static_cast<int>(sx + 1), y0 = static_cast<int>(sy),
      y1 = static_cast<int>(sy + 1);
  if (x0 == w) x0 = 0;
  if (x1 >= w) x1 = 0;
  if (y1 >= h) y1 = h - 1;
  const int mask = index.at<uchar>(y0, x0) | index.at<uchar>(y0, x1) | index.at<uchar>(y1, x0) |
                   index.at<uchar>(y1, x1);
  constexpr int C = T::channels;
  float acc[C] = {}, wsum = 0;
  for (int k = 0; k < 2; ++k) {
    if (!(mask & (1 << k))) continue;
    const cv::Rect r(0, h * k, w, h);
    cv::Vec<float, 1> a;
    Transform::slerp10(cv::Mat(b.alpha_(r)), cv::Vec2f(sx, sy), a, 1);
    if (!(a[0] > 0)) continue;
    cv::Vec2f uv;
    Transform::slerp10(cv::Mat(f2s(r)), cv::Vec2f(sx, sy), uv, 2);
    T p;
    Transform::slerpNorm00(frame, uv, p, C);
    for (int c = 0; c < C; ++c) acc[c] += static_cast<float>(p[c]) * a[0];
    wsum += a[0];
  }
  const float d = wsum > 0 ? wsum : 1.0f;
  T out;
  for (int c = 0; c < C; ++c) out[c] = static_cast<typename T::value_type>(static_cast<int>(acc[c] / d + 0.5f));
  return out;
}

TEST(TemplateBlendKernelTest, PlainKernelMatchesItsSamplersAtAnySize) {
  // Output widths around and below the table's place neighbouring pixels in
  // one, two or several table cells; damaged tables and a tiny or cropped
  // frame send samples to the clamps, the last source row and the borders.
  ImplProbe b;
  b.init(TwoLensOffset(4, 3, "1.000_-2.000_0.500", "0.000_3.000_1.000"));
  const cv::Mat cleanAlpha = b.alpha_.clone(), cleanMap = b.getFisheye2SphereMap().clone();
  cv::Mat big(1444, 2884, CV_8UC3);
  cv::randu(big, cv::Scalar::all(0), cv::Scalar::all(256));
  struct Case {
    const char* name;
    cv::Size out;
    cv::Mat frame;
    bool damaged;
  };
  const Case cases[] = {
      {"wide", {3203, 97}, big(cv::Rect(2, 2, 2880, 1440)), false},
      {"twice the table", {1600, 64}, big(cv::Rect(0, 0, 2880, 1440)), false},
      {"between", {2000, 51}, big(cv::Rect(1, 3, 2880, 1440)), false},
      {"narrow", {803, 40}, big, false},
      {"under eight columns", {7, 9}, big, false},
      {"three-row frame", {3840, 30}, big(cv::Rect(0, 1441, 2880, 3)), false},
      {"damaged tables", {3845, 61}, big, true},
  };
  for (const Case& c : cases) {
    b.alpha_ = cleanAlpha.clone();
    cv::Mat map = cleanMap.clone();
    if (c.damaged) {
      b.alpha_(cv::Rect(100, 150, 40, 30)).setTo(-1.0f);
      b.alpha_(cv::Rect(600, 550, 40, 30)).setTo(std::numeric_limits<float>::quiet_NaN());
      map(cv::Rect(300, 100, 50, 60)).setTo(cv::Scalar(-0.5, 1.5));
      map(cv::Rect(300, 500, 50, 60)).setTo(cv::Scalar(std::numeric_limits<float>::quiet_NaN(), 2.0));
      map(cv::Rect(700, 200, 99, 60)).setTo(cv::Scalar(1.0, 1.0));
    }
    cv::Mat out(c.out, CV_8UC3, cv::Scalar::all(1));
    ASSERT_EQ(b.alphaBlend({c.frame, c.frame}, out, map, b.alpha_, cv::Mat(), 800, 400, 2, 8), 0) << c.name;
    const float kx = 800.0f / out.cols, ky = 399.0f / (out.rows - 1);
    for (int y = 0; y < out.rows; ++y) {
      for (int x = 0; x < out.cols; ++x) {
        const cv::Vec3b want = plainReferencePixel<cv::Vec3b>(b, map, c.frame, x * kx, ky * y);
        ASSERT_EQ(out.at<cv::Vec3b>(y, x), want) << c.name << " at " << y << "," << x;
      }
    }
  }
}

TEST(TemplateBlendKernelTest, LogoBandAndSixteenBitGain) {
  ImplProbe b;
  b.init(TwoLensOffset(4));
  const cv::Mat f2s = b.getFisheye2SphereMap(), alpha = b.alpha_;
  const cv::Mat gain(800, 800, CV_32FC3, cv::Scalar(2, 3, 4));
  cv::Mat logo(100, 2000, CV_8UC3), logoAlpha(100, 2000, CV_8UC1, cv::Scalar(255));
  for (int r = 0; r < 100; ++r) logo.row(r).setTo(cv::Scalar::all(r));
  const cv::Mat in(1440, 2880, CV_8UC3, cv::Scalar::all(50));
  cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
  const std::vector<cv::Mat> images{in, in};
  b.alphaBlendLogo(images, out, f2s, alpha, gain, cv::Mat(), logo, logoAlpha, 800, 400, 2, 8);
  // fy = 0.1, fx = 2.5: the band starts at table row 360; row 399 reads logo row 97.5.
  EXPECT_EQ(out.at<cv::Vec3b>(359, 100), cv::Vec3b(100, 150, 200));  // gained blend
  EXPECT_EQ(out.at<cv::Vec3b>(360, 100), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(399, 100), cv::Vec3b(98, 98, 98));  // 97.5 + 0.5, saturating
  logoAlpha.setTo(0);
  b.alphaBlendLogo(images, out, f2s, alpha, gain, cv::Mat(), logo, logoAlpha, 800, 400, 2, 8);
  EXPECT_EQ(out.at<cv::Vec3b>(399, 100), cv::Vec3b(100, 150, 200));  // alpha 0: the blend alone

  // 16-bit: the gain's first channel, never a logo.
  const cv::Mat in16(1440, 2880, CV_16UC1, cv::Scalar(1000));
  cv::Mat out16(400, 800, CV_16UC1, cv::Scalar(0));
  logoAlpha.setTo(255);
  b.alphaBlendLogo({in16, in16}, out16, f2s, alpha, gain, cv::Mat(), logo, logoAlpha, 800, 400, 2, 8);
  EXPECT_LE(test::MaxDiff(out16, cv::Scalar(2000)), 2);  // the sampler truncates 999.99 to 999
}

TEST(TemplateBlendKernelTest, StereoHalvesAndFill) {
  ImplProbe b;
  b.setPanoType(PANO_VR180);
  b.init(TwoLensOffset(4));
  const cv::Mat f2s = b.getFisheye2SphereMap();
  const cv::Mat in(1440, 2880, CV_8UC2, cv::Scalar(40, 60));
  cv::Mat out(8, 7, CV_8UC2, cv::Scalar(9, 9));
  const cv::Mat zeros(400, 800, CV_32F, cv::Scalar(0)), ones(400, 800, CV_32F, cv::Scalar(1));
  b.alphaBlend3d_PanoLeftRight({in, in}, out, zeros, f2s, cv::Mat(), 800, 400, 2, 128, 8);
  EXPECT_EQ(test::MaxDiff(out.colRange(0, 6), cv::Scalar(128, 128)), 0);
  EXPECT_EQ(test::MaxDiff(out.col(6), cv::Scalar(9, 9)), 0);  // odd last column untouched
  b.alphaBlend3d_PanoLeftRight({in, in}, out, ones, f2s, cv::Mat(), 800, 400, 2, 128, 8);
  EXPECT_EQ(test::MaxDiff(out.colRange(0, 6), cv::Scalar(40, 60)), 0);
}

// Output of one pass through blendImage on a uniform input.
struct Pass {
  int result;
  cv::Mat out;
};

Pass run(TemplateBlenderImpl& b, int type, cv::Size size, double value = 100) {
  const cv::Mat in(1440, 2880, type, cv::Scalar::all(value));
  Pass p{0, cv::Mat(size, type, cv::Scalar::all(1))};
  p.result = b.blendImage(in, p.out);
  return p;
}

TEST(TemplateBlendPassTest, SettingsChooseTheKernel) {
  // Lens type 27: the BGR blender takes the light-compensated kernel, the raw
  // blender the plain one.
  ImplProbe bgr, raw;
  bgr.setBlenderType(BLENDER_CPU_BGR);
  raw.setBlenderType(BLENDER_CPU_RAW);
  bgr.init(TwoLensOffset(27));
  raw.init(TwoLensOffset(27));
  const Pass gained = run(bgr, CV_8UC3, {800, 400}, 60), plain = run(raw, CV_8UC3, {800, 400}, 60);
  ASSERT_EQ(gained.result, 0);
  ASSERT_EQ(plain.result, 0);
  // The samplers truncate, so a flat 60 may come back as 59 where the bilinear weights round down.
  EXPECT_LE(test::MaxDiff(plain.out, cv::Scalar::all(60)), 1);
  EXPECT_NEAR(gained.out.at<cv::Vec3b>(200, 0)[0], 60, 1);  // gain 1
  EXPECT_NEAR(gained.out.at<cv::Vec3b>(200, 200)[0], 65, 1);  // 90 degrees: 60 x 1.08 = 64.8

  // Transform type 1 comes before everything, here before the gained kernel.
  bgr.setPanoType(PANO_VR180);
  bgr.setTransformType(TRANSFORM_CUBEMAP);
  const Pass cube = run(bgr, CV_8UC3, {768, 512});
  EXPECT_EQ(cube.result, 0);
  EXPECT_LE(test::MaxDiff(cube.out, cv::Scalar::all(100)), 1);

  // Stereo: chroma planes of a YUV blender fill with 128, luma and BGR with 0.
  for (int type : {BLENDER_CPU_NV12, BLENDER_CPU_BGR}) {
    ImplProbe s;
    s.setBlenderType(static_cast<BLENDERTYPE>(type));
    s.setPanoType(PANO_VR180);
    s.init(TwoLensOffset(4));
    const cv::Mat y(1440, 2880, CV_8UC1, cv::Scalar(100)), uv(720, 1440, CV_8UC2, cv::Scalar(100, 100));
    std::vector<cv::Mat> outs{cv::Mat(400, 800, CV_8UC1, cv::Scalar(1)), cv::Mat(200, 400, CV_8UC2, cv::Scalar(1, 1))};
    ASSERT_EQ(s.blendImage(std::vector<cv::Mat>{y, uv}, outs), 0);
    EXPECT_EQ(outs[0].at<uchar>(200, 0), 0) << type;  // mask 0 at the panorama's edge
    EXPECT_EQ(outs[0].at<uchar>(200, 200), 100) << type;
    const uchar fill = type == BLENDER_CPU_BGR ? 0 : 128;
    EXPECT_EQ(outs[1].at<cv::Vec2b>(100, 0), cv::Vec2b(fill, fill)) << type;
    EXPECT_EQ(outs[1].at<cv::Vec2b>(100, 100), cv::Vec2b(100, 100)) << type;
  }

  // A logo for plane 0 only: plane 1 (and an index beyond the list) blends without it.
  ImplProbe logoed;
  logoed.setBlenderType(BLENDER_CPU_BGR);
  logoed.init(TwoLensOffset(27));
  const cv::Mat logo(100, 2000, CV_8UC3, cv::Scalar::all(7)), logoAlpha(100, 2000, CV_8UC1, cv::Scalar(255));
  logoed.setLogoImage(std::vector<cv::_InputArray>{logo}, std::vector<cv::_InputArray>{logoAlpha});
  const cv::Mat in(1440, 2880, CV_8UC3, cv::Scalar::all(100));
  std::vector<cv::Mat> outs{cv::Mat(400, 800, CV_8UC3, cv::Scalar::all(1)),
                            cv::Mat(400, 800, CV_8UC3, cv::Scalar::all(1))};
  ASSERT_EQ(logoed.blendImage(std::vector<cv::Mat>{in, in}, outs), 0);
  EXPECT_EQ(outs[0].at<cv::Vec3b>(399, 10), cv::Vec3b(8, 8, 8));  // 7.0 + 0.5 rounds to even
  EXPECT_GE(outs[1].at<cv::Vec3b>(399, 10)[0], 100);
}

TEST(TemplateBlendPassTest, BandsOfAnyHeightGiveTheSingleThreadResult) {
  ImplProbe b;
  b.init(TwoLensOffset(4, 3, "1.000_-2.000_0.500", "0.000_3.000_1.000"));
  cv::Mat in(1440, 2880, CV_8UC3);
  cv::randu(in, 0, 256);
  const cv::Mat f2s = b.getFisheye2SphereMap(), alpha = b.alpha_;
  for (int rows : {400, 403, 5}) {
    cv::Mat banded(rows, 2 * rows, CV_8UC3, cv::Scalar::all(1)), single = banded.clone();
    ASSERT_EQ(b.blendImage(in, banded), 0);
    b.alphaBlend({in, in}, single, f2s, alpha, cv::Mat(), 800, 400, 2, 1);
    EXPECT_EQ(cv::norm(banded, single, cv::NORM_INF), 0) << rows;
  }
}

TEST(TemplateBlendRefusalTest, RefusedPassesWriteNothingAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(ImplProbe&)> setup;  // before init
    bool init;
    std::function<void(ImplProbe&)> after;  // after init
    std::vector<cv::Mat> in, out;
  };
  const cv::Mat bgr(1440, 2880, CV_8UC3, cv::Scalar::all(100));
  auto none = [](ImplProbe&) {};
  const Case cases[] = {
      {"before init", none, false, none, {bgr}, {cv::Mat(400, 800, CV_8UC3)}},
      {"8UC3 into 16UC1", none, true, none, {bgr}, {cv::Mat(400, 800, CV_16UC1)}},
      {"1-row output", none, true, none, {bgr}, {cv::Mat(1, 800, CV_8UC3)}},
      {"2-column cube", [](ImplProbe& b) { b.setTransformType(TRANSFORM_CUBEMAP); }, true, none, {bgr},
       {cv::Mat(2, 2, CV_8UC3)}},
      {"one output plane for two", none, true, none, {bgr, bgr}, {cv::Mat(400, 800, CV_8UC3)}},
      {"10 x 10 table", none, true,
       [](ImplProbe& b) { b.setFisheye2SphereMap(cv::Mat(10, 10, CV_32FC2, cv::Scalar(0.5, 0.5))); }, {bgr},
       {cv::Mat(400, 800, CV_8UC3)}},
      {"8UC4 output", none, true, none, {cv::Mat(1440, 2880, CV_8UC4, cv::Scalar::all(9))},
       {cv::Mat(400, 800, CV_8UC4)}},
      {"16-bit cube", [](ImplProbe& b) { b.setTransformType(TRANSFORM_CUBEMAP); }, true, none,
       {cv::Mat(1440, 2880, CV_16UC1, cv::Scalar(9))}, {cv::Mat(512, 768, CV_16UC1)}},
      {"pano type 3", [](ImplProbe& b) { b.setPanoType(static_cast<PANOTYPE>(3)); }, true, none, {bgr},
       {cv::Mat(400, 800, CV_8UC3)}},
      {"transform type 2", [](ImplProbe& b) { b.setTransformType(static_cast<TRANSFORMTYPE>(2)); }, true, none,
       {bgr}, {cv::Mat(400, 800, CV_8UC3)}},
  };
  for (const Case& c : cases) {
    ImplProbe b;
    c.setup(b);
    if (c.init) b.init(TwoLensOffset(4));
    c.after(b);
    std::vector<cv::Mat> outs;
    for (const cv::Mat& o : c.out) outs.push_back(cv::Mat(o.size(), o.type(), cv::Scalar::all(3)));
    zelvo::test::FdCapture capture(2);
    const int result = c.in.size() == 1 ? b.blendImage(c.in[0], outs[0]) : b.blendImage(c.in, outs);
    const std::string text = capture.Stop();
    EXPECT_EQ(result, -2) << c.name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name << ": " << text;
    EXPECT_NE(text.find(" E TemplateBlenderImpl:"), std::string::npos) << c.name << ": " << text;
    for (const cv::Mat& o : outs) EXPECT_EQ(test::MaxDiff(o, cv::Scalar::all(3)), 0) << c.name;
  }
}

TEST(TemplateBlendCancelTest, CancelStopsKernelPassesAtRowStartsButNotTheCube) {
  {
    ImplProbe b;
    b.init(TwoLensOffset(4));
    b.cancelBlend();
    const Pass p = run(b, CV_8UC3, {800, 400});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(test::MaxDiff(p.out, cv::Scalar::all(1)), 0);
  }
  {
    // A cancel from another thread during a large pass: each row is either
    // fully written or untouched. The cancel lands while the pass starts its
    // fifth worker, the first four already writing.
    ImplProbe b;
    b.init(TwoLensOffset(4));
    const cv::Mat in(1440, 2880, CV_8UC3, cv::Scalar::all(100));
    cv::Mat out(3840, 7680, CV_8UC3, cv::Scalar::all(1));
    std::atomic<bool> go{false}, cancelled{false};
    std::thread canceller([&] {
      while (!go.load()) std::this_thread::yield();
      b.cancelBlend();
      cancelled = true;
    });
    setWorkerStartHookForTest([&](int started) {
      if (started != 4) return;
      go = true;
      while (!cancelled.load()) std::this_thread::yield();
    });
    const int result = b.blendImage(in, out);
    setWorkerStartHookForTest(nullptr);
    canceller.join();
    EXPECT_EQ(result, -1);
    int written = 0;
    for (int y = 0; y < out.rows; ++y) {
      const int untouched = out.cols - cv::countNonZero(out.row(y).reshape(1) != 1) / 3;
      ASSERT_TRUE(untouched == 0 || untouched == out.cols) << "row " << y << " half written";
      written += untouched == 0;
    }
    EXPECT_LT(written, out.rows);
  }
  {
    ImplProbe b;
    b.setTransformType(TRANSFORM_CUBEMAP);
    b.init(TwoLensOffset(4));
    b.cancelBlend();
    const Pass p = run(b, CV_8UC3, {768, 512});
    EXPECT_EQ(p.result, -1);
    EXPECT_LE(test::MaxDiff(p.out, cv::Scalar::all(100)), 1);
  }
}

TEST(CubeMapTest, FacesCoordinatesAndLogo) {
  for (int cols : {768, 770}) {
    float u0, v0, u1, v1;
    // Columns 255 and 256 of row 384: faces (1, 0) and (1, 1).
    TemplateBlenderImpl::cube2SphereCoord(255, 384, u0, v0, cols / 3, 800, 400, cv::Mat());
    TemplateBlenderImpl::cube2SphereCoord(256, 384, u1, v1, cols / 3, 800, 400, cv::Mat());
    EXPECT_NEAR(v0, 299.0f, 2.0f) << cols;  // 45 degrees from the bottom pole
    EXPECT_NEAR(v1, 200.0f, 2.0f) << cols;
  }
  const struct {
    float x, y, u, v;
  } points[] = {{383, 384, 399.50f, 200.00f}, {384, 384, 400.50f, 200.00f}, {639, 384, 799.50f, 200.00f},
                {640, 384, 0.50f, 200.00f},   {128, 128, 600.50f, 200.00f}};
  for (const auto& p : points) {
    float u, v;
    TemplateBlenderImpl::cube2SphereCoord(p.x, p.y, u, v, 256, 800, 400, cv::Mat());
    EXPECT_NEAR(u, p.u, 0.01f) << p.x << "," << p.y;
    EXPECT_NEAR(v, p.v, 0.01f) << p.x << "," << p.y;
  }
  float u, v;
  TemplateBlenderImpl::cube2SphereCoord(640, 128, u, v, 256, 800, 400, cv::Mat());  // face (0, 2) centre
  EXPECT_LT(v, 1.0f);
  TemplateBlenderImpl::cube2SphereCoord(128, 384, u, v, 256, 800, 400, cv::Mat());  // face (1, 0) centre
  EXPECT_GT(v, 398.0f);

  // The logo strip (table rows 360 and below) lands on the bottom face only.
  for (int channels : {1, 2, 3}) {
    ImplProbe b;
    b.setTransformType(TRANSFORM_CUBEMAP);
    b.init(TwoLensOffset(4));
    const int type = CV_MAKETYPE(CV_8U, channels);
    const cv::Mat logo(100, 2000, type, cv::Scalar::all(7)), logoAlpha(100, 2000, CV_8UC1, cv::Scalar(255));
    b.setLogoImage(std::vector<cv::_InputArray>{logo}, std::vector<cv::_InputArray>{logoAlpha});
    const Pass p = run(b, type, {768, 512});
    ASSERT_EQ(p.result, 0);
    const cv::Mat bottom = p.out(cv::Rect(0, 256, 256, 256));
    EXPECT_GT(cv::countNonZero(bottom.reshape(1) == 7), 0) << channels;
    cv::Mat rest = p.out.clone();
    rest(cv::Rect(0, 256, 256, 256)).setTo(cv::Scalar::all(100));  // outside the bottom face: no 7
    EXPECT_LE(test::MaxDiff(rest, cv::Scalar::all(100)), 1) << channels;
  }

  // The identity rotation gives what no rotation gives.
  ImplProbe b;
  b.setTransformType(TRANSFORM_CUBEMAP);
  b.init(TwoLensOffset(4, 3, "1.000_-2.000_0.500", "0.000_3.000_1.000"));
  cv::Mat in(1440, 2880, CV_8UC3);
  cv::randu(in, 0, 256);
  cv::Mat plain(512, 768, CV_8UC3), turned(512, 768, CV_8UC3);
  ASSERT_EQ(b.blendImage(in, plain), 0);
  b.setRotation(cv::Mat::eye(3, 3, CV_32F));
  ASSERT_EQ(b.blendImage(in, turned), 0);
  EXPECT_LE(cv::norm(plain, turned, cv::NORM_INF), 1);
}

}  // namespace
}  // namespace tav
