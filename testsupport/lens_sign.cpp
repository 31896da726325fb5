#include "testsupport/lens_sign.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace zelvo::test {
namespace {

// The glyph on the plate's grid: a P, which shares little with any quarter
// turn of its mirror image (an F, nearly symmetric about a diagonal, shares
// much more).
constexpr int kCells = 9;
const char* const kGlyph[kCells] = {
    ".........",  //
    "..####...",  //
    "..#..#...",  //
    "..####...",  //
    "..#......",  //
    "..#......",  //
    "..#......",  //
    ".........",  //
    ".........",  //
};

constexpr uchar kGround = 170;  // neither plate white nor stroke black
constexpr uchar kWhiteAbove = 220;
constexpr uchar kDarkBelow = 85;
constexpr int kReadSide = 45;  // the plate's size when compared

double Overlap(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat both, either;
  cv::bitwise_and(a, b, both);
  cv::bitwise_or(a, b, either);
  const int n = cv::countNonZero(either);
  return n == 0 ? 0 : static_cast<double>(cv::countNonZero(both)) / n;
}

// A mask moved by (dx, dy), empty where it came in.
cv::Mat Moved(const cv::Mat& mask, int dx, int dy) {
  cv::Mat out(mask.size(), mask.type(), cv::Scalar(0));
  const cv::Rect to = cv::Rect(dx, dy, mask.cols, mask.rows) & cv::Rect(0, 0, mask.cols, mask.rows);
  mask(cv::Rect(to.x - dx, to.y - dy, to.width, to.height)).copyTo(out(to));
  return out;
}

// The best overlap of `dark` with `glyph` turned by 0 to 3 quarter turns and
// moved by up to kSlack pixels (the plate's box is found to a pixel or so).
constexpr int kSlack = 2;
double BestTurn(const cv::Mat& dark, const cv::Mat& glyph, int* turns) {
  double best = -1;
  cv::Mat turned = glyph;
  for (int k = 0; k < 4; ++k) {
    for (int dy = -kSlack; dy <= kSlack; ++dy) {
      for (int dx = -kSlack; dx <= kSlack; ++dx) {
        const double o = Overlap(dark, Moved(turned, dx, dy));
        if (o > best) {
          best = o;
          if (turns) *turns = k;
        }
      }
    }
    cv::Mat next;
    cv::rotate(turned, next, cv::ROTATE_90_COUNTERCLOCKWISE);
    turned = next;
  }
  return best;
}

}  // namespace

cv::Mat SignPlate(int side) {
  cv::Mat plate(side, side, CV_8U, cv::Scalar(255));
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (kGlyph[y * kCells / side][x * kCells / side] == '#') plate.at<uchar>(y, x) = 0;
    }
  }
  return plate;
}

cv::Mat SignFrame(const DualFisheyeCalibration& cal, int lens, double sideFraction) {
  cv::Mat frame(cal.height, cal.width, CV_8UC3, cv::Scalar::all(0));
  for (const FisheyeLensPose& pose : cal.lens) {
    for (int y = 0; y < cal.height; ++y) {
      for (int x = 0; x < cal.width; ++x) {
        if (std::hypot(x - pose.cx, y - pose.cy) <= pose.radius) frame.at<cv::Vec3b>(y, x) = cv::Vec3b::all(kGround);
      }
    }
  }
  const FisheyeLensPose& pose = cal.lens[lens];
  const int side = std::max(kCells, static_cast<int>(std::lround(sideFraction * pose.radius)));
  cv::Mat plate;
  cv::cvtColor(SignPlate(side), plate, cv::COLOR_GRAY2BGR);
  const cv::Rect at(static_cast<int>(std::lround(pose.cx - side / 2.0)),
                    static_cast<int>(std::lround(pose.cy - side / 2.0)), side, side);
  const cv::Rect inside = at & cv::Rect(0, 0, cal.width, cal.height);
  plate(cv::Rect(inside.x - at.x, inside.y - at.y, inside.width, inside.height)).copyTo(frame(inside));
  StoreAsRecorded(cal, frame);
  return frame;
}

SignReading ReadSign(const cv::Mat& panoramaBgr) {
  SignReading r;
  if (panoramaBgr.type() != CV_8UC3 || panoramaBgr.empty()) return r;
  cv::Mat grey, twice;
  cv::cvtColor(panoramaBgr, grey, cv::COLOR_BGR2GRAY);
  // Side by side twice, so that a plate across the right edge shows whole once.
  cv::hconcat(grey, grey, twice);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(twice > kWhiteAbove, labels, stats, centroids, 8);
  int best = -1;
  for (int i = 1; i < n; ++i) {
    if (stats.at<int>(i, cv::CC_STAT_LEFT) >= grey.cols) continue;
    if (best < 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
  }
  if (best < 0) return r;
  r.box = cv::Rect(stats.at<int>(best, cv::CC_STAT_LEFT), stats.at<int>(best, cv::CC_STAT_TOP),
                   stats.at<int>(best, cv::CC_STAT_WIDTH), stats.at<int>(best, cv::CC_STAT_HEIGHT));
  if (r.box.width < kCells || r.box.height < kCells) return r;
  r.found = true;
  r.centre = cv::Point2d(std::fmod(r.box.x + r.box.width / 2.0, grey.cols), r.box.y + r.box.height / 2.0);

  cv::Mat crop;
  cv::resize(twice(r.box), crop, cv::Size(kReadSide, kReadSide), 0, 0, cv::INTER_AREA);
  const cv::Mat dark = crop < kDarkBelow;
  const cv::Mat glyph = SignPlate(kReadSide) < 128;
  cv::Mat mirror;
  cv::flip(glyph, mirror, 1);
  r.straight = BestTurn(dark, glyph, &r.turns);
  r.mirrored = BestTurn(dark, mirror, nullptr);
  return r;
}

}  // namespace zelvo::test
