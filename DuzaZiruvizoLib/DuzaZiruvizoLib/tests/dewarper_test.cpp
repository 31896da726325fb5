#include "DuzaZiruvizoLib/dewarper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"

namespace tav {
namespace {

Offset makeOffset(int version, int lensType = 15) {
  Offset o;
  o.setOffset("2_300.000_320.000_310.000_0.000_0.000_0.000_300.000_960.000_310.000_0.000_0.000_180.000_1280_640_" +
              std::to_string((version << 8) | lensType));
  return o;
}

// Entry k: the lens polynomial at k * step degrees, as the calibration fills it.
std::vector<float> radiusTable(int type, float step) {
  std::vector<float> t;
  for (float a = 0; a <= Lens::getFov(type) / 2 + 20; a += step) t.push_back(static_cast<float>(Lens::fov2Radius(a, type)));
  return t;
}

cv::Mat texture(int rows, int cols) {
  cv::Mat img(rows, cols, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(img, cv::RNG::UNIFORM, 1, 256);
  return img;
}

cv::Mat render(Dewarper& d, const cv::Mat& fisheye, cv::Size size, int lens, float step = 0.5f) {
  cv::Mat out(size, fisheye.type(), cv::Scalar::all(99));
  std::vector<float> table = radiusTable(15, step);
  d.getLongitudeImage(fisheye, out, lens, table, step);
  return out;
}

int differing(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return cv::countNonZero(diff.reshape(1));
}

TEST(DewarperTest, RangesAreStoredOrdered) {
  Dewarper d;
  d.setLatitudeFov(180, 30);
  d.setLongitudeFov(270, 90);
  EXPECT_EQ(d.latitudeMin(), 30);
  EXPECT_EQ(d.latitudeMax(), 180);
  EXPECT_EQ(d.longitudeMin(), 90);
  EXPECT_EQ(d.longitudeMax(), 270);
}

TEST(DewarperTest, LongitudeRangeSelectsColumnsOfTheFullPanorama) {
  const cv::Mat fisheye = texture(640, 1280);
  Dewarper full;
  full.setOffset(makeOffset(3));
  full.setLongitudeFov(0, 0);  // a maximum of 0 renders as 360
  const cv::Mat whole = render(full, fisheye, cv::Size(400, 200), 0);
  EXPECT_EQ(full.longitudeMax(), 360);
  EXPECT_GT(cv::countNonZero(whole.reshape(1)), 0);

  // (90, 180) over 100 columns: the full panorama is 400 wide, we see columns 100..199.
  Dewarper part;
  part.setOffset(makeOffset(3));
  part.setLongitudeFov(90, 180);
  const cv::Mat band = render(part, fisheye, cv::Size(100, 200), 0);
  EXPECT_EQ(differing(band, whole.colRange(100, 200)), 0);

  // Latitude minimum 45 of a 200-row panorama starts at row 50.
  part.setLongitudeFov(0, 360);
  part.setLatitudeFov(45, 180);
  const cv::Mat lower = render(part, fisheye, cv::Size(400, 100), 0);
  EXPECT_EQ(differing(lower, whole.rowRange(50, 150)), 0);
}

TEST(DewarperTest, AnglesBeyondTheLensAreLeftBlack) {
  // A constant radius table maps every angle to the same ring, well inside the
  // image; only the angle limit decides what stays black. Without rotation the
  // row's polar angle is the angle to the lens axis.
  const cv::Mat fisheye(640, 1280, CV_8UC3, cv::Scalar(50, 60, 70));
  Dewarper d;
  d.setOffset(makeOffset(3));
  d.setThreadNum(3);
  d.setLongitudeFov(0, 360);
  const int rows = 180;  // the full panorama of 360 columns: theta = i * 180 / 179
  cv::Mat out(rows, 360, CV_8UC3, cv::Scalar::all(99));
  std::vector<float> table(400, 0.5f);
  d.getLongitudeImage(fisheye, out, 0, table, 0.5f);
  const double limit = Lens::getFov(15) / 2 + 10;  // 111.5
  for (int i = 0; i < rows; ++i) {
    const double theta = i * 180.0 / (rows - 1);
    const cv::Vec3b v = out.at<cv::Vec3b>(i, 17);
    EXPECT_EQ(v, theta < limit ? cv::Vec3b(50, 60, 70) : cv::Vec3b(0, 0, 0)) << i;
  }

  // A first table entry of 0 puts theta 0 (the first row) at the circle centre.
  cv::Mat marked(640, 1280, CV_8UC1, cv::Scalar(10));
  // The normalised sample lands within a pixel of the centre (the position is
  // divided by the width but the kernel scales by width - 1).
  marked(cv::Rect(319, 309, 3, 3)).setTo(200);
  cv::Mat grey(50, 80, CV_8UC1);
  std::vector<float> table2 = radiusTable(15, 0.5f);
  d.getLongitudeImage(marked, grey, 0, table2, 0.5f);
  for (int j = 0; j < grey.cols; ++j) EXPECT_NEAR(grey.at<uchar>(0, j), 200, 1) << j;
}

TEST(DewarperTest, KindOutsideTheTableUses236Degrees) {
  const cv::Mat fisheye(640, 1280, CV_8UC1, cv::Scalar(80));
  Dewarper d;
  d.setOffset(makeOffset(3, 0));
  cv::Mat out(180, 360, CV_8UC1);
  std::vector<float> table(400, 0.5f);
  d.getLongitudeImage(fisheye, out, 0, table, 0.5f);
  // 180 rows: theta = i * 180 / 179; the limit is 118 + 10 degrees.
  EXPECT_EQ(out.at<uchar>(126, 0), 80);  // 126.7 degrees
  EXPECT_EQ(out.at<uchar>(128, 0), 0);   // 128.7 degrees
}

TEST(DewarperTest, Version5MirrorsLensZeroOnly) {
  const cv::Mat fisheye = texture(640, 1280);
  cv::Mat flipped;
  cv::flip(fisheye, flipped, 1);
  const cv::Mat rot = (cv::Mat_<float>(3, 3) << 0, 0, 1, 0, 1, 0, -1, 0, 0);
  for (int lens : {0, 1}) {
    Dewarper v5, v3;
    v5.setOffset(makeOffset(5));
    v3.setOffset(makeOffset(3));
    v5.setRotation(rot);
    v3.setRotation(rot);
    const cv::Mat a = render(v5, fisheye, cv::Size(360, 180), lens);
    const cv::Mat b = render(v3, lens == 0 ? flipped : fisheye, cv::Size(360, 180), lens);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    double worst;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    // Sampling a mirrored position equals sampling the mirrored image, up to
    // float rounding at the border of the test u < 1.
    EXPECT_LE(cv::countNonZero(diff.reshape(1) > 1), 30) << "lens " << lens;
    EXPECT_GT(cv::countNonZero(a.reshape(1)), 10000);
  }
  // And it really differs from the unmirrored render for lens 0.
  Dewarper v5, v3;
  v5.setOffset(makeOffset(5));
  v3.setOffset(makeOffset(3));
  EXPECT_GT(differing(render(v5, fisheye, cv::Size(360, 180), 0), render(v3, fisheye, cv::Size(360, 180), 0)), 1000);
}

TEST(DewarperTest, ResultDoesNotDependOnTheThreadCount) {
  const cv::Mat fisheye = texture(640, 1280);
  const cv::Mat rot = (cv::Mat_<double>(3, 3) << 0.8, -0.6, 0, 0.6, 0.8, 0, 0, 0, 1);  // converted to float
  cv::Mat reference;
  for (int threads : {1, 2, 5, 8, 200}) {
    Dewarper d;
    d.setOffset(makeOffset(3));
    d.setThreadNum(threads);
    d.setRotation(rot);
    const cv::Mat out = render(d, fisheye, cv::Size(240, 120), 1);
    if (reference.empty()) {
      reference = out;
    } else {
      EXPECT_EQ(differing(out, reference), 0) << threads;
    }
  }
  Dewarper none;
  none.setOffset(makeOffset(3));
  none.setThreadNum(0);
  EXPECT_EQ(cv::countNonZero(render(none, fisheye, cv::Size(240, 120), 1).reshape(1)), 0);
}

}  // namespace
}  // namespace tav
