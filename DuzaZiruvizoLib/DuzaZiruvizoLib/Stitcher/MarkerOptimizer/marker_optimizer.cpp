/*
 * Fits the circles of two lenses and the second lens's Euler angles so that matched pixels map to
 * the same ray. Offset, matches and flags are set first; then either optimizer(), a fixed number
 * of Gauss-Newton rounds in float, or ceresOptimizer(), a Ceres problem with automatic
 * derivatives, refines the stored offset in place. Lens 0's orientation is the reference and does
 * not move. Too large a turn sets status_ to -1 yet the offset is still written, so callers of
 * getOffset() must look at its return value.
 */
#include "Stitcher/MarkerOptimizer/marker_optimizer.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

#include "DuzaZiruvizoLib/lens.h"
#include "Stitcher/MarkerOptimizer/calib_residual.h"
#include "Stitcher/lens_params.h"

namespace tav {

namespace {

// Forward-difference step, in pixels for centres and radii and in degrees for Euler angles.
constexpr float kGaussNewtonStep = 0.01f;
constexpr int kGaussNewtonRounds = 20;
// Largest change in degrees that one Euler angle may make from its starting value before the fit
// counts as failed; the Ceres path has its own limit below.
constexpr float kGaussNewtonEulerLimit = 8.0f;
constexpr double kSolverEulerLimit = 10.0;

// Lens frame to sphere frame; lens 1's yaw(0) is omitted.
cv::Mat_<float> lensRotation(float e1, float e2, float e3, bool extraHalfTurn) {
  // The transpose of a rotation is its inverse, so this undoes the turn that lensTurn builds.
  return lensTurn(e1, e2, e3, extraHalfTurn).t();
}

}  // namespace

// Also clears a failure left by an earlier fit; the optimisers only ever lower the status, so
// without this a -1 would stick to the next set of matches.
void MarkerOptimizer::setMatchPoints(const std::vector<std::vector<cv::Point_<float>>>& points) {
  matchPoints_ = points;
  status_ = 1;
}

// The pixel's distance from the centre is scaled so that r corresponds to the polynomial radius at
// half the field of view, then inverted to the angle theta off the optical axis; phi is the
// direction around it. The rotation carries that unit ray into the sphere frame. r must not be
// zero.
void MarkerOptimizer::eyePoint2Point3d(cv::Vec<float, 2> point, cv::Vec<float, 3>& ray, float cx, float cy, float r,
                                       cv::Mat_<float>& rotation, float fov, int lensType) {
  const double rh = Lens::fov2Radius(fov * 0.5, lensType);
  const float dx = point[0] - cx, dy = point[1] - cy;
  const float rho = std::sqrt(dy * dy + dx * dx);
  const float q = static_cast<float>(rh) * rho / r;
  const float theta = static_cast<float>(Lens::radius2Fov(q, lensType)) * 3.1415927f / 180.0f;
  const float phi = std::atan2(dy, dx);
  const cv::Vec<float, 3> v(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
  for (int i = 0; i < 3; ++i) ray[i] = rotation(i, 0) * v[0] + rotation(i, 1) * v[1] + rotation(i, 2) * v[2];
}

// Takes p by value, so the shift of one parameter stays local to this call. Needs both match lists
// set, the second at least as long as the first.
void MarkerOptimizer::computeRes(std::vector<float> p, int index, float delta, cv::Mat_<float>& rotation0,
                                 cv::Mat& res, float fov, int lensType) {
  p[index] += delta;
  cv::Mat_<float> rotation1 = lensRotation(p[6], p[7], p[8], false);
  const std::vector<cv::Point_<float>>& a = matchPoints_[0];
  const std::vector<cv::Point_<float>>& b = matchPoints_[1];
  const int n = static_cast<int>(a.size());
  res = cv::Mat::zeros(3 * n, 1, CV_32F);
  for (int i = 0; i < n; ++i) {
    cv::Vec<float, 3> ra, rb;
    eyePoint2Point3d(cv::Vec<float, 2>(a[i].x, a[i].y), ra, p[0], p[1], p[2], rotation0, fov, lensType);
    eyePoint2Point3d(cv::Vec<float, 2>(b[i].x, b[i].y), rb, p[3], p[4], p[5], rotation1, fov, lensType);
    for (int k = 0; k < 3; ++k) res.at<float>(3 * i + k) = ra[k] - rb[k];
  }
}

// Each round computes the rays of all pairs, builds the Jacobian by shifting one parameter at a
// time, weighs down pairs that disagree and solves for a step. There is no convergence test: the
// full number of rounds is run.
void MarkerOptimizer::optimizer() {
  int lenses = 0;
  offset_.getCircleNum(lenses);
  // Both lenses and a partner for every point of lens 0; with nothing to fit
  // the model and the status stay as they are.
  if (lenses < 2 || matchPoints_.size() < 2 || matchPoints_[0].empty() ||
      matchPoints_[1].size() < matchPoints_[0].size()) {
    return;
  }
  std::vector<Lens::LENSTYPE> types;
  std::vector<float> e1, e2, e3;
  offset_.getLensType(types);
  offset_.getEuler(e1, e2, e3);
  // The first lens's type, and the field of view that follows from it, serve both lenses.
  const int lensType = types.empty() ? 0 : types[0];
  const float fov = static_cast<float>(Lens::getFov(lensType));

  // Computed once outside the rounds, because lens 0's Euler angles are not among the nine
  // parameters.
  cv::Mat_<float> rotation0 = lensRotation(e1[0], e2[0], e3[0], true);
  float start[9];
  directParams(offset_, start);
  // Layout: 0 to 2 are lens 0's centre and radius, 3 to 5 the same for lens 1, 6 to 8 lens 1's
  // Euler angles. start stays untouched for the limit check at the end.
  std::vector<float> p(start, start + 9);
  const int n = static_cast<int>(matchPoints_[0].size());

  // The residual columns of computeRes, value for value; but a parameter of
  // one lens moves only that lens's rays, so the other lens's are reused.
  using Rays = std::vector<cv::Vec<float, 3>>;
  Rays rays0, rays1, movedRays;
  auto rays = [&](int lens, float cx, float cy, float r, cv::Mat_<float>& rotation, Rays& out) {
    const std::vector<cv::Point_<float>>& points = matchPoints_[lens];
    out.resize(n);
    for (int i = 0; i < n; ++i) {
      eyePoint2Point3d(cv::Vec<float, 2>(points[i].x, points[i].y), out[i], cx, cy, r, rotation, fov, lensType);
    }
  };
  auto difference = [&](const Rays& a, const Rays& b, cv::Mat& out) {
    out.create(3 * n, 1, CV_32F);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) out.at<float>(3 * i + k) = a[i][k] - b[i][k];
    }
  };

  cv::Mat res, moved;
  // Three rows per pair and nine unknowns, so fewer than three pairs cannot determine them all.
  cv::Mat J(3 * n, 9, CV_32F);
  for (int round = 0; round < kGaussNewtonRounds; ++round) {
    cv::Mat_<float> rotation1 = lensRotation(p[6], p[7], p[8], false);
    rays(0, p[0], p[1], p[2], rotation0, rays0);
    rays(1, p[3], p[4], p[5], rotation1, rays1);
    difference(rays0, rays1, res);
    for (int k = 0; k < 9; ++k) {
      std::vector<float> q = p;
      q[k] += kGaussNewtonStep;
      if (k < 3) {
        rays(0, q[0], q[1], q[2], rotation0, movedRays);
        difference(movedRays, rays1, moved);
      } else {
        // Parameters 3 to 5 shift only the circle, so the round's rotation still holds; 6 to 8 are
        // angles and need a new one.
        cv::Mat_<float> turned = k < 6 ? rotation1 : lensRotation(q[6], q[7], q[8], false);
        rays(1, q[3], q[4], q[5], turned, movedRays);
        difference(rays0, movedRays, moved);
      }
      // The difference is taken as unmoved minus moved, so J holds the negative derivative; that
      // is why the step is added to p further down and not subtracted.
      cv::Mat column = (res - moved) / kGaussNewtonStep;
      column.copyTo(J.col(k));
    }
    // Row weights from the largest signed component of each pair.
    for (int i = 0; i < n; ++i) {
      const float m = std::max(res.at<float>(3 * i), std::max(res.at<float>(3 * i + 1), res.at<float>(3 * i + 2)));
      // Up to 0.05 a pair counts fully, above 0.2 it is dropped, and between them it fades: m =
      // 0.1 gives w = 0.5. Residual and Jacobian rows are both scaled, so the pair enters the
      // normal equations with w squared, here 0.25.
      if (m > 0.05f) {
        const float w = m > 0.2f ? 0.0f : 0.05f / m;
        res.rowRange(3 * i, 3 * i + 3) *= w;
        J.rowRange(3 * i, 3 * i + 3) *= w;
      }
    }
    const cv::Mat step = (J.t() * J).inv() * J.t() * res;
    for (int k = 0; k < 9; ++k) p[k] += step.at<float>(k);
  }

  // Only lens 1's angles are limited, not the circles. An angle that starts at 10 and ends at 18.5
  // has moved 8.5 and gives -1.
  for (int k = 6; k < 9; ++k) {
    if (std::fabs(start[k] - p[k]) > kGaussNewtonEulerLimit) status_ = -1;
  }
  setDirectParams(offset_, p.data());
}

// Solves the same fit in double precision, with the blocks chosen by fixedType_ held constant.
// Returns early, leaving offset and status alone, when there are fewer than two lenses or an Euler
// list is too short.
void MarkerOptimizer::ceresOptimizer() {
  using MarkerOptimizerSpace::DuzaZiruvizoCostFunction;
  int lenses = 0;
  offset_.getCircleNum(lenses);
  if (lenses < 2) return;
  std::vector<Lens::LENSTYPE> types;
  std::vector<float> cx, cy, r, e1, e2, e3;
  offset_.getLensType(types);
  offset_.getCircle(cx, cy, r);
  offset_.getEuler(e1, e2, e3);
  if (static_cast<int>(e1.size()) < lenses || static_cast<int>(e2.size()) < lenses ||
      static_cast<int>(e3.size()) < lenses) {
    return;
  }
  const int lensType = types.empty() ? 0 : types[0];
  const double fov = static_cast<float>(Lens::getFov(lensType));

  // The problem keeps raw pointers into these vectors, so they are sized up front and must not
  // grow or go away before the solve has ended.
  std::vector<std::array<double, 2>> centre(lenses);
  std::vector<std::array<double, 3>> euler(lenses);
  std::vector<double> radius(lenses);
  ceres::Problem problem;
  for (int i = 0; i < lenses; ++i) {
    centre[i] = {cx[i], cy[i]};
    euler[i] = {e1[i], e2[i], e3[i]};
    radius[i] = r[i];
    problem.AddParameterBlock(centre[i].data(), 2);
    problem.AddParameterBlock(euler[i].data(), 3);
    problem.AddParameterBlock(&radius[i], 1);
  }
  // Solving overwrites euler in place, so the limit check needs this copy.
  const std::vector<std::array<double, 3>> eulerBefore = euler;

  // Turning both lenses together would leave the length of every residual unchanged; holding one
  // orientation removes that freedom.
  problem.SetParameterBlockConstant(euler[0].data());
  // The flags combine: 0x11 holds both centres while the radii and lens 1's angles stay free.
  if (fixedType_ & kFixCentre0) problem.SetParameterBlockConstant(centre[0].data());
  if (fixedType_ & kFixRadius0) problem.SetParameterBlockConstant(&radius[0]);
  if (fixedType_ & kFixCentre1) problem.SetParameterBlockConstant(centre[1].data());
  if (fixedType_ & kFixRadius1) problem.SetParameterBlockConstant(&radius[1]);
  if (fixedType_ & kFixEuler1) problem.SetParameterBlockConstant(euler[1].data());

  // A second list shorter than the first counts as no pairs; the solve is then skipped and the
  // values go back unchanged.
  const size_t pairs = matchPoints_.size() >= 2 && matchPoints_[1].size() >= matchPoints_[0].size()
                           ? matchPoints_[0].size()
                           : 0;
  if (pairs > 0) {
    // One loss for every block; the problem releases it once.
    ceres::LossFunction* loss = new ceres::HuberLoss(4.0);
    for (size_t i = 0; i < pairs; ++i) {
      const cv::Point_<float>& a = matchPoints_[0][i];
      const cv::Point_<float>& b = matchPoints_[1][i];
      // The first 3 is the residual length; the other numbers are block sizes and must follow the
      // order of the functor's arguments and of the pointers below: two Euler, two centre, two
      // radius. The problem owns the cost, which owns the functor.
      auto* cost = new ceres::AutoDiffCostFunction<DuzaZiruvizoCostFunction, 3, 3, 3, 2, 2, 1, 1>(
          new DuzaZiruvizoCostFunction(a.x, a.y, b.x, b.y, lensType, fov));
      problem.AddResidualBlock(cost, loss, euler[0].data(), euler[1].data(), centre[0].data(), centre[1].data(),
                               &radius[0], &radius[1]);
    }

    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::DENSE_QR;
    options.preconditioner_type = ceres::JACOBI;
    options.max_num_iterations = 50;
    options.minimizer_progress_to_stdout = false;
    options.logging_type = ceres::SILENT;
    options.num_threads = 1;
    options.function_tolerance = 1e-6;
    options.gradient_tolerance = 1e-10;
    options.parameter_tolerance = 1e-8;
    options.initial_trust_region_radius = 1e4;
    // So large that in practice the iteration limit or a tolerance ends the solve first.
    options.max_solver_time_in_seconds = 1e9;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
  }

  for (int i = 0; i < lenses; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(eulerBefore[i][k] - euler[i][k]) > kSolverEulerLimit) {
        std::cout << "euler bigger than:" << static_cast<float>(kSolverEulerLimit) << std::endl;
        status_ = -1;
        // Leaves only the inner loop, so the message appears at most once per lens.
        break;
      }
    }
  }
  for (int i = 0; i < lenses; ++i) {
    cx[i] = static_cast<float>(centre[i][0]);
    cy[i] = static_cast<float>(centre[i][1]);
    r[i] = static_cast<float>(radius[i]);
    e1[i] = static_cast<float>(euler[i][0]);
    e2[i] = static_cast<float>(euler[i][1]);
    e3[i] = static_cast<float>(euler[i][2]);
  }
  offset_.setCircle(cx, cy, r);
  offset_.setEuler(e1, e2, e3);
}

std::vector<double> MarkerOptimizer::pairErrors(const std::vector<std::vector<cv::Point_<float>>>& points) const {
  using MarkerOptimizerSpace::DuzaZiruvizoCostFunction;
  std::vector<double> errors;
  if (points.size() < 2) return errors;
  std::vector<Lens::LENSTYPE> types;
  offset_.getLensType(types);
  float p[9];
  directParams(offset_, p);
  std::vector<float> e1, e2, e3;
  offset_.getEuler(e1, e2, e3);
  const int lensType = types.empty() ? 0 : types[0];
  const double fov = static_cast<float>(Lens::getFov(lensType));
  const double euler0[3] = {e1.empty() ? 0.0 : e1[0], e2.empty() ? 0.0 : e2[0], e3.empty() ? 0.0 : e3[0]};
  const double euler1[3] = {p[6], p[7], p[8]};
  const double centre0[2] = {p[0], p[1]}, centre1[2] = {p[3], p[4]};
  const double radius0 = p[2], radius1 = p[5];
  // Lists of unequal length are compared up to the shorter one, whereas the optimisers refuse a
  // short second list.
  const size_t n = std::min(points[0].size(), points[1].size());
  errors.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const DuzaZiruvizoCostFunction cost(points[0][i].x, points[0][i].y, points[1][i].x, points[1][i].y, lensType, fov);
    double res[3];
    cost(euler0, euler1, centre0, centre1, &radius0, &radius1, res);
    errors.push_back(std::sqrt(res[0] * res[0] + res[1] * res[1] + res[2] * res[2]));
  }
  return errors;
}

int MarkerOptimizer::getOffset(Offset& offset) const {
  offset = offset_;
  return status_;
}

}  // namespace tav
