/*
 * Corrects parallax at the seam between lens 0 and lens 1 by bending a lookup table before the
 * template blender uses it. init takes the table and the sphere directions from the template
 * blender and derives the band tables and alphas; these stay fixed while images pass through. For
 * each image, runImage samples both bands, measures the flow in both directions and rewrites the
 * blend-zone entries of the shared table, so the blend that follows picks up the change without a
 * copy. init must succeed first: ready_ guards the public image and table calls. Work on the two
 * lenses runs in parallel and writes to separate tables.
 */
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBase/SeamlessBlenderImpl.h"

#include <algorithm>
#include <cmath>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderBase/TemplateBlenderImpl.h"
#include "DuzaZiruvizoLib/dewarp.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "SeamlessBlender/BlenderBase/SeamlessBlenderImpl";
constexpr float kTwoPi = 6.2831855f;

// An identity turned about the polar axis by `degrees`.
void yaw(float degrees, float* m) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, m);
  Transform::rotYaw(degrees, m);
}

}  // namespace

SeamlessBlenderImpl::SeamlessBlenderImpl() = default;
SeamlessBlenderImpl::~SeamlessBlenderImpl() = default;

// Each accepted init starts with a fresh template blender, so a rotation or logo given to the
// previous one has to be set again.
void SeamlessBlenderImpl::beforeInit() { templateBlender_ = std::make_shared<TemplateBlenderImpl>(); }

int SeamlessBlenderImpl::init(const std::string& offset) {
  // The tables read the blocks of lens 0 and 1 and divide by the sizes less one.
  if (!beginInit(offset)) return -1;
  initTemplateBlender(*templateBlender_);
  const auto* impl = dynamic_cast<const TemplateBlenderImpl*>(templateBlender_.get());
  // This is a header on the template blender's own table, not a clone; bending it later is what
  // changes the blend.
  fisheye2SphereMap_ = impl ? impl->getFisheye2SphereMap() : cv::Mat();
  sphereMap_ = impl ? impl->getSphereMap() : cv::Mat();
  // The template blender refuses, with its own E line, offsets whose lens
  // lists or images it cannot use.
  if (fisheye2SphereMap_.type() != CV_32FC2 || fisheye2SphereMap_.cols != mapWidth_ ||
      fisheye2SphereMap_.rows < 2 * mapHeight_ || sphereMap_.size() != cv::Size(mapWidth_, mapHeight_)) {
    return -1;
  }
  opticalFlow_.setNums(1);
  getMapAndAlpha(panoType_);
  afterInit();
  // Set last, after the tables exist, because the guarded methods use the template blender, lens
  // rectangles and tables without further checks.
  ready_ = true;
  return 0;
}

// The first and last rows sit exactly on the end angles, hence the division by the height less
// one: 400 degrees over 3240 rows gives 400 / 3239, about 0.1235 degrees per row.
float SeamlessBlenderImpl::addAngle() const {
  return (bandEndAngle_ - bandStartAngle_) / static_cast<float>(bandHeight_ - 1);
}

// Rows in a full turn divided by 2 pi, which gives pixels the same scale across the band as along
// it. With 3240 rows this is 2915.1 / 6.2832, about 464.
float SeamlessBlenderImpl::cylinderRadius() const { return 360.0f / addAngle() / kTwoPi; }

// With two lenses the index angles are 0 and 180 and the offset angle is 0; with three, the index
// angles are 0, 120 and 240 and the offset angle is 30. When panoTurn is set, pano types 1 and 2
// shift the index angle by half a lens spacing in opposite directions, 90 degrees for two lenses.
void SeamlessBlenderImpl::lensPlacement(int lensIndex, bool panoTurn, float& indexAngle, float& offsetAngle) const {
  const float n = static_cast<float>(lensCount_);
  indexAngle = static_cast<float>(lensIndex) * 360.0f / n;
  if (panoTurn && panoType_ == 1) indexAngle += 180.0f / n;
  if (panoTurn && panoType_ == 2) indexAngle -= 180.0f / n;
  offsetAngle = (180.0f - 360.0f / n) * 0.5f;
}

void SeamlessBlenderImpl::getMapAndAlpha(PANOTYPE /*pano*/) {
  const int H = mapHeight_, W = mapWidth_;
  // The zero fill matters: getLeftSphereAlpha writes only pixels within reach of the lens and
  // leaves the rest as they are.
  leftAlpha_ = cv::Mat(H, W, CV_32F, cv::Scalar(0));
  getLeftSphereAlpha(leftAlpha_, 1, 8);
  rightAlpha_ = cv::Mat(H, W, CV_32F);
  // Complementary weights keep the sum at 1. They also mean a right alpha strictly between 0 and 1
  // implies the same for the left one, so the right lens never reads an unfilled entry of
  // line2SphereMap_.
  cv::subtract(cv::Scalar::all(1.0), leftAlpha_, rightAlpha_);
  // Not initialised: only blend-zone pixels get an entry, and readers must apply the same alpha
  // test before using one.
  line2SphereMap_ = cv::Mat(H, W, CV_32FC2);
  leftFisheye2LineMap_ = cv::Mat(bandHeight_, bandWidth_, CV_32FC2);
  rightFisheye2LineMap_ = cv::Mat(bandHeight_, bandWidth_, CV_32FC2);
  flowLR_ = cv::Mat(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
  flowRL_ = cv::Mat(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
  lensRects_.clear();
  for (int k = 0; k < lensCount_; ++k) lensRects_.emplace_back(0, k * H, W, H);
  // The left alpha has to be complete before the workers start, since worker 0 reads it to find
  // the blend zone. Each worker chains band to sphere and sphere to fisheye into one
  // band-to-fisheye table.
  runWorkers(2, [&](int lens) {
    cv::Mat S(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
    cv::Mat block = fisheye2SphereMap_(lensRects_[lens]);
    if (lens == 0) {
      getLeftSphere2LineMap(S, 0, 6);
      Transform::mapMerge(S.ptr<float>(), block.ptr<float>(), leftFisheye2LineMap_.ptr<float>(), bandWidth_,
                          bandHeight_, W, H, MAPTYPE_PIXEL);
      getLeftLine2SphereMap(line2SphereMap_, leftAlpha_, 0, 6);
    } else {
      getRightSphere2LineMap(S, 1, 6);
      Transform::mapMerge(S.ptr<float>(), block.ptr<float>(), rightFisheye2LineMap_.ptr<float>(), bandWidth_,
                          bandHeight_, W, H, MAPTYPE_PIXEL);
    }
  });
}

// Repeats only the part of getMapAndAlpha that depends on the fisheye table. It relies on the lens
// rectangles and output tables made there; the alphas and sphere-to-band positions stay valid.
void SeamlessBlenderImpl::getFisheye2LineMap() {
  const int H = mapHeight_, W = mapWidth_;
  runWorkers(2, [&](int lens) {
    cv::Mat S(bandHeight_, bandWidth_, CV_32FC2, cv::Scalar::all(0));
    cv::Mat block = fisheye2SphereMap_(lensRects_[lens]);
    // mapMerge receives a bare pointer and the sizes but no row stride, so a caller's padded table
    // must be packed first.
    if (!block.isContinuous()) block = block.clone();
    if (lens == 0) {
      getLeftSphere2LineMap(S, 0, 6);
    } else {
      getRightSphere2LineMap(S, 1, 6);
    }
    cv::Mat& out = lens == 0 ? leftFisheye2LineMap_ : rightFisheye2LineMap_;
    Transform::mapMerge(S.ptr<float>(), block.ptr<float>(), out.ptr<float>(), bandWidth_, bandHeight_, W, H,
                        MAPTYPE_PIXEL);
  });
}

// Turns each band pixel into a direction on a cylinder around the seam circle, rotates it, and
// converts it to a position in the sphere map. The row gives the angle along the circle, the
// column the distance across it.
void SeamlessBlenderImpl::sphere2Line(cv::Mat& table, float rotation, bool right, int threads) const {
  float R[9];
  yaw(rotation, R);
  const float add = addAngle(), radius = cylinderRadius();
  const float mid = static_cast<float>(bandWidth_ - 1) * 0.5f;
  const double twoPi = 2.0 * M_PI;
  const double sx = mapWidth_ / twoPi, sy = (mapHeight_ - 1) / M_PI;
  runBands(bandHeight_, threads, BandRule::kRemainderToLast, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      const float thetaDeg = static_cast<float>(i) * add + bandStartAngle_;
      const double theta = thetaDeg * (M_PI / 180.0);
      // The right band negates both this term and the across term, a half turn about the polar
      // axis. For two lenses without a pano turn this cancels the 180-degree yaw, so equal pixels
      // in both bands look in the same direction, as the flow comparison needs.
      const double s = right ? std::sin(theta) : -std::sin(theta), c = std::cos(theta);
      cv::Vec2f* row = table.ptr<cv::Vec2f>(i);
      for (int k = 0; k < bandWidth_; ++k) {
        const float across = right ? static_cast<float>(k) - mid : mid - static_cast<float>(k);
        // The distance across is a tangent, not an angle: at full size the edge column gives 89.5
        // / 464 = 0.193, about 10.9 degrees from the seam, which leaves room beyond an 8-degree
        // half blend angle.
        const double t = across / radius;
        double wx = R[0] * t + R[1] * s + R[2] * c;
        double wy = R[3] * t + R[4] * s + R[5] * c;
        double wz = R[6] * t + R[7] * s + R[8] * c;
        const double norm = std::sqrt(wx * wx + wy * wy + wz * wz);
        wx /= norm;
        wy /= norm;
        wz /= norm;
        const double lon = std::atan2(wy, wx);
        // Rounding can push wz slightly past 1 or -1, where acos would return NaN; the clamp
        // prevents that.
        const double polar = std::acos(std::max(-1.0, std::min(1.0, wz)));
        // Columns run against longitude. Starting from 6 pi keeps the fmod argument positive: on
        // an 800-wide map, longitude 90 degrees becomes 270 and lands on column 600. Longitude
        // wraps, so its scale uses the full width, while the poles occupy the first and last rows
        // and use the height less one.
        row[k] = cv::Vec2f(static_cast<float>(std::fmod(3.0 * twoPi - lon, twoPi) * sx),
                           static_cast<float>(polar * sy));
      }
    }
  });
}

void SeamlessBlenderImpl::getLeftSphere2LineMap(cv::Mat& table, int lensIndex, int threads) const {
  float indexAngle, offsetAngle;
  lensPlacement(lensIndex, true, indexAngle, offsetAngle);
  sphere2Line(table, -(indexAngle + offsetAngle), false, threads);
}

void SeamlessBlenderImpl::getRightSphere2LineMap(cv::Mat& table, int lensIndex, int threads) const {
  float indexAngle, offsetAngle;
  lensPlacement(lensIndex, true, indexAngle, offsetAngle);
  sphere2Line(table, -(indexAngle - offsetAngle), true, threads);
}

// Inverse of the left band mapping: the yaw has the opposite sign, and each sphere direction
// yields a fractional band column and row.
void SeamlessBlenderImpl::getLeftLine2SphereMap(cv::Mat& table, const cv::Mat& alpha, int lensIndex,
                                                int threads) const {
  float indexAngle, offsetAngle;
  lensPlacement(lensIndex, true, indexAngle, offsetAngle);
  float R[9];
  yaw(indexAngle + offsetAngle, R);
  const float add = addAngle(), radius = cylinderRadius();
  const float mid = static_cast<float>(bandWidth_ - 1) * 0.5f;
  runBands(mapHeight_, threads, BandRule::kRemainderToLast, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      const cv::Vec3f* d = sphereMap_.ptr<cv::Vec3f>(i);
      const float* a = alpha.ptr<float>(i);
      cv::Vec2f* row = table.ptr<cv::Vec2f>(i);
      for (int j = 0; j < mapWidth_; ++j) {
        // Skipped entries stay unset, which spares the projection for pixels that only one lens
        // supplies.
        if (!(a[j] > 0.0f && a[j] < 1.0f)) continue;
        double wx = R[0] * d[j][0] + R[1] * d[j][1] + R[2] * d[j][2];
        double wy = R[3] * d[j][0] + R[4] * d[j][1] + R[5] * d[j][2];
        double wz = R[6] * d[j][0] + R[7] * d[j][1] + R[8] * d[j][2];
        const double norm = std::sqrt(wx * wx + wy * wy + wz * wz);
        wx /= norm;
        wy /= norm;
        wz /= norm;
        const float column = mid - static_cast<float>(wx / std::sqrt(wy * wy + wz * wz)) * radius;
        const float theta = static_cast<float>(std::atan2(-wy, wz)) / 0.017453292f;
        float u = static_cast<float>(std::fmod(static_cast<double>(theta) + 360.0, 360.0));
        // Folds the angle into -180 up to but not including 180, so a direction that appears twice
        // in the 400-degree band gets one row. At full size, 0 degrees maps to row 200 / 0.1235,
        // about 1619.5.
        if (u >= 180.0f) u -= 360.0f;
        row[j] = cv::Vec2f(column, (u - bandStartAngle_) / add);
      }
    }
  });
}

// Weights fall linearly with the angle from the lens axis, across a zone centred on 90 degrees.
// The longitude half decides which of the two yawed axes is measured; with two lenses the offset
// angle is 0 and both axes coincide.
void SeamlessBlenderImpl::getLeftSphereAlpha(cv::Mat& alpha, int lensIndex, int threads) const {
  const float halfAngle = blendAngle_ * 0.5f;
  const Lens::LENSTYPE type0 = lensTypes_.empty() ? 0 : lensTypes_[0];
  // For these two lens types the zone narrows towards the lower pole; for others both limits are
  // equal and the width stays constant.
  const float minAngle = (type0 == 13 || type0 == 17) ? minBlendAngle_ * 0.5f : halfAngle;
  float indexAngle, offsetAngle;
  lensPlacement(lensIndex, false, indexAngle, offsetAngle);
  float R1[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float R2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Dewarp::rotYaw(indexAngle + offsetAngle, R1);
  Dewarp::rotYaw(indexAngle - offsetAngle, R2);
  runBands(alpha.rows, threads, BandRule::kRemainderToLast, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      const cv::Vec3f* p = sphereMap_.ptr<cv::Vec3f>(i);
      float* out = alpha.ptr<float>(i);
      for (int j = 0; j < alpha.cols; ++j) {
        const float x = p[j][0], y = p[j][1], z = p[j][2];
        const float lon = std::atan2(y, x) * 180.0f;
        const double h = std::fmod(indexAngle + (lon / M_PI + 360.0), 360.0);
        // With a half angle of 8 and a minimum of 1, z = -0.5 gives 8 - 3.5 = 4.5 degrees, and z =
        // -1 gives 1.
        const float g = z < 0 ? halfAngle + (halfAngle - minAngle) * z : halfAngle;
        auto ramp = [&](double a) {
          // With g = 8 the weight is 1 up to 82 degrees, 0.5 at 90 and 0 at 98.
          return a <= 90.0 - g ? 1.0f : static_cast<float>(1.0 - (a - (90.0 - g)) / (2.0 * g));
        };
        const double a1 = std::acos(-(R1[0] * x + R1[1] * y + R1[2] * z)) * 180.0f / M_PI;
        if (h >= 180.0 && h <= 360.0 && a1 >= 0.0 && a1 <= 90.0 + g) out[j] = ramp(a1);
        const double a2 = std::acos(-(R2[0] * x + R2[1] * y + R2[2] * z)) * 180.0f / M_PI;
        if (h >= 0.0 && h < 180.0 && a2 >= 0.0 && a2 <= 90.0 + g) out[j] = ramp(a2);
      }
    }
  });
}

void SeamlessBlenderImpl::blendFlow(cv::Mat& flow) const {
  SeamlessBlenderBase::blendFlow(flow, bandWidth_, bandHeight_, bandStartAngle_, bandEndAngle_);
}

// Looks up the flow at the pixel's band position, shifts the position, and reads the fisheye
// coordinates there. It reads from M, never from the block being written, so bends do not
// accumulate over successive images.
void SeamlessBlenderImpl::getLeftLineSphereMap(const cv::Mat& M, const cv::Mat& flow, const cv::Mat& alpha,
                                               const cv::Mat& line2Sphere, cv::Mat& block, int /*unused*/,
                                               int threads) const {
  runBands(mapHeight_, threads, BandRule::kCeilSkipEmpty, [&](const RowBand& band) {
    for (int i = band.begin; i < band.end; ++i) {
      const float* a = alpha.ptr<float>(i);
      const cv::Vec2f* p = line2Sphere.ptr<cv::Vec2f>(i);
      cv::Vec2f* out = block.ptr<cv::Vec2f>(i);
      for (int j = 0; j < mapWidth_; ++j) {
        if (!(a[j] > 0.0f && a[j] < 1.0f)) continue;
        // Both samplers clamp the position into the band.
        cv::Vec2f d;
        Transform::slerp00(flow, p[j], d, 2);
        // The shift fades to nothing where this lens has full weight, so the bent part meets the
        // untouched table without a step. With alpha 0.75 and a flow of 4 pixels it moves 1 pixel;
        // the other lens, at 0.25, moves by three quarters of its own flow.
        const cv::Vec2f q = p[j] + (1.0f - a[j]) * d;
        Transform::slerp00(M, q, out[j], 2);
      }
    }
  });
}

// The same bend serves both lenses; the caller supplies the right table, the opposite flow and the
// right alpha.
void SeamlessBlenderImpl::getRightLineSphereMap(const cv::Mat& M, const cv::Mat& flow, const cv::Mat& alpha,
                                                const cv::Mat& line2Sphere, cv::Mat& block, int unused,
                                                int threads) const {
  getLeftLineSphereMap(M, flow, alpha, line2Sphere, block, unused, threads);
}

// Bends the table in place. Both bands are sampled from the same image, and entries outside the
// blend zone are not touched.
void SeamlessBlenderImpl::getOpFisheye2SphereMap(const cv::Mat& image, cv::Mat& table, int isFrame) {
  // The sampler leaves band pixels under a (0, 0) table entry as they are.
  cv::Mat left(bandHeight_, bandWidth_, CV_8UC1, cv::Scalar(0));
  cv::Mat right(bandHeight_, bandWidth_, CV_8UC1, cv::Scalar(0));
  Transform::getImageT<cv::Vec<uchar, 1>>(image, left, leftFisheye2LineMap_, 0, 1, 8);
  Transform::getImageT<cv::Vec<uchar, 1>>(image, right, rightFisheye2LineMap_, 0, 1, 8);
  if (isFrame == 0) {
    opticalFlow_.calcOptFlow(left, right, flowLR_, flowRL_, 0, optflowType_);
  } else {
    opticalFlow_.calcFrameOptFlow(left, right, flowLR_, flowRL_, 0, optflowType_);
  }
  // The ends of each flow must be joined before the bend, which samples these rows.
  blendFlow(flowRL_);
  blendFlow(flowLR_);
  runWorkers(2, [&](int lens) {
    // A view into the table, so writes to the block land in the storage the template blender
    // shares.
    cv::Mat block = table(lensRects_[lens]);
    if (lens == 0) {
      getLeftLineSphereMap(leftFisheye2LineMap_, flowRL_, leftAlpha_, line2SphereMap_, block, 0, 6);
    } else {
      getRightLineSphereMap(rightFisheye2LineMap_, flowLR_, rightAlpha_, line2SphereMap_, block, 0, 6);
    }
  });
}

// Returns a header on the caller's pixels without copying them; an empty result is the refusal
// that runImage turns into -1.
cv::Mat SeamlessBlenderImpl::firstImage(const cv::_InputArray& src, const char* function) const {
  cv::Mat image;
  if (src.isMatVector()) {
    // getMatVector of a single matrix would hand back its rows.
    if (src.total() > 0) image = src.getMat(0);
  } else if (!src.empty()) {
    image = src.getMat();
  }
  if (image.empty() || image.type() != CV_8UC1) {
    LLOG_AT(kSource, function, kLogE) << "the seam bands need a non-empty 8-bit one-channel first image, got "
                                      << (image.empty() ? std::string("an empty one")
                                                        : "type " + std::to_string(image.type()));
    return cv::Mat();
  }
  return image;
}

// On success only the table has changed; blendImageWithNotSetImage can then blend further images
// through the same bend without measuring the flow again.
int SeamlessBlenderImpl::runImage(const cv::_InputArray& src, int isFrame, const char* function) {
  if (!ready_) {
    LLOG_AT(kSource, function, kLogE) << "blender is not ready: init was not run or refused the offset";
    return -1;
  }
  const cv::Mat image = firstImage(src, function);
  if (image.empty()) return -1;
  getOpFisheye2SphereMap(image, fisheye2SphereMap_, isFrame);
  return 0;
}

int SeamlessBlenderImpl::setImage(const cv::_InputArray& src) { return runImage(src, 0, "setImage"); }

int SeamlessBlenderImpl::setFrame(const cv::_InputArray& src) { return runImage(src, 1, "setFrame"); }

int SeamlessBlenderImpl::blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  if (setImage(src) != 0) return -1;
  return templateBlender_->blendImage(src, dst);
}

int SeamlessBlenderImpl::blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  if (setFrame(src) != 0) return -1;
  // Frames differ from single images only in how the flow is measured, so the template pass is the
  // same.
  return templateBlender_->blendImage(src, dst);
}

int SeamlessBlenderImpl::blendImageWithNotSetImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  if (!ready_) {
    LLOG_AT(kSource, "blendImageWithNotSetImage", kLogE) << "blender is not ready: init was not run or refused";
    return -1;
  }
  return templateBlender_->blendImage(src, dst);
}

void SeamlessBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& table) {
  if (!ready_) return;
  // A plain matrix is shared, so later images write their bends into the caller's data; other
  // array kinds are cloned to get storage that this object owns.
  const cv::Mat t = table.kind() == cv::_InputArray::MAT ? table.getMat() : table.getMat().clone();
  if (t.type() != CV_32FC2 || t.cols != mapWidth_ || t.rows != lensCount_ * mapHeight_) {
    LLOG_AT(kSource, "setFisheye2SphereMap", kLogE)
        << "table must be " << mapWidth_ << " x " << lensCount_ * mapHeight_ << " CV_32FC2, got " << t.cols << " x "
        << t.rows << " type " << t.type();
    return;
  }
  fisheye2SphereMap_ = t;
  // Must run while the table is still unbent: these band tables are the fixed reference from which
  // each later bend is computed.
  getFisheye2LineMap();
  templateBlender_->setFisheye2SphereMap(t);
}

void SeamlessBlenderImpl::cancelBlend() {
  SeamlessBlenderBase::cancelBlend();
  // The pointer is null until an init has passed the settings check, and a cancel may arrive
  // before that.
  if (templateBlender_) templateBlender_->cancelBlend();
}

void SeamlessBlenderImpl::setRotation(const cv::_InputArray& rotation) {
  // The ready test also protects the pointer; a rotation given earlier is dropped, not stored for
  // init.
  if (ready_) templateBlender_->setRotation(rotation);
}

void SeamlessBlenderImpl::setLogoImage(const cv::_InputArray& logo) {
  if (ready_) templateBlender_->setLogoImage(logo);
}

void SeamlessBlenderImpl::getLeftAlpha(cv::_InputOutputArray out) {
  if (ready_) out.assign(leftAlpha_);
}

void SeamlessBlenderImpl::getRightAlpha(cv::_InputOutputArray out) {
  if (ready_) out.assign(rightAlpha_);
}

void SeamlessBlenderImpl::getLeftMap(cv::_InputOutputArray out) {
  // Shows the table as it currently stands, including the bend left by the last image.
  if (ready_) out.assign(fisheye2SphereMap_(lensRects_[0]));
}

void SeamlessBlenderImpl::getRightMap(cv::_InputOutputArray out) {
  if (ready_) out.assign(fisheye2SphereMap_(lensRects_[1]));
}

}  // namespace tav
