/*
 * Renders the part of a fisheye image that falls on a longitude/latitude rectangle.
 * getLongitudeImage gathers the lens circle, size and polynomial from the stored offset into one
 * LensView, clears the output and splits its rows into bands, one thread each. renderRows turns
 * each output pixel into a ray, rotates it, looks up its lens radius by the angle from the z axis
 * and samples the fisheye there. The setters must run before the render, which reads their values
 * unlocked.
 */
#include "DuzaZiruvizoLib/dewarper.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/transform.h"

namespace tav {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Constants of one render, read by the worker threads at once. rot and radiusTable are borrowed
// and must outlive the threads.
struct LensView {
  float cx, cy, width, height;
  float halfFov, pixelScale;
  int fullWidth, fullHeight, colOffset, rowOffset;
  bool mirror;
  const float* rot;  // null when no rotation
  const std::vector<float>* radiusTable;
  float angleStep;
};

template <typename T>
void renderRows(const cv::Mat& fisheye, cv::Mat& out, const LensView& v, int begin, int end) {
  const float twoPi = static_cast<float>(2.0 * kPi);
  const float degree = static_cast<float>(kPi / 180.0);
  const int channels = fisheye.channels();
  for (int i = begin; i < end && i < out.rows; ++i) {
    T* row = out.ptr<T>(i);
    const float theta = static_cast<float>((i + v.rowOffset) * kPi / (v.fullHeight - 1));
    for (int j = 0; j < out.cols; ++j) {
      // Longitude runs backwards from 2 pi: with fullWidth 2000, full column 0 is 2 pi and column
      // 1000 is pi.
      const float phi = twoPi - static_cast<float>(j + v.colOffset) * twoPi / static_cast<float>(v.fullWidth);
      float dx = std::cos(phi) * std::sin(theta);
      float dy = std::sin(phi) * std::sin(theta);
      float dz = std::cos(theta);
      if (v.rot) {
        const float* R = v.rot;
        const float rx = R[0] * dx + R[1] * dy + R[2] * dz;
        const float ry = R[3] * dx + R[4] * dy + R[5] * dz;
        const float rz = R[6] * dx + R[7] * dy + R[8] * dz;
        dx = rx;
        dy = ry;
        dz = rz;
      }
      const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
      const float alpha = std::acos(dz / n) / degree;
      // Written as a negated test so that a NaN angle is skipped too. Rays up to 10 degrees past
      // the half field of view still pass.
      if (!(alpha >= 0 && alpha < v.halfFov + 10.0f)) continue;
      const float x = dx / n, y = dy / n;
      const float rho = std::sqrt(x * x + y * y);
      // Nearest table entry: alpha 30.4 at a step of 0.5 gives 61.3, so k is 61.
      const size_t k = static_cast<size_t>(alpha / v.angleStep + 0.5f);
      if (k >= v.radiusTable->size()) continue;  // a short table maps nothing there
      const float rPix = v.pixelScale * (*v.radiusTable)[k];
      float u, w;
      // On the lens axis rho is about 0 and the division below would blow up, so the direction
      // comes from atan2.
      if (static_cast<double>(rho) < 1e-6) {
        const float psi = std::atan2(y, x);
        u = (std::cos(psi) * rPix + v.cx) / v.width;
        w = (rPix * std::sin(psi) + v.cy) / v.height;
      } else {
        u = (x * rPix / rho + v.cx) / v.width;
        w = (y * rPix / rho + v.cy) / v.height;
      }
      if (v.mirror) u = 1.0f - u;
      if (!(u > 0 && u < 1 && w > 0 && w < 1)) continue;
      Transform::slerpNorm00<T>(fisheye, cv::Vec2f(u, w), row[j], channels);
    }
  }
}

}  // namespace

void Dewarper::setOffset(const Offset& offset) {
  offset_ = offset;
  offset_.getOffset(offsetText_);
}

void Dewarper::setLatitudeFov(float a, float b) {
  latMin_ = std::min(a, b);
  latMax_ = std::max(a, b);
}

void Dewarper::setLongitudeFov(float a, float b) {
  lonMin_ = std::min(a, b);
  lonMax_ = std::max(a, b);
}

void Dewarper::getLongitudeImage(const cv::Mat& fisheye, cv::Mat& out, int lens, std::vector<float>& radiusTable,
                                 float angleStep) {
  LensView v{};
  float r;
  offset_.getCircle(v.cx, v.cy, r, lens);
  int w, h;
  offset_.getSize(w, h, lens);
  v.width = static_cast<float>(w);
  v.height = static_cast<float>(h);
  Lens::LENSVER version;
  offset_.getVersion(version);
  Lens::LENSTYPE type;
  offset_.getLensType(type, lens);

  // The 360 is stored, so longitudeMax() reports it after the first render.
  if (lonMax_ == 0) lonMax_ = 360;
  // Size of the whole sphere at the output's scale: 1000 columns over 90 degrees give 4000 x 2000.
  v.fullWidth = static_cast<int>(static_cast<float>(out.cols) / ((lonMax_ - lonMin_) / 360.0f));
  v.fullHeight = v.fullWidth / 2;
  out.setTo(cv::Scalar::all(0));

  v.halfFov = static_cast<float>(Lens::getFov(type)) * 0.5f;
  std::vector<double> c;
  Lens::getCoeff(c, type);
  const float c0 = static_cast<float>(c[0]), c1 = static_cast<float>(c[1]), c2 = static_cast<float>(c[2]),
              c3 = static_cast<float>(c[3]), c4 = static_cast<float>(c[4]);
  const float hf = v.halfFov, h2 = hf * hf, h3 = hf * h2, h4 = hf * h3;
  const float polyHalf = (((c0 + c1 * hf) + c2 * h2) + c3 * h3) + c4 * h4;
  // Scales the polynomial so that its value at half the field of view lands on the circle's radius
  // in pixels.
  v.pixelScale = r / polyHalf;
  v.colOffset = static_cast<int>(static_cast<float>(v.fullWidth) * lonMin_ / 360.0f);
  v.rowOffset = static_cast<int>(static_cast<float>(v.fullHeight) * latMin_ / 180.0f);
  v.mirror = lens == 0 && version == 5;
  float rot[9];
  v.rot = nullptr;
  if (!rotation_.empty()) {
    for (int k = 0; k < 9; ++k) rot[k] = rotation_(k / 3, k % 3);
    v.rot = rot;
  }
  v.radiusTable = &radiusTable;
  v.angleStep = angleStep;

  if (threadNum_ < 1) return;
  void (*worker)(const cv::Mat&, cv::Mat&, const LensView&, int, int) =
      fisheye.channels() == 1 ? renderRows<cv::Vec<uchar, 1>> : renderRows<cv::Vec3b>;
  // Rounded up so that no row is lost: 10 rows on 8 threads give bands of 2, and threads 5 to 7
  // find nothing to do.
  const int band = (out.rows + threadNum_ - 1) / threadNum_;
  std::vector<std::thread> threads;
  for (int k = 0; k < threadNum_; ++k) {
    threads.emplace_back(worker, std::cref(fisheye), std::ref(out), std::cref(v), k * band, (k + 1) * band);
  }
  // The workers hold references to v and rot on this stack frame, so they must finish before it
  // ends.
  for (auto& t : threads) t.join();
}

}  // namespace tav
