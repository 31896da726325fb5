#include "testsupport/camera_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core/utility.hpp>

#include "testsupport/feature_texture.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/media_fixtures.h"

namespace zelvo::test {

namespace {

// The number bands: kClipNumberBits blocks of kBlockDeg longitude each,
// centred on each lens's optical axis (longitude 180 for lens 0, 0 for lens
// 1), between latitudes -kBandDeg and kBandDeg.
constexpr double kBlockDeg = 8.0;
constexpr double kBandDeg = 10.0;
constexpr double kPi = 3.14159265358979323846;

// The bit whose block holds the direction (longitude, latitude in degrees); -1 outside.
int BlockAt(double lonDeg, double latDeg) {
  if (std::fabs(latDeg) >= kBandDeg) return -1;
  const double half = 0.5 * kBlockDeg * kClipNumberBits;
  for (double centre : {0.0, 180.0}) {
    double delta = std::fmod(lonDeg - centre + 540.0, 360.0) - 180.0;
    if (delta >= -half && delta < half) return static_cast<int>(std::floor((delta + half) / kBlockDeg));
  }
  return -1;
}

int BlockAt(const Eigen::Vector3d& dir) {
  const double lat = std::asin(std::max(-1.0, std::min(1.0, dir.z()))) * 180.0 / kPi;
  const double lon = std::atan2(dir.y(), dir.x()) * 180.0 / kPi;
  return BlockAt(lon, lat);
}

// The camera-frame direction each recorded pixel sees (CV_32FC3), zero
// outside the circles: one ray through the pixel's centre, as
// RenderDualFisheye casts it, in the half the camera may store mirrored.
cv::Mat PixelDirections(const DualFisheyeCalibration& cal, const FisheyeLensModel& model) {
  const int half = cal.width / 2;
  const bool lens0Left = cal.lens[0].cx < half;
  const bool mirror[2] = {RecordsMirrored(cal, 0), RecordsMirrored(cal, 1)};
  cv::Mat out(cal.height, cal.width, CV_32FC3, cv::Scalar::all(0));
  cv::parallel_for_(cv::Range(0, cal.height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < cal.width; ++x) {
        const int lens = ((x < half) == lens0Left) ? 0 : 1;
        const int sx = mirror[lens] ? (x < half ? half - 1 - x : cal.width - 1 - (x - half)) : x;
        Eigen::Vector3d d;
        if (!FisheyePixelToDirection(Eigen::Vector2d(sx, y), cal, model, lens, &d)) continue;
        out.at<cv::Vec3f>(y, x) = cv::Vec3f(static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z()));
      }
    }
  });
  return out;
}

// The scene through the pixels' directions, each row's turned by its
// world-from-camera rotation (none when `rows` is empty); black outside
// the circles.
cv::Mat RenderFrame(const cv::Mat& directions, const SpherePattern& scene, const std::vector<Eigen::Matrix3d>& rows) {
  cv::Mat out(directions.size(), CV_8UC3, cv::Scalar::all(0));
  cv::parallel_for_(cv::Range(0, directions.rows), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const cv::Vec3f* dir = directions.ptr<cv::Vec3f>(y);
      cv::Vec3b* px = out.ptr<cv::Vec3b>(y);
      for (int x = 0; x < directions.cols; ++x) {
        if (dir[x] == cv::Vec3f()) continue;
        Eigen::Vector3d d(dir[x][0], dir[x][1], dir[x][2]);
        if (!rows.empty()) d = rows[y] * d;
        const cv::Vec3f c = scene(d);
        px[x] = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]), cv::saturate_cast<uchar>(c[2]));
      }
    }
  });
  return out;
}

// Writes the frame number into pixels whose map holds a block.
void BurnNumber(cv::Mat& bgr, const cv::Mat& ids, int number) {
  for (int y = 0; y < bgr.rows; ++y) {
    const uchar* id = ids.ptr<uchar>(y);
    cv::Vec3b* px = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      if (id[x] == 0) continue;
      const uchar v = ((number >> (id[x] - 1)) & 1) ? 255 : 0;
      px[x] = cv::Vec3b(v, v, v);
    }
  }
}

// The second stream's name: the second-to-last "_" part becomes "10".
std::string SecondStreamName(const std::string& name) {
  const size_t last = name.rfind('_');
  const size_t before = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('_', last - 1);
  if (before == std::string::npos) throw std::invalid_argument("camera clip name without stream part: " + name);
  return name.substr(0, before + 1) + "10" + name.substr(last);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Frames per second of the spec's rate text ("a/b" or a number), else fps.
double RateOf(const CameraClipSpec& spec) {
  if (spec.rate.empty()) return spec.fps;
  const size_t slash = spec.rate.find('/');
  if (slash == std::string::npos) return std::stod(spec.rate);
  return std::stod(spec.rate.substr(0, slash)) / std::stod(spec.rate.substr(slash + 1));
}

// Encodes the raw BGR frames into an MP4 at `out`.
void Encode(const std::string& raw, const std::string& out, int width, int height,
            const CameraClipSpec& spec) {
  const double seconds = static_cast<double>(spec.frames) / RateOf(spec);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "bgr24",
                                   "-s", std::to_string(width) + "x" + std::to_string(height),
                                   "-framerate", spec.rate.empty() ? std::to_string(spec.fps) : spec.rate,
                                   "-i", raw};
  if (spec.audio) {
    std::ostringstream sine;
    sine << "sine=frequency=" << spec.sineHz << ":sample_rate=48000:duration=" << seconds;
    argv.insert(argv.end(), {"-f", "lavfi", "-i", sine.str(), "-map", "0:v", "-map", "1:a",
                             "-c:a", "aac", "-b:a", "96k"});
  }
  if (spec.videoCodec == "hevc") {
    argv.insert(argv.end(), {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params", "log-level=error"});
  } else {
    argv.insert(argv.end(), {"-c:v", "libx264"});
  }
  argv.insert(argv.end(), {"-preset", "ultrafast", "-crf", "12", "-pix_fmt", spec.pixelFormat, "-g",
                           std::to_string(spec.fps), "-t", std::to_string(seconds)});
  if (!spec.creationTime.empty()) argv.insert(argv.end(), {"-metadata", "creation_time=" + spec.creationTime});
  argv.insert(argv.end(), {"-f", "mp4", out});
  std::string output;
  if (RunProcess(argv, &output) != 0) throw std::runtime_error("ffmpeg failed: " + output);
}

}  // namespace

FisheyeLensModel CameraLensModel(int lensType) {
  FisheyeLensModel model;
  switch (lensType) {
    case 4:
      model.fovDeg = 236;
      model.coeffs = {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09};
      break;
    case 13:
      model.fovDeg = 210;
      model.coeffs = {-0.0028074, 0.024317, -5.045e-05, 1.1095e-06, -8.8568e-09};
      break;
    case 24:
      model.fovDeg = 196;
      model.coeffs = {0, 0.0256, -7.0571e-05, 2.2326e-06, -1.7215e-08};
      break;
    default:
      throw std::invalid_argument("camera clips use lens kind 4, 13 or 24, not " + std::to_string(lensType));
  }
  return model;
}

DualFisheyeCalibration CameraClipCalibration(int width, int lensType) {
  CameraLensModel(lensType);  // refuses other kinds
  DualFisheyeCalibration cal;
  cal.width = width;
  cal.height = width / 2;
  cal.lensType = lensType;
  cal.version = lensType == 4 ? 4 : lensType == 13 ? 5 : 9;
  const double h = cal.height;
  // Slightly off-centre, slightly turned lenses: every offset field matters.
  // The version 5 camera's sensor lies turned a quarter round the optical
  // axis, as its nominal offset says.
  const double roll = cal.version == 5 ? 90 : 0;
  cal.lens[0] = {h / 2 - 2.5, h / 2 - 0.25, h / 2 + 0.5, 0.4, -0.3, roll + 0.2};
  cal.lens[1] = {h / 2 - 2.0, h * 1.5 + 0.75, h / 2 - 0.5, -0.2, 0.5, roll - 0.4};
  // What the offset text carries, to the digit.
  DualFisheyeCalibration parsed;
  DualFisheyeCalibration::FromOffsetString(cal.ToOffsetString(), &parsed);
  return parsed;
}

void WriteLongCameraRecording(const std::string& path, const LongCameraRecordingSpec& spec) {
  if (spec.gyroHz <= 0 || 1000 % spec.gyroHz != 0 || spec.width % 4 != 0) {
    throw std::invalid_argument("long camera recording spec out of range");
  }
  LongRecordingSpec media;
  media.seconds = spec.seconds;
  media.width = spec.width;
  media.height = spec.width / 2;
  media.fps = spec.fps;
  WriteLongRecording(path, media);
  CameraFileSpec trailer;
  trailer.metadata.camera_type = spec.cameraType;
  trailer.metadata.fw_version = "1.2.3";
  trailer.metadata.serial_number = "YD0000001";
  trailer.metadata.offset = CameraClipCalibration(spec.width, 4).ToOffsetString();
  trailer.metadata.width = spec.width;
  trailer.metadata.height = spec.width / 2;
  trailer.metadata.frame_rate = spec.fps;
  trailer.gyro = MakeMotionSamples(static_cast<size_t>(spec.seconds) * static_cast<size_t>(spec.gyroHz), 0, 0.0, 0.0,
                                   0.1, 1000 / spec.gyroHz);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << BuildCameraFile(trailer);
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

CameraClipSpec SampleClipSpec() {
  CameraClipSpec spec;
  spec.width = 1920;
  spec.fps = 30;
  spec.frames = 150;
  spec.audio = true;
  spec.creationTime = "2026-01-01T12:00:00.000000Z";
  spec.lensType = 13;
  spec.scene = SampleScene(spec.width);
  GyroMotionParams motion;
  // The Yenda's gyro code: its raw axes as that camera reports them.
  motion.mountingCode = 0;
  motion.stillPeriods = {{0, 0.5}};
  spec.motion = motion;
  spec.motionInPicture = true;
  // What the editor assumes for this camera at 30 fps.
  spec.gyroDelayMs = 3;
  spec.sweepMs = 31;
  return spec;
}

cv::Mat SampleScenePicture(int width) { return SharpSceneTexture(cv::Size(width, width / 2), 2026); }

SpherePattern SampleScene(int width) {
  // Wrapped round the viewer as a 360 player shows a picture, so that its
  // writing reads left to right in the editor.
  const SpherePattern texture = InsideViewPattern(SampleScenePicture(width));
  return [texture](const Eigen::Vector3d& d) {
    const cv::Vec3f c = texture(d);
    // BGR: the sky bluer, the ground redder.
    return d.z() >= 0 ? cv::Vec3f(c[0] * 1.15f, c[1], c[2] * 0.75f) : cv::Vec3f(c[0] * 0.75f, c[1], c[2] * 1.15f);
  };
}

double HorizonTiltDeg(const cv::Mat& equirectBgr) {
  if (equirectBgr.type() != CV_8UC3 || equirectBgr.rows < 4) return std::nan("");
  const int w = equirectBgr.cols, h = equirectBgr.rows;
  // Per column the row that best splits bluer above from redder below: the
  // largest running sum of blue minus red from the top. Where that sum stays
  // near its top over more than a few degrees (uncoloured rows, such as the
  // number blocks, hide the horizon) the column tells nothing.
  std::vector<double> lon, tanLat;
  std::vector<double> sums(h);
  for (int x = 0; x < w; ++x) {
    double sum = 0, best = 0;
    int split = -1;
    for (int y = 0; y < h; ++y) {
      const cv::Vec3b p = equirectBgr.at<cv::Vec3b>(y, x);
      sum += static_cast<double>(p[0]) - p[2];
      sums[y] = sum;
      if (sum > best) best = sum, split = y;
    }
    if (split <= 0 || split >= h - 1) continue;
    int top = split, bottom = split;
    while (top > 0 && sums[top - 1] >= best - 64) --top;
    while (bottom < h - 1 && sums[bottom + 1] >= best - 64) ++bottom;
    if (bottom - top > h / 60) continue;
    lon.push_back(((x + 0.5) / w * 360.0 - 180.0) * kPi / 180.0);
    tanLat.push_back(std::tan((90.0 - (split + 1.0) / h * 180.0) * kPi / 180.0));
  }
  // A tilted horizon is a great circle: tan(lat) = a sin(lon) + b cos(lon).
  // Least squares, then again without the columns far off the first fit.
  std::vector<bool> use(lon.size(), true);
  double a = 0, b = 0;
  for (int pass = 0; pass < 2; ++pass) {
    cv::Matx22d m = cv::Matx22d::zeros();
    cv::Vec2d v(0, 0);
    int n = 0;
    for (size_t i = 0; i < lon.size(); ++i) {
      if (!use[i]) continue;
      const double s = std::sin(lon[i]), c = std::cos(lon[i]);
      m += cv::Matx22d(s * s, s * c, s * c, c * c);
      v += cv::Vec2d(s * tanLat[i], c * tanLat[i]);
      ++n;
    }
    if (n < w / 4) return std::nan("");
    const cv::Vec2d ab = m.inv() * v;
    a = ab[0];
    b = ab[1];
    std::vector<double> residual;
    for (size_t i = 0; i < lon.size(); ++i) {
      residual.push_back(std::fabs(tanLat[i] - a * std::sin(lon[i]) - b * std::cos(lon[i])));
    }
    std::vector<double> sorted = residual;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double limit = 3 * sorted[sorted.size() / 2] + 1e-3;
    for (size_t i = 0; i < lon.size(); ++i) use[i] = residual[i] <= limit;
  }
  return std::atan(std::hypot(a, b)) * 180.0 / kPi;
}

CameraClip MakeCameraClip(const std::string& dir, const CameraClipSpec& spec) {
  if (spec.width < 16 || spec.width % 4 != 0 || spec.fps <= 0 || spec.frames <= 0 ||
      spec.frames >= (1 << kClipNumberBits)) {
    throw std::invalid_argument("camera clip spec out of range");
  }
  CameraClip clip;
  clip.frames = spec.frames;
  clip.fps = spec.fps;
  clip.calibration = CameraClipCalibration(spec.width, spec.lensType);
  clip.lens = CameraLensModel(spec.lensType);
  clip.offset = clip.calibration.ToOffsetString();
  clip.pattern = spec.scene ? spec.scene : SpherePattern(SmoothPattern);
  const int width = clip.calibration.width;
  const int height = clip.calibration.height;
  clip.panorama = RenderEquirect(clip.pattern, width, height);

  // The rays once; the block map from them (one ray per pixel, so the map is
  // exact). Without motion in the picture one render of the scene serves
  // every frame, which then only repaints the blocks.
  const cv::Mat directions = PixelDirections(clip.calibration, clip.lens);
  cv::Mat ids(height, width, CV_8U, cv::Scalar(0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Vec3f d = directions.at<cv::Vec3f>(y, x);
      if (d != cv::Vec3f()) ids.at<uchar>(y, x) = static_cast<uchar>(BlockAt(Eigen::Vector3d(d[0], d[1], d[2])) + 1);
    }
  }
  const cv::Mat base = spec.motionInPicture ? cv::Mat() : RenderFrame(directions, clip.pattern, {});

  std::vector<cv::Rect> parts;
  std::vector<std::string> names;
  if (spec.dualStream) {
    parts = {cv::Rect(0, 0, height, height), cv::Rect(height, 0, height, height)};
    names = {spec.name, SecondStreamName(spec.name)};
  } else {
    parts = {cv::Rect(0, 0, width, height)};
    names = {spec.name};
  }

  CameraFileSpec file;
  file.metadata.camera_type = spec.cameraType;
  file.metadata.fw_version = spec.firmware;
  file.metadata.serial_number = spec.serial;
  file.metadata.offset = clip.offset;
  file.metadata.width = width;
  file.metadata.height = height;
  file.metadata.frame_rate = spec.fps;
  file.metadata.sub_media_type = spec.subMediaType;
  if (spec.motion) {
    GyroMotionParams params = *spec.motion;
    params.duration = static_cast<double>(spec.frames) / RateOf(spec);
    clip.motion = std::make_shared<GyroMotion>(params);
    for (const GyroMotionSample& s : clip.motion->samples()) {
      CameraMotionSample sample;
      sample.time_ms = std::llround(s.time * 1000.0);
      sample.gx = s.acc.x();
      sample.gy = s.acc.y();
      sample.gz = s.acc.z();
      sample.ax = s.gyro.x();
      sample.ay = s.gyro.y();
      sample.az = s.gyro.z();
      file.gyro.push_back(sample);
    }
  }

  if (spec.editMetadata) spec.editMetadata(file.metadata);
  if (spec.motionInPicture && !clip.motion) throw std::invalid_argument("motion in the picture needs a motion");

  // Frame n's rotation of each row from the camera's frame into the world's.
  const Eigen::Matrix3d commonFromCamera = Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  auto rowRotations = [&](int n) {
    std::vector<Eigen::Matrix3d> rows;
    if (!spec.motionInPicture) return rows;
    const double middle = n / RateOf(spec) + spec.gyroDelayMs / 1000.0;
    for (int y = 0; y < height; ++y) {
      const double t = middle + ((y + 0.5) / height - 0.5) * spec.sweepMs / 1000.0;
      rows.push_back(clip.motion->TruthAt(t).toRotationMatrix().transpose() * commonFromCamera);
    }
    return rows;
  };

  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string stem = dir + "/" + names[i];
    const std::string raw = stem + ".raw";
    const std::string encoded = stem + ".encoded.mp4";
    {
      std::ofstream out(raw, std::ios::binary);
      for (int n = 0; n < spec.frames; ++n) {
        // Parts split the columns: each keeps every row, and with it the rows' rotations.
        cv::Mat frame = spec.motionInPicture ? RenderFrame(directions(parts[i]), clip.pattern, rowRotations(n))
                                             : base(parts[i]).clone();
        BurnNumber(frame, ids(parts[i]), n);
        out.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));
      }
      if (!out) throw std::runtime_error("cannot write " + raw);
    }
    Encode(raw, encoded, parts[i].width, parts[i].height, spec);
    file.media = ReadAll(encoded);
    std::remove(raw.c_str());
    std::remove(encoded.c_str());
    const std::string path = stem + "." + spec.extension;
    WriteCameraFile(path, file);
    clip.files.push_back(path);
    clip.blockIds.push_back(ids(parts[i]).clone());
  }
  return clip;
}

int ReadClipFrameNumber(const cv::Mat& bgr, const cv::Mat& blockIds) {
  if (bgr.type() != CV_8UC3 || bgr.size() != blockIds.size()) return -1;
  double sum[kClipNumberBits] = {};
  int count[kClipNumberBits] = {};
  // Inner block pixels only: coding blurs the edges.
  for (int y = 1; y + 1 < bgr.rows; ++y) {
    for (int x = 1; x + 1 < bgr.cols; ++x) {
      const uchar id = blockIds.at<uchar>(y, x);
      if (id == 0 || id > kClipNumberBits || blockIds.at<uchar>(y - 1, x) != id ||
          blockIds.at<uchar>(y + 1, x) != id || blockIds.at<uchar>(y, x - 1) != id ||
          blockIds.at<uchar>(y, x + 1) != id) {
        continue;
      }
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      sum[id - 1] += (p[0] + p[1] + p[2]) / 3.0;
      ++count[id - 1];
    }
  }
  int number = 0;
  for (int b = 0; b < kClipNumberBits; ++b) {
    if (count[b] == 0) return -1;
    const double mean = sum[b] / count[b];
    if (mean > 96 && mean < 160) return -1;
    if (mean >= 160) number |= 1 << b;
  }
  return number;
}

int ReadPanoramaFrameNumber(const cv::Mat& equirectBgr) {
  if (equirectBgr.type() != CV_8UC3 || equirectBgr.empty()) return -1;
  const int w = equirectBgr.cols;
  const int h = equirectBgr.rows;
  const double half = 0.5 * kBlockDeg * kClipNumberBits;
  int number = 0;
  for (int b = 0; b < kClipNumberBits; ++b) {
    // The block's centre in the band facing lens 1, averaged over a few pixels.
    const double lon = -half + (b + 0.5) * kBlockDeg;
    const int cx = static_cast<int>(std::lround((lon + 180.0) / 360.0 * w - 0.5));
    const int cy = h / 2;
    const int rx = std::max(0, static_cast<int>(w * kBlockDeg / 360.0 / 4));
    const int ry = std::max(0, static_cast<int>(h * kBandDeg / 180.0 / 2));
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, cy - ry); y <= std::min(h - 1, cy + ry); ++y) {
      for (int x = std::max(0, cx - rx); x <= std::min(w - 1, cx + rx); ++x) {
        const cv::Vec3b p = equirectBgr.at<cv::Vec3b>(y, x);
        sum += (p[0] + p[1] + p[2]) / 3.0;
        ++n;
      }
    }
    const double mean = sum / n;
    if (mean > 96 && mean < 160) return -1;
    if (mean >= 160) number |= 1 << b;
  }
  return number;
}

cv::Mat ClipPanoramaAt(const CameraClip& clip, int number) {
  cv::Mat pano = clip.panorama.clone();
  const int w = pano.cols;
  const int h = pano.rows;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double lon = (x + 0.5) / w * 360.0 - 180.0;
      const double lat = 90.0 - (y + 0.5) / h * 180.0;
      const int bit = BlockAt(lon, lat);
      if (bit < 0) continue;
      const uchar v = ((number >> bit) & 1) ? 255 : 0;
      pano.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
    }
  }
  return pano;
}

}  // namespace zelvo::test
