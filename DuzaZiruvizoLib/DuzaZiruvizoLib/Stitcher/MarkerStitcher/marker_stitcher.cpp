/*
 * Calibrates a lens offset from point matches. init copies the model, lays six views per lens
 * along the seam and builds a remap table for both lenses of each view. setImages renders the
 * views on worker threads, matches the two renderings and collects the matches, converted to eye
 * points, in first_ and second_, index by index. getOffset optimises a random subset of them and,
 * for two lenses, refines on the inliers. init comes first, then setImages or setPoints; isValid
 * and getOffset read what those left.
 */
#include "Stitcher/MarkerStitcher/marker_stitcher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"
#include "DuzaZiruvizoLib/worker_runner.h"
#include "Stitcher/MarkerOptimizer/calculate_params.h"
#include "Stitcher/MarkerOptimizer/marker_optimizer.h"
#include "Stitcher/MarkerStitcher/marker_matcher.h"
#include "llog/llog.h"

namespace tav {

namespace {

constexpr int kViewsPerLens = 6;
constexpr int kMaxPairsPerView = 30;
constexpr int kSparsePairs = 8;
constexpr int kSparseRun = 4;
constexpr size_t kMinPairs = 3;
// A pair is an outlier of the subset's solution when its residual exceeds
// this many times the median of all pairs (good pairs scatter like a
// Rayleigh law, 99.7 % of them within three medians), or this floor in
// radians (about a twentieth of a pixel) for pairs with next to no noise.
constexpr double kInlierMedians = 3.0;
constexpr double kInlierFloor = 1e-4;

// FNV-1a, 64 bits, over raw bytes.
void hashBytes(uint64_t& h, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
}

}  // namespace

// Trims both lists to the shorter length first. 10 pairs keep 9 and 40 keep 30, while a single
// pair keeps (int)0.9 = 0, so a view with one match adds nothing to the subset.
void dropRandomPairs(std::vector<cv::Point_<float>>& first, std::vector<cv::Point_<float>>& second,
                     std::mt19937& random) {
  const int count = static_cast<int>(std::min(first.size(), second.size()));
  first.resize(count);
  second.resize(count);
  const int keep = std::min(static_cast<int>(count * 0.9), kMaxPairsPerView);
  for (int n = count; n > keep; --n) {
    // Taking the raw output modulo n draws the same index with every standard library; the
    // standard distributions do not promise that.
    const int idx = static_cast<int>(random() % static_cast<uint32_t>(n));
    first[idx] = first[n - 1];
    second[idx] = second[n - 1];
    first.pop_back();
    second.pop_back();
  }
}

MarkerStitcher::MarkerStitcher() = default;

MarkerStitcher::~MarkerStitcher() = default;

void MarkerStitcher::init(const Offset& offset) {
  offset_ = offset;
  int n = 0;
  offset_.getCircleNum(n);
  n = std::max(n, 0);
  std::vector<Lens::LENSTYPE> types;
  std::vector<int> widths, heights;
  std::vector<float> x, y, r, e1, e2, e3;
  offset_.getLensType(types);
  offset_.getSize(widths, heights);
  offset_.getCircle(x, y, r);
  offset_.getEuler(e1, e2, e3);
  auto at = [](const auto& list, int i) { return i < static_cast<int>(list.size()) ? list[i] : 0; };

  lenses_.assign(n, _LenParam());
  eulers_.assign(n, _Euler());
  for (int i = 0; i < n; ++i) {
    _LenParam& lens = lenses_[i];
    lens.lensType = at(types, i);
    lens.fov = static_cast<float>(Lens::getFov(lens.lensType));
    lens.cx = at(x, i);
    lens.cy = at(y, i);
    lens.radius = at(r, i);
    lens.width = at(widths, i);
    lens.height = at(heights, i);
    lens.panoWidth = 4096;
    lens.panoHeight = 2048;
    lens.layout = 1;
    eulers_[i].roll = at(e1, i);
    eulers_[i].pitch = at(e2, i);
    eulers_[i].yaw = at(e3, i);
  }

  // Without clear, a second init would keep the old views and turn their rotations further instead
  // of starting from the identity.
  views_.clear();
  views_.resize(static_cast<size_t>(kViewsPerLens) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < kViewsPerLens; ++j) {
      _MatchCamera& v = views_[kViewsPerLens * i + j];
      v.groupStart = kViewsPerLens * i;
      v.groupLens = i;
      v.a = i;
      v.b = (i + 1) % n;
      // Lens 0's views sit at yaw -90 and lens 1's at -270, the opposite side; j = 0 to 5 steps
      // the pitch from 90 to -90 by 36 degrees.
      const float yaw = static_cast<float>(i) * -180.0f - 90.0f;
      const float pitch = static_cast<float>(j) * -180.0f / 5.0f + 90.0f;
      Transform::rotYaw(yaw, v.rotation);
      Transform::rotPitch(pitch, v.rotation);
    }
  }
  runWorkers(static_cast<int>(views_.size()), [this](int k) { buildTables(k); });
}

// The view's size, angle and rotation and the final turn (lens index times 180) must equal what
// matchView passes to rectPoints2EyePoints, or matched pixels would map back to the wrong lens
// points.
void MarkerStitcher::buildTables(int k) {
  _MatchCamera& v = views_[k];
  v.tableA.reset(Dewarp::getMapRect(lenses_[v.a], eulers_[v.a], lenses_[v.a].width, lenses_[v.a].height, v.width,
                                    v.height, v.angle, v.rotation, static_cast<float>(v.a * 180), MAPTYPE_PIXEL));
  v.tableB.reset(Dewarp::getMapRect(lenses_[v.b], eulers_[v.b], lenses_[v.b].width, lenses_[v.b].height, v.width,
                                    v.height, v.angle, v.rotation, static_cast<float>(v.b * 180), MAPTYPE_PIXEL));
}

void MarkerStitcher::setImages(std::vector<std::vector<cv::Mat>>& pairs) {
  try {
    first_.assign(views_.size(), {});
    second_.assign(views_.size(), {});
    // Frames go one after another and task k appends only to list k, so the order of the points,
    // and the seed hashed from them, does not depend on thread timing.
    for (size_t f = 0; f < pairs.size(); ++f) {
      runWorkers(static_cast<int>(views_.size()), [this, &pairs, f](int k) { matchView(pairs, f, k); });
    }
    seedFromInput();
  } catch (...) {
    // The source and line are the ones every calibration log has carried.
    if (Configuration::GetInstance().min_level() <= kLogE) {
      LLogMessage("DuzaZiruvizoLib/DuzaZiruvizoLib/Stitcher/MarkerStitcher/MarkerStitcher", "setImages", 200, kLogE)
          << "error";
    }
  }
}

void MarkerStitcher::matchView(std::vector<std::vector<cv::Mat>>& pairs, size_t frame, int k) {
  try {
    const _MatchCamera& v = views_[k];
    const std::vector<cv::Mat>& images = pairs[frame];
    if (static_cast<int>(images.size()) <= std::max(v.a, v.b) || !v.tableA || !v.tableB) return;
    cv::Mat view[2];
    const int lens[2] = {v.a, v.b};
    float* table[2] = {v.tableA.get(), v.tableB.get()};
    for (int s = 0; s < 2; ++s) {
      const _LenParam& p = lenses_[lens[s]];
      cv::Mat source = images[lens[s]];
      // The renderer reads whole packed rows of the lens's size.
      if (source.depth() != CV_8U || source.cols < p.width || source.rows < p.height) return;
      // The crop alone would keep the wider image's row step; clone packs the rows and leaves the
      // caller's image alone.
      if (!source.isContinuous() || source.cols != p.width) source = source(cv::Rect(0, 0, p.width, p.height)).clone();
      view[s] = cv::Mat::zeros(v.height, v.width, source.type());
      Dewarp::getImage(source.data, view[s].data, table[s], p.width, p.height, v.width, v.height, source.channels(),
                       MAPTYPE_PIXEL);
    }
    std::vector<cv::Point_<float>> pointsA, pointsB;
    MarkerMatcher matcher;
    matcher.match(view[0], view[1], pointsA, pointsB);

    std::lock_guard<std::mutex> lock(mutex_);
    float rotation[9];
    std::copy(v.rotation, v.rotation + 9, rotation);
    std::vector<cv::Point_<float>> eyeA = CalculateParams::rectPoints2EyePoints(
        pointsA, lenses_[v.a], eulers_[v.a], rotation, v.width, v.height, v.angle, static_cast<float>(v.a * 180));
    std::vector<cv::Point_<float>> eyeB = CalculateParams::rectPoints2EyePoints(
        pointsB, lenses_[v.b], eulers_[v.b], rotation, v.width, v.height, v.angle, static_cast<float>(v.b * 180));
    // Both conversions are done before the first insert, so a throw in either leaves the view's
    // two lists unchanged and aligned.
    first_[k].insert(first_[k].end(), eyeA.begin(), eyeA.end());
    second_[k].insert(second_[k].end(), eyeB.begin(), eyeB.end());
  } catch (...) {
    // A view that failed contributes no pairs.
  }
}

// Walks the seam as a ring: of 12 views, 0 to 5 down one side, then 11 to 6 up the other, so that
// 5 and 11, both at pitch -90, are neighbours. Sparse views 4, 5, 11 and 10 thus make a run of
// four and fail.
bool MarkerStitcher::isValid() {
  const int n = static_cast<int>(views_.size());
  std::vector<int> ring;
  for (int k = 0; k < n / 2; ++k) ring.push_back(k);
  for (int k = n - 1; k >= n / 2; --k) ring.push_back(k);
  int run = 0;
  for (int k : ring) {
    const bool sparse = k >= static_cast<int>(first_.size()) || first_[k].size() <= kSparsePairs;
    run = sparse ? run + 1 : 0;
    if (run >= kSparseRun) return false;
  }
  return true;
}

// Each call starts from offset_ as the previous one left it and draws further from random_, so a
// repeated call may give another result.
bool MarkerStitcher::getOffset(Offset& offset) {
  const int n = static_cast<int>(lenses_.size());
  PointLists subset(n), all(n);
  size_t pairs = 0;
  for (size_t k = 0; k < views_.size() && k < first_.size() && k < second_.size(); ++k) {
    std::vector<cv::Point_<float>> a = first_[k], b = second_[k];
    const size_t count = std::min(a.size(), b.size());
    const _MatchCamera& v = views_[k];
    // Points are filed by lens, not by side of the view: with two lenses, view 7 has a = 1 and b =
    // 0, so its first_ points go to list 1. Both lists grow by the same count, which keeps index i
    // one match.
    all[v.a].insert(all[v.a].end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count));
    all[v.b].insert(all[v.b].end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(count));
    dropRandomPairs(a, b, random_);
    pairs += a.size();
    subset[v.a].insert(subset[v.a].end(), a.begin(), a.end());
    subset[v.b].insert(subset[v.b].end(), b.begin(), b.end());
  }
  const int result = optimise(subset);
  // Fewer pairs than the nine unknowns need (three residuals each) leave the
  // model undetermined: a frame without texture must not pass as calibrated.
  const bool accepted = result == 1 && pairs >= kMinPairs;
  // One subset's solution scatters with the draw; all pairs it accepts pin
  // the model down better.
  if (accepted && n == 2) refineOnInliers(all);
  offset = offset_;
  return accepted;
}

// Starts from offset_ and writes the result back to it, so a second run continues from the first.
// Callers take status 1 as accepted.
int MarkerStitcher::optimise(const PointLists& pairs) {
  MarkerOptimizer optimizer;
  optimizer.setOffset(offset_);
  optimizer.setMatchPoints(pairs);
  if (optimizerType_ != 0) {
    optimizer.setFixedType(fixedType_);
    optimizer.ceresOptimizer();
  } else {
    optimizer.optimizer();
  }
  return optimizer.getOffset(offset_);
}

void MarkerStitcher::refineOnInliers(const PointLists& pairs) {
  MarkerOptimizer check;
  check.setOffset(offset_);
  const std::vector<double> errors = check.pairErrors(pairs);
  if (errors.size() < kMinPairs) return;
  std::vector<double> sorted = errors;
  // nth_element reorders, so it works on a copy: errors[i] must still belong to pair i below. The
  // limit is three medians but at least the floor: a median of 2e-5 gives 1e-4, one of 1e-4 gives
  // 3e-4.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double limit = std::max(kInlierMedians * sorted[sorted.size() / 2], kInlierFloor);
  PointLists inliers(2);
  for (size_t i = 0; i < errors.size(); ++i) {
    // Written as a negated <= so that a NaN residual is dropped too.
    if (!(errors[i] <= limit)) continue;
    inliers[0].push_back(pairs[0][i]);
    inliers[1].push_back(pairs[1][i]);
  }
  if (inliers[0].size() < kMinPairs) return;
  // A refinement that swings an angle past the optimiser's limit keeps the
  // subset's solution.
  const Offset subsetModel = offset_;
  if (optimise(inliers) != 1) offset_ = subsetModel;
}

// Overwrites the generator's state, so setSeed has an effect only when called after setImages or
// setPoints.
void MarkerStitcher::seedFromInput() {
  uint64_t h = 14695981039346656037ull;
  for (const PointLists* lists : {&first_, &second_}) {
    for (const auto& list : *lists) {
      const uint64_t count = list.size();
      // Hashing the length ahead of the points marks where each list ends, so moving a point from
      // one view's list to the next changes the hash.
      hashBytes(h, &count, sizeof count);
      if (!list.empty()) hashBytes(h, list.data(), list.size() * sizeof(list[0]));
    }
  }
  std::string model;
  Offset(offset_).getOffset(model);
  hashBytes(h, model.data(), model.size());
  random_.seed(static_cast<uint32_t>(h ^ (h >> 32)));
}

void MarkerStitcher::setPoints(PointLists first, PointLists second) {
  first_ = std::move(first);
  second_ = std::move(second);
  seedFromInput();
}

}  // namespace tav
