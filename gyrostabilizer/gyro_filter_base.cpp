/*
 * Holds what the orientation filters share: predicting from the last rate without changing the
 * stored rotation, choosing a concrete filter, and testing a vector against the gyro range.
 */
#include "gyrostabilizer/gyro_filter_base.h"

#include <cmath>
#include <cstdint>

#include "gyrostabilizer/orientation_akf.h"
#include "gyrostabilizer/orientation_akf_bullet_time.h"
#include "gyrostabilizer/orientation_ukf.h"
#include "gyrostabilizer/rotation_utils.h"

namespace tav {
namespace Stabilizer {

IGyroFilterBase::IGyroFilterBase() = default;
IGyroFilterBase::~IGyroFilterBase() = default;

int IGyroFilterBase::getPredictedGLMatrix(double dt, Eigen::Matrix3d& out) {
  out = so3FromMu(-dt * lastGyro) * rotation;
  return 0;
}

std::shared_ptr<IGyroFilterBase> IGyroFilterBase::create(FILTERTYPE type, VIDEOMODE mode) {
  if (mode != 1) return std::make_shared<OrientationAKFBulletTime>();
  if (type == 7) return std::make_shared<OrientationUKF>();
  if (type == 6) return std::make_shared<OrientationAKF>();
  // Types 6 and 7 are already handled. The unsigned cast turns negative types into large values,
  // so they pass this test and, like 8 and above, get OrientationAKF.
  if (static_cast<uint32_t>(type) <= 5u) return nullptr;
  return std::make_shared<OrientationAKF>();
}

bool IGyroFilterBase::checkGyroExceedRange(const Eigen::Vector3d& v) const {
  return std::abs(v.x()) < gyroRangeLimit && std::abs(v.y()) < gyroRangeLimit && std::abs(v.z()) < gyroRangeLimit;
}

}  // namespace Stabilizer
}  // namespace tav
