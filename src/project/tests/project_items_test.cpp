// Clip items over generated files: plain MP4s, camera recordings (a stream
// pair, bullet time by metadata and by frame rate), JPEG stills and raw DNGs,
// and the render tracks a source builds from them; hostile stills through the
// still preview and the calibration snapshot.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "QELRender/Media/Asset.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "editor2/preview2/render_track.h"
#include "exporter/exporter_info.h"
#include "project/items/single_image_sequence_item.h"
#include "project/items/video_clip_item.h"
#include "project/project.h"
#include "project/project_editor.h"
#include "project/project_source.h"
#include "testsupport/camera_clip.h"
#include "testsupport/camera_photo.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/progressive_jpegs.h"
#include "testsupport/testsupport.h"
#include "utilities/helpers.h"

namespace zelvo {
namespace {

using test::FdCapture;
using test::TempDir;

std::string MakeMp4(const TempDir& dir, const std::string& name, bool audio) {
  test::MediaFixtureSpec spec;
  spec.width = 320;
  spec.height = 160;
  spec.seconds = 1.0;
  spec.audio = audio;
  return test::MakeMediaFixture(dir.path(), name, spec);
}

std::shared_ptr<tav::FileClip> AsFile(const std::shared_ptr<tav::Clip>& clip) {
  return std::dynamic_pointer_cast<tav::FileClip>(clip);
}

TEST(ProjectItemsTest, VideoItemRangesAndClips) {
  TempDir dir;
  const std::string sound = MakeMp4(dir, "sound", true);
  const std::string silent = MakeMp4(dir, "silent", false);
  const int64_t fileMs = 1000;
  const struct {
    int64_t start, end;
    int64_t wantStart, wantEnd;
  } ranges[] = {{0, 0, 0, fileMs},        {-500, 0, 0, fileMs},   {0, fileMs + 10000, 0, fileMs},
                {400, 400, 400, fileMs},  {200, 600, 200, 600},   {1500, 0, 1500, fileMs}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.start) + " to " + std::to_string(r.end));
    VideoClipItem item({sound}, r.start, r.end);
    EXPECT_EQ(item.GetSrcStartTimeMs(), r.wantStart);
    EXPECT_EQ(item.GetSrcEndTimeMs(), r.wantEnd);
    EXPECT_EQ(item.GetDurationMs(), r.wantEnd - r.wantStart);
    EXPECT_EQ(item.GetFrameCount(), static_cast<int64_t>(25.0 * ((r.wantEnd - r.wantStart) * 0.001)));
    EXPECT_TRUE(item.GetTimeScales().empty());
  }
  VideoClipItem item({sound}, 0, 0);
  EXPECT_FLOAT_EQ(item.GetFramerate(), 25.0f);
  EXPECT_EQ(item.GetWidth(), 320);
  EXPECT_EQ(item.GetHeight(), 160);
  EXPECT_EQ(item.GetSourceInfo()->Path(), sound);
  for (tav::AVType type : {tav::AVType::VIDEO, tav::AVType::AUDIO}) {
    const std::shared_ptr<tav::FileClip> clip = AsFile(item.CreateMediaClip(type));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetUriGroup(), std::vector<std::string>{sound});
    EXPECT_EQ(clip->GetAVType(), type);
    EXPECT_EQ(clip->srcEndMs, 1000.0);
    EXPECT_EQ(clip->volume, 1.0);
  }
  EXPECT_EQ(VideoClipItem({silent}, 0, 0).CreateMediaClip(tav::AVType::AUDIO), nullptr);
  EXPECT_NE(VideoClipItem({silent}, 0, 0).CreateMediaClip(tav::AVType::VIDEO), nullptr);

  std::shared_ptr<ProjectItem> first, second;
  FdCapture err(2);
  item.Split(500, first, second);
  EXPECT_NE(err.Stop().find("NOT IMPLEMENTED~~~"), std::string::npos);
  EXPECT_EQ(first, nullptr);

  const std::string missing = dir.File("missing.mp4");
  VideoClipItem gone({missing}, 0, 0);
  FdCapture goneErr(2);
  EXPECT_EQ(gone.CreateMediaClip(tav::AVType::VIDEO), nullptr);
  EXPECT_NE(goneErr.Stop().find("Failed to load media asset source: " + missing), std::string::npos);
}

TEST(ProjectItemsTest, CameraRecordings) {
  TempDir dir;
  test::CameraClipSpec pairSpec;
  pairSpec.width = 192;
  pairSpec.frames = 10;
  pairSpec.dualStream = true;
  pairSpec.audio = true;
  const test::CameraClip pair = test::MakeCameraClip(dir.path(), pairSpec);
  ASSERT_EQ(pair.files.size(), 2u);

  // The generator's truth reads back: the trailer's offset through the
  // asset, each stream's frame numbers through the ffmpeg tool.
  VideoClipItem pairItem(pair.files, 0, 0);
  EXPECT_EQ(pairItem.GetSourceInfo()->GetOffset(), pair.offset);
  for (size_t i = 0; i < pair.files.size(); ++i) {
    const std::string png = dir.File("frame" + std::to_string(i) + ".png");
    std::string output;
    ASSERT_EQ(test::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", pair.files[i], "-vf",
                                "select=eq(n\\,7)", "-frames:v", "1", png},
                               &output),
              0)
        << output;
    EXPECT_EQ(test::ReadClipFrameNumber(cv::imread(png, cv::IMREAD_COLOR), pair.blockIds[i]), 7);
  }
  EXPECT_EQ(test::ReadPanoramaFrameNumber(test::ClipPanoramaAt(pair, 9)), 9);

  EXPECT_EQ(pairItem.GetDurationMs(), 333);
  EXPECT_TRUE(pairItem.GetTimeScales().empty());
  EXPECT_EQ(pairItem.GetWidth(), 96);  // one stream's lens
  const std::shared_ptr<tav::FileClip> video = AsFile(pairItem.CreateMediaClip(tav::AVType::VIDEO));
  const std::shared_ptr<tav::FileClip> audio = AsFile(pairItem.CreateMediaClip(tav::AVType::AUDIO));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->GetUriGroup(), pair.files);
  EXPECT_EQ(audio->GetUriGroup(), std::vector<std::string>{pair.files[0]});

  // Bullet time by the metadata entry, and by a frame rate of 90 or more
  // without it: one 4.0 segment over the used range; the item's length
  // stays the source range's.
  test::CameraClipSpec bulletSpec;
  bulletSpec.name = "VID_20260101_120001_00_002";
  bulletSpec.width = 192;
  bulletSpec.frames = 10;
  bulletSpec.subMediaType = 1;
  test::CameraClipSpec fastSpec = bulletSpec;
  fastSpec.name = "VID_20260101_120002_00_003";
  fastSpec.subMediaType.reset();
  fastSpec.fps = 100;
  fastSpec.frames = 30;
  for (const test::CameraClipSpec& spec : {bulletSpec, fastSpec}) {
    SCOPED_TRACE(spec.name);
    const test::CameraClip clip = test::MakeCameraClip(dir.path(), spec);
    VideoClipItem item(clip.files, 50, 250);
    const std::vector<tav::TimeScale> scales = item.GetTimeScales();
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_EQ(scales[0].scaleStartTimeMs, 50.0);
    EXPECT_EQ(scales[0].scaleEndTimeMs, 250.0);
    EXPECT_EQ(scales[0].scale, 4.0);
    EXPECT_EQ(scales[0].repeatFps, 0.0);
    EXPECT_EQ(item.GetDurationMs(), 200);
    const std::shared_ptr<tav::FileClip> slowed = AsFile(item.CreateMediaClip(tav::AVType::VIDEO));
    ASSERT_NE(slowed, nullptr);
    EXPECT_NEAR(slowed->duration, 800.0, 1e-6);

    // The export takes the same range and slowdown.
    auto project = std::make_shared<Project>();
    ProjectEditor editor(project);
    editor.Clear();
    ASSERT_TRUE(editor.AddVideoClipItem(clip.files, 50, 250, -1));
    const auto clips = project->CreateExportVideoClips();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0]->uris, clip.files);
    EXPECT_EQ(clips[0]->srcStartMs, 50);
    EXPECT_EQ(clips[0]->srcEndMs, 250);
    ASSERT_EQ(clips[0]->timeScales.size(), 1u);
    EXPECT_EQ(clips[0]->timeScales[0].scale, 4.0);
    EXPECT_EQ(clips[0]->timeScales[0].startMs, 50);
    EXPECT_EQ(clips[0]->timeScales[0].endMs, 250);
  }
}

TEST(ProjectItemsTest, StillItemsAndTheirTracks) {
  TempDir dir;
  const std::string jpeg = dir.File("still.jpg");
  ASSERT_TRUE(cv::imwrite(jpeg, cv::Mat(32, 64, CV_8UC3, cv::Scalar(20, 120, 220))));
  auto still = std::make_shared<SingleImageSequenceItem>(QString::fromStdString(jpeg), 30000000, 1.0f);
  EXPECT_EQ(still->GetFrameCount(), 30000);
  EXPECT_EQ(still->GetDurationMs(), 30000000);
  EXPECT_EQ(still->Image().size(), QSize(64, 32));
  EXPECT_EQ(still->GetFilePaths(), std::vector<std::string>{jpeg});
  EXPECT_EQ(still->CreateMediaClip(tav::AVType::AUDIO), nullptr);
  const std::shared_ptr<tav::Clip> clip = still->CreateMediaClip(tav::AVType::VIDEO);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->AsImageClip(), nullptr);
  EXPECT_EQ(clip->AsImageClip()->GetUri(), jpeg);
  EXPECT_EQ(clip->AsImageClip()->GetFps(), 1.0);
  EXPECT_EQ(clip->duration, 30000000.0);

  // The pieces keep the photo, its path and its asset.
  std::shared_ptr<ProjectItem> first, second;
  still->Split(1000, first, second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetDurationMs(), 1000);
  EXPECT_EQ(second->GetDurationMs(), 29999000);
  EXPECT_EQ(second->GetFilePaths(), std::vector<std::string>{jpeg});
  EXPECT_EQ(second->GetSourceInfo(), still->GetSourceInfo());
  EXPECT_NE(second->CreateMediaClip(tav::AVType::VIDEO), nullptr);
  // Without an asset a piece has no size.
  SingleImageSequenceItem bare(still->Image(), 10, 1.0f);
  EXPECT_EQ(bare.GetWidth(), 0);
  EXPECT_EQ(bare.GetHeight(), 0);

  // Tracks: a still gives one image clip and no sound; a silent video is left
  // out of the audio track only; one unloadable video leaves no video track.
  ProjectSource source;
  source.AddItemAt(still, 0);
  ASSERT_NE(source.CreateVideoTrack(), nullptr);
  EXPECT_EQ(source.CreateVideoTrack()->GetClipCount(), 1);
  EXPECT_EQ(source.CreateAudioTrack()->GetClipCount(), 0);
  source.AddItemAt(std::make_shared<VideoClipItem>(std::vector<std::string>{MakeMp4(dir, "sound", true)}, 0, 0), 1);
  source.AddItemAt(std::make_shared<VideoClipItem>(std::vector<std::string>{MakeMp4(dir, "silent", false)}, 0, 0), 2);
  const std::shared_ptr<tav::RenderTrack> video = source.CreateVideoTrack();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->GetClipCount(), 3);
  EXPECT_EQ(video->GetClip(1)->mediaStart, 30000000.0);
  EXPECT_EQ(source.CreateAudioTrack()->GetClipCount(), 1);
  EXPECT_EQ(source.GetSourceInfo(30000000)->Path(), dir.File("sound.mp4"));
  source.AddItemAt(std::make_shared<VideoClipItem>(std::vector<std::string>{dir.File("gone.mp4")}, 0, 0), 0);
  FdCapture err(2);
  EXPECT_EQ(source.CreateVideoTrack(), nullptr);
  EXPECT_EQ(source.CreateAudioTrack()->GetClipCount(), 1);
  err.Stop();
}

// Stills of a few bytes declaring huge pictures, of formats Qt and OpenCV
// take by their content (an SVG and a BMP named ".jpg", an arithmetic-coded
// JPEG) or JPEGs without coded data, and progressive JPEGs of 1000 empty
// scans, whatever tables they name: the player's still preview and the
// calibration snapshot refuse each from its bytes, with a W line, and hold no
// more memory for it. Real photos beside them open on both as before: a
// camera photo, the longest JPEG the limits take, an EXIF-rotated JPEG, which
// the preview takes as stored and the snapshot rotated, and the progressive
// JPEGs of the common encoders.
TEST(ProjectItemsTest, HostileStillsAreRefusedByThePreviewAndTheSnapshot) {
  TempDir dir;
  std::vector<test::NamedStill> hostile = test::HostileStillFiles();
  hostile.push_back({"huge.jpg", test::JpegDeclaring(18790, 25944)});
  // The photo beside a raw, which the preview shows for it.
  hostile.push_back({"raw.tavp", test::SvgDeclaring(20000, 20000)});
  test::WriteFileText(dir.File("raw.dng"), "a raw photo");
  std::vector<QString> paths;
  for (const test::NamedStill& h : hostile) {
    test::WriteFileText(dir.File(h.name), h.bytes);
    paths.push_back(QString::fromStdString(dir.File(h.name)));
  }
  // The raw stands for its photo.
  paths.back() = QString::fromStdString(dir.File("raw.dng"));

  // In a process of its own (which runs the test up to here): the refusals
  // hold no more than a few megabytes (the pictures declared take 0.5 to 1.6
  // GB), and a wrong decode cannot take the machine's memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::LimitAddressSpace(2LL << 30);
        test::ResetPeakResident();
        const long long before = test::PeakResidentBytes();
        int code = 0;
        for (const QString& path : paths) {
          if (!SingleImageSequenceItem(path, 1000, 1.0f).Image().isNull()) code |= 1;
          cv::Mat image;
          if (!path.endsWith(".dng")) util::Helpers::getSnapshot(path, image, 0);
          if (!image.empty()) code |= 2;
        }
        if (test::PeakResidentBytes() - before > (32LL << 20)) code |= 4;
        std::fflush(nullptr);
        std::_Exit(code);
      },
      testing::ExitedWithCode(0), "");

  // Each with its W line, the snapshot's image untouched.
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    const bool raw = path.endsWith(".dng");
    FdCapture err(2);
    EXPECT_TRUE(SingleImageSequenceItem(path, 1000, 1.0f).Image().isNull());
    cv::Mat image(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    if (!raw) util::Helpers::getSnapshot(path, image, 0);
    const std::string log = err.Stop();
    EXPECT_EQ(image.size(), cv::Size(3, 2));
    const size_t first = log.find("refusing to decode: ");
    ASSERT_NE(first, std::string::npos) << log;
    if (!raw) {
      EXPECT_NE(log.find("refusing to decode: ", first + 1), std::string::npos) << "the snapshot's: " << log;
    }
  }

  // The real photos.
  test::CameraPhotoSpec spec;
  spec.width = 1024;
  const std::string camera = test::MakeCameraPhoto(dir.File("IMG_20260101_120000_00_001.tavp"), spec).path;
  const std::string longest = dir.File("longest.jpg");
  cv::Mat wide(512, 16384, CV_8UC3, cv::Scalar(30, 90, 200));
  wide(cv::Rect(8192, 0, 8192, 512)).setTo(cv::Scalar(200, 40, 40));
  ASSERT_TRUE(cv::imwrite(longest, wide));
  const std::string rotated = dir.File("rotated.jpg");
  cv::Mat tall(256, 64, CV_8UC3, cv::Scalar(30, 90, 200));
  tall(cv::Rect(0, 0, 64, 64)).setTo(cv::Scalar(250, 250, 250));
  ASSERT_TRUE(cv::imwrite(rotated, tall));
  std::string output;
  ASSERT_EQ(test::RunProcess({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", rotated}, &output), 0)
      << output;
  struct Real {
    std::string path;
    QSize stored;
    cv::Size shown;  // by the snapshot
  };
  std::vector<Real> real = {{camera, QSize(1024, 512), cv::Size(1024, 512)},
                            {longest, QSize(16384, 512), cv::Size(16384, 512)},
                            {rotated, QSize(64, 256), cv::Size(256, 64)}};
  // Progressive JPEGs of the common encoders, Qt's writer among them.
  for (const test::ProgressiveJpeg& jpeg : test::MakeProgressiveJpegs(dir.path(), 200, 100)) {
    real.push_back({jpeg.path, QSize(200, 100), cv::Size(200, 100)});
  }
  const cv::Mat picture = test::ProgressiveJpegPicture(200, 100);
  QImageWriter qt(QString::fromStdString(dir.File("qt_progressive.jpg")), "jpg");
  qt.setQuality(90);
  qt.setProgressiveScanWrite(true);
  qt.setOptimizedWrite(true);
  ASSERT_TRUE(qt.write(QImage(picture.data, 200, 100, int(picture.step), QImage::Format_BGR888)));
  ASSERT_NE(test::ReadFileText(dir.File("qt_progressive.jpg")).find("\xff\xc2"), std::string::npos);
  real.push_back({dir.File("qt_progressive.jpg"), QSize(200, 100), cv::Size(200, 100)});
  for (const auto& r : real) {
    SCOPED_TRACE(r.path);
    const QString path = QString::fromStdString(r.path);
    const SingleImageSequenceItem item(path, 1000, 1.0f);
    EXPECT_EQ(item.Image().size(), r.stored);
    EXPECT_TRUE(item.Image() == QImage(path));
    cv::Mat image;
    util::Helpers::getSnapshot(path, image, 0);
    ASSERT_EQ(image.size(), r.shown);
    EXPECT_EQ(cv::norm(image, cv::imread(r.path, cv::IMREAD_COLOR), cv::NORM_INF), 0);
  }
}

// A raw photo of two flat halves: `top` above, `bottom` below (BGR, 0..1).
std::string WriteHalvesDng(const TempDir& dir, const std::string& name, int rows, int cols,
                           cv::Vec3f top, cv::Vec3f bottom) {
  test::DngFixtureSpec spec;
  spec.layout = test::DngLayout::kLinear;
  spec.samples = test::ColourBlocksBgr16(rows, cols, 2, 1, {top, bottom});
  const std::string path = dir.File(name);
  test::WriteDngFixture(path, spec);
  return path;
}

cv::Mat FrameOf(const std::shared_ptr<tav::Clip>& clip) {
  if (!clip || !clip->AsImageClip() || !clip->AsImageClip()->IsRawBufClip()) return cv::Mat();
  const std::shared_ptr<AVFrame> frame = clip->AsImageClip()->GetRawFrame();
  EXPECT_EQ(frame->format, AV_PIX_FMT_RGB24);
  EXPECT_EQ(frame->linesize[0], frame->width * 3);  // no row gaps
  return cv::Mat(frame->height, frame->width, CV_8UC3, frame->data[0], frame->linesize[0]).clone();
}

TEST(ProjectItemsTest, RawPhotos) {
  TempDir dir;
  const cv::Vec3f red(0.05f, 0.05f, 0.3f), blue(0.3f, 0.05f, 0.05f);
  // Two lenses one above the other (1:2, an odd last row), and a 3:5 raw.
  const std::string stacked = WriteHalvesDng(dir, "IMG_stacked.dng", 193, 96, red, blue);
  const std::string portrait = WriteHalvesDng(dir, "IMG_portrait.dng", 100, 60, red, blue);

  SingleImageSequenceItem stackedItem(QString::fromStdString(stacked), 5000, 30.0f);
  EXPECT_TRUE(stackedItem.Image().isNull());  // no companion photo
  EXPECT_EQ(stackedItem.GetSourceInfo()->Path(), stacked);
  EXPECT_EQ(stackedItem.CreateMediaClip(tav::AVType::AUDIO), nullptr);
  const cv::Mat frame = FrameOf(stackedItem.CreateMediaClip(tav::AVType::VIDEO));
  ASSERT_EQ(frame.size(), cv::Size(192, 96));
  // RGB: the upper lens (red) on the left, the lower (blue) on the right.
  const cv::Vec3b left = frame.at<cv::Vec3b>(48, 48), right = frame.at<cv::Vec3b>(48, 144);
  EXPECT_GT(left[0], left[2] + 60);
  EXPECT_GT(right[2], right[0] + 60);

  // Any raw higher than wide holds the lenses one above the other (a
  // camera's margins leave it short of 1:2); a square one stays as it is.
  const std::string square = WriteHalvesDng(dir, "IMG_square.dng", 64, 64, red, blue);
  SingleImageSequenceItem portraitItem(QString::fromStdString(portrait), 5000, 30.0f);
  const cv::Mat pair = FrameOf(portraitItem.CreateMediaClip(tav::AVType::VIDEO));
  ASSERT_EQ(pair.size(), cv::Size(120, 50));
  EXPECT_GT(pair.at<cv::Vec3b>(25, 30)[0], pair.at<cv::Vec3b>(25, 30)[2] + 60);  // top on the left
  EXPECT_GT(pair.at<cv::Vec3b>(25, 90)[2], pair.at<cv::Vec3b>(25, 90)[0] + 60);
  SingleImageSequenceItem squareItem(QString::fromStdString(square), 5000, 30.0f);
  const cv::Mat kept = FrameOf(squareItem.CreateMediaClip(tav::AVType::VIDEO));
  ASSERT_EQ(kept.size(), cv::Size(64, 64));
  EXPECT_GT(kept.at<cv::Vec3b>(16, 32)[0], kept.at<cv::Vec3b>(16, 32)[2] + 60);  // top still on top

  // The same options in LibRaw's own tool give the same pixels.
  if (!test::ToolAvailable("dcraw_emu")) GTEST_SKIP() << "dcraw_emu (libraw-bin) is not installed";
  std::string output;
  ASSERT_EQ(test::RunProcess({"dcraw_emu", "-w", "-W", "-b", "2.0", stacked}, &output), 0) << output;
  cv::Mat theirs = cv::imread(stacked + ".ppm", cv::IMREAD_COLOR);
  ASSERT_EQ(theirs.size(), cv::Size(96, 193));
  cv::cvtColor(theirs, theirs, cv::COLOR_BGR2RGB);
  cv::Mat expected(96, 192, CV_8UC3);
  theirs.rowRange(0, 96).copyTo(expected.colRange(0, 96));
  theirs.rowRange(96, 192).copyTo(expected.colRange(96, 192));
  EXPECT_LE(cv::norm(frame, expected, cv::NORM_INF), 1.0);
}

TEST(ProjectItemsTest, RawPhotoCompanionAndFailures) {
  TempDir dir;
  const std::string dng = WriteHalvesDng(dir, "IMG_0001.dng", 128, 64, {0.2f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.1f});
  // The camera's photo beside it: a JPEG with the trailer.
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(100, 200, CV_8UC3, cv::Scalar(90, 90, 90)), jpeg));
  test::CameraFileSpec companion;
  companion.media.assign(jpeg.begin(), jpeg.end());
  companion.metadata.camera_type = "Yenda";
  companion.metadata.width = 200;
  companion.metadata.height = 100;
  const std::string tavp = dir.File("IMG_0001.tavp");
  test::WriteCameraFile(tavp, companion);
  SingleImageSequenceItem item(QString::fromStdString(dng), 1000, 1.0f);
  EXPECT_EQ(item.GetSourceInfo()->Path(), QFileInfo(QString::fromStdString(tavp)).absoluteFilePath().toStdString());
  EXPECT_EQ(item.Image().size(), QSize(200, 100));
  EXPECT_EQ(item.GetWidth(), 200);
  EXPECT_EQ(item.GetHeight(), 100);
  // The picture still comes from the raw.
  EXPECT_EQ(FrameOf(item.CreateMediaClip(tav::AVType::VIDEO)).size(), cv::Size(128, 64));

  // A monochrome raw: LibRaw's image has one colour, which the copy of
  // three would read past; refused.
  test::DngFixtureSpec grey;
  grey.layout = test::DngLayout::kLinear;
  grey.samples = cv::Mat(64, 32, CV_16UC1, cv::Scalar(30000));
  const std::string mono = dir.File("grey.dng");
  test::WriteDngFixture(mono, grey);
  std::ofstream(dir.File("text.dng")) << "not a raw photo";
  const struct {
    std::string path;
    std::string message;
  } failures[] = {
      {mono, "LibRaw: failed to make memory for image: "},
      {dir.File("text.dng"), "LibRaw: failed to open file: "},
      {dir.File("missing.dng"), "LibRaw: failed to open file: "},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    SingleImageSequenceItem raw(QString::fromStdString(f.path), 1000, 1.0f);
    FdCapture err(2);
    EXPECT_EQ(raw.CreateMediaClip(tav::AVType::VIDEO), nullptr);
    EXPECT_NE(err.Stop().find(f.message + f.path), std::string::npos);
  }
}

}  // namespace
}  // namespace zelvo
