#include "utilities/metadata_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "DuzaZiruvizoLib/offset.h"
#include "DuzaZiruvizoLib/offset_convert.h"
#include "QELRender/Media/VideoAsset.h"
#include "av_toolbox/byte_sources.h"
#include "project/items/video_clip_item.h"
#include "testsupport/camera_clip.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/loopback_http.h"
#include "utilities/helpers.h"
#include "utilities/tests/fixtures.h"

namespace zelvo::test {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Convert(const std::string& offset, int kind) {
  std::string out;
  tav::OffsetConvert::convertOffset(offset, out, kind);
  return out;
}

std::string WithLensType(int type) {
  tav::Offset offset;
  offset.setOffset(kOffset);
  offset.setLensType({type, type});
  std::string out;
  offset.getOffset(out);
  return out;
}

std::string JpegBytes(const TempDir& dir, int width, int height, const std::string& model = "") {
  const std::string path = dir.File("still.jpg");
  EXPECT_TRUE(cv::imwrite(path, cv::Mat(height, width, CV_8UC3, cv::Scalar(9, 9, 9))));
  if (!model.empty()) {
    std::string output;
    EXPECT_EQ(RunProcess({"exiftool", "-q", "-overwrite_original", "-Model=" + model, path}, &output), 0)
        << output;
  }
  return ReadFileText(path);
}

class MetadataCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { MetadataCache::singleton()->clearAll(); }
  void TearDown() override { MetadataCache::singleton()->clearAll(); }
  TavroMetadata Resolve(const std::string& path) {
    return MetadataCache::singleton()->resolveMetadata(Q(path));
  }
  TempDir dir_;
};

TEST_F(MetadataCacheTest, CroppedAndBulletTimeOffsets) {
  const std::array<uint32_t, 4> crop{3040, 3040, 2880, 2880};
  const std::string cropped = Convert(kOffset, 10);
  const struct {
    const char* name;
    const char* camera;
    std::string media;
    bool bullet;
    std::string original;
    std::string rendering;
    std::string expectedOriginal;
    CameraType type;
    bool yenda;
  } cases[] = {
      {"x.tavv", "Tavrolux Yenda2", ClipBytes(128, 64), false, "", cropped, cropped, YendaX, true},
      {"o.tavv", "Tavrolux ORVEX", ClipBytes(128, 64), false, kOffset, cropped, cropped, Orvex, false},
      {"x.tavp", "Tavrolux Yenda2", JpegBytes(dir_, 64, 32), false, "", kOffset, kOffset, YendaX, true},
      {"b.tavv", "Tavrolux YENDA", ClipBytes(128, 64), true, WithLensType(19), Convert(kOffset, 0),
       Convert(WithLensType(19), 0), Yenda, true},
      {"q.tavv", "Tavrolux Quadrel", ClipBytes(128, 64), false, WithLensType(19), kOffset,
       WithLensType(19), Quadrel, false},
  };
  for (const auto& c : cases) {
    CameraMetadata camera;
    camera.offset = kOffset;
    camera.camera_type = c.camera;
    camera.window_crop = crop;
    camera.original_offset = c.original;
    camera.serial_number = "SN7";
    camera.fw_version = "v1.2.3";
    if (c.bullet) camera.sub_media_type = 1;
    const std::string path = WriteCamera(dir_.File(c.name), c.media, camera);
    const TavroMetadata m = Resolve(path);
    EXPECT_TRUE(m.hasOffset) << c.name;
    EXPECT_EQ(m.renderingOffset, c.rendering) << c.name;
    EXPECT_EQ(m.originalOffset, c.expectedOriginal) << c.name;
    EXPECT_EQ(m.cameraType, c.type) << c.name;
    EXPECT_EQ(m.isYendaCamera, c.yenda) << c.name;
    EXPECT_EQ(m.cameraName, c.camera) << c.name;
    EXPECT_EQ(m.bulletTime, c.bullet) << c.name;
    EXPECT_EQ(m.serialNumber, "SN7");
    EXPECT_EQ(m.firmwareVersion, "v1.2.3");
    EXPECT_EQ(m.path, Q(path));
    EXPECT_TRUE(m.isPanorama) << c.name;
    // A bullet-time 2:1 video has no capture view.
    EXPECT_EQ(m.captureSupported, m.isVideo && !c.bullet) << c.name;
    EXPECT_FALSE(m.gyroAvailable);
  }
}

TEST_F(MetadataCacheTest, ShellFlagsFromTheFirstLensType) {
  const struct {
    int type;
    bool waterproof, air, water;
  } cases[] = {{27, true, false, false}, {17, true, false, false}, {29, false, true, false},
               {24, false, false, true}, {19, false, false, false}};
  for (const auto& c : cases) {
    CameraMetadata camera;
    camera.offset = WithLensType(c.type);
    camera.camera_type = "Tavrolux YENDA";
    const std::string path = WriteCamera(dir_.File("s" + std::to_string(c.type) + ".tavv"),
                                         ClipBytes(128, 64), camera);
    const TavroMetadata m = Resolve(path);
    EXPECT_EQ(m.waterproofCase, c.waterproof) << c.type;
    EXPECT_EQ(m.divingCaseAir, c.air) << c.type;
    EXPECT_EQ(m.divingCaseWater, c.water) << c.type;
    EXPECT_EQ(m.renderingOffset, WithLensType(c.type));
    EXPECT_EQ(m.originalOffset, m.renderingOffset);
  }
}

TEST_F(MetadataCacheTest, CameraFromTheExifModel) {
  const struct {
    const char* name;
    std::string media;
    CameraType type;
  } cases[] = {
      {"m1.tavp", JpegBytes(dir_, 64, 32, "Tavrolux YENDA X"), YendaX},
      {"m2.tavp", JpegBytes(dir_, 64, 32, "Tavrolux Pimla S"), PimlaS},
      {"m3.tavp", JpegBytes(dir_, 64, 32, "Tavrolux Camera"), kCameraNotRecognised},
      {"m4.tavp", JpegBytes(dir_, 64, 32), kCameraNotRecognised},
      {"m5.tavv", ClipBytes(128, 64), kCameraNotRecognised},
  };
  for (const auto& c : cases) {
    CameraMetadata camera;
    camera.offset = kOffset;
    const TavroMetadata m = Resolve(WriteCamera(dir_.File(c.name), c.media, camera));
    EXPECT_EQ(m.cameraType, c.type) << c.name;
    EXPECT_EQ(m.cameraName, "") << c.name;
    EXPECT_FALSE(m.isYendaCamera) << c.name;
  }
}

TEST_F(MetadataCacheTest, OrvexModesAndThreeDOffset) {
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.camera_type = "Tavrolux ORVEX";
  camera.orvex_status_mode = 1;
  camera.original_offset_3d = WithLensType(19);
  camera.window_crop = std::array<uint32_t, 4>{3040, 3040, 2880, 2880};
  TavroMetadata m = Resolve(WriteCamera(dir_.File("o180.tavv"), ClipBytes(128, 64), camera));
  EXPECT_EQ(m.sphereMode, 0);
  EXPECT_TRUE(m.isPanorama);
  EXPECT_FALSE(m.captureSupported);
  EXPECT_EQ(m.offset3d, Convert(WithLensType(19), 10));

  camera.orvex_status_mode = 0;
  camera.original_offset_3d.clear();
  m = Resolve(WriteCamera(dir_.File("o360.tavv"), ClipBytes(128, 64), camera));
  EXPECT_EQ(m.sphereMode, 1);
  EXPECT_TRUE(m.captureSupported);
  EXPECT_EQ(m.offset3d, m.renderingOffset);
}

TEST_F(MetadataCacheTest, PanoramaShapes) {
  CameraMetadata camera;
  camera.offset = kOffset;
  const std::string square = JpegBytes(dir_, 2880, 2880);
  const struct {
    const char* name;
    std::string media;
    bool panorama;
    bool capture;
  } cases[] = {
      {"sq.tavv", ClipBytes(2880, 2880, 25, 0.04), true, true},
      {"sq.tavp", square, false, false},
      {"sq.dng", square, true, false},
      {"flat.tavv", ClipBytes(160, 64), false, false},
      {"broken.tavv", "not a video", false, false},
      {"broken.tavp", "not a still", false, false},
  };
  for (const auto& c : cases) {
    const TavroMetadata m = Resolve(WriteCamera(dir_.File(c.name), c.media, camera));
    EXPECT_EQ(m.isPanorama, c.panorama) << c.name;
    EXPECT_EQ(m.captureSupported, c.capture) << c.name;
  }
  const TavroMetadata broken = Resolve(dir_.File("missing.tavv"));
  EXPECT_TRUE(broken.isVideo);
  EXPECT_EQ(broken.width, 0);
  EXPECT_FALSE(broken.isPanorama);
  EXPECT_FALSE(broken.captureSupported);
  EXPECT_FALSE(broken.hasOffset);
  EXPECT_TRUE(Resolve(dir_.File("missing.dng")).isDng);
}

// Stills whose bytes are a QuickTime file, with and without a camera trailer:
// read as stills Exiv2 cannot open, without walking the 889 MB their first box
// declares (which took minutes), while a JPEG still beside them reads as before.
TEST_F(MetadataCacheTest, QuickTimeBodiedStillsReadAsUnreadable) {
  CameraMetadata camera;
  camera.offset = kOffset;
  const std::string movie = QuickTimeDeclaring(889192448, 826);
  const std::string bare = dir_.File("bare.jpg");
  WriteFileText(bare, movie);
  const double start = ThreadCpuSeconds();
  for (const std::string& path : {bare, WriteCamera(dir_.File("trailer.tavp"), movie, camera)}) {
    const TavroMetadata m = Resolve(path);
    EXPECT_FALSE(m.isVideo) << path;
    EXPECT_EQ(m.width, 0) << path;
    EXPECT_EQ(m.height, 0) << path;
    EXPECT_FALSE(m.hasOffset) << path;
    EXPECT_FALSE(m.isPanorama) << path;
  }
  // Only against a hang.
  EXPECT_LT(ThreadCpuSeconds() - start, 30.0);
  const TavroMetadata still = Resolve(WriteCamera(dir_.File("still.tavp"), JpegBytes(dir_, 64, 32), camera));
  EXPECT_EQ(still.width, 64);
  EXPECT_EQ(still.height, 32);
  EXPECT_TRUE(still.hasOffset);
}

TEST_F(MetadataCacheTest, RecordsLiveUntilRemoved) {
  MetadataCache* cache = MetadataCache::singleton();
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.camera_type = "Tavrolux YENDA";
  const QString path = Q(WriteCamera(dir_.File("r.tavv"), ClipBytes(128, 64), camera));

  cache->setRenderingOffset(path, "set before");
  cache->setOptimizedOffset(path, "set before");
  FdCapture first(1);
  TavroMetadata m = cache->resolveMetadata(path);
  const std::string firstLog = first.Stop();
  EXPECT_NE(firstLog.find("FileMetaParser"), std::string::npos) << firstLog;
  EXPECT_EQ(m.renderingOffset, kOffset);  // the setters made no record
  EXPECT_EQ(m.optimizedOffset, "");
  EXPECT_EQ(m.durationMs, 1000);
  EXPECT_FLOAT_EQ(m.frameRate, 25);
  EXPECT_EQ(m.width, 128);
  EXPECT_EQ(m.height, 64);

  cache->setRenderingOffset(path, "rendering");
  cache->setOptimizedOffset(path, "optimized");
  FdCapture second(1);
  m = cache->resolveMetadata(path);
  EXPECT_EQ(second.Stop().find("FileMetaParser"), std::string::npos);  // nothing parsed
  EXPECT_EQ(m.renderingOffset, "rendering");
  EXPECT_EQ(m.optimizedOffset, "optimized");

  cache->removeMetadata(path);
  cache->removeMetadata("");
  cache->removeMetadata("never");
  EXPECT_EQ(cache->resolveMetadata(path).renderingOffset, kOffset);
  cache->setRenderingOffset(path, "again");
  cache->clearAll();
  cache->clearAll();
  FdCapture third(1);
  EXPECT_EQ(cache->resolveMetadata(path).renderingOffset, kOffset);
  EXPECT_NE(third.Stop().find("FileMetaParser"), std::string::npos);

  const TavroMetadata empty = cache->resolveMetadata("");
  EXPECT_EQ(empty.cameraType, Quadrel);
  EXPECT_TRUE(empty.path.isEmpty());
  EXPECT_EQ(empty.sphereMode, 1);
  EXPECT_FALSE(empty.hasOffset);
  TavroMetadata start;
  start.cameraType = Quadrel;
  EXPECT_EQ(empty, start);
}

// A camera recording's record is made once, with its asset: the gyro table
// behind the media data is read once (by the stabiliser whose building says
// the gyro is usable), and the file's clip answers its size, rate, duration
// and tracks from the kept asset, reading nothing and holding no descriptor
// of the file (the container's index of every sample went with it).
TEST_F(MetadataCacheTest, TheRecordIsReadOnceAndItsAssetAnswersTheClip) {
  const std::string path = dir_.File("VID_20260101_120000_00_010.tavv");
  LongCameraRecordingSpec spec;
  spec.seconds = 480;
  spec.width = 128;
  WriteLongCameraRecording(path, spec);
  const long long gyroBytes = 480LL * spec.gyroHz * static_cast<long long>(sizeof(CameraMotionSample));

  long long before = BytesReadByThisProcess();
  const TavroMetadata record = Resolve(path);
  const long long readForRecord = BytesReadByThisProcess() - before;
  EXPECT_TRUE(record.gyroAvailable);
  EXPECT_GT(readForRecord, gyroBytes);
  EXPECT_LT(readForRecord, gyroBytes * 3 / 2);
  EXPECT_EQ(OpenDescriptorsOn(path), 0);

  before = BytesReadByThisProcess();
  VideoClipItem item({path}, 0, 0);
  EXPECT_LT(BytesReadByThisProcess() - before, 4096);
  EXPECT_EQ(OpenDescriptorsOn(path), 0);
  EXPECT_EQ(item.GetSourceInfo(), MetadataCache::singleton()->resolveAsset(Q(path)));
  EXPECT_EQ(item.GetWidth(), record.width);
  EXPECT_EQ(item.GetHeight(), record.height);
  EXPECT_FLOAT_EQ(item.GetFramerate(), record.frameRate);
  EXPECT_EQ(item.GetDurationMs(), record.durationMs);
  EXPECT_EQ(record.durationMs, 480000);
  EXPECT_NE(item.CreateMediaClip(tav::AVType::AUDIO), nullptr);
  EXPECT_LT(BytesReadByThisProcess() - before, 4096);

  // Without sound the clip has no sound track; a still keeps no asset.
  const std::string silent = WriteCamera(dir_.File("silent.tavv"), ClipBytes(128, 64), CameraMetadata());
  EXPECT_NE(VideoClipItem({silent}, 0, 0).CreateMediaClip(tav::AVType::VIDEO), nullptr);
  EXPECT_EQ(VideoClipItem({silent}, 0, 0).CreateMediaClip(tav::AVType::AUDIO), nullptr);
  EXPECT_EQ(MetadataCache::singleton()->resolveAsset(Q(WriteCamera(dir_.File("s.tavp"), JpegBytes(dir_, 64, 32),
                                                                     CameraMetadata()))),
            nullptr);
}

// A file replaced under its name (a recording redone: another inode, size
// and length) and a file read while half written, then completed: the kept
// record stays as it was read (the window asks it freely), but what stands
// for the file's own reading, its duration and its clip, follows the file as
// it is now, and the import's look says the record is to be read again. The
// offsets the project set stay. While the half-written file is unchanged its
// clip fails with the read's code without opening the file again.
TEST_F(MetadataCacheTest, AChangedFileIsReadAgainWhereItsOwnReadingStandsIn) {
  MetadataCache* cache = MetadataCache::singleton();
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.camera_type = "Tavrolux YENDA";
  const std::string redone = ClipBytes(256, 128, 25, 2.0);
  struct Case {
    const char* what;
    std::string before;  // the file's bytes at its first read
    bool opensBefore;
  };
  const Case cases[] = {
      {"replaced", ClipBytes(128, 64, 25, 5.0), true},
      {"completed", redone.substr(0, redone.size() / 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File(std::string("VID_20260101_120000_00_0") + (c.opensBefore ? "31" : "32") + ".tavv");
    WriteCamera(path, c.before, camera);
    const TavroMetadata first = Resolve(path);
    EXPECT_EQ(first.durationMs, c.opensBefore ? 5000 : 0);
    EXPECT_TRUE(cache->hasMetadata(Q(path)));
    EXPECT_TRUE(cache->hasCurrentMetadata(Q(path)));
    EXPECT_EQ(cache->readFailed(Q(path)), !c.opensBefore);
    if (!c.opensBefore) {
      // The failure is the file's answer while it stays as it is: no asset
      // is kept, and the clip reads nothing to fail with the same code.
      int code = 0;
      EXPECT_EQ(cache->resolveAsset(Q(path), &code), nullptr);
      EXPECT_NE(code, 0);
      const long long before = BytesReadByThisProcess();
      VideoClipItem item({path}, 0, 0);
      int failure = 0;
      EXPECT_EQ(item.CreateMediaClip(tav::AVType::VIDEO, &failure), nullptr);
      EXPECT_EQ(failure, code);
      EXPECT_LT(BytesReadByThisProcess() - before, 1024);
    }
    cache->setRenderingOffset(Q(path), "calibrated");

    if (c.opensBefore) {
      // Written beside it and moved over it, as programs save.
      const std::string next = path + ".new";
      WriteCamera(next, redone, camera);
      ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    } else {
      WriteCamera(path, redone, camera);
    }
    EXPECT_EQ(Resolve(path).durationMs, first.durationMs);
    EXPECT_FALSE(cache->hasCurrentMetadata(Q(path)));
    EXPECT_EQ(util::Helpers::getVideoDuration(Q(path)), 2000);
    VideoClipItem item({path}, 0, 0);
    EXPECT_EQ(item.GetDurationMs(), 2000);
    EXPECT_EQ(item.GetWidth(), 256);
    EXPECT_NE(item.CreateMediaClip(tav::AVType::VIDEO), nullptr);
    const TavroMetadata now = Resolve(path);
    EXPECT_TRUE(cache->hasCurrentMetadata(Q(path)));
    EXPECT_FALSE(cache->readFailed(Q(path)));
    EXPECT_EQ(now.width, 256);
    EXPECT_EQ(now.durationMs, 2000);
    EXPECT_EQ(now.renderingOffset, "calibrated");
    EXPECT_EQ(item.GetSourceInfo(), cache->resolveAsset(Q(path)));

    // Taken back, the offset is the file's; nothing is read for that.
    FdCapture log(1);
    cache->restoreFileOffsets(Q(path));
    EXPECT_EQ(Resolve(path).renderingOffset, kOffset);
    EXPECT_EQ(log.Stop().find("FileMetaParser"), std::string::npos);
  }
}

// Imported over HTTP a camera video reads as from disk, from a server taking
// ranges or not, and from one that stalls once (the read is asked again).
// From a server that falls silent, after its headers or half way through the
// file, or that drips its bytes, the import ends at the network limits, with
// the file unread and the reason in the log.
TEST_F(MetadataCacheTest, ImportOverHttpEndsWhenTheServerFallsSilentOrDrips) {
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.camera_type = "Tavrolux YENDA";
  const std::string path = WriteCamera(dir_.File("VID_20260101_120000_00_001.tavv"), ClipBytes(128, 64), camera);
  const std::string bytes = ReadFileText(path);
  const TavroMetadata local = Resolve(path);
  ASSERT_EQ(local.width, 128);
  std::atomic<int> stallAnswers{0};
  RawLoopbackHttp http([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
    const std::string way = request.target.substr(1, request.target.find('/', 1) - 1);
    if (way == "whole") return RawLoopbackHttp::Whole(bytes, false);
    RawLoopbackHttp::Reply ranged = RawLoopbackHttp::Ranged(bytes, request.from, bytes.size(), request.last);
    if (way == "ranges") return ranged;
    if (way == "drips") return RawLoopbackHttp::Paced(ranged, 1, std::chrono::milliseconds(10));
    // The check's first read (after the open's own answer and the last byte
    // that proves the size) stops half way, its connection silent.
    if (way == "stalls-once") {
      return stallAnswers++ == 2 ? RawLoopbackHttp::StalledHalfWay(ranged) : ranged;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
    return {head + (way == "half" ? bytes.substr(0, bytes.size() / 2) : ""), true};
  });
  struct Case {
    const char* way;
    bool opens;
    const char* logged;
  };
  const Case cases[] = {
      {"ranges", true, ""},
      {"whole", true, ""},
      {"stalls-once", true, "no bytes came for 300 ms; asked again"},
      {"headers", false, "no bytes came for 300 ms"},
      {"half", false, "no bytes came for 300 ms"},
      {"drips", false, "fewer than 4096 bytes a second came for 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    const std::string way = c.way;
    knife::NetworkLimits limits;
    if (way != "ranges" && way != "whole") limits.wait = std::chrono::milliseconds(300);
    if (way == "drips") limits.lowSpeedTime = std::chrono::milliseconds(300);
    ScopedNetworkLimits scoped(limits);
    FdCapture err(2);
    const TavroMetadata remote = Resolve(http.Url("/" + way + "/VID_20260101_120000_00_001.tavv"));
    const std::string log = err.Stop();
    EXPECT_EQ(remote.width, c.opens ? local.width : 0) << log;
    EXPECT_EQ(remote.durationMs, c.opens ? local.durationMs : 0);
    // The trailer is read in ranges.
    EXPECT_EQ(remote.hasOffset, c.opens && way != "whole");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST_F(MetadataCacheTest, LogLinesOfTheRoads) {
  CameraMetadata bare;
  const std::string dng = WriteCamera(dir_.File("n.dng"), JpegBytes(dir_, 64, 32), bare);
  FdCapture out(1);
  FdCapture err(2);
  Resolve(dng);
  const std::string errors = err.Stop();
  const std::string info = out.Stop();
  EXPECT_NE(info.find("The file is type of raw dng."), std::string::npos) << info;
  EXPECT_NE(info.find("file type is image, prepare to parse image metadata."), std::string::npos);
  EXPECT_NE(info.find("image asset width: 64 height: 32"), std::string::npos) << info;
  EXPECT_NE(errors.find("Offset is missing in extra metadata for file: " + dng), std::string::npos)
      << errors;
}

// Eight threads resolve, remove and set offsets on shared and separate
// paths; every record read equals the single-threaded one.
TEST_F(MetadataCacheTest, EightThreads) {
  MetadataCache* cache = MetadataCache::singleton();
  std::vector<QString> paths;
  std::vector<TavroMetadata> expected;
  for (int i = 0; i < 10; ++i) {
    CameraMetadata camera;
    camera.offset = i % 2 ? kOffset : WithLensType(27);
    camera.camera_type = i % 3 ? "Tavrolux Yenda2" : "Tavrolux YENDA";
    camera.window_crop = std::array<uint32_t, 4>{3040, 3040, 2880, 2880};
    const bool video = i < 7;
    paths.push_back(Q(WriteCamera(dir_.File("t" + std::to_string(i) + (video ? ".tavv" : ".tavp")),
                                  video ? ClipBytes(128, 64) : JpegBytes(dir_, 64, 32), camera)));
    expected.push_back(cache->resolveMetadata(paths.back()));
  }
  cache->clearAll();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 60; ++round) {
        // Threads 0-3 share paths 0-5; the others keep to paths of their own.
        const int i = t < 4 ? (round + t) % 6 : 6 + (t - 4);
        const TavroMetadata m = cache->resolveMetadata(paths[i]);
        if (m != expected[i]) ++mismatches;
        switch (round % 4) {
          case 1:
            cache->setRenderingOffset(paths[i], expected[i].renderingOffset);
            break;
          case 2:
            cache->setOptimizedOffset(paths[i], expected[i].optimizedOffset);
            break;
          case 3:
            cache->removeMetadata(paths[i]);
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zelvo::test
