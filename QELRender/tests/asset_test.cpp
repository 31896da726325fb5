// Assets over generated camera files: classification, parsing once, camera
// recognition, numbers, byte sources by location, raw tables and the
// loading limits.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Media/RawData.h"
#include "QELRender/tests/render_test_util.h"
#include "extra_info/edit_journal.h"
#include "extra_info/io_source.h"
#include "extra_info/serializer/metadata.h"
#include "testsupport/camera_file.h"
#include "testsupport/loopback_http.h"

namespace qelrender {
namespace {

// Builds small camera files from a spec, opens them through assets and compares what the assets
// report with what went in. A test gets its bytes either as a file in a temporary folder, from a
// loopback server or from an in-memory source handed to the asset, and then parses before it asks
// for metadata or raw tables. The save tests go the other way: they change the parsed offset,
// save, and judge the result through a fresh asset or the raw file bytes, so nothing held in
// memory can hide a bad write.
const char kOffset[] = "2_760.000_760.000_760.000_0.000_0.000_0.000_760.000_2280.000_760.000_0.000_0.000_0.000_3040_1520_1028";

// The base with the parts a file kind adds left out.
class PlainAsset : public Asset {
 public:
  using Asset::Asset;
  bool IsVideo() const override { return false; }
  int GetWidth() const override { return 0; }
  int GetHeight() const override { return 0; }
  // Works with or without an earlier Parse: an asset that has no metadata first gets an empty
  // container, otherwise the value joins the entries already read.
  void SetValue(const std::string& key, const extra_info::MetadataValue& value) {
    if (!Metadata()) ReplaceMetadata(std::make_unique<extra_info::MetadataContainer>(nullptr));
    Metadata()->Set(key, value);
  }
};

// Counts reads; sizes and failures on request.
class CountingSource : public extra_info::IOSource {
 public:
  // A negative reportedSize means the true size of the bytes. Any other value is reported as it
  // stands, so three bytes can pose as a source of several GiB without the memory being used.
  explicit CountingSource(std::string bytes, int64_t reportedSize = -1)
      : bytes_(std::move(bytes)), reported_(reportedSize) {}
  int GetSize(int64_t* size) override {
    *size = reported_ >= 0 ? reported_ : static_cast<int64_t>(bytes_.size());
    return 0;
  }
  // Delivers the full range or fails with -1; there are no short reads. The count goes up before
  // the range check, so failed reads count too.
  int Read(uint8_t* buffer, int length, int64_t position) override {
    reads++;
    // The sum is made in 64 bits because position is int64_t, so a large position plus length does
    // not wrap at the int limit. A range that ends exactly at the last byte is accepted.
    if (position < 0 || length < 0 || position + length > static_cast<int64_t>(bytes_.size())) {
      return -1;
    }
    std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(length));
    return 0;
  }
  int Write(const uint8_t*, int, int64_t) override { return -1; }
  int Truncate(int64_t) override { return -1; }
  std::atomic<int> reads{0};

 private:
  std::string bytes_;
  int64_t reported_;
};

// The common starting point: 4000 media bytes and kOffset in the metadata, with no gyro or
// exposure set here. Tests add the records they need.
zelvo::test::CameraFileSpec Spec(int version) {
  zelvo::test::CameraFileSpec spec;
  spec.trailer_version = version;
  spec.media = zelvo::test::MakeMediaBytes(4000);
  spec.metadata.offset = kOffset;
  return spec;
}

TEST(AssetTest, TavFormatByNameOrOffset) {
  zelvo::test::TempDir dir;
  const struct {
    const char* name;
    bool withOffset;
    bool tav;
    bool warns;
  } cases[] = {
      {"a.TAVV", false, true, false}, {"a.TavP", false, true, false},
      {"a.mp4", false, false, false}, {"a.mp4", true, true, true},
      {"a.JPG", true, true, true},    {"a.mov", true, true, false},
      {"a.mov", false, false, false},
  };
  // The name's ending is matched without regard to case and is enough by itself for .tavv and
  // .tavp. Other names need an offset in the metadata; of those, the .mp4 and .JPG rows also
  // expect a log line, while the .mov row is accepted silently.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " offset " << c.withOffset);
    zelvo::test::CameraFileSpec spec = Spec(3);
    if (!c.withOffset) spec.metadata.offset.clear();
    const std::string path = dir.File(c.name);
    zelvo::test::WriteCameraFile(path, spec);
    PlainAsset asset(path);
    asset.Parse(EXTRA_METADATA);
    bool tav = false;
    const std::string log = test::CapturedLog([&] { tav = asset.IsTavFormat(); });
    EXPECT_EQ(tav, c.tav);
    // Compares "the line was found" with the expected flag, so the rows that should stay quiet
    // fail if the message does appear.
    EXPECT_EQ(log.find("FileMetaParser: file " + path + " has offset: " + kOffset) !=
                  std::string::npos,
              c.warns)
        << log;
  }
  // A URL's query does not count.
  PlainAsset query("http://127.0.0.1:1/a.mp4?name=x.tavv");
  // This asset is never parsed, so it has no offset to go by and the answer rests on the location
  // alone.
  EXPECT_FALSE(query.IsTavFormat());
  EXPECT_EQ(query.Location().path, "/a.mp4");
}

TEST(AssetTest, ParsesOnceUntilResetAndRecognisesTheCamera) {
  zelvo::test::CameraFileSpec spec = Spec(3);
  spec.metadata.camera_type = "Tavrolux Yenda2";
  const std::string bytes = zelvo::test::BuildCameraFile(spec);
  auto source = std::make_unique<CountingSource>(bytes);
  // The asset takes ownership of the source, so the raw pointer has to be fetched before the move.
  // It is still used after Reset, which relies on the asset keeping the same source.
  CountingSource* counter = source.get();
  PlainAsset asset("a.tavv", std::move(source));
  EXPECT_TRUE(asset.Parse(EXTRA_METADATA));
  const int first = counter->reads;
  EXPECT_GT(first, 0);
  asset.Parse(EXTRA_METADATA);
  // An unchanged count shows that the second Parse with the same options was answered without
  // touching the source.
  EXPECT_EQ(counter->reads, first);
  EXPECT_EQ(asset.GetOffset(), kOffset);
  EXPECT_EQ(asset.CaptureCamera(), TavroCamera::YendaX);
  asset.Reset();
  EXPECT_EQ(asset.GetOffset(), "");
  // After Reset the key itself is gone, not merely blank, and the next Parse has to read the
  // source again to bring it back.
  EXPECT_FALSE(asset.HasMetadata(extra_info::metadata::kOffset, EXTRA_METADATA));
  asset.Parse(EXTRA_METADATA);
  EXPECT_GT(counter->reads, first);
  EXPECT_EQ(asset.GetOffset(), kOffset);
  // A missing key throws here, whereas ReadInt32 returns false for one, so callers ask HasMetadata
  // first.
  EXPECT_THROW(asset.GetExtraMetadata("no such key"), std::out_of_range);

  zelvo::test::TempDir dir;
  const struct {
    int version;
    zelvo::test::MetadataEncoding encoding;
    const char* cameraType;
    const TavroCamera* expect;
  } cameras[] = {
      {2, zelvo::test::MetadataEncoding::kJson, "", TavroCamera::Pimla},
      {3, zelvo::test::MetadataEncoding::kJson, "", TavroCamera::Pimla},
      {3, zelvo::test::MetadataEncoding::kProtobuf, "", nullptr},
      {3, zelvo::test::MetadataEncoding::kProtobuf, "Tavrolux ORVEX", TavroCamera::ORVEX},
      {2, zelvo::test::MetadataEncoding::kJson, "Unknown cam", nullptr},
  };
  // An expected nullptr means the camera is not recognised. An empty camera name gives Pimla with
  // JSON metadata in both versions but nothing with protobuf, and a name that is present but
  // unknown gets no such fallback even in JSON.
  for (const auto& c : cameras) {
    zelvo::test::CameraFileSpec s = Spec(c.version);
    s.metadata_encoding = c.encoding;
    s.metadata.camera_type = c.cameraType;
    const std::string path = dir.File("c.tavv");
    zelvo::test::WriteCameraFile(path, s);
    PlainAsset a(path);
    a.Parse(EXTRA_METADATA);
    EXPECT_EQ(a.CaptureCamera(), c.expect) << c.version << " " << c.cameraType;
    EXPECT_EQ(a.GetOffset(), kOffset);
  }
}

TEST(AssetTest, NumbersAreZeroExtendedAndStatusModeIsRead) {
  // The source is empty and Parse is never called; the metadata consists only of what SetValue
  // puts in.
  PlainAsset asset("a.tavv", std::make_unique<CountingSource>(""));
  // The top bit is set, so a sign-extending read would give a negative number. Zero extension
  // gives 4275878552.
  const uint32_t four = 0xfedcba98u;
  asset.SetValue(extra_info::metadata::kFirstFrameTimestamp, extra_info::MetadataValue(&four, 4));
  int64_t value = 0;
  ASSERT_TRUE(asset.ReadInt64(extra_info::metadata::kFirstFrameTimestamp, &value));
  EXPECT_EQ(value, 0xfedcba98LL);
  // The opposite direction: eight bytes of 0xff read into 32 bits must still come out as -1, which
  // is then a status other than the 1 that isFisheye3D accepts.
  const int64_t wide = -1;
  asset.SetValue(extra_info::metadata::kOrvexStatusMode, extra_info::MetadataValue(&wide, 8));
  int32_t mode = 0;
  ASSERT_TRUE(asset.ReadInt32(extra_info::metadata::kOrvexStatusMode, &mode));
  EXPECT_EQ(mode, -1);
  EXPECT_FALSE(asset.isFisheye3D());
  const int32_t one = 1;
  asset.SetValue(extra_info::metadata::kOrvexStatusMode, extra_info::MetadataValue::Of(one));
  EXPECT_TRUE(asset.isFisheye3D());
  EXPECT_FALSE(asset.ReadInt32("absent", &mode));
}

TEST(AssetTest, ByteSourceFollowsTheLocation) {
  zelvo::test::TempDir dir;
  const std::string path = dir.File("local.tavv");
  zelvo::test::WriteCameraFile(path, Spec(3));
  for (const std::string& location : {path, "file://" + path}) {
    PlainAsset asset(location);
    asset.Parse(EXTRA_METADATA);
    EXPECT_EQ(asset.GetOffset(), kOffset) << location;
    EXPECT_EQ(asset.Path(), location);
  }

  // Over HTTP from a loopback server: the whole text is the URL.
  zelvo::test::LoopbackHttp http;
  const std::string bytes = zelvo::test::BuildCameraFile(Spec(3));
  http.server().Get("/a.tavv", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/octet-stream");
  });
  ASSERT_TRUE(http.Start());
  {
    PlainAsset remote(http.Url("/a.tavv?x=1"));
    remote.Parse(EXTRA_METADATA);
    EXPECT_EQ(remote.GetOffset(), kOffset);
    EXPECT_TRUE(remote.IsTavFormat());
    EXPECT_TRUE(remote.LoadData());
    EXPECT_EQ(remote.Data().size(), bytes.size());
    PlainAsset missing(http.Url("/none.tavv"));
    // Parse returns true even though the server has no such path, so its result does not prove
    // that metadata was found; the empty offset does.
    EXPECT_TRUE(missing.Parse(EXTRA_METADATA));
    EXPECT_EQ(missing.GetOffset(), "");
  }
}

// Each row writes 20 samples starting at time 20000 and checks which time offset and gyro type the
// copied table ends up with, depending on trailer version, first-frame time, camera name and
// whether the copy is file-backed.
TEST(AssetTest, GyroTablesInMemoryAndFileBacked) {
  zelvo::test::TempDir dir;
  const struct {
    int version;
    int64_t firstFrame;
    const char* cameraType;
    int gyroTypeInRecord;
    bool fileBacked;
    int64_t offset;  // expected
    int gyroType;
  } cases[] = {
      // Version 3, no first-frame time: the first sample's time in memory,
      // 0 when file-backed.
      {3, 0, "", 0, false, 20000, 1},
      {3, 0, "", 0, true, 0, 0},
      {3, 19000, "", 0, false, 19000, 1},
      {3, 19000, "Tavrolux YENDA", 0, true, 19000, 0},
      {3, 19000, "Tavrolux Yenda2", 0, false, 19000, 16},
      // Version 2: the record's own offset and type; gyro types 0 and 1 swap.
      // (An unknown camera name leaves the camera unknown.)
      {2, 0, "Unknown cam", 0, false, 777, 1},
      {2, 0, "Unknown cam", 1, true, 777, 0},
      {2, 0, "Unknown cam", 2, false, 777, 2},
      {2, 0, "Unknown cam", 5, false, 777, 1},
      {2, 0, "", 0, false, 777, 1},  // version 2 without a name: Pimla
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " first " << c.firstFrame << " "
                                    << c.cameraType << " file " << c.fileBacked);
    zelvo::test::CameraFileSpec spec = Spec(c.version);
    spec.metadata.first_frame_timestamp = c.firstFrame;
    spec.metadata.camera_type = c.cameraType;
    spec.gyro = zelvo::test::MakeMotionSamples(20, 20000, 0.1, 0.2, 0.3);
    spec.gyro_time_offset = 777;
    spec.gyro_type = c.gyroTypeInRecord;
    const std::string path = dir.File("g.tavv");
    zelvo::test::WriteCameraFile(path, spec);
    PlainAsset asset(path);
    asset.Parse(EXTRA_METADATA | EXTRA_GYRO);
    auto gyro = asset.CopyGyroRawData(c.fileBacked);
    ASSERT_NE(gyro, nullptr);
    EXPECT_EQ(gyro->Size(), 20u);
    EXPECT_EQ(gyro->GyroTimeOffsetMs(), c.offset);
    EXPECT_EQ(static_cast<int>(gyro->GyroType()), c.gyroType);
    std::vector<RawGyroItem> items;
    // assign replaces whatever an earlier call left, so the size check below passes only if a
    // single call delivers all 20 samples.
    gyro->Consume(0, [&](RawGyroItem* got, size_t n, size_t, bool&) { items.assign(got, got + n); });
    ASSERT_EQ(items.size(), 20u);
    // Sample 3 lies 15 after the start and times come out with the offset subtracted: 20015 - 777
    // = 19238 in the version 2 rows, 20015 - 20000 = 15 where the first sample's time is the
    // offset.
    EXPECT_EQ(items[3].time, 20000 + 15 - c.offset);
    EXPECT_DOUBLE_EQ(items[3].values[2], spec.gyro[3].gz);
    EXPECT_DOUBLE_EQ(items[3].values[5], spec.gyro[3].az);
    // The single "gyro" sample: the first item as stored.
    ASSERT_TRUE(asset.HasMetadata(extra_info::metadata::kGyro, EXTRA_METADATA));
    EXPECT_EQ(asset.GetExtraMetadata(extra_info::metadata::kGyro)->size(), 56u);
  }

  zelvo::test::CameraFileSpec spec = Spec(3);
  spec.exposure = {{20000, 0.01}, {20033, 0.02}};
  spec.metadata.first_frame_timestamp = 20000;
  const std::string path = dir.File("e.tavv");
  zelvo::test::WriteCameraFile(path, spec);
  PlainAsset asset(path);
  asset.Parse(EXTRA_METADATA);
  for (bool fileBacked : {false, true}) {
    auto exposure = asset.CopyExposureRawData(fileBacked);
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->Size(), 2u);
    // The lookup time counts from the first frame: 40 stands for 20040, which is past the last
    // sample at 20033, so that sample's 0.02 is returned.
    EXPECT_EQ(exposure->GetShutterSpeed(40), 0.02);
  }
  // A record that is not there gives a null pointer, not an empty table, so callers must test the
  // result.
  EXPECT_EQ(asset.CopyGyroRawData(false), nullptr);
  // Nothing has written none.tavv, so this covers a file that does not exist: parsing it is
  // harmless and both copies are null.
  PlainAsset v2(dir.File("none.tavv"));
  v2.Parse(EXTRA_METADATA);
  EXPECT_EQ(v2.CopyExposureRawData(false), nullptr);
  EXPECT_EQ(v2.CopyGyroRawData(true), nullptr);
}

TEST(AssetTest, LoadDataRefusesWhatItCannotHold) {
  // 3 GiB is 3221225472 bytes, above the int maximum of 2147483647. The load must be refused with
  // a log line although the source holds only three bytes.
  PlainAsset huge("a.tavv", std::make_unique<CountingSource>("abc", 3LL << 30));
  std::string log = test::CapturedLog([&] { EXPECT_FALSE(huge.LoadData()); });
  EXPECT_NE(log.find("too large to load"), std::string::npos) << log;
  PlainAsset empty("a.tavv", std::make_unique<CountingSource>(""));
  // A source of zero bytes counts as a failed load, not as a successful empty one.
  EXPECT_FALSE(empty.LoadData());
  PlainAsset fine("a.tavv", std::make_unique<CountingSource>("abcdef"));
  EXPECT_TRUE(fine.LoadData());
  EXPECT_EQ(fine.Data().size(), 6u);
}

// Stops its process right after the first cut into the file.
class StopAfterCut : public extra_info::FileSource {
 public:
  using FileSource::FileSource;
  // The real cut is made first, then the whole process freezes inside the save, with the file
  // shortened and nothing after the cut carried out. SIGSTOP cannot be caught or ignored, so the
  // stop is certain.
  int Truncate(int64_t length) override {
    const int rc = FileSource::Truncate(length);
    raise(SIGSTOP);
    return rc;
  }
};

// A camera file with gyro, exposure and timestamp records, into which an
// asset saves another lens offset.
struct SavedCameraFile {
  // The body can use path although it is declared further down, because member initialisers run
  // before the constructor body.
  SavedCameraFile() {
    zelvo::test::CameraFileSpec spec = Spec(3);
    spec.gyro = zelvo::test::MakeMotionSamples(2000, 20000, 0.1, 0.2, 0.3);
    spec.exposure = {{20000, 0.01}, {20033, 0.02}};
    spec.frame_timestamps = {20000, 20033};
    zelvo::test::WriteCameraFile(path, spec);
    before = zelvo::test::ReadFileText(path);
  }
  // kOffset with the first lens's radius changed.
  static std::string Edited(const char* radius) { return "2_" + std::string(radius) + std::string(kOffset).substr(9); }
  // Parse has to come first so that the new offset joins the metadata read from the file; on an
  // unparsed asset SetValue would start from an empty container.
  static void SetOffset(PlainAsset& asset, const std::string& offset) {
    asset.Parse(EXTRA_METADATA);
    asset.SetValue(extra_info::metadata::kOffset, extra_info::MetadataValue(offset.data(), offset.size()));
  }
  // Each call uses its own asset, so no state carries over between saves. With a null source the
  // asset opens path by itself.
  bool Save(std::unique_ptr<extra_info::IOSource> source, const std::string& offset) const {
    PlainAsset asset(path, std::move(source));
    SetOffset(asset, offset);
    return asset.Save();
  }
  // Reads everything back through a new asset, taking the gyro table from the file and the
  // exposure table from memory, so both ways of copying are checked against the saved file.
  void ExpectRecords(const std::string& offset) const {
    PlainAsset asset(path);
    asset.Parse(EXTRA_METADATA | EXTRA_GYRO);
    EXPECT_EQ(asset.GetOffset(), offset);
    auto gyro = asset.CopyGyroRawData(true);
    ASSERT_NE(gyro, nullptr);
    EXPECT_EQ(gyro->Size(), 2000u);
    auto exposure = asset.CopyExposureRawData(false);
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->Size(), 2u);
  }

  // dir must stay declared before path, since members are initialised in declaration order and
  // path is made from dir.
  zelvo::test::TempDir dir;
  const std::string path = dir.File("s.tavv");
  std::string before;
};

// A save cut short after it has cut the file leaves the file as it was for
// the next asset that opens it; a save that runs through changes the offset
// and keeps the other records.
TEST(AssetTest, InterruptedSaveOpensAsBefore) {
  const SavedCameraFile file;
  const std::string edited = SavedCameraFile::Edited("761.000");
  const pid_t child = fork();
  // _exit skips destructors, so a child that finishes its save does not run the TempDir destructor
  // on the folder the parent is still using.
  if (child == 0) _exit(file.Save(std::make_unique<StopAfterCut>(file.path), edited) ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child as well as an ended one. If the save ran
  // through without cutting the file, the child would have exited and the WIFSTOPPED check would
  // fail.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  // SIGKILL also ends a stopped process, so the save can never resume. The second waitpid collects
  // the dead child.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  // This must be checked before any asset opens the file, because opening it is what puts the old
  // content back. It proves that the file really was cut short.
  ASSERT_LT(zelvo::test::ReadFileText(file.path).size(), file.before.size());
  file.ExpectRecords(kOffset);
  EXPECT_EQ(zelvo::test::ReadFileText(file.path), file.before);
  // A non-zero result from access means the undo sidecar no longer exists once the file has been
  // restored.
  EXPECT_NE(access(extra_info::UndoSidecarPath(file.path).c_str(), F_OK), 0);

  ASSERT_TRUE(file.Save(nullptr, edited));
  file.ExpectRecords(edited);
}

// Two assets that read one file before either saves (two windows, or two
// processes): the second save finds the trailer rewritten and reports that it
// failed; the file keeps the first save and every other record.
TEST(AssetTest, SecondOfTwoSavesFromOneReadFails) {
  const SavedCameraFile file;
  const std::string first_offset = SavedCameraFile::Edited("761.000");
  const std::string second_offset = SavedCameraFile::Edited("762.000");
  PlainAsset first(file.path), second(file.path);
  // Both assets parse here, before either one saves, so the second holds a trailer that the first
  // save then makes out of date.
  SavedCameraFile::SetOffset(first, first_offset);
  SavedCameraFile::SetOffset(second, second_offset);
  ASSERT_TRUE(first.Save());
  const std::string saved = zelvo::test::ReadFileText(file.path);

  // Starts as true so that the false expected below can only come from Save itself.
  bool ok = true;
  const std::string log = test::CapturedLog([&] { ok = second.Save(); });
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("the trailer of " + file.path + " changed since it was read; not saved"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("writing the metadata record of " + file.path + " failed"), std::string::npos);
  // Compares whole files, so the refused save must not have changed a single byte.
  EXPECT_EQ(zelvo::test::ReadFileText(file.path), saved);
  file.ExpectRecords(first_offset);
}

// GCC names the sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ASSET_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ASSET_TEST_SANITIZED 1
#endif
#endif

// EXPECT_EXIT runs the block in a child process, which keeps the address-space limit away from the
// other tests. The reported size, 2147483646, fits an int but exceeds the limit of 1073741824
// bytes, so the allocation must fail. LoadData returning false becomes exit code 0; a crash or a
// successful load fails the test. The log is flushed by hand because _Exit need not flush it, and
// the message is matched against the child's stderr.
TEST(AssetDeathTest, LoadDataSurvivesAFailedAllocation) {
#ifdef ASSET_TEST_SANITIZED
  // GTEST_SKIP returns from the test body, so the limit below is never set in a sanitized build.
  GTEST_SKIP() << "the address-space limit leaves the sanitizer no room for its shadow memory";
#endif
  // A source of almost 2 GiB in a process limited to 1 GiB of address space.
  EXPECT_EXIT(
      {
        PlainAsset asset("a.tavv", std::make_unique<CountingSource>("abc", INT_MAX - 1));
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 1LL << 30;
        setrlimit(RLIMIT_AS, &limit);
        const bool ok = asset.LoadData();
        std::fflush(nullptr);
        std::_Exit(ok ? 1 : 0);
      },
      testing::ExitedWithCode(0), "no memory to load");
}

}  // namespace
}  // namespace qelrender
