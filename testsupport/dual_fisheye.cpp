/*
 * Renders synthetic dual-fisheye and equirectangular images of a scene given as a colour function
 * on the unit sphere, and measures how close two images are. Rendering runs backwards: each output
 * pixel picks a lens, FisheyePixelToDirection turns it into a ray, and the pattern colours that
 * ray. ProjectToFisheye is the forward direction, and both rely on LensRotation and the lens
 * polynomial, so they must change together. Calibrations travel as underscore-separated offset
 * strings, and StoreAsRecorded mirrors a rendered half where the camera stores it that way.
 */
#include "testsupport/dual_fisheye.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace zelvo::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
double Rad(double deg) { return deg * kPi / 180.0; }

// Empty pieces are kept: "2_7_" gives "2", "7" and "", and an empty text gives one empty token. A
// stray trailing underscore therefore changes the token count that FromOffsetString checks.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find('_', start);
    out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

// Incidence angle whose polynomial radius is `rho`, by bisection on the
// forward polynomial (assumed increasing over [0, fov / 2]).
double InverseRho(const FisheyeLensModel& m, double rho) {
  // Sixty halvings shrink the interval below double precision for any field of view in degrees. A
  // rho below Rho(0) ends at 0 and one beyond the edge ends at fov / 2, so the result stays in
  // range.
  double lo = 0, hi = m.fovDeg / 2;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (m.Rho(mid) < rho ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Lens 0 owns the half that holds its centre, whichever side that is. In a frame 200 wide with
// lens 0 at cx 50, column 99 belongs to lens 0 and column 100 to lens 1; with cx 150 the answers
// swap.
int LensForPixel(const DualFisheyeCalibration& cal, double x) {
  const double half = cal.width / 2.0;
  const bool lens0Left = cal.lens[0].cx < half;
  return ((x < half) == lens0Left) ? 0 : 1;
}

}  // namespace

// Horner evaluation with t in degrees. The unit of the result does not matter, because callers use
// it relative to the value at the edge of the field of view.
double FisheyeLensModel::Rho(double t) const {
  return coeffs[0] + t * (coeffs[1] + t * (coeffs[2] + t * (coeffs[3] + t * coeffs[4])));
}

// Expects 16 tokens: the leading 2, six pose values for each lens, width, height and a packed last
// number. Just the token count and the leading 2 are checked; a token that is not a number reads
// as 0. On failure `out` is left unchanged.
bool DualFisheyeCalibration::FromOffsetString(const std::string& text, DualFisheyeCalibration* out) {
  const std::vector<std::string> tok = Split(text);
  if (tok.size() != 16 || std::atoi(tok[0].c_str()) != 2) return false;
  DualFisheyeCalibration c;
  for (int i = 0; i < 2; ++i) {
    double v[6];
    // Lens 0 takes tokens 1 to 6 and lens 1 tokens 7 to 12.
    for (int k = 0; k < 6; ++k) v[k] = std::strtod(tok[6 * i + 1 + k].c_str(), nullptr);
    c.lens[i] = FisheyeLensPose{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  c.width = std::atoi(tok[13].c_str());
  c.height = std::atoi(tok[14].c_str());
  // The low eight bits are the lens type and the rest the version: 1284 is 5 * 256 + 4, so version
  // 5 and lens type 4.
  const int last = std::atoi(tok[15].c_str());
  c.lensType = last & 255;
  c.version = last >> 8;
  *out = c;
  return true;
}

// Pose values keep three decimals, so reading the string back can differ by up to 0.0005. The lens
// type must fit in eight bits, or it would spill into the version.
std::string DualFisheyeCalibration::ToOffsetString() const {
  std::string s = "2_";
  char buf[64];
  for (const FisheyeLensPose& l : lens) {
    for (double v : {l.radius, l.cx, l.cy, l.yaw, l.pitch, l.roll}) {
      std::snprintf(buf, sizeof buf, "%0.3f_", v);
      s += buf;
    }
  }
  std::snprintf(buf, sizeof buf, "%d_%d_%d", width, height, (version << 8) | lensType);
  return s + buf;
}

// Moves the right half below the left one and leaves lens 0 where it is. A 192 x 96 frame with
// lens 1 at (144, 48) becomes 96 x 192 with lens 1 at (48, 144). This presumes that lens 1 is in
// the right half.
DualFisheyeCalibration DualFisheyeCalibration::Stacked() const {
  DualFisheyeCalibration stacked = *this;
  stacked.lens[1].cx -= width / 2.0;
  stacked.lens[1].cy += height;
  stacked.width = width / 2;
  stacked.height = height * 2;
  return stacked;
}

bool RecordsMirrored(const DualFisheyeCalibration& cal, int index) { return cal.version == 5 && index == 0; }

void StoreAsRecorded(const DualFisheyeCalibration& cal, cv::Mat& frame) {
  const int half = frame.cols / 2;
  for (int i = 0; i < 2; ++i) {
    if (!RecordsMirrored(cal, i)) continue;
    // Asking who owns column 0 tells whether lens i sits in the left half.
    cv::Mat side = LensForPixel(cal, 0) == i ? frame.colRange(0, half) : frame.colRange(half, frame.cols);
    // `side` shares the frame's pixels, so the flip writes straight into the frame. The clone
    // keeps source and destination apart. A second call would undo the mirroring.
    cv::flip(side.clone(), side, 1);
  }
}

// Rotates camera directions into the lens frame, whose +z is the optical axis. The rightmost
// factor acts first, so lens 1 is turned half a revolution about the camera's z before its pose
// applies. With a zero pose, lens 0 looks along -x and lens 1 along +x.
Eigen::Matrix3d LensRotation(const FisheyeLensPose& pose, int index) {
  using Eigen::AngleAxisd;
  using Eigen::Vector3d;
  const Eigen::Matrix3d m = (AngleAxisd(Rad(pose.pitch + 90), Vector3d::UnitY()) *
                             AngleAxisd(Rad(pose.yaw), Vector3d::UnitZ()) *
                             AngleAxisd(Rad(pose.roll), Vector3d::UnitX()) *
                             AngleAxisd(Rad(180.0 * index), Vector3d::UnitZ()))
                                .toRotationMatrix();
  return m;
}

bool ProjectToFisheye(const Eigen::Vector3d& dir, const DualFisheyeCalibration& cal,
                      const FisheyeLensModel& model, int index, Eigen::Vector2d* pixel,
                      double* incidenceDeg) {
  const FisheyeLensPose& pose = cal.lens[index];
  const Eigen::Vector3d q = LensRotation(pose, index) * dir.normalized();
  // Rounding can push z just past 1, where acos would return NaN, hence the clamp.
  const double t = std::acos(std::max(-1.0, std::min(1.0, q.z()))) * 180.0 / kPi;
  // Set before the field-of-view test, so the caller gets the angle even for a direction the lens
  // does not see; `pixel` is left unchanged in that case.
  if (incidenceDeg) *incidenceDeg = t;
  if (t > model.fovDeg / 2) return false;
  const double phi = std::atan2(q.y(), q.x());
  // Scaled so that an incidence of fov / 2 lands exactly at pose.radius from the centre.
  const double dist = model.Rho(t) * pose.radius / model.Rho(model.fovDeg / 2);
  *pixel = Eigen::Vector2d(pose.cx + dist * std::cos(phi), pose.cy + dist * std::sin(phi));
  return true;
}

// Inverse of ProjectToFisheye. Returns false outside the image circle and leaves `dir` unchanged.
bool FisheyePixelToDirection(const Eigen::Vector2d& pixel, const DualFisheyeCalibration& cal,
                             const FisheyeLensModel& model, int index, Eigen::Vector3d* dir) {
  const FisheyeLensPose& pose = cal.lens[index];
  const double dx = pixel.x() - pose.cx, dy = pixel.y() - pose.cy;
  const double dist = std::hypot(dx, dy);
  if (dist > pose.radius) return false;
  const double rhoEdge = model.Rho(model.fovDeg / 2);
  // The distance is converted back to polynomial units before the inversion: at the rim the ratio
  // is 1, which yields fov / 2.
  double t = InverseRho(model, dist / pose.radius * rhoEdge);
  // With a non-zero c0 the radii below rho(0) snap to the axis: well under a pixel.
  const double phi = std::atan2(dy, dx);
  const Eigen::Vector3d q(std::sin(Rad(t)) * std::cos(phi), std::sin(Rad(t)) * std::sin(phi), std::cos(Rad(t)));
  *dir = LensRotation(pose, index).transpose() * q;
  return true;
}

// Pixel centres lie at half steps, z points up, and +x is in the middle of the image. At 360 x
// 180, pixel (0, 0) has longitude -179.5 and latitude 89.5.
Eigen::Vector3d EquirectDirection(double x, double y, int width, int height) {
  const double lon = Rad((x + 0.5) / width * 360.0 - 180.0);
  const double lat = Rad(90.0 - (y + 0.5) / height * 180.0);
  return Eigen::Vector3d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
}

// Each channel stays within 28..228, so converting to 8 bits does not clip it.
cv::Vec3f SmoothPattern(const Eigen::Vector3d& d) {
  return cv::Vec3f(static_cast<float>(128 + 100 * std::sin(2.0 * d.x() + 1.3 * d.y() + 0.4)),
                   static_cast<float>(128 + 100 * std::sin(2.5 * d.y() - 1.1 * d.z() + 1.1)),
                   static_cast<float>(128 + 100 * std::sin(1.7 * d.z() + 1.9 * d.x() - 0.7)));
}

SpherePattern SinePattern(double k) {
  // Directions spread over the sphere so that no channel is flat along any axis.
  static const Eigen::Vector3d kA[3] = {Eigen::Vector3d(0.6, 0.8, 0.0), Eigen::Vector3d(0.0, 0.6, 0.8),
                                        Eigen::Vector3d(0.8, 0.0, 0.6)};
  // Like kA these are unit vectors, so k alone sets how fast the waves run over the sphere.
  static const Eigen::Vector3d kB[3] = {Eigen::Vector3d(0.0, 0.28, 0.96), Eigen::Vector3d(0.96, 0.0, 0.28),
                                        Eigen::Vector3d(0.28, 0.96, 0.0)};
  static const double kPhase[3] = {0.3, 1.7, 2.9};
  // k is captured by value and the tables are static, so the returned function stays valid after
  // this call. The amplitudes 60 and 40 keep values within 28..228.
  return [k](const Eigen::Vector3d& d) {
    cv::Vec3f c;
    for (int ch = 0; ch < 3; ++ch) {
      c[ch] = static_cast<float>(128 + 60 * std::sin(k * kA[ch].dot(d)) +
                                 40 * std::sin(1.1 * k * kB[ch].dot(d) + kPhase[ch]));
    }
    return c;
  };
}

// Flat colours per octant under a dark grid every 30 degrees. The octant borders fall on multiples
// of 30, so the lines cover them and the sign chosen for a zero component has no effect.
cv::Vec3f RegionPattern(const Eigen::Vector3d& d) {
  const double lon = std::atan2(d.y(), d.x()) * 180.0 / kPi;
  const double lat = std::asin(std::max(-1.0, std::min(1.0, d.z()))) * 180.0 / kPi;
  auto nearLine = [](double deg) {
    // Folding the sign makes the lines symmetric: -30.5 leaves 0.5 and 29.5 stays 29.5, and both
    // count as on the line at 30 degrees.
    const double r = std::fmod(std::fabs(deg), 30.0);
    return r < 0.75 || r > 29.25;
  };
  if (nearLine(lon) || nearLine(lat)) return cv::Vec3f(20, 20, 20);
  // One bit per positive axis: x and z positive with y negative gives 1 | 4 = 5.
  const int octant = (d.x() > 0 ? 1 : 0) | (d.y() > 0 ? 2 : 0) | (d.z() > 0 ? 4 : 0);
  static const cv::Vec3f kColours[8] = {
      {230, 60, 60},  {60, 230, 60},  {60, 60, 230},  {230, 230, 60},
      {230, 60, 230}, {60, 230, 230}, {150, 100, 40}, {240, 240, 240},
  };
  return kColours[octant];
}

SpherePattern EquirectPattern(const cv::Mat& equirect) {
  CV_Assert(equirect.type() == CV_8UC3);
  // The lambda copies just the Mat header, which shares pixels; the clone keeps the pattern fixed
  // if the caller later changes the picture.
  cv::Mat image = equirect.clone();
  return [image](const Eigen::Vector3d& d) {
    const double lon = std::atan2(d.y(), d.x()) * 180.0 / kPi;
    const double lat = std::asin(std::max(-1.0, std::min(1.0, d.z()))) * 180.0 / kPi;
    // Inverts EquirectDirection, half-pixel shift included: longitude 0 in a 360-column image is x
    // = 179.5.
    const double x = (lon + 180.0) / 360.0 * image.cols - 0.5;
    // Rows do not wrap, so beyond the first and last pixel centres the edge row is repeated
    // towards the pole.
    const double y = std::max(0.0, std::min((90.0 - lat) / 180.0 * image.rows - 0.5, image.rows - 1.0));
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
      // Longitude wraps around. The second modulo handles negative columns: -1 % 360 is -1 in C++,
      // and adding 360 gives 359.
      xx = ((xx % image.cols) + image.cols) % image.cols;
      yy = std::min(yy, image.rows - 1);
      return cv::Vec3f(image.at<cv::Vec3b>(yy, xx));
    };
    return at(x0, y0) * static_cast<float>((1 - fx) * (1 - fy)) + at(x0 + 1, y0) * static_cast<float>(fx * (1 - fy)) +
           at(x0, y0 + 1) * static_cast<float>((1 - fx) * fy) + at(x0 + 1, y0 + 1) * static_cast<float>(fx * fy);
  };
}

// EquirectDirection's longitude grows towards +y, which is on the left for a viewer at the centre
// facing +x with z up. Flipping the picture first makes it read the right way round from inside.
SpherePattern InsideViewPattern(const cv::Mat& picture) {
  cv::Mat mirrored;
  cv::flip(picture, mirrored, 1);
  return EquirectPattern(mirrored);
}

cv::Mat RenderEquirect(const SpherePattern& pattern, int width, int height) {
  cv::Mat out(height, width, CV_8UC3);
  // `pattern` is called from several threads at once, so it must not change shared state. The
  // threads write separate rows.
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < width; ++x) {
        const cv::Vec3f c = pattern(EquirectDirection(x, y, width, height));
        out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                            cv::saturate_cast<uchar>(c[2]));
      }
    }
  });
  return out;
}

cv::Mat RenderDualFisheye(const DualFisheyeCalibration& cal, const FisheyeLensModel& model,
                          const SpherePattern& pattern, int supersample) {
  return RenderDualFisheye(cal, model, pattern, NearScene(), supersample);
}

cv::Mat RenderDualFisheye(const DualFisheyeCalibration& cal, const FisheyeLensModel& model,
                          const SpherePattern& pattern, const NearScene& scene, int supersample) {
  // A supersample of zero or less falls back to one sample at the pixel centre.
  const int n = std::max(1, supersample);
  // Lens i's centre sits b/2 along its own optical axis (lens frame +z).
  Eigen::Vector3d centre[2];
  for (int i = 0; i < 2; ++i) {
    centre[i] = LensRotation(cal.lens[i], i).transpose() * Eigen::Vector3d(0, 0, 0.5 * scene.baseline);
  }
  // Where the ray from the lens centre meets the scene sphere, as seen from
  // the camera's centre; without a baseline the ray's own direction.
  auto sceneDirection = [&](const Eigen::Vector3d& d, int lens) -> Eigen::Vector3d {
    if (scene.baseline == 0) return d;
    const Eigen::Vector3d& c = centre[lens];
    const double cd = c.dot(d);
    // The larger root of |c + t * d| = radius, the crossing ahead of the lens; it needs the lens
    // centre inside the sphere. With baseline 2 and radius 5, a ray along the optical axis has cd
    // = 1 and t = -1 + sqrt(25) = 4.
    const double t = -cd + std::sqrt(cd * cd - c.squaredNorm() + scene.radius * scene.radius);
    return (c + t * d).normalized();
  };
  cv::Mat out(cal.height, cal.width, CV_8UC3, cv::Scalar::all(0));
  cv::parallel_for_(cv::Range(0, cal.height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < cal.width; ++x) {
        // Chosen once per pixel, so samples next to the seam do not mix the two lenses.
        const int lens = LensForPixel(cal, x);
        cv::Vec3f sum(0, 0, 0);
        int hits = 0;
        for (int sy = 0; sy < n; ++sy) {
          for (int sx = 0; sx < n; ++sx) {
            // Samples sit evenly around the pixel centre: n = 2 gives offsets of -0.25 and +0.25.
            const Eigen::Vector2d p(x + (sx + 0.5) / n - 0.5, y + (sy + 0.5) / n - 0.5);
            Eigen::Vector3d d;
            if (!FisheyePixelToDirection(p, cal, model, lens, &d)) continue;
            sum += pattern(sceneDirection(d, lens));
            ++hits;
          }
        }
        if (hits == 0) continue;
        // Partly covered edge pixels blend with the black outside the circle.
        const cv::Vec3f c = sum * (1.0f / static_cast<float>(n * n));
        out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                            cv::saturate_cast<uchar>(c[2]));
      }
    }
  });
  return out;
}

// Takes the mean squared error over all channels of the pixels whose mask byte is non-zero; an
// empty mask counts the whole image.
double Psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  CV_Assert(a.size() == b.size() && a.type() == b.type() && a.depth() == CV_8U);
  double sum = 0;
  long long count = 0;
  const int ch = a.channels();
  for (int y = 0; y < a.rows; ++y) {
    const uchar* pa = a.ptr<uchar>(y);
    const uchar* pb = b.ptr<uchar>(y);
    const uchar* pm = mask.empty() ? nullptr : mask.ptr<uchar>(y);
    for (int x = 0; x < a.cols; ++x) {
      if (pm && pm[x] == 0) continue;
      for (int c = 0; c < ch; ++c) {
        const double d = static_cast<double>(pa[x * ch + c]) - pb[x * ch + c];
        sum += d * d;
      }
      count += ch;
    }
  }
  // Identical images give infinity, and so does a mask that excludes every pixel.
  if (count == 0 || sum == 0) return std::numeric_limits<double>::infinity();
  // A difference of 1 in each sample gives a mean of 1 and about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

// Tries each whole-column turn of the reference and keeps the best match, so the cost grows with
// the square of the width. Psnr of 8-bit images is at least 0, so the first turn beats the
// starting -1 and `shift`, if given, is set. Ties keep the smaller turn.
double BestTurnPsnr(const cv::Mat& picture, const cv::Mat& reference, int* shift) {
  CV_Assert(picture.size() == reference.size() && picture.type() == reference.type());
  const int w = reference.cols;
  double best = -1;
  cv::Mat turned(reference.size(), reference.type());
  for (int by = 0; by < w; ++by) {
    // Turns to the right by `by` columns: with four columns and by = 1, the order 0 1 2 3 becomes
    // 3 0 1 2.
    reference.colRange(0, w - by).copyTo(turned.colRange(by, w));
    if (by > 0) reference.colRange(w - by, w).copyTo(turned.colRange(0, by));
    const double psnr = Psnr(picture, turned);
    if (psnr > best) {
      best = psnr;
      if (shift) *shift = by;
    }
  }
  return best;
}

}  // namespace zelvo::test
