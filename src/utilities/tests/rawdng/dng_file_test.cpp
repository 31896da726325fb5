// The raw DNG layer: the fixture generator's files read back exactly, the
// refusals, and stitched files that exiftool and LibRaw's own tools accept
// with the same samples and camera data.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include "dng_test_fixtures.h"
#include "testsupport/camera_clip.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/rawdng/dng_file.h"
#include "utilities/rawdng/raw_decode.h"

namespace zelvo::test {
namespace {

using rawdng::DngMetadata;
using rawdng::DngTag;
using rawdng::DngTagRule;

// One fixture to write and the samples that reading it must give. An empty expected means the
// stored samples come back unchanged; ReadableVariants() fills it in before it returns.
struct Variant {
  std::string name;
  DngFixtureSpec spec;
  cv::Mat expected;  // the samples LibRaw should give
};

// Builds the fixtures that both the read test and the stitch test go through. Each entry changes a
// few fields of the camera-like spec, so a failure points at one feature. The name becomes the
// file name as well as the trace text, so it must be unique and fit for a path.
std::vector<Variant> ReadableVariants() {
  std::vector<Variant> v;
  v.push_back({"camera-like", CameraLike(), {}});
  {
    // Every site its own value, so a shifted or swapped row shows.
    DngFixtureSpec s = CameraLike();
    s.samples = PatternMosaic(s.samples.rows, s.samples.cols, 2);
    v.push_back({"per-site-pattern", s, {}});
  }
  {
    DngFixtureSpec s = CameraLike();
    s.rawInSubIfd = false;
    s.exifAndGps = false;
    v.push_back({"raw-in-ifd0", s, {}});
  }
  // Phase 2 is left out because it is the default that the other entries already use.
  for (int phase : {0, 1, 3}) {
    v.push_back({"phase" + std::to_string(phase), CameraLike(phase), {}});
  }
  {
    DngFixtureSpec s = CameraLike();
    s.samples.convertTo(s.samples, CV_16U, 16.0);  // up to 65520
    s.whiteLevel = 65535;
    v.push_back({"full-16-bit", s, {}});
  }
  {
    DngFixtureSpec s = CameraLike();
    // Dividing by 16 brings 12-bit values into a byte. The top one, 4095 / 16 = 255.94, rounds to
    // 256 and saturates to 255, which is also the white level set below.
    s.samples.convertTo(s.samples, CV_8U, 1.0 / 16.0);
    s.blackLevel = 4;
    s.whiteLevel = 255;
    Variant eight{"8-bit", s, {}};
    // The reader widens the type to 16 bits but does not scale the values back up: a stored 255 is
    // expected as 255, not 4080.
    s.samples.convertTo(eight.expected, CV_16U);
    v.push_back(eight);
  }
  {
    DngFixtureSpec s = CameraLike();
    for (int i = 0; i < 4096; ++i) {
      // The largest entry is 4095 * 4095 / 256 = 65504, so the cast to 16 bits loses nothing.
      s.linearizationTable.push_back(static_cast<uint16_t>(i * i / 256));  // a gamma-like table
    }
    s.blackDeltasMaskedAreasOpcodes = true;
    Variant lin{"linearization-deltas-masked-opcodes", s, {}};
    lin.expected = cv::Mat(s.samples.size(), CV_16UC1);
    for (int y = 0; y < s.samples.rows; ++y) {
      for (int x = 0; x < s.samples.cols; ++x) {
        // The expected sample is the table's entry for the stored one, for example 1024 becomes
        // 1024 * 1024 / 256 = 4096. The black deltas set above do not enter into it. The stored
        // samples must stay below 4096, the length of the table.
        lin.expected.at<uint16_t>(y, x) = s.linearizationTable[s.samples.at<uint16_t>(y, x)];
      }
    }
    v.push_back(lin);
  }
  {
    DngFixtureSpec s = CameraLike();
    s.cropOrigin = {0, 0};
    v.push_back({"crop-origin-0", s, {}});
  }
  for (Variant& variant : v) {
    // This assigns a Mat header, so expected and spec.samples share pixels. Changing one in place
    // later would change the other.
    if (variant.expected.empty()) variant.expected = variant.spec.samples;
  }
  return v;
}

bool HasTag(const std::vector<DngTag>& group, uint16_t tag) {
  for (const DngTag& t : group) {
    if (t.tag == tag) return true;
  }
  return false;
}

bool Tools() {
  return ToolAvailable("exiftool") && ToolAvailable("raw-identify") && ToolAvailable("dcraw_emu");
}

// Pins the generator itself, so that the read and write tests below can rely on its layout. It
// goes from the tags to the trailer's calibration and then to the pixel values, with tools and not
// the project's own reader as the judge.
TEST(DngFixture, CameraLikeDefaultHasItsLayout) {
  if (!Tools()) GTEST_SKIP() << "exiftool or libraw-bin missing";
  TempDir dir;
  const std::string path = dir.File("camera.dng");
  WriteDngFixture(path, CameraLike());
  const auto tags = ExifTool(path);
  EXPECT_EQ(At(tags, "IFD0:SubfileType"), "1");
  EXPECT_EQ(At(tags, "IFD0:PhotometricInterpretation"), "2");
  EXPECT_EQ(At(tags, "SubIFD:PhotometricInterpretation"), "32803");
  EXPECT_EQ(At(tags, "SubIFD:ActiveArea"), "8 8 184 88");
  EXPECT_EQ(At(tags, "SubIFD:DefaultCropOrigin"), "8 8");
  EXPECT_EQ(At(tags, "ExifIFD:DateTimeOriginal"), "2026:01:02 03:04:05");
  EXPECT_EQ(At(tags, "GPS:GPSLatitudeRef"), "N");
  EXPECT_EQ(At(tags, "IFD0:ProfileName"), "Tavrolux Standard");
  std::string out;
  ASSERT_EQ(RunProcess({"raw-identify", "-v", path}, &out), 0) << out;
  EXPECT_NE(out.find("Tavrolux YENDA"), std::string::npos) << out;
  // The camera's trailer sits after the DNG.
  EXPECT_NE(ReadFileText(path).find("Tavrolux YENDA", ReadFileText(path).size() - 4096),
            std::string::npos);

  // The trailer's offset is the raw's own: lens 1 below lens 0, as a camera
  // records it; it is the frame's calibration stacked.
  DualFisheyeCalibration stacked;
  // The offset string is parsed back into a calibration, which must describe the tall raw, 96 wide
  // and 192 high, and not the wide frame.
  ASSERT_TRUE(DualFisheyeCalibration::FromOffsetString(CameraLike().trailer->offset, &stacked));
  EXPECT_EQ(stacked.width, 96);
  EXPECT_EQ(stacked.height, 192);
  const DualFisheyeCalibration cal = CameraClipCalibration(192, 4);
  EXPECT_NEAR(stacked.lens[0].cx, cal.lens[0].cx, 1e-3);
  EXPECT_NEAR(stacked.lens[0].cy, cal.lens[0].cy, 1e-3);
  // In the 192 x 96 frame lens 1 is the right half. Stacking moves it 96 to the left and 96 down,
  // while lens 0 keeps its centre.
  EXPECT_NEAR(stacked.lens[1].cx, cal.lens[1].cx - 96, 1e-3);
  EXPECT_NEAR(stacked.lens[1].cy, cal.lens[1].cy + 96, 1e-3);

  // The raw is the frame that calibration renders, as the camera lays it
  // out: lens 0 above lens 1, 12-bit values, the hot samples at their sites.
  const cv::Mat frame = RenderDualFisheye(cal, CameraLensModel(cal.lensType), SmoothPattern);
  const std::vector<RawSite> hot = CameraRawHotSites(192, 96);
  ASSERT_EQ(RunProcess({"unprocessed_raw", "-T", path}, &out), 0) << out;
  const cv::Mat raw = cv::imread(path + ".tiff", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(raw.type(), CV_16UC1);
  ASSERT_EQ(raw.size(), cv::Size(96, 192));
  const char* phases = "RGGB";  // the default phase, 2
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      // The row's parity picks the pair and the column's parity the letter in it: even rows read R
      // G, odd rows G B. Site (1, 1) gives index 3, B.
      const char colour = phases[(y & 1) * 2 + (x & 1)];
      const int lens = y < 96 ? 0 : 1;
      // Maps a raw site back to the frame: row 100, column 10 belongs to lens 1 and comes from
      // frame row 4, column 106. The channel index follows OpenCV's BGR order. Times 16 turns 8
      // bits into 12, so an image site reaches at most 255 * 16 = 4080 and cannot be mistaken for
      // a hot sample at 4095.
      int want = frame.at<cv::Vec3b>(y % 96, x + 96 * lens)[colour == 'B' ? 0 : colour == 'G' ? 1 : 2] * 16;
      for (const RawSite& s : hot) {
        if (s.row == y && s.col == x) want = s.value;
      }
      // Fatal on purpose: one wrong offset would otherwise report up to 18432 sites.
      ASSERT_EQ(raw.at<uint16_t>(y, x), want) << "site " << y << "," << x;
    }
  }
  // Both lens circles hold image and their corners are dark.
  EXPECT_GT(raw.at<uint16_t>(48, 48), 64);
  EXPECT_GT(raw.at<uint16_t>(144, 48), 64);
  EXPECT_EQ(raw.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(raw.at<uint16_t>(191, 95), 0);
  for (const RawSite& s : hot) EXPECT_EQ(raw.at<uint16_t>(s.row, s.col), 4095);
}

// Writes each variant, reads it back and compares the samples with no tolerance, then checks that
// the metadata holds what a later writeStitched() needs to copy.
TEST(DngRead, VariantsReadExactly) {
  TempDir dir;
  for (const Variant& v : ReadableVariants()) {
    SCOPED_TRACE(v.name);
    const std::string path = dir.File(v.name + ".dng");
    WriteDngFixture(path, v.spec);
    const rawdng::DngReadResult read = rawdng::read(path);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.mosaic.type(), CV_16UC1);
    ASSERT_EQ(read.mosaic.size(), v.expected.size());
    EXPECT_EQ(cv::norm(read.mosaic, v.expected, cv::NORM_INF), 0.0);
    const DngMetadata& m = read.metadata;
    EXPECT_EQ(m.rawInIfd0, !v.spec.rawInSubIfd);
    // The two id lists hold for every variant, also when the raw itself sits in IFD0. The reader
    // therefore has to sort tags by what they describe, not by the directory they were found in.
    for (uint16_t tag : {271, 272, 50708, 50721, 50728, 50778, 50706}) {
      EXPECT_TRUE(HasTag(m.ifd0, tag)) << tag;
    }
    for (uint16_t tag : {33421, 33422, 50714, 50717, 50829, 50719, 50720, 50710, 50711}) {
      EXPECT_TRUE(HasTag(m.raw, tag)) << tag;
    }
    const DngTag* pattern = m.find(m.raw, 33422);
    ASSERT_NE(pattern, nullptr);
    // One byte for each site of the 2 x 2 colour tile.
    EXPECT_EQ(pattern->bytes.size(), 4u);
    const DngTag* white = m.find(m.raw, 50717);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->numbers, std::vector<double>{double(v.spec.whiteLevel)});
    // Checked just for the specs that write these tags; the others would fail here without being
    // wrong.
    if (v.spec.profileTags) {
      for (uint16_t tag : {50722, 50964, 50730, 51109, 50936, 50735, 50781}) {
        EXPECT_TRUE(HasTag(m.ifd0, tag)) << tag;
      }
      const DngTag* offsetExposure = m.find(m.ifd0, 51109);
      ASSERT_NE(offsetExposure, nullptr);
      // A negative value, so a reader that took the signed rational for an unsigned one would
      // show.
      EXPECT_EQ(offsetExposure->numbers, std::vector<double>{-0.5});
    }
    if (!v.spec.linearizationTable.empty()) {
      EXPECT_TRUE(HasTag(m.raw, 50712));
      EXPECT_TRUE(HasTag(m.raw, 51008));
      // Tells later code that the table has already been applied to the samples and must not be
      // applied again.
      EXPECT_TRUE(m.samplesLinearized);
    }
  }
}

// Feeds the reader damaged, foreign and unsupported files. Each must come back as a result with an
// error text and an empty mosaic, so a caller can test either one.
TEST(DngRead, RefusalsAreErrorTexts) {
  TempDir dir;
  const std::string good = dir.File("good.dng");
  DngFixtureSpec spec = CameraLike();
  // Without the trailer the file ends with the DNG, so the cuts below, which are fractions of the
  // file's size, fall in the DNG itself and not in bytes that follow it.
  spec.trailer.reset();
  WriteDngFixture(good, spec);
  const std::string bytes = ReadFileText(good);

  std::vector<std::pair<std::string, std::string>> files;  // name, content
  files.push_back({"empty.dng", ""});
  files.push_back({"text.dng", "just some text, no TIFF"});
  for (double cut : {0.002, 0.05, 0.3, 0.6, 0.95}) {
    files.push_back({"cut" + std::to_string(int(cut * 1000)) + ".dng",
                     bytes.substr(0, size_t(bytes.size() * cut))});
  }
  {
    std::string flipped = bytes;
    flipped[0] = 'X';  // byte order
    files.push_back({"flipped-order.dng", flipped});
    flipped = bytes;
    // All four bytes at 0xff make an offset of 4294967295 in either byte order, far past the end
    // of the file.
    for (int i = 4; i < 8; ++i) flipped[i] = char(0xff);  // IFD0 offset
    files.push_back({"flipped-ifd.dng", flipped});
  }
  for (const auto& f : files) WriteFileText(dir.File(f.first), f.second);
  cv::imwrite(dir.File("photo.jpg"), cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)));
  cv::imwrite(dir.File("plain.tif"), cv::Mat(16, 16, CV_16UC1, cv::Scalar(500)));
  DngFixtureSpec linear;
  linear.layout = DngLayout::kLinear;
  linear.samples = cv::Mat(32, 32, CV_16UC3, cv::Scalar(100, 200, 300));
  WriteDngFixture(dir.File("linear.dng"), linear);
  DngFixtureSpec floats = CameraLike();
  floats.floatSamples = true;
  floats.trailer.reset();
  WriteDngFixture(dir.File("float.dng"), floats);
  // A path that exists but is no regular file. The list below also has missing.dng, which is never
  // created.
  mkdir(dir.File("folder.dng").c_str(), 0700);

  std::vector<std::string> names = {"photo.jpg", "plain.tif", "linear.dng", "float.dng",
                                    "folder.dng", "missing.dng"};
  for (const auto& f : files) names.push_back(f.first);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const rawdng::DngReadResult read = rawdng::read(dir.File(name));
    EXPECT_NE(read.error, "");
    EXPECT_TRUE(read.mosaic.empty());
  }
  // For these three the text has to name the reason, not merely be there.
  EXPECT_NE(rawdng::read(dir.File("linear.dng")).error.find("linear"), std::string::npos);
  EXPECT_NE(rawdng::read(dir.File("float.dng")).error.find("floating"), std::string::npos);
  EXPECT_NE(rawdng::read(dir.File("plain.tif")).error.find("DNGVersion"), std::string::npos);
}

// The area LibRaw develops, inside the stored samples: what its margins
// leave of them, or all of them without margins.
TEST(RawWindow, ActiveAreaInsideTheStoredRaw) {
  TempDir dir;
  struct Case {
    const char* name;
    std::array<uint32_t, 4> margins;  // top, left, bottom, right
    rawdng::RawWindow expected;
  };
  // The expected size is the stored size less the margins. For "uneven" that is 96 - 4 - 10 = 82
  // wide and 192 - 2 - 6 = 184 high, starting at left 4, top 2. Four different margins reveal any
  // two that are swapped.
  const Case cases[] = {
      {"camera-like", {8, 8, 8, 8}, {96, 192, 8, 8, 80, 176}},
      {"uneven", {2, 4, 6, 10}, {96, 192, 4, 2, 82, 184}},
      {"whole", {0, 0, 0, 0}, {96, 192, 0, 0, 96, 192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DngFixtureSpec spec = CameraLike();
    spec.margins = c.margins;
    // The crop is zeroed in all cases, so the margins are the one thing that differs between them.
    spec.cropOrigin = {0, 0};
    spec.cropSize = {0, 0};
    const std::string path = dir.File(std::string(c.name) + ".dng");
    WriteDngFixture(path, spec);
    rawdng::RawWindow window;
    std::string error;
    ASSERT_TRUE(rawdng::ReadRawWindow(path, window, &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(window.rawWidth, c.expected.rawWidth);
    EXPECT_EQ(window.rawHeight, c.expected.rawHeight);
    EXPECT_EQ(window.left, c.expected.left);
    EXPECT_EQ(window.top, c.expected.top);
    EXPECT_EQ(window.width, c.expected.width);
    EXPECT_EQ(window.height, c.expected.height);
    EXPECT_EQ(window.whole(), c.margins == (std::array<uint32_t, 4>{}));
  }
  // Files LibRaw does not open leave the window as it was.
  const std::string bytes = ReadFileText(dir.File("camera-like.dng"));
  WriteFileText(dir.File("header.dng"), bytes.substr(0, 200));
  WriteFileText(dir.File("text.dng"), "no raw at all");
  for (const char* name : {"header.dng", "text.dng", "missing.dng"}) {
    SCOPED_TRACE(name);
    rawdng::RawWindow window;
    // A marker value: a call that reset or partly filled the window before failing would overwrite
    // it.
    window.left = 7;
    std::string error;
    EXPECT_FALSE(rawdng::ReadRawWindow(dir.File(name), window, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(window.left, 7);
  }
}

// The stitched mosaic of the tests: another size than the source's, the
// source's phase.
cv::Mat Stitched(int phase) { return PatternMosaic(64, 128, phase + 4); }

// Takes each variant through fixture, read and writeStitched(), then has exiftool, LibRaw's tools
// and the project's reader look at the result in turn. The new image is 128 x 64, unlike the
// source, so any size copied from the camera file instead of being derived from the mosaic shows
// up.
TEST(DngWrite, StitchedFilesKeepTheCameraAndTheSamples) {
  if (!Tools()) GTEST_SKIP() << "exiftool or libraw-bin missing";
  TempDir dir;
  for (const Variant& v : ReadableVariants()) {
    SCOPED_TRACE(v.name);
    const std::string source = dir.File(v.name + ".dng");
    WriteDngFixture(source, v.spec);
    const rawdng::DngReadResult read = rawdng::read(source);
    ASSERT_EQ(read.error, "");
    const cv::Mat mosaic = Stitched(v.spec.cfaPhase);
    const std::string out = dir.File(v.name + "-stitched.dng");
    ASSERT_EQ(rawdng::writeStitched(out, mosaic, read.metadata), "");

    std::string text;
    // The exit code is not looked at; the verdict is taken from the text, spaces included.
    RunProcess({"exiftool", "-validate", "-warning", "-a", out}, &text);
    EXPECT_NE(text.find("Validate                        : OK"), std::string::npos) << text;

    const auto tags = ExifTool(out);
    const auto src = ExifTool(source);
    EXPECT_EQ(At(tags, "IFD0:DNGVersion"), "1 4 0 0");
    EXPECT_EQ(At(tags, "IFD0:DNGBackwardVersion"), "1 4 0 0");
    EXPECT_EQ(At(tags, "IFD0:Compression"), "1");
    EXPECT_EQ(At(tags, "IFD0:PhotometricInterpretation"), "32803");
    EXPECT_EQ(At(tags, "IFD0:SubfileType"), "0");
    // ActiveArea runs top, left, bottom, right, so the height comes first. The crop sizes below
    // are width before height.
    EXPECT_EQ(At(tags, "IFD0:ActiveArea"), "0 0 64 128");
    EXPECT_EQ(At(tags, "IFD0:DefaultCropSize"), "128 64");
    EXPECT_EQ(At(tags, "IFD0:DefaultCropOrigin"), "0 0");
    EXPECT_EQ(At(tags, "IFD0:OriginalDefaultFinalSize"), "128 64");
    EXPECT_EQ(At(tags, "IFD0:OriginalBestQualitySize"), "128 64");
    EXPECT_EQ(At(tags, "IFD0:OriginalDefaultCropSize"), "128 64");
    // Copied tags equal the source's, rationals to float precision.
    const std::string rawGroup = v.spec.rawInSubIfd ? "SubIFD:" : "IFD0:";
    // exiftool's names where they differ from the format's.
    const std::map<std::string, std::string> exiftoolName = {
        {"LensInfo", "DNGLensInfo"}, {"CFAPattern", "CFAPattern2"}, {"DateTime", "ModifyDate"},
        {"XMLPacket", "XMP"}, {"OriginalBestQualityFinalSize", "OriginalBestQualitySize"}};
    // Counts the comparisons made. Tags the source lacks are skipped, so without the minimum after
    // the loop an empty source map would pass.
    int compared = 0;
    for (const rawdng::DngTagEntry& entry : rawdng::dngTagTable()) {
      const auto renamed = exiftoolName.find(entry.name);
      const std::string name = renamed == exiftoolName.end() ? entry.name : renamed->second;
      if (entry.rule == DngTagRule::kDropped) {
        for (const auto& kv : tags) {
          // The group prefix is cut off first, so a dropped tag is caught in whichever directory
          // it turns up.
          EXPECT_NE(kv.first.substr(kv.first.find(':') + 1), name) << kv.first;
        }
        continue;
      }
      // These get values of the writer's own, so the source's are no measure for them.
      if (entry.rule == DngTagRule::kWritten) continue;
      // The source keeps raw tags in SubIFD or IFD0 depending on the variant. In the stitched file
      // they all belong in IFD0, which is why the lookups in tags use that prefix alone.
      const std::string from = (entry.rule == DngTagRule::kCopyRaw ? rawGroup : "IFD0:") + name;
      const auto it = src.find(from);
      // The samples were already put through the table when read. A copy of it in the output would
      // make a raw converter apply it a second time.
      if (name == "LinearizationTable") {
        EXPECT_EQ(tags.count("IFD0:" + name), 0u);
        continue;
      }
      if (it == src.end()) continue;
      ++compared;
      SCOPED_TRACE(name);
      ASSERT_EQ(tags.count("IFD0:" + name), 1u);
      const std::vector<double> a = Numbers(it->second), b = Numbers(At(tags, "IFD0:" + name));
      // Text that does not start with a number gives an empty list and is compared as a string, as
      // are values whose counts differ. The rest is compared number by number with a tolerance
      // that grows with the value: for 100 it is 1e-6 * 101, about 0.0001.
      if (a.empty() || a.size() != b.size()) {
        EXPECT_EQ(At(tags, "IFD0:" + name), it->second);
      } else {
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6 * (1 + std::abs(a[i])));
      }
    }
    // Every tag the camera-like source has of the table's copied ones.
    EXPECT_GE(compared, v.spec.profileTags ? 36 : 14);
    // writeStitched() leaves EXIF out, and the raw has no directory of its own, so neither group
    // may appear.
    EXPECT_EQ(tags.count("ExifIFD:DateTimeOriginal"), 0u);
    EXPECT_EQ(tags.count("SubIFD:ImageWidth"), 0u);

    ASSERT_EQ(RunProcess({"raw-identify", "-v", out}, &text), 0) << text;
    EXPECT_NE(text.find("Camera: Tavrolux YENDA"), std::string::npos) << text;
    EXPECT_NE(text.find("DNG Version: 1.4.0.0"), std::string::npos) << text;
    EXPECT_NE(text.find("Full size:    128 x 64"), std::string::npos) << text;
    // Indexed by cfaPhase: the default 2 is RGGB.
    const char* patterns[] = {"GBRG", "BGGR", "RGGB", "GRBG"};
    EXPECT_NE(text.find(std::string("Filter pattern: ") + patterns[v.spec.cfaPhase]),
              std::string::npos)
        << text;

    // LibRaw's own unprocessed read gives our samples.
    ASSERT_EQ(RunProcess({"unprocessed_raw", "-T", out}, &text), 0) << text;
    const cv::Mat samples = cv::imread(out + ".tiff", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(samples.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(samples, mosaic, cv::NORM_INF), 0.0);
    // And it develops.
    std::remove((out + ".tiff").c_str());
    // Both LibRaw tools write to the same .tiff name. The first one's file is deleted beforehand,
    // so the image read next can only come from this run.
    ASSERT_EQ(RunProcess({"dcraw_emu", "-T", out}, &text), 0) << text;
    const cv::Mat developed = cv::imread(out + ".tiff", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(developed.type(), CV_8UC3);
    EXPECT_EQ(developed.size(), mosaic.size());

    // Our own reader agrees.
    const rawdng::DngReadResult back = rawdng::read(out);
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(cv::norm(back.mosaic, mosaic, cv::NORM_INF), 0.0);
  }
}

// The stitched crop is the full 128 x 64. From an origin of (8, 8) it would reach 136 x 72,
// outside the image, so the writer puts 0 in its place and logs that. An origin already at 0
// passes through silently.
TEST(DngWrite, CropOriginOutsideTheImageBecomesZero) {
  TempDir dir;
  struct Case {
    float origin;
    float written;
    bool logged;
  };
  for (const Case c : {Case{8, 0, true}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.origin);
    DngFixtureSpec spec = CameraLike();
    spec.cropOrigin = {c.origin, c.origin};
    const std::string source = dir.File("crop.dng");
    WriteDngFixture(source, spec);
    const rawdng::DngReadResult read = rawdng::read(source);
    ASSERT_EQ(read.error, "");
    const std::string out = dir.File("crop-stitched.dng");
    // Captures file descriptor 1, standard output. It starts right before the write and stops
    // right after it, so the text belongs to that call.
    FdCapture log(1);
    ASSERT_EQ(rawdng::writeStitched(out, Stitched(2), read.metadata), "");
    const std::string logged = log.Stop();
    // Comparing two bools covers both directions: the message has to be there in the first case
    // and absent in the second.
    EXPECT_EQ(logged.find("default crop origin (8, 8)") != std::string::npos, c.logged) << logged;
    const rawdng::DngReadResult back = rawdng::read(out);
    ASSERT_EQ(back.error, "");
    // The origin is looked up in the raw group although the stitched raw lies in IFD0, as the
    // reader groups by role.
    const DngTag* origin = back.metadata.find(back.metadata.raw, 50719);
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->numbers, (std::vector<double>{c.written, c.written}));
  }
}

// Checks a failure of the file system and a refused argument. In both, writeStitched() must return
// an error text and leave nothing at the target path.
TEST(DngWrite, FailedWriteLeavesNoFile) {
  TempDir dir;
  DngFixtureSpec spec = CameraLike();
  WriteDngFixture(dir.File("source.dng"), spec);
  const rawdng::DngReadResult read = rawdng::read(dir.File("source.dng"));
  ASSERT_EQ(read.error, "");
  WriteFileText(dir.File("file"), "a regular file");
  // A path below a regular file cannot be created by any user, whereas a read-only folder would
  // not stop a test run as root.
  const std::string below = dir.File("file") + "/out.dng";
  EXPECT_NE(rawdng::writeStitched(below, Stitched(2), read.metadata), "");
  struct stat st;
  EXPECT_NE(stat(below.c_str(), &st), 0);
  // A mosaic that is no 16-bit plane is refused before anything is made.
  const std::string wrongType = dir.File("wrong.dng");
  // The metadata is valid here, so the 8-bit type is the reason for the refusal.
  EXPECT_NE(rawdng::writeStitched(wrongType, cv::Mat(8, 8, CV_8UC1), read.metadata), "");
  EXPECT_NE(stat(wrongType.c_str(), &st), 0);
}

}  // namespace
}  // namespace zelvo::test
