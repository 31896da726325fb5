/*
 * Precomputes the tables for blending two fisheye images into a panorama: a unit direction per
 * output cell, the image position where each lens sees that direction, and each lens's weight
 * there. init parses and checks the offset, then builds them in that order, because the maps and
 * weights read sphereMap_ and the optional colour, seam and light helpers are given the finished
 * tables. Per-lens tables are stacked vertically in one matrix, with lensRects_ naming each lens's
 * band; leftAlpha_ and rightAlpha_ are views into such a stack.
 */
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjust.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjustment.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/SeamFinder.h"
#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl";
constexpr float kTwoPi = 6.2831855f;

// A header sharing a given cv::Mat, else a copy of what the array holds (an
// array of another kind may live no longer than the call).
cv::Mat keepOrCopy(const cv::_InputArray& in) {
  // Sharing means that a caller who later writes into its matrix changes the stored one too.
  if (in.kind() == cv::_InputArray::MAT) return in.getMat();
  cv::Mat copy;
  if (!in.empty()) in.getMat().copyTo(copy);
  return copy;
}

}  // namespace

TemplateBlenderImpl::TemplateBlenderImpl() = default;
TemplateBlenderImpl::~TemplateBlenderImpl() = default;

void TemplateBlenderImpl::setColorAdjustment(bool on) {
  // Narrower than the base class: BLENDER_OPENCL_BGR is accepted there but stored as false here.
  // The blender type must already be set.
  colorAdjustment_ = on && (blenderType_ == BLENDER_CPU_BGR || blenderType_ == BLENDER_CPU_RAW);
}

int TemplateBlenderImpl::init(const std::string& offset) {
  beforeInit();
  offsetString_ = offset;
  setOffset(offset);

  // The colour matcher, the light compensation and the right alpha all assume
  // two lenses; a table needs two rows and columns for its angle steps.
  const size_t n = static_cast<size_t>(lensNum_);
  // The builders index these lists by lens number, so a string whose count exceeds its lists has
  // to be caught here. A negative count converts to a huge size and fails as well.
  const bool listsComplete = lensTypes_.size() >= n && euler1_.size() >= n && euler2_.size() >= n &&
                             euler3_.size() >= n && circleX_.size() >= n && circleY_.size() >= n &&
                             circleR_.size() >= n && imageWidths_.size() >= n && imageHeights_.size() >= n;
  bool imagesUsable = listsComplete;
  // Two is the least that keeps the divisions by width - 1 and height - 1 in the lens maps away
  // from zero.
  for (size_t k = 0; imagesUsable && k < n; ++k) imagesUsable = imageWidths_[k] >= 2 && imageHeights_[k] >= 2;
  // Results of an earlier init are dropped before the checks, so a refused offset leaves the
  // blender not ready and without old tables.
  ready_ = false;
  sphereMap_ = cv::Mat();
  lensRects_.clear();
  fisheye2SphereMap_ = alpha_ = leftAlpha_ = rightAlpha_ = alphaIndex_ = vr180Mask_ = lightCompensation_ = cv::Mat();
  colorMatcher_.reset();
  seamFinder_.reset();
  lightAdjust_.reset();
  if (lensNum_ != 2 || !imagesUsable) {
    LLOG_AT(kSource, "init", kLogE) << "offset must describe two lenses with their images, got " << lensNum_
                                     << " lenses: \"" << offset << "\"";
    return -1;
  }
  if (mapWidth_ < 2 || mapHeight_ < 2) {
    LLOG_AT(kSource, "init", kLogE) << "table of " << mapWidth_ << " x " << mapHeight_ << " cells is below 2 x 2";
    return -1;
  }

  getMap(panoType_);
  getAlpha(panoType_, blendAngle_);
  const Lens::LENSTYPE lensType = lensTypes_[0];

  if (colorAdjustment_) {
    // The matcher measures in the overlap of 10-degree weights, whatever the
    // blender's own blend angle.
    getAlpha(panoType_, 10.0f);
    colorMatcher_ = std::make_shared<ColorAdjustment>();
    std::vector<cv::Mat> alphas{leftAlpha_, cv::Mat(cv::Scalar::all(1.0) - leftAlpha_)};
    std::vector<cv::Mat> maps{fisheye2SphereMap_(lensRects_[0]), fisheye2SphereMap_(lensRects_[1])};
    colorMatcher_->setOffset(offsetModel_);
    colorMatcher_->setSphereMap(sphereMap_);
    colorMatcher_->setEye2SphereAlpha(alphas);
    colorMatcher_->setEye2SphereMap(maps);
    colorMatchMethod_ = 1;
    colorMatcher_->setMethodType(1);
    colorMatcher_->setBGRAlphaCompensate(lensType == 15 || lensType == 23 || lensType == 28);
    // Back to the blender's own angle. getAlpha allocates a new alpha_ instead of writing into the
    // old one, so the 10-degree weights handed to the matcher keep their values.
    getAlpha(panoType_, blendAngle_);
  }
  // Placed after the colour block, so that the seam finder gets weights at the blender's own
  // angle.
  if (seamCut_) {
    seamFinder_ = std::make_shared<SeamFinder>();
    std::vector<cv::Mat> alphas, maps;
    for (int k = 0; k < lensNum_; ++k) {
      alphas.push_back(alpha_(lensRects_[k]));
      maps.push_back(fisheye2SphereMap_(lensRects_[k]));
    }
    seamFinder_->setSphereMap(sphereMap_);
    seamFinder_->setEye2SphereAlpha(alphas);
    seamFinder_->setEye2SphereMap(maps);
  }

  if (lensType == 17 || lensType == 27) {
    lightAdjust_ = std::make_shared<ColorAdjust>();
    lightAdjust_->setOffset(offsetString_);
    lightAdjust_->setSphereMap(sphereMap_);
    lightAdjust_->setEye2SphereAlpha({leftAlpha_, rightAlpha_});
    // The row ranges are the two lens bands: for a height of 400, rows 0 to 399 and 400 to 799.
    lightAdjust_->setEye2SphereMap(
        {fisheye2SphereMap_.rowRange(0, mapHeight_), fisheye2SphereMap_.rowRange(mapHeight_, 2 * mapHeight_)});
    lightAdjust_->init();
    lightCompensation_ = lightAdjust_->getCompensation();
  }
  if (panoType_ == PANO_VR180) getVR180MaskAlpha();
  ready_ = true;
  // ready_ is already true here, so an override finds the tables complete.
  afterInit();
  return 0;
}

void TemplateBlenderImpl::getMap(PANOTYPE pano) {
  const int W = mapWidth_, H = mapHeight_;
  sphereMap_ = cv::Mat(H, W, CV_32FC3);
  getSphereMap(sphereMap_);
  // The zero fill matters: buildLensMap takes (0, 0) as a cell the lens does not see.
  fisheye2SphereMap_ = cv::Mat(lensNum_ * H, W, CV_32FC2, cv::Scalar::all(0));
  // Rebuilt, not appended to: a second init must not leave stale rectangles.
  lensRects_.clear();
  for (int k = 0; k < lensNum_; ++k) lensRects_.emplace_back(0, k * H, W, H);
  // sphereMap_ is finished by now and just read by the workers, and each worker writes its own
  // band, so they need no lock.
  runWorkers(lensNum_, [&](int k) { buildLensMap(k, pano); });
}

// Rows run from pole to pole, both included, hence R - 1; columns divide by C because column C
// would repeat column 0. Longitude falls from a full turn as j grows: on the equator of an
// 800-column table, column 0 points along +x, 200 along -y, 400 along -x and 600 along +y.
void TemplateBlenderImpl::getSphereMap(cv::Mat& table) const {
  const int R = table.rows, C = table.cols;
  runBands(R, 6, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int i = begin; i < end; ++i) {
      const float t = static_cast<float>(i * M_PI / (R - 1));
      const float st = std::sin(t), ct = std::cos(t);
      cv::Vec3f* row = table.ptr<cv::Vec3f>(i);
      for (int j = 0; j < C; ++j) {
        const float p = kTwoPi - static_cast<float>(j) * kTwoPi / static_cast<float>(C);
        const float sp = std::sin(p), cp = std::cos(p);
        row[j] = cv::Vec3f(cp * st, st * sp, ct);
      }
    }
  });
}

void TemplateBlenderImpl::buildLensMap(int k, PANOTYPE pano) {
  // Not Mat::eye: OpenCV builds its matrix-expression helper lazily without a
  // lock that race detectors can see, and this runs on a worker.
  cv::Mat rotation(cv::Matx33f::eye());
  float* R = rotation.ptr<float>();
  // The calls work on the same R one after another, and rotations do not commute, so changing
  // their order would turn the lens elsewhere.
  Transform::rotPitch(euler2_[k] + 90.0f, R);
  Transform::rotYaw(euler3_[k], R);
  Transform::rotRoll(euler1_[k], R);
  // Half a turn: lens 0 looks along +x (the panorama's edges) for pano 0.
  if ((pano == PANO_EQUIRECT && k == 0) || (pano != PANO_EQUIRECT && k == 1)) Transform::rotYaw(180.0f, R);

  // A header onto this lens's band, so what is written through it lands in the shared table.
  cv::Mat map = fisheye2SphereMap_(lensRects_[k]);
  const int width = imageWidths_[k], height = imageHeights_[k];
  Dewarp::getMap(map, sphereMap_, circleX_[k], circleY_[k], circleR_[k], lensTypes_[k], width, height, mapWidth_,
                 mapHeight_, rotation);

  // getMap writes column / width, but every reader multiplies by (width - 1):
  // left as written, each sample would land x / W px left of and y / H px above
  // the pixel meant. Cells outside the view stay (0, 0).
  const float sx = static_cast<float>(static_cast<double>(width) / (width - 1));
  const float sy = static_cast<float>(static_cast<double>(height) / (height - 1));
  // At image width 3840, column 960 is written as 0.25, which a reader would take to 0.25 x 3839 =
  // 959.75; the factor 3840 / 3839 brings it back to 960.
  for (int i = 0; i < map.rows; ++i) {
    cv::Vec2f* row = map.ptr<cv::Vec2f>(i);
    for (int j = 0; j < map.cols; ++j) {
      if (row[j][0] == 0.0f && row[j][1] == 0.0f) continue;
      row[j][0] *= sx;
      row[j][1] *= sy;
    }
  }
  // Has to follow the rescaling, because the mirror constant is expressed in units of width - 1.
  if (k == 0 && version_ == 5) flipLeftMap(map, 1);
}

void TemplateBlenderImpl::flipLeftMap(cv::Mat& map, int threads) {
  // Version 5 records lens 0 mirrored: column c of its half sits at
  // (half - 1) - c, which in the readers' convention is this constant minus u.
  const int width = imageWidths_.empty() ? 2 : imageWidths_[0];
  // For a width of 3840 this is 1919 / 3839, so column 960, stored as 960 / 3839, becomes 959 /
  // 3839, which is column 959. The fallback width of 2 keeps the divisor at 1 when no image size
  // is known.
  const float mirror = static_cast<float>(static_cast<double>(width / 2 - 1) / (width - 1));
  const int W = std::min(mapWidth_, map.cols);
  runBands(std::min(mapHeight_, map.rows), threads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int i = begin; i < end; ++i) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(i);
      for (int j = 0; j < W; ++j) row[j][0] = mirror - row[j][0];
    }
  });
}

void TemplateBlenderImpl::getAlpha(PANOTYPE pano, float blendAngle) {
  const int W = mapWidth_, H = mapHeight_;
  alpha_ = cv::Mat(lensNum_ * H, W, CV_32F, cv::Scalar(0));
  leftAlpha_ = alpha_(lensRects_[0]);
  const bool two = lensRects_.size() >= 2;
  rightAlpha_ = two ? alpha_(lensRects_[1]) : cv::Mat();
  getLeftSphereAlpha(leftAlpha_, blendAngle, 1, 8);
  if (two) {
    // The destination already has the right size and type, so OpenCV writes into the band of
    // alpha_ rather than allocating; the copy below relies on the same.
    cv::subtract(cv::Scalar::all(1.0), leftAlpha_, rightAlpha_);
    // In the other layouts the same weights serve both lenses, so the two bands no longer add up
    // to 1.
    if (pano != PANO_EQUIRECT) rightAlpha_.copyTo(leftAlpha_);
  }
  std::vector<cv::Mat> alphas;
  for (int k = 0; k < lensNum_; ++k) alphas.push_back(alpha_(lensRects_[k]));
  // Taken from the final weights, so it has to follow the copy above.
  getAlphaIndex(alphas, alphaIndex_, 6);
}

void TemplateBlenderImpl::getLeftSphereAlpha(cv::Mat& alpha, float blendAngle, int lensIndex, int threads) {
  const float f = blendAngle * 0.5f;
  // The member keeps the lowered value for later builds: starting from 2, an angle of 10 gives f =
  // 5 and changes nothing, while an angle of 2 gives f = 1 and lowers it to 1.
  minBlendAngle_ = std::min(minBlendAngle_, f);
  const Lens::LENSTYPE type = lensTypes_.empty() ? 0 : lensTypes_[0];
  const bool narrows = type == 13 || type == 17 || type == 19 || type == 24 || type == 27 || type == 29;
  const float f2 = narrows ? 0.5f * minBlendAngle_ : f;
  // For two lenses c is 180, and lens index 1 gives o = 180 and g = 0. R1 and R2 are then the same
  // half turn, and the two branches in the loop merely share out the longitudes.
  const float c = 360.0f / static_cast<float>(lensNum_);
  const float o = static_cast<float>(lensIndex) * c;
  const float g = (180.0f - c) * 0.5f;
  float R1[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float R2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Dewarp::rotYaw(o + g, R1);
  Dewarp::rotYaw(o - g, R2);
  const int H = alpha.rows, W = alpha.cols;

  // The weight of a cell at angle d from the lens's border normal: 1 up to
  // 90 - f', falling linearly to 0 at 90 + f'.
  auto weight = [](float d, float fp) { return d <= 90.0f - fp ? 1.0f : (d - (90.0f - fp)) / (-2.0f * fp) + 1.0f; };
  runBands(H, threads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int i = begin; i < end; ++i) {
      const cv::Vec3f* s = sphereMap_.ptr<cv::Vec3f>(i);
      float* out = alpha.ptr<float>(i);
      for (int j = 0; j < W; ++j) {
        const float x = s[j][0], y = s[j][1], z = s[j][2];
        const float lonDeg = std::atan2(y, x) * 180.0f;
        // atan2 is negative on half the circle and fmod keeps the sign, so a full turn is added
        // first: with o = 180 and a longitude of -90, the sum 450 becomes 90.
        const float l = static_cast<float>(std::fmod(o + (lonDeg / M_PI + 360.0), 360.0));
        // Below the horizon the half width shrinks linearly towards f2 at the bottom pole: with f
        // = 5, f2 = 1 and z = -0.5 it is 3. When f2 equals f it stays constant.
        const float fp = z < 0 ? f + (f - f2) * z : f;
        const float d1 = static_cast<float>(std::acos(-(R1[0] * x + R1[1] * y + R1[2] * z)) * 180.0f / M_PI);
        // With fp = 5, an angle of 85 gives 1, 90 gives 0.5 and 95 gives 0. Cells farther out are
        // not written and keep the zero that getAlpha filled in.
        if (l >= 180.0f && l <= 360.0f && d1 >= 0.0f && d1 <= fp + 90.0f) out[j] = weight(d1, fp);
        const float d2 = static_cast<float>(std::acos(-(R2[0] * x + R2[1] * y + R2[2] * z)) * 180.0f / M_PI);
        if (l >= 0.0f && l < 180.0f && d2 >= 0.0f && d2 <= fp + 90.0f) out[j] = weight(d2, fp);
      }
    }
  });
  if (H >= 2) {
    // In the first and last rows all columns stand for the same pole, so their weights are taken
    // from the neighbouring row.
    alpha.row(1).copyTo(alpha.row(0));
    alpha.row(H - 2).copyTo(alpha.row(H - 1));
  }
}

// Bit k marks a positive weight for lens k: 1 is lens 0 alone, 2 is lens 1 alone and 3 is the
// feathered overlap. A byte has room for eight lenses, and further ones are left out.
void TemplateBlenderImpl::getAlphaIndex(std::vector<cv::Mat>& alphas, cv::Mat& index, int threads) {
  if (alphas.empty()) return;
  const int R = alphas[0].rows, C = alphas[0].cols;
  index.create(R, C, CV_8U);
  // create keeps a buffer that already fits, and the loop just adds bits, so old ones must be
  // cleared.
  index.setTo(0);
  runBands(R, threads, BandRule::kRemainderToLast, [&](const RowBand& band) {
    const int begin = band.begin, end = band.end;
    for (int i = begin; i < end; ++i) {
      uchar* bits = index.ptr<uchar>(i);
      for (size_t k = 0; k < alphas.size() && k < 8; ++k) {
        const float* a = alphas[k].ptr<float>(i);
        for (int j = 0; j < C; ++j) {
          if (a[j] > 0) bits[j] = static_cast<uchar>(bits[j] | (1u << k));
        }
      }
    }
  });
}

// The mask is 1 within 72 degrees of the -x axis and fades to 0 at 90. At 81 degrees t is 0.9 and
// u is 0.5, where both power curves give 0.5, so they join without a step.
void TemplateBlenderImpl::getVR180MaskAlpha() {
  const int W = mapWidth_, H = mapHeight_;
  vr180Mask_ = cv::Mat(H, W, CV_32F, cv::Scalar(0));
  const float divisor = 0.8f - 1.0f;
  for (int i = 0; i < H; ++i) {
    const cv::Vec3f* s = sphereMap_.ptr<cv::Vec3f>(i);
    float* m = vr180Mask_.ptr<float>(i);
    // The middle half of the columns faces -x; the rest keep the zero fill.
    for (int j = W / 4; j < 3 * W / 4; ++j) {
      const float a = std::acos(-s[j][0]);
      const float t = static_cast<float>((a + a) / M_PI);
      if (t <= 0.8f) {
        m[j] = 1.0f;
        continue;
      }
      const float u = (t - 0.8f) / divisor + 1.0f;
      m[j] = u <= 0.5f ? static_cast<float>(0.5 * std::pow(2.0 * u, 2.5))
                       : static_cast<float>(1.0 - 0.5 * std::pow(2.0 * (1.0 - u), 2.5));
    }
  }
}

void TemplateBlenderImpl::rotSphereMap(float& x, float& y) const {
  rotateCoord(sphereMap_, rotation_, mapWidth_, mapHeight_, x, y);
}

// Takes a table position to its direction, rotates that, and inverts getSphereMap to get a
// position again, replacing x and y.
void TemplateBlenderImpl::rotateCoord(const cv::Mat& sphere, const cv::Mat& rotation, int W, int H, float& x,
                                      float& y) {
  cv::Vec3f v;
  Transform::slerp10<cv::Vec3f>(sphere, cv::Vec2f(x, y), v, 3);
  cv::Vec3f w;
  for (int r = 0; r < 3; ++r) {
    const float* m = rotation.ptr<float>(r);
    w[r] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
  }
  // Interpolated directions need not have unit length, and acos below needs z as a cosine.
  const float len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  w /= len;
  const float theta = std::acos(w[2]);
  const float phi = std::fmod(std::atan2(w[1], w[0]) + kTwoPi, kTwoPi);
  // Longitude runs backwards, as in the table: for W = 800 a quarter turn gives 600. A phi of 0
  // gives x = W, not 0.
  x = static_cast<float>(W) * ((kTwoPi - phi) / kTwoPi);
  y = static_cast<float>(static_cast<double>(static_cast<float>(H - 1)) * theta / M_PI);
}

// No conversion takes place, and rotateCoord reads the rows as float, so the matrix must be 3 x 3
// of that type.
void TemplateBlenderImpl::setRotation(const cv::_InputArray& rotation) { rotation_ = keepOrCopy(rotation); }

// init discards this table and builds its own, so a replacement has to be set after init.
void TemplateBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& table) {
  fisheye2SphereMap_ = keepOrCopy(table);
}

void TemplateBlenderImpl::setAlpha(const cv::_InputArray& alphas) {
  std::vector<cv::Mat> list;
  alphas.getMatVector(list);
  // Surplus matrices are ignored, and a lens without one keeps its weights. Before init there are
  // no rectangles, so nothing is written.
  const size_t count = std::min({list.size(), lensRects_.size(), static_cast<size_t>(std::max(lensNum_, 0))});
  for (size_t k = 0; k < count; ++k) {
    // A typed header: a source of another element type raises OpenCV's error
    // instead of silently reallocating away from the table.
    cv::Mat_<float> band = alpha_(lensRects_[k]);
    // Written in place, so leftAlpha_ and rightAlpha_, which view the same matrix, show the new
    // weights.
    cv::resize(list[k], band, cv::Size(mapWidth_, mapHeight_), 0, 0, cv::INTER_LINEAR);
  }
}

namespace {

// Lens k's band of a stacked table, or nothing when the band is not there.
cv::Mat band(const cv::Mat& table, const std::vector<cv::Rect>& rects, size_t k) {
  if (k >= rects.size() || table.empty()) return cv::Mat();
  const cv::Rect r = rects[k];
  // A table from setFisheye2SphereMap can be smaller than the rectangles, and cutting it there
  // would raise OpenCV's range error.
  if (r.x + r.width > table.cols || r.y + r.height > table.rows) return cv::Mat();
  return table(r);
}

}  // namespace

// For a cv::Mat output, assign shares the data instead of copying it, so writing into the result
// changes the blender's own table.
void TemplateBlenderImpl::getLeftAlpha(cv::_InputOutputArray out) { out.assign(leftAlpha_); }
void TemplateBlenderImpl::getRightAlpha(cv::_InputOutputArray out) { out.assign(rightAlpha_); }
void TemplateBlenderImpl::getLeftMap(cv::_InputOutputArray out) { out.assign(band(fisheye2SphereMap_, lensRects_, 0)); }
void TemplateBlenderImpl::getRightMap(cv::_InputOutputArray out) { out.assign(band(fisheye2SphereMap_, lensRects_, 1)); }
void TemplateBlenderImpl::getColorAdjustAlpha(cv::_InputOutputArray out) { out.assign(lightCompensation_); }
// The compensation exists just for lens types 17 and 27; for others the table, and so the result,
// is empty.
void TemplateBlenderImpl::getLeftColorAdjustAlpha(cv::_InputOutputArray out) {
  out.assign(band(lightCompensation_, lensRects_, 0));
}
void TemplateBlenderImpl::getRightColorAdjustAlpha(cv::_InputOutputArray out) {
  out.assign(band(lightCompensation_, lensRects_, 1));
}

}  // namespace tav
