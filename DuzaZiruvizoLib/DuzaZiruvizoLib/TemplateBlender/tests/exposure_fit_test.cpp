// Exposure fit of the gamma colour method: the tone curve of a gain, the
// histogram residual, the damped fit and its printed progress, the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/RatioCalibration.h"
#include "testsupport/testsupport.h"

namespace {

using Samples = std::vector<cv::Vec3b>;

// Levels spread over the whole range, three channels apart.
Samples spreadSamples(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(15, 240);
  Samples s;
  for (int i = 0; i < count; ++i) s.emplace_back(level(rng), level(rng), level(rng));
  return s;
}

// Level b with T_gb(b) closest to T_ga(a): what camera b records where camera
// a records `a`, when both curves bring them to the same level.
Samples throughCurves(const Samples& a, double ga, double gb) {
  const std::vector<double> Ta = ratioCalibration::toneCurve(ga), Tb = ratioCalibration::toneCurve(gb);
  Samples b;
  for (const cv::Vec3b& s : a) {
    cv::Vec3b o;
    for (int c = 0; c < 3; ++c) {
      int best = 0;
      for (int v = 1; v < 256; ++v) {
        if (std::fabs(Tb[v] - Ta[s[c]]) < std::fabs(Tb[best] - Ta[s[c]])) best = v;
      }
      o[c] = static_cast<uchar>(best);
    }
    b.push_back(o);
  }
  return b;
}

std::vector<unsigned> histogram(const Samples& s) {
  std::vector<unsigned> h(256, 0);
  for (const cv::Vec3b& p : s) {
    for (int c = 0; c < 3; ++c) ++h[p[c]];
  }
  return h;
}

// Fits the two-lens ring as the gamma method calls it; returns what it printed.
std::string fit(const Samples& p0, const Samples& p1, std::vector<double>& gains) {
  std::vector<Samples> A{p0, p1}, B{p1, p0};
  zelvo::test::FdCapture out(1);
  ratioCalibration::calibrateExposure_points(A, B, gains);
  return out.Stop();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ExposureFitTest, ToneCurveShape) {
  const std::vector<double> unit = ratioCalibration::toneCurve(1.0);
  for (int j = 0; j < 256; ++j) EXPECT_NEAR(unit[j], j, 0.01) << j;
  for (double g : {0.55, 0.8, 1.0, 1.2, 1.5, 1.85}) {
    const std::vector<double> T = ratioCalibration::toneCurve(g);
    EXPECT_DOUBLE_EQ(T[128], 128 * g);
    // The power piece continues the line in value and slope: a cubic through
    // its levels 129 to 132, carried back to 128.
    cv::Matx44d V;
    cv::Vec4d y, c;
    for (int r = 0; r < 4; ++r) {
      for (int e = 0; e < 4; ++e) V(r, e) = std::pow(r + 1.0, e);
      y[r] = T[129 + r];
    }
    cv::solve(V, y, c);
    EXPECT_NEAR(c[0], 128 * g, 0.02 * g) << g;
    EXPECT_NEAR(c[1], g, 0.01 * g) << g;
    EXPECT_NEAR(T[255], 255.0, 0.05) << g;
    for (int j = 1; j < 256; ++j) EXPECT_GT(T[j], T[j - 1]) << g << " at " << j;
  }
  // Tables truncate the curve.
  const std::vector<cv::Vec3b> m = ratioCalibration::getMapping(0.8);
  EXPECT_EQ(m[100], cv::Vec3b::all(80));
  EXPECT_EQ(m[101], cv::Vec3b::all(80));  // 80.8
  EXPECT_EQ(m[255], cv::Vec3b::all(255));
}

TEST(ExposureFitTest, GainsOutsideTheModelClampTheTable) {
  const struct {
    double gain;
    int level, expected;
  } cases[] = {{2.5, 100, 250}, {2.5, 128, 255}, {2.5, 200, 255}, {-1.0, 100, 0}, {-1.0, 1, 0}, {0.0, 200, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ratioCalibration::getMapping(c.gain)[c.level], cv::Vec3b::all(c.expected))
        << c.gain << " at " << c.level;
  }
}

TEST(ExposureFitTest, ResidualOfHistograms) {
  const std::vector<unsigned> h = histogram(spreadSamples(500, 1));
  EXPECT_EQ(ratioCalibration::computeRes_abc(h, h, 1.0, 1.0), 0.0);
  EXPECT_EQ(ratioCalibration::computeRes_abc(h, h, 1.3, 1.3), 0.0);
  EXPECT_GT(ratioCalibration::computeRes_abc(h, h, 1.1, 0.9), 0.0);
  const std::vector<unsigned> empty(256, 0);
  EXPECT_TRUE(std::isnan(ratioCalibration::computeRes_abc(empty, empty, 1.0, 1.0)));
}

TEST(ExposureFitTest, RecoversAKnownGainPair) {
  const double truth0 = 1.12, truth1 = 1 / truth0;
  const Samples p0 = spreadSamples(3000, 7);
  const Samples p1 = throughCurves(p0, truth0, truth1);
  std::vector<double> gains;
  const std::string printed = fit(p0, p1, gains);
  ASSERT_EQ(gains.size(), 2u);
  EXPECT_NEAR(gains[0] * gains[1], 1.0, 1e-6);
  EXPECT_NEAR(gains[1], 1 / gains[0], 1e-6);
  EXPECT_NEAR(gains[0], truth0, 0.02);

  // Brute force over the ring's sum of residuals, gains reciprocal.
  const std::vector<unsigned> h0 = histogram(p0), h1 = histogram(p1);
  double bestGain = 0, bestSum = 1e30;
  for (double g = 0.9; g <= 1.3; g += 0.0025) {
    const double sum = ratioCalibration::computeRes_abc(h0, h1, g, 1 / g) +
                       ratioCalibration::computeRes_abc(h1, h0, 1 / g, g);
    if (sum < bestSum) bestSum = sum, bestGain = g;
  }
  EXPECT_NEAR(gains[0], bestGain, 0.01);
  std::cout << "fitted gains " << gains[0] << ", " << gains[1] << " (truth " << truth0 << ", " << truth1
            << "; grid " << bestGain << ")\n";

  const std::vector<std::string> out = lines(printed);
  ASSERT_EQ(out.size(), 52u) << printed;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(out[i].rfind("sumr: ", 0), 0u) << out[i];
  // Four integers, single spaces.
  EXPECT_TRUE(std::regex_match(out[50], std::regex("t1,t2,t3,t4: -?\\d+ -?\\d+ -?\\d+ -?\\d+"))) << out[50];
  EXPECT_EQ(out[51].rfind("error: ", 0), 0u);
  EXPECT_LE(std::stod(out[51].substr(7)), std::stod(out[0].substr(6)));
}

TEST(ExposureFitTest, EqualAndEmptySampleLists) {
  std::vector<double> gains;
  const Samples same = spreadSamples(400, 3);
  std::vector<std::string> out = lines(fit(same, same, gains));
  EXPECT_EQ(gains, std::vector<double>({1.0, 1.0}));
  ASSERT_EQ(out.size(), 52u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(out[i], "sumr: 0");
  EXPECT_EQ(out[51], "error: 0");

  out = lines(fit(Samples(), Samples(), gains));
  EXPECT_EQ(gains, std::vector<double>({1.0, 1.0}));
  ASSERT_EQ(out.size(), 52u);
  // glibc prints the NaN of 0 / 0 with its sign.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(out[i] == "sumr: nan" || out[i] == "sumr: -nan") << out[i];
  EXPECT_EQ(out[51], "error: 1e+10");
}

}  // namespace
