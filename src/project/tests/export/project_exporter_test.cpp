// The video export of a project through zelvo::ProjectExporter, end to end
// on generated camera clips: decode, offscreen GL stitch (Mesa under
// xvfb-run), x264 and the MP4 muxer; the files are read back with the ffmpeg
// tools and compared with the generator's panorama.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include <Eigen/Geometry>

#include <opencv2/imgproc.hpp>

#include "exporter/exporter_info.h"
#include "export_bridge_fixture.h"
#include "models/persistent_export_param.h"
#include "project/keyframe.h"
#include "project/project.h"
#include "project/project_render.h"
#include "project/rendering/project_exporter.h"
#include "testsupport/camera_clip.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace zelvo {
namespace {

using test::CameraClip;
using test::CameraClipSpec;

std::string ProbeValue(const std::map<std::string, std::string>& probe, const std::string& key) {
  auto found = probe.find(key);
  return found == probe.end() ? std::string() : found->second;
}

// ffprobe's view of the first video stream and the container.
std::map<std::string, std::string> ProbeExport(const std::string& path) {
  return test::ProbeFlat({"-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames,r_frame_rate,duration:"
                          "format_tags",
                          path});
}

// The renderer's flat panorama is the sphere seen from inside: longitude
// grows to the left, the mirror image of the tests' equirectangular
// convention (dual_fisheye.h), in which the generator's panorama is drawn.
cv::Mat TestConvention(const cv::Mat& exported) {
  cv::Mat mirrored;
  cv::flip(exported, mirrored, 1);
  return mirrored;
}

class ProjectExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureGlApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  }
  test::TempDir dir;
};

// A 3 s camera clip exported as a 1920 x 960 panorama: H.264 of that size
// with every source frame once, in order, the source's creation time, the
// writer's own tags kept, and pictures that match the known panorama.
TEST_F(ProjectExporterTest, PanoramaExportMatchesTheKnownPanorama) {
  CameraClipSpec spec;
  spec.width = 1920;
  spec.frames = 90;
  spec.creationTime = "2026-01-01T12:00:00.000000Z";
  const CameraClip clip = test::MakeCameraClip(dir.path(), spec);
  const std::string out = dir.File("pano.mp4");
  auto task = test::VideoTask(clip.Path(), clip.offset, out, 1920, 960, 30);
  task->exporterInfo->make = std::make_shared<std::string>("Tavrolux");
  const test::ExportRun run = test::RunProjectExport(test::ProjectOf(clip.files), task);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.finishedCalls, 1);
  ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.code << " " << run.message.toStdString();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.message, "Finished");
  ASSERT_FALSE(run.progress.empty());
  EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);

  const auto probe = ProbeExport(out);
  EXPECT_EQ(ProbeValue(probe, "streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(ProbeValue(probe, "streams.stream.0.width"), "1920");
  EXPECT_EQ(ProbeValue(probe, "streams.stream.0.height"), "960");
  EXPECT_NEAR(std::atoi(ProbeValue(probe, "streams.stream.0.nb_read_frames").c_str()), 90, 1);
  EXPECT_EQ(ProbeValue(probe, "format.tags.creation_time"), spec.creationTime);
  EXPECT_EQ(ProbeValue(probe, "format.tags.make"), "Tavrolux");

  const std::vector<cv::Mat> frames = test::DecodeVideo(out);
  ASSERT_NEAR(static_cast<int>(frames.size()), 90, 1);
  const cv::Mat mask = test::AwayFromRims(1920, 960, clip, 8.0);
  double worst = 1e9;
  for (size_t i = 0; i < frames.size(); i++) {
    // Every frame once and in order: the blocks read back as the index.
    const cv::Mat frame = TestConvention(frames[i]);
    ASSERT_EQ(test::ReadPanoramaFrameNumber(frame), static_cast<int>(i)) << "frame " << i;
    if (i % 15 == 0) {
      worst = std::min(worst, test::Psnr(frame, test::ClipPanoramaAt(clip, static_cast<int>(i)), mask));
    }
  }
  std::printf("panorama export: worst PSNR %.2f dB over %.1f %% of the panorama\n", worst,
              100.0 * cv::countNonZero(mask) / mask.total());
  EXPECT_GE(worst, 30.0);
}

// The largest error of a flat colour: for each colour of `truth` under the
// mask, the mean difference of `picture` there, per channel; the largest of
// those in size.
double WorstColourError(const cv::Mat& picture, const cv::Mat& truth, const cv::Mat& mask) {
  std::map<std::array<int, 3>, std::array<double, 4>> sums;  // B, G, R differences and the count
  for (int y = 0; y < truth.rows; ++y) {
    for (int x = 0; x < truth.cols; ++x) {
      if (!mask.at<uchar>(y, x)) continue;
      const cv::Vec3b t = truth.at<cv::Vec3b>(y, x);
      const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
      std::array<double, 4>& sum = sums[{t[0], t[1], t[2]}];
      for (int c = 0; c < 3; ++c) sum[c] += p[c] - t[c];
      sum[3] += 1;
    }
  }
  double worst = 0;
  for (const auto& entry : sums) {
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(entry.second[c] / entry.second[3]));
  }
  return worst;
}

// Where the picture is flat: no other colour within four pixels.
cv::Mat FlatAreas(const cv::Mat& picture) {
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
  cv::Mat high, low, spread;
  cv::dilate(picture, high, kernel);
  cv::erode(picture, low, kernel);
  cv::absdiff(high, low, spread);
  cv::Mat flat;
  cv::inRange(spread, cv::Scalar(0, 0, 0), cv::Scalar(2, 2, 2), flat);
  return flat;
}

// An export says what colour it is written in, in the stream's own headers
// and in the MP4 colour box: BT.601 matrix, limited range, BT.709 primaries
// and transfer. Decoded as tagged, its flat colours are the scene's. Before,
// nothing was tagged, and a player taking untagged HD for BT.709 showed the
// saturated colours up to 30 levels off.
TEST_F(ProjectExporterTest, ExportIsTaggedWithTheColourItIsWrittenIn) {
  CameraClipSpec spec;
  spec.width = 1920;
  spec.frames = 3;
  spec.scene = test::RegionPattern;  // saturated flat colours
  const CameraClip clip = test::MakeCameraClip(dir.path(), spec);
  const std::string out = dir.File("colour.mp4");
  const test::ExportRun run =
      test::RunProjectExport(test::ProjectOf(clip.files), test::VideoTask(clip.Path(), clip.offset, out, 1920, 960, 30));
  ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString();

  // The stream's headers alone (the raw stream, without its container) and
  // with the container.
  const std::string raw = dir.File("colour.h264");
  std::string output;
  ASSERT_EQ(test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-map", "0:v:0", "-c", "copy",
                              "-f", "h264", raw},
                             &output),
            0)
      << output;
  for (const std::string& file : {raw, out}) {
    SCOPED_TRACE(file);
    const auto probe = test::ProbeFlat({"-select_streams", "v:0", "-show_entries",
                                        "stream=color_range,color_space,color_transfer,color_primaries", file});
    EXPECT_EQ(ProbeValue(probe, "streams.stream.0.color_range"), "tv");
    EXPECT_EQ(ProbeValue(probe, "streams.stream.0.color_space"), "smpte170m");
    EXPECT_EQ(ProbeValue(probe, "streams.stream.0.color_transfer"), "bt709");
    EXPECT_EQ(ProbeValue(probe, "streams.stream.0.color_primaries"), "bt709");
  }
  // The 'colr' box of the sample entry: primaries 1, transfer 1, matrix 6, not full range.
  const std::string bytes = test::ReadFileText(out);
  const size_t colr = bytes.find("colrnclx");
  ASSERT_NE(colr, std::string::npos);
  ASSERT_GE(bytes.size(), colr + 15);
  EXPECT_EQ(bytes.substr(colr + 8, 7), std::string("\0\x01\0\x01\0\x06\0", 7));

  const cv::Mat truth = test::ClipPanoramaAt(clip, 0);
  cv::Mat mask = test::AwayFromRims(1920, 960, clip, 8.0) & FlatAreas(truth);
  ASSERT_GT(cv::countNonZero(mask), 1920 * 960 / 4);
  const std::vector<cv::Mat> frames = test::DecodeVideo(out);
  ASSERT_FALSE(frames.empty());
  const double tagged = WorstColourError(TestConvention(frames[0]), truth, mask);
  // What a player that takes the untagged picture for BT.709 showed.
  const std::string asHd = dir.File("colour_as_bt709.bgr");
  ASSERT_EQ(test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-frames:v", "1", "-vf",
                              "scale=in_color_matrix=bt709:in_range=tv", "-f", "rawvideo", "-pix_fmt", "bgr24", asHd},
                             &output),
            0)
      << output;
  const std::string hdBytes = test::ReadFileText(asHd);
  ASSERT_EQ(hdBytes.size(), 1920u * 960u * 3u);
  const cv::Mat hd(960, 1920, CV_8UC3, const_cast<char*>(hdBytes.data()));
  const double asBt709 = WorstColourError(TestConvention(hd), truth, mask);
  std::printf("export colour: worst mean error of a flat colour %.1f levels as tagged, %.1f read as BT.709\n", tagged,
              asBt709);
  // Up to six levels off already before the export's own conversion: the
  // generator's encoding of the clip (its chroma a level low) and the
  // preview's decoding of it.
  EXPECT_LE(tagged, 8.0);
  // The matrix matters for these colours: the tag is what tells them right.
  EXPECT_GT(asBt709, 3 * tagged);
}

// The perspective picture a sphere camera at the centre shows for `view`
// (yaw = pan, pitch = tilt, vertical field of view), sampled from the known
// panorama. The exported flat panorama and the sphere share their facing, so
// the flat panorama's centre column is the camera's straight ahead.
cv::Mat PerspectiveTruth(const cv::Mat& panorama, const SphericalRenderInfo& view, int w, int h) {
  const test::SpherePattern sample = test::EquirectPattern(panorama);
  const double t = std::tan(view.fov / 2);
  const Eigen::Matrix3d turn =
      (Eigen::AngleAxisd(view.pan, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(view.tilt, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  // 2 x 2 rays a pixel, as the renderer's multisampled target averages them.
  auto colourAt = [&](double px, double py) {
    const Eigen::Vector3d ray((px / w * 2 - 1) * t * w / h, (1 - py / h * 2) * t, -1);
    const Eigen::Vector3d r = (turn * ray).normalized();
    // The flat panorama's column and row angles of r, then the longitude
    // and latitude of that pixel once mirrored into the test convention.
    const double theta = std::atan2(-r.z(), r.x());
    const double phi = std::acos(std::max(-1.0, std::min(1.0, r.y())));
    const double lon = theta - M_PI / 2;
    const double lat = M_PI / 2 - phi;
    return sample(Eigen::Vector3d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)));
  };
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      cv::Vec3f c(0, 0, 0);
      for (double dy : {0.25, 0.75}) {
        for (double dx : {0.25, 0.75}) c += colourAt(x + dx, y + dy) / 4;
      }
      out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                          cv::saturate_cast<uchar>(c[2]));
    }
  }
  return out;
}

std::shared_ptr<KeyFrame> View(int64_t time, float pan, float tilt) {
  auto keyframe = std::make_shared<KeyFrame>();
  keyframe->time = time;
  keyframe->renderType = 1;
  keyframe->distance = 0;
  keyframe->fov = 1.2f;
  keyframe->pan = pan;
  keyframe->tilt = tilt;
  return keyframe;
}

// A capture export of a project trimmed to start at 2.5 s: its first frame
// (media time 0) shows the keyframed view of project time 2500, half way
// through a linear animation. A panorama export of the same project ignores
// the keyframes.
TEST_F(ProjectExporterTest, CaptureExportShowsTheKeyframedViewAtTheTrimmedTime) {
  CameraClipSpec spec;
  spec.width = 1920;
  spec.frames = 90;
  const CameraClip clip = test::MakeCameraClip(dir.path(), spec);
  std::shared_ptr<Project> project = test::ProjectOf(clip.files, 2500, 3000);
  auto from = View(2000, 0.0f, 0.0f);
  auto to = View(3000, 1.2f, 0.5f);
  ASSERT_TRUE(project->GetRender()->AddKeyFrame(from));
  ASSERT_TRUE(project->GetRender()->AddKeyFrame(to));
  auto animation = std::make_shared<KeyFrameAnimation>(from, to, kTransitionLinear);
  ASSERT_TRUE(project->GetRender()->AddAnimation(animation));

  const std::string out = dir.File("capture.mp4");
  auto task = test::VideoTask(clip.Path(), clip.offset, out, 640, 360, 30);
  task->captureMode = true;
  task->trimStart = 2.5f;
  task->exporterInfo->sphericalMetadata = false;
  const test::ExportRun run = test::RunProjectExport(project, task);
  ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.code << " " << run.message.toStdString();
  const std::vector<cv::Mat> frames = test::DecodeVideo(out);
  ASSERT_NEAR(static_cast<int>(frames.size()), 15, 1);

  const SphericalRenderInfo at2500 = project->GetRender()->GetRenderInfo(2500).view;
  ASSERT_NEAR(at2500.pan, 0.6f, 1e-3);
  const cv::Mat panorama = test::ClipPanoramaAt(clip, 75);
  const double match = test::Psnr(frames[0], PerspectiveTruth(panorama, at2500, 640, 360));
  const double atStart = test::Psnr(frames[0], PerspectiveTruth(panorama, from->View(), 640, 360));
  std::printf("capture export: %.2f dB against the view at 2500 ms, %.2f dB against the first keyframe's\n",
              match, atStart);
  EXPECT_GE(match, 30.0);
  EXPECT_GT(match, atStart + 6);

  // The same project as a panorama, with and without its keyframes.
  std::vector<std::vector<cv::Mat>> panoramas;
  for (bool keyframes : {true, false}) {
    if (!keyframes) project->GetRender()->ClearAll();
    const std::string pano = dir.File(keyframes ? "with.mp4" : "without.mp4");
    auto panoTask = test::VideoTask(clip.Path(), clip.offset, pano, 480, 240, 30);
    panoTask->trimStart = 2.5f;
    ASSERT_EQ(test::RunProjectExport(project, panoTask).state, tav::Exporter::COMPLETE);
    panoramas.push_back(test::DecodeVideo(pano));
  }
  ASSERT_EQ(panoramas[0].size(), panoramas[1].size());
  ASSERT_FALSE(panoramas[0].empty());
  for (size_t i = 0; i < panoramas[0].size(); i++) {
    EXPECT_EQ(cv::norm(panoramas[0][i], panoramas[1][i], cv::NORM_INF), 0.0) << "frame " << i;
  }
  EXPECT_EQ(test::ReadPanoramaFrameNumber(TestConvention(panoramas[0][0])), 75);
}

// Without a creation time of its own the output carries the local time of
// the export, written as "%Y-%m-%d %H:%M:%S".
TEST_F(ProjectExporterTest, CreationTimeFallsBackToTheExportsLocalTime) {
  CameraClipSpec spec;
  spec.frames = 6;
  const CameraClip clip = test::MakeCameraClip(dir.path(), spec);
  bool opened = false;
  const std::string text = ProjectExporter::CreationTimeOf(clip.Path(), &opened);
  EXPECT_TRUE(opened);
  ASSERT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$")
                  .match(QString::fromStdString(text))
                  .hasMatch())
      << text;
  EXPECT_LE(std::abs(QDateTime::fromString(QString::fromStdString(text), "yyyy-MM-dd HH:mm:ss")
                         .secsTo(QDateTime::currentDateTime())),
            60);
  ProjectExporter::CreationTimeOf(dir.File("missing.tavv"), &opened);
  EXPECT_FALSE(opened);

  const std::string out = dir.File("now.mp4");
  const test::ExportRun run = test::RunProjectExport(
      test::ProjectOf(clip.files), test::VideoTask(clip.Path(), clip.offset, out, 480, 240, 30));
  ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString();
  // The container keeps the local time as UTC.
  const QDateTime written =
      QDateTime::fromString(QString::fromStdString(ProbeValue(ProbeExport(out), "format.tags.creation_time")),
                            Qt::ISODateWithMs);
  ASSERT_TRUE(written.isValid());
  EXPECT_LE(std::abs(written.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

// The output lasts as long as the source at the source's own rate, also
// for rates the encoder's defaults do not list.
TEST_F(ProjectExporterTest, UnlistedFrameRatesKeepTheirRate) {
  for (int fps : {15, 20, 40}) {
    SCOPED_TRACE(fps);
    CameraClipSpec spec;
    spec.fps = fps;
    spec.frames = fps;  // one second
    spec.name = "VID_20260101_120000_" + std::to_string(fps) + "_00_001";
    const CameraClip clip = test::MakeCameraClip(dir.path(), spec);
    const std::string out = dir.File("rate" + std::to_string(fps) + ".mp4");
    const test::ExportRun run = test::RunProjectExport(
        test::ProjectOf(clip.files), test::VideoTask(clip.Path(), clip.offset, out, 480, 240, fps));
    ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString();
    const auto probe = ProbeExport(out);
    EXPECT_EQ(ProbeValue(probe, "streams.stream.0.r_frame_rate"), std::to_string(fps) + "/1");
    EXPECT_NEAR(std::atof(ProbeValue(probe, "streams.stream.0.duration").c_str()), 1.0, 1.0 / fps + 1e-6);
    EXPECT_NEAR(std::atoi(ProbeValue(probe, "streams.stream.0.nb_read_frames").c_str()), fps, 1);
  }
}

// A bullet-time clip with sound exports at a quarter of its speed, its
// sound slowed alike: the MP4's sound lasts as long as its picture, four
// times the clip.
TEST_F(ProjectExporterTest, BulletTimeClipExportsItsSoundSlowedAlike) {
  CameraClipSpec spec;
  spec.name = "VID_20260101_120600_00_007";
  spec.frames = 60;  // 2 s
  spec.audio = true;  // AAC, mono, 48 kHz
  spec.subMediaType = 1;
  const CameraClip clip = test::MakeCameraClip(dir.path(), spec);
  const std::string out = dir.File("bullet.mp4");
  const test::ExportRun run = test::RunProjectExport(
      test::ProjectOf(clip.files), test::VideoTask(clip.Path(), clip.offset, out, 640, 360, 7.5));
  ASSERT_EQ(run.state, tav::Exporter::COMPLETE) << run.code << " " << run.message.toStdString();
  const auto picture = ProbeExport(out);
  const auto sound = test::ProbeFlat(
      {"-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate,duration", out});
  EXPECT_EQ(ProbeValue(sound, "streams.stream.0.codec_name"), "aac");
  EXPECT_EQ(ProbeValue(sound, "streams.stream.0.sample_rate"), "48000");
  const double pictureS = std::atof(ProbeValue(picture, "streams.stream.0.duration").c_str());
  const double soundS = std::atof(ProbeValue(sound, "streams.stream.0.duration").c_str());
  std::printf("bullet-time export: picture %.3f s, sound %.3f s\n", pictureS, soundS);
  EXPECT_NEAR(pictureS, 8.0, 1 / 7.5 + 1e-6);
  // The speed rebuilding hands out sound up to each source frame's start:
  // the last source frame's slowed length (4 x 1024 samples) at most is missing.
  EXPECT_LE(soundS, 8.0 + 1024.0 / 48000);
  EXPECT_GE(soundS, 8.0 - 4 * 1024.0 / 48000);
}

}  // namespace
}  // namespace zelvo
