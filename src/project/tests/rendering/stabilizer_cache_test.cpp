// The stabiliser cache on generated camera files with gyro motion: one
// stabiliser per path, least-recently-used eviction beyond 32, nothing kept
// for files without one, and the gyro timing set by camera and frame rate.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include <QString>

#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "extra_info/serializer/metadata.h"
#include "project/model/stabilizer_factory.h"
#include "rendering_fixtures.h"
#include "testsupport/hang_limit.h"
#include "testsupport/testsupport.h"
#include "utilities/metadata_cache.h"

namespace zelvo {
namespace {

using test::SmallClip;

StabilizerFactory& Cache() { return *StabilizerFactory::singleton(); }

std::shared_ptr<qelrender::Stabilizer> ResolvePath(const std::string& path) {
  return Cache().Resolve(test::ParsedVideo(path).get());
}

TEST(StabilizerCacheTest, OnePerFileAndTheLeastRecentlyUsedGoesFirst) {
  test::TempDir dir;
  const test::CameraClip clip = test::MakeSmallClip(dir.path(), SmallClip());
  std::vector<std::string> paths;
  for (int i = 0; i < 33; i++) {
    paths.push_back(dir.File("f" + std::to_string(100 + i) + ".tavv"));
    test::CopyFile(clip.Path(), paths.back());
  }
  std::vector<std::shared_ptr<qelrender::Stabilizer>> first;
  for (int i = 0; i < 32; i++) {
    first.push_back(ResolvePath(paths[i]));
    ASSERT_NE(first.back(), nullptr) << i;
    ASSERT_NE(first.back()->ToSequenceStabilizer(), nullptr);
  }
  EXPECT_EQ(Cache().CachedCount(), 32u);
  // Another asset object of the same path is a hit, and refreshes file 0.
  EXPECT_EQ(ResolvePath(paths[0]), first[0]);
  EXPECT_EQ(ResolvePath(paths[0]), first[0]);

  // The 33rd evicts file 1, the oldest untouched, and nothing else.
  ASSERT_NE(ResolvePath(paths[32]), nullptr);
  EXPECT_EQ(Cache().CachedCount(), 32u);
  EXPECT_FALSE(Cache().IsCached(paths[1]));
  for (int i : {0, 2, 31, 32}) EXPECT_TRUE(Cache().IsCached(paths[i])) << i;
  EXPECT_EQ(ResolvePath(paths[2]), first[2]);

  // File 1 comes back as a new stabiliser, at the cost of file 3 (file 2 was
  // just used).
  const auto again = ResolvePath(paths[1]);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, first[1]);
  EXPECT_FALSE(Cache().IsCached(paths[3]));
  EXPECT_TRUE(Cache().IsCached(paths[2]));
  EXPECT_EQ(Cache().CachedCount(), 32u);
}

TEST(StabilizerCacheTest, FilesWithoutAStabiliserAreNotKept) {
  test::TempDir dir;
  // The cache is the process's; the suite's other cases may have filled it.
  const size_t before = Cache().CachedCount();
  EXPECT_EQ(Cache().Resolve(nullptr), nullptr);
  struct Case {
    const char* what;
    SmallClip clip;
  };
  SmallClip unknownCamera;
  unknownCamera.camera = "Yenda";  // not a catalogue name: no capture camera
  unknownCamera.name = "VID_20260101_120000_00_002";
  SmallClip noGyro;
  noGyro.motion = false;
  noGyro.name = "VID_20260101_120000_00_003";
  const Case cases[] = {{"no camera", unknownCamera}, {"no gyro", noGyro}};
  for (const Case& c : cases) {
    const test::CameraClip clip = test::MakeSmallClip(dir.path(), c.clip);
    auto asset = test::ParsedVideo(clip.Path());
    EXPECT_EQ(Cache().Resolve(asset.get()), nullptr) << c.what;
    EXPECT_FALSE(Cache().IsCached(clip.Path())) << c.what;
  }
  EXPECT_EQ(Cache().CachedCount(), before);
}

// The metadata cache learns through the cache whether a file's gyro data is
// usable, and leaves the stabiliser cached for the preview.
TEST(StabilizerCacheTest, MetadataCacheAsksTheCache) {
  test::TempDir dir;
  SmallClip withGyro;
  SmallClip withoutGyro;
  withoutGyro.motion = false;
  withoutGyro.name = "VID_20260101_120000_00_005";
  const std::string moving = test::MakeSmallClip(dir.path(), withGyro).Path();
  const std::string still = test::MakeSmallClip(dir.path(), withoutGyro).Path();
  EXPECT_TRUE(MetadataCache::singleton()->resolveMetadata(QString::fromStdString(moving)).gyroAvailable);
  EXPECT_TRUE(Cache().IsCached(moving));
  EXPECT_FALSE(MetadataCache::singleton()->resolveMetadata(QString::fromStdString(still)).gyroAvailable);
  EXPECT_FALSE(Cache().IsCached(still));
}

TEST(StabilizerCacheTest, AStillGetsASingleGyroStabiliser) {
  test::TempDir dir;
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", cv::Mat(32, 64, CV_8UC3, cv::Scalar(90, 120, 150)), jpeg);
  test::CameraFileSpec spec;
  spec.media.assign(jpeg.begin(), jpeg.end());
  spec.metadata.camera_type = test::kYenda;
  spec.metadata.offset = test::CameraClipCalibration(64, 4).ToOffsetString();
  test::CameraMotionSample gravity;
  gravity.gz = 1;
  spec.metadata.gravity = gravity;
  const std::string path = dir.File("IMG_20260101_120000_00_004.tavp");
  test::WriteCameraFile(path, spec);
  auto still = std::make_shared<qelrender::ImageAsset>(path);
  ASSERT_TRUE(still->Parse(0x11d));
  const auto stabilizer = Cache().Resolve(still.get());
  ASSERT_NE(stabilizer, nullptr);
  EXPECT_NE(stabilizer->ToSingleGyroStabilizer(), nullptr);
  EXPECT_TRUE(Cache().IsCached(path));
}

// Whether the thread `tid` of this process sleeps on a futex (a lock or a
// condition), as a thread waiting for another's build does.
bool SleepsOnAFutex(pid_t tid) {
  std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string where;
  return wchan >> where && where.rfind("futex", 0) == 0;
}

// A stabiliser is built outside the cache's lock: while one file's build
// (its gyro read, tens of seconds for hours of it) is held, another file's
// stabiliser is built and answered; a second asker of the held file waits
// for that build and takes its answer, a failed one included, so the gyro
// is read once; an asker waiting for a build that was given up (an
// exception) builds in its place.
TEST(StabilizerCacheTest, ABuildHoldsUpOnlyTheAskersOfItsFile) {
  test::TempDir dir;
  SmallClip other;
  other.name = "VID_20260101_120000_00_040";
  const std::string otherPath = test::MakeSmallClip(dir.path(), other).Path();
  struct Case {
    const char* what;
    bool motion;
    bool givenUp;
  };
  const Case cases[] = {{"gyro", true, false}, {"no gyro", false, false}, {"given up", true, true}};
  int n = 41;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallClip spec;
    spec.motion = c.motion;
    spec.name = "VID_20260101_120000_00_0" + std::to_string(n++);
    const std::string path = test::MakeSmallClip(dir.path(), spec).Path();
    auto firstAsset = test::ParsedVideo(path);
    auto secondAsset = test::ParsedVideo(path);
    auto otherAsset = test::ParsedVideo(otherPath);
    test::BuildGate gate(path, c.givenUp);
    auto first = std::async(std::launch::async, [&] { return Cache().Resolve(firstAsset.get()); });
    ASSERT_TRUE(gate.WaitEntered());
    auto otherFile = std::async(std::launch::async, [&] { return Cache().Resolve(otherAsset.get()); });
    const bool otherAnswered =
        otherFile.wait_for(std::chrono::milliseconds(test::kHangLimitMs)) == std::future_status::ready;
    std::atomic<pid_t> secondThread{0};
    auto second = std::async(std::launch::async, [&] {
      secondThread = static_cast<pid_t>(gettid());
      return Cache().Resolve(secondAsset.get());
    });
    const bool secondWaits = test::WaitUntil([&] { return secondThread != 0 && SleepsOnAFutex(secondThread); });
    gate.Open();
    std::shared_ptr<qelrender::Stabilizer> firstResult;
    bool firstThrew = false;
    try {
      firstResult = first.get();
    } catch (const std::runtime_error&) {
      firstThrew = true;
    }
    const auto secondResult = second.get();
    EXPECT_TRUE(otherAnswered);
    EXPECT_NE(otherFile.get(), nullptr);
    EXPECT_TRUE(secondWaits);
    EXPECT_EQ(firstThrew, c.givenUp);
    EXPECT_EQ(gate.Builds(), c.givenUp ? 2 : 1);
    EXPECT_EQ(secondResult != nullptr, c.motion);
    if (!c.givenUp) {
      EXPECT_EQ(secondResult, firstResult);
    }
    EXPECT_EQ(Cache().IsCached(path), c.motion);
    if (c.motion) {
      EXPECT_EQ(ResolvePath(path), secondResult);
    }
  }
}

// The metadata cache says which file stands under a path when it reads its
// record: a recording replaced under its name gets a stabiliser of its own
// gyro data, or none without any, where the render delegates (which do not
// say) find it.
TEST(StabilizerCacheTest, AFileReplacedUnderItsNameGetsItsOwnStabiliser) {
  test::TempDir dir;
  MetadataCache* cache = MetadataCache::singleton();
  SmallClip moving;
  moving.name = "VID_20260101_120000_00_050";
  SmallClip still = moving;
  still.motion = false;
  still.name = "VID_20260101_120000_00_051";
  const std::string path = test::MakeSmallClip(dir.path(), moving).Path();
  const std::string withoutGyro = test::MakeSmallClip(dir.path(), still).Path();
  const std::string withGyro = dir.File("again.tavv");
  test::CopyFile(path, withGyro);
  const QString name = QString::fromStdString(path);
  ASSERT_TRUE(cache->currentMetadata(name).gyroAvailable);
  const auto before = ResolvePath(path);
  ASSERT_NE(before, nullptr);

  ASSERT_EQ(std::rename(withoutGyro.c_str(), path.c_str()), 0);
  EXPECT_FALSE(cache->currentMetadata(name).gyroAvailable);
  EXPECT_FALSE(Cache().IsCached(path));

  ASSERT_EQ(std::rename(withGyro.c_str(), path.c_str()), 0);
  EXPECT_TRUE(cache->currentMetadata(name).gyroAvailable);
  const auto after = ResolvePath(path);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  cache->removeMetadata(name);
}

// A video asset whose stored timing keys are replaced by raw bytes.
class StoredKeysVideo : public qelrender::VideoAsset {
 public:
  using VideoAsset::VideoAsset;
  void Store(const std::string& key, const std::string& bytes) {
    Metadata()->Set(key, extra_info::MetadataValue(bytes));
  }
};

std::string DoubleBytes(double value, size_t count) {
  std::string bytes(8, '\0');
  std::memcpy(&bytes[0], &value, 8);
  bytes.resize(count, '\x7f');
  return bytes;
}

struct Timing {
  float sweep, delay;
  bool fixedLine;
};

// Resolves the file (a new path each time) and reads the timing back.
Timing TimingOf(qelrender::Asset* asset) {
  test::FdCapture out(1);
  const auto stabilizer = Cache().Resolve(asset);
  const std::string log = out.Stop();
  if (!stabilizer || !stabilizer->ToSequenceStabilizer()) {
    ADD_FAILURE() << "no video stabiliser for " << asset->Path();
    return {};
  }
  qelrender::SequenceStabilizer& s = *stabilizer->ToSequenceStabilizer();
  return {s.sweepTime, s.gyroDelayTime, log.find("Use fixed delay time") != std::string::npos};
}

TEST(StabilizerCacheTest, GyroTimingByCameraAndFrameRate) {
  test::TempDir dir;
  struct Case {
    const char* camera;
    const char* rate;
    float sweep, delay;
    bool fixedLine;
  };
  const Case cases[] = {
      {test::kYendaX, "48", 23.51f, 34, true},     {test::kYendaX, "4801/100", 16.88f, 23, true},
      {test::kYendaX, "57", 16.88f, 23, true},     {test::kYendaX, "5701/100", 16.33f, 7, true},
      {test::kYendaX, "60", 16.33f, 7, true},      {test::kYendaX, "97", 16.33f, 7, true},
      {test::kYendaX, "9701/100", 7.27f, 14, true}, {test::kYenda, "40", 31, 3, false},
      {test::kYenda, "50", 15.5f, 3, false},       {test::kPimla, "30", 0, 0, false},
  };
  int n = 10;
  for (const Case& c : cases) {
    SmallClip spec;
    spec.camera = c.camera;
    spec.rate = c.rate;
    spec.name = "VID_20260101_120000_00_0" + std::to_string(n++);
    const test::CameraClip clip = test::MakeSmallClip(dir.path(), spec);
    auto asset = test::ParsedVideo(clip.Path());
    const Timing t = TimingOf(asset.get());
    SCOPED_TRACE(std::string(c.camera) + " at " + c.rate + " fps");
    EXPECT_FLOAT_EQ(t.sweep, c.sweep);
    EXPECT_FLOAT_EQ(t.delay, c.delay);
    EXPECT_EQ(t.fixedLine, c.fixedLine);
  }
}

TEST(StabilizerCacheTest, YendaXTakesItsStoredTimingKeys) {
  test::TempDir dir;
  // Keys written by the camera: eight bytes each.
  SmallClip stored;
  stored.camera = test::kYendaX;
  stored.fps = 60;
  stored.editMetadata = [](test::CameraMetadata& m) {
    m.gyro_delay_time = 12.5;
    m.rolling_shutter_time = 9.25;
  };
  const test::CameraClip clip = test::MakeSmallClip(dir.path(), stored);
  const Timing eight = TimingOf(test::ParsedVideo(clip.Path()).get());
  EXPECT_FLOAT_EQ(eight.sweep, 9.25f);
  EXPECT_FLOAT_EQ(eight.delay, 12.5f);
  EXPECT_FALSE(eight.fixedLine);

  // Longer values count by their first eight bytes; shorter ones are
  // zero-filled, which leaves a double far below what a float holds.
  struct Case {
    size_t bytes;
    float sweep, delay;
  };
  const Case cases[] = {{10, 9.25f, 12.5f}, {3, 0, 0}};
  for (const Case& c : cases) {
    const std::string path = dir.File("VID_20260101_120000_00_09" + std::to_string(c.bytes) + ".tavv");
    test::CopyFile(clip.Path(), path);
    auto asset = std::make_shared<StoredKeysVideo>(path);
    ASSERT_TRUE(asset->Parse(0x10009));
    asset->Store("sweep_time", DoubleBytes(9.25, c.bytes));
    asset->Store("gyro_delay_time", DoubleBytes(12.5, c.bytes));
    const Timing t = TimingOf(asset.get());
    SCOPED_TRACE(c.bytes);
    EXPECT_FLOAT_EQ(t.sweep, c.sweep);
    EXPECT_FLOAT_EQ(t.delay, c.delay);
    EXPECT_FALSE(t.fixedLine);
  }
}

// An asset that says it is a video but is no video asset.
class NotAVideoAsset : public qelrender::Asset {
 public:
  using Asset::Asset;
  bool IsVideo() const override { return true; }
  int GetWidth() const override { return 0; }
  int GetHeight() const override { return 0; }
};

TEST(StabilizerCacheDeathTest, AVideoMustBeAVideoAsset) {
  test::TempDir dir;
  const test::CameraClip clip = test::MakeSmallClip(dir.path(), SmallClip());
  EXPECT_DEATH(
      {
        NotAVideoAsset asset(clip.Path());
        asset.Parse(0x1d);
        Cache().Resolve(&asset);
      },
      "va != nullptr");
}

}  // namespace
}  // namespace zelvo
