// Video and image assets over real files: container values and the
// bullet-time rule, the offsets of old videos and stills, EXIF orientation
// and panorama tags, and saving metadata back.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Source/Source.h"
#include "QELRender/tests/render_test_util.h"
#include "editor2/utils/exiv2_image.h"
#include "extra_info/serializer/metadata.h"
#include "testsupport/camera_file.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "tests/remux_helper.h"

namespace qelrender {
namespace {

// The numbers of plainOffset in the old-video test, with the twelve fields after the first printed
// to three decimals. That test expects this form from a base64 description, so the two strings
// must change together.
const char kOffset[] = "2_760.000_760.000_760.000_0.000_0.000_0.000_760.000_2280.000_760.000_0.000_0.000_0.000_3040_1520_1028";

// Returns the clip's bytes, not a path: callers put them into a camera file as its media or write
// them out themselves.
std::string Fixture(const zelvo::test::TempDir& dir, int fps) {
  return test::SmallClip(dir.path(), fps, 0.4);
}

// The -y flag matters because callers reuse output names from one case to the next. A failing run
// is recorded with ffmpeg's own error text, but it does not stop the calling test.
std::string RunFfmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  EXPECT_EQ(zelvo::test::RunProcess(argv, &output), 0) << output;
  return output;
}

TEST(VideoAssetTest, ContainerValuesAndBulletTime) {
  zelvo::test::TempDir dir;
  const std::string at100 = Fixture(dir, 100), at60 = Fixture(dir, 60), at120 = Fixture(dir, 120);
  // Without a sub media type the frame rate decides: 100 fps is bullet time, 60 is not. A stored
  // type overrides the rate both ways: type 2 at 120 fps is not bullet time, type 1 at 60 fps is.
  // Without a trailer, even 120 fps does not count.
  const struct {
    const char* name;
    // Points at the clip strings above, which outlive the table.
    const std::string* media;
    bool trailer;
    int subMediaType;  // -1: absent
    bool bulletTime;
  } cases[] = {
      {"a.tavv", &at100, true, -1, true},  {"b.tavv", &at60, true, -1, false},
      {"c.mp4", &at120, false, -1, false}, {"d.tavv", &at120, true, 2, false},
      {"e.tavv", &at60, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelvo::test::CameraFileSpec spec;
    spec.trailer_version = c.trailer ? 3 : 0;
    spec.media = *c.media;
    spec.metadata.offset = kOffset;
    // The -1 cases leave the field unset, so they test an absent value and not some default
    // number.
    if (c.subMediaType >= 0) spec.metadata.sub_media_type = c.subMediaType;
    const std::string path = dir.File(c.name);
    zelvo::test::WriteCameraFile(path, spec);
    VideoAsset asset(path);
    // The getters below answer from what Parse has gathered, so a failed parse ends the test here.
    ASSERT_TRUE(asset.Parse(0x1021d));
    EXPECT_EQ(asset.IsBulletTimeVideo(), c.bulletTime);
    EXPECT_EQ(asset.VideoWidth(), 128);
    EXPECT_EQ(asset.GetHeight(), 64);
    EXPECT_NEAR(asset.VideoDurationS(), 0.4, 0.05);
    EXPECT_FALSE(asset.IsPanoramaFormat());
    EXPECT_TRUE(asset.IsVideo());
    EXPECT_TRUE(asset.ContainerOpened());
    EXPECT_FALSE(asset.HasAudioTrack());
    // The answers are kept; the container, with its index of every sample,
    // is not.
    EXPECT_EQ(zelvo::test::OpenDescriptorsOn(path), 0);
  }
  // Reopens the file that the loop's first case left in the directory, with a new asset that holds
  // no earlier answers.
  VideoAsset asset(dir.File("a.tavv"));
  EXPECT_EQ(asset.VideoFramerate(), 0.0);  // nothing parsed yet
  // This bit is also part of the masks 0x1021d and 0x10009 used elsewhere; alone it is enough to
  // fill the frame rate.
  asset.Parse(0x10000);
  EXPECT_DOUBLE_EQ(asset.VideoFramerate(), 100.0);
  VideoAsset missing(dir.File("missing.tavv"));
  EXPECT_FALSE(missing.Parse(0x10009));
  EXPECT_FALSE(missing.ContainerOpened());
  // After a failed parse the width reads as 0, so a caller that ignores the result gets an empty
  // size.
  EXPECT_EQ(missing.VideoWidth(), 0);

  // The small clips above have no audio track, so the positive answer needs a fixture of its own.
  zelvo::test::MediaFixtureSpec sound;
  sound.seconds = 0.5;
  VideoAsset withSound(zelvo::test::MakeMediaFixture(dir.path(), "sound", sound));
  ASSERT_TRUE(withSound.Parse(0x10009));
  EXPECT_TRUE(withSound.HasAudioTrack());
}

// A video whose track carries spherical side data: only the equirectangular
// projection makes a panorama, and the resolver then draws it as a sphere.
TEST(VideoAssetTest, PanoramaFromTheTracksSphericalData) {
  zelvo::test::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  zelvo::test::WriteFileText(clip, Fixture(dir, 30));
  using T = RenderModelType;
  const struct {
    const char* spherical;  // empty: no spherical data
    bool panorama;
    T::Type resolved;
  } cases[] = {
      {"equirectangular", true, T::SPHERE_EQUIRECTANGULAR},
      {"cubemap", false, T::PLANE},
      {"", false, T::PLANE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spherical);
    // One output per projection, none of them the source clip, which is read again for the next
    // case. The empty name gives "pano-.mp4".
    const std::string path = dir.File(std::string("pano-") + c.spherical + ".mp4");
    tav::testing_helpers::RemuxOptions options;
    options.spherical = c.spherical;
    // Set in all three cases, so the projection is the only thing that differs between them.
    options.stereo = "mono";
    ASSERT_EQ(tav::testing_helpers::Remux(clip, path, options), 0);
    VideoAsset asset(path);
    ASSERT_TRUE(asset.Parse(0x1021d));
    EXPECT_EQ(asset.IsPanoramaFormat(), c.panorama);
    // Starting from AUTO leaves the choice to the asset. A cubemap therefore falls back to the
    // plane, just like a video with no spherical data.
    EXPECT_EQ(Source::ResolveRenderModelType(&asset, T(T::AUTO)).GetType(), c.resolved);
  }
}

TEST(VideoAssetTest, OffsetsOfOldVideos) {
  zelvo::test::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  zelvo::test::WriteFileText(clip, Fixture(dir, 30));
  const std::string plainOffset = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";
  // base64 of the plain text.
  std::string base64;
  {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string& s = plainOffset;
    // Three bytes become four characters: "2_7" is 0x325f37, split into 12, 37, 60 and 55, which
    // gives "Ml83". The text has 53 bytes, so the last group holds two and ends in one '='.
    for (size_t i = 0; i < s.size(); i += 3) {
      uint32_t v = static_cast<uint8_t>(s[i]) << 16;
      if (i + 1 < s.size()) v |= static_cast<uint8_t>(s[i + 1]) << 8;
      if (i + 2 < s.size()) v |= static_cast<uint8_t>(s[i + 2]);
      base64 += table[(v >> 18) & 63];
      base64 += table[(v >> 12) & 63];
      base64 += i + 1 < s.size() ? table[(v >> 6) & 63] : '=';
      base64 += i + 2 < s.size() ? table[v & 63] : '=';
    }
  }
  // A plain offset comes back exactly as stored, while a base64 one is decoded and comes back in
  // the three-decimal form. Other text gives an empty offset, and the parse still succeeds.
  const struct {
    std::string description;
    std::string offset;
  } cases[] = {
      {plainOffset, plainOffset},
      {base64, kOffset},
      {"not an offset", ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("old.mp4");
    // The streams are copied, so the description is all that changes from case to case.
    RunFfmpeg({"-i", clip, "-c", "copy", "-metadata", "description=" + c.description, path});
    VideoAsset asset(path);
    ASSERT_TRUE(asset.Parse(0x10009));
    EXPECT_EQ(asset.GetOffset(), c.offset) << c.description;
  }

  // First-generation videos: the first subtitle packet of 160 bytes or more.
  for (int size : {159, 160}) {
    SCOPED_TRACE(size);
    const std::string srt = dir.File("s.srt");
    // A mov_text packet starts with a two-byte text length, so size - 2 letters make a packet of
    // exactly size bytes: 157 letters give 159, 158 give 160.
    zelvo::test::WriteFileText(srt, "1\n00:00:00,000 --> 00:00:00,300\n" + std::string(size - 2, 'A') + "\n\n");
    const std::string path = dir.File("v1.mp4");
    // The picture is copied, but the subtitle has to be converted because MP4 carries timed text
    // as mov_text.
    RunFfmpeg({"-i", clip, "-i", srt, "-map", "0:v", "-map", "1", "-c:v", "copy", "-c:s", "mov_text", path});
    VideoAsset asset(path);
    bool ok = false;
    const std::string log = test::CapturedLog([&] { ok = asset.Parse(0x10009); });
    EXPECT_TRUE(ok);
    // A packet one byte short is only logged; the parse still returns true. The log is what tells
    // the two sizes apart.
    EXPECT_EQ(log.find("first subtitle pkt size not correct") != std::string::npos, size == 159) << log;
    EXPECT_EQ(log.find("pimla v1.") != std::string::npos, size == 160) << log;
  }

  // The search for that packet reads none of the other tracks' samples: a
  // subtitle's sample behind 2^18 samples of a picture within its first
  // millisecond (6 MB), and a subtitle track without a sample (before: every
  // sample was read, 164 s for 2^24 one-byte samples).
  for (const bool withSample : {true, false}) {
    SCOPED_TRACE(withSample ? "sample behind the picture's" : "no sample");
    const std::string path = dir.File("late.mp4");
    // The explicit length of 2 keeps the leading zero byte, at which a plain C string would end.
    // 0x9e is 158, the letters that follow, so the sample is 160 bytes, the smallest accepted.
    const std::string text = std::string("\x00\x9e", 2) + std::string(158, 'A');
    zelvo::test::WriteFileText(path, zelvo::test::H264Mp4WithSubtitleBehind(1 << 18, withSample ? text : ""));
    VideoAsset asset(path);
    bool ok = false;
    // The counter covers the whole process, so it is read after the file is built and directly
    // before the parse.
    const int64_t before = zelvo::test::BytesReadByThisProcess();
    const std::string log = test::CapturedLog([&] { ok = asset.Parse(0x10009); });
    EXPECT_TRUE(ok);
    // The limit of 1 MB lies well below the picture's 6 MB, so a search that walked through the
    // picture's samples would exceed it.
    EXPECT_LT(zelvo::test::BytesReadByThisProcess() - before, 1 << 20);
    EXPECT_EQ(log.find("pimla v1.") != std::string::npos, withSample) << log;
  }
}

// Raw bytes under an EXIF key, as an undefined-type value.
void SetBytes(Exiv2::ExifData& exif, const std::string& key, const std::string& bytes) {
  // The byte overload of read stores the note verbatim; the string overload would parse it as
  // numbers separated by spaces. ExifData::add clones the value, so this local may go out of
  // scope.
  Exiv2::DataValue value(Exiv2::undefined);
  value.read(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()),
             Exiv2::littleEndian);
  exif.add(Exiv2::ExifKey(key), &value);
}

// A JPEG with EXIF and XMP values written through Exiv2.
std::string MakeStill(const std::string& path, int width, int height,
                      const std::function<void(Exiv2::ExifData&, Exiv2::XmpData&)>& fill) {
  // The encoder is chosen by the extension: write a .jpg, then name it.
  cv::imwrite(path + ".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(10, 120, 240)));
  std::rename((path + ".jpg").c_str(), path.c_str());
  auto image = tav::OpenExiv2Image(path);
  image->readMetadata();
  // The callback edits the image's metadata in memory. Nothing reaches the file until
  // writeMetadata.
  fill(image->exifData(), image->xmpData());
  image->writeMetadata();
  return path;
}

TEST(ImageAssetTest, OrientationPanoramaAndOldOffsets) {
  zelvo::test::TempDir dir;
  // -1: the orientation-6 entry with its value count set to 0, whose reading
  // makes Exiv2 throw a standard exception rather than one of its own.
  for (int orientation : {0, 1, 3, 6, 8, -1}) {
    // The damaged still gets its own name, so o.jpg keeps the orientation of the last ordinary
    // pass, 8, which the exiftool check below relies on.
    const std::string name = orientation < 0 ? "empty.jpg" : "o.jpg";
    const std::string path = MakeStill(dir.File(name), 64, 48, [&](Exiv2::ExifData& exif, Exiv2::XmpData&) {
      // Orientation 0 writes no tag at all. The cast to uint16_t makes the value a SHORT, the type
      // that the byte pattern below searches for.
      if (orientation) exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation < 0 ? 6 : orientation);
    });
    if (orientation < 0) {
      std::string bytes = zelvo::test::ReadFileText(path);
      const std::string entry("\x12\x01\x03\x00\x01\x00\x00\x00", 8);  // tag, SHORT, count 1 (little-endian)
      const size_t at = bytes.find(entry);
      ASSERT_NE(at, std::string::npos);
      // The count is the four little-endian bytes at offset 4 of the entry, so clearing the first
      // turns 1 into 0.
      bytes[at + 4] = 0;
      zelvo::test::WriteFileText(path, bytes);
    }
    ImageAsset asset(path);
    ASSERT_TRUE(asset.Parse(0x11d));
    // Only the quarter turns swap width and height. Orientation 3 is a half turn and keeps 64x48,
    // and so does the entry without a value, whose parse must still succeed.
    const bool turned = orientation == 6 || orientation == 8;
    EXPECT_EQ(asset.GetWidth(), turned ? 48 : 64) << orientation;
    EXPECT_EQ(asset.GetHeight(), turned ? 64 : 48) << orientation;
  }
  // An independent reader agrees on what was written.
  if (zelvo::test::ToolAvailable("exiftool")) {
    std::string out;
    // With -n exiftool prints the stored number instead of a description of the rotation.
    zelvo::test::RunProcess({"exiftool", "-n", "-Orientation", dir.File("o.jpg")}, &out);
    EXPECT_NE(out.find(": 8"), std::string::npos) << out;
  }

  for (const char* name : {"p.jpg", "p.tavp"}) {
    const std::string path = MakeStill(dir.File(name), 32, 16, [](Exiv2::ExifData&, Exiv2::XmpData& xmp) {
      xmp["Xmp.GPano.ProjectionType"] = "equirectangular";
    });
    ImageAsset asset(path);
    asset.Parse(0x11d);
    // Both stills carry the same projection tag, so the file's extension decides: the .tavp is not
    // reported as a panorama.
    EXPECT_EQ(asset.IsPanoramaFormat(), std::string(name) == "p.jpg") << name;
  }

  const std::string plain = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";
  const struct {
    const char* what;
    std::function<void(Exiv2::ExifData&, Exiv2::XmpData&)> fill;
    std::string offset;
    const TavroCamera* camera;
    // Only a count of 6 is expected to produce gyro metadata; the notes with 5 or 7 numbers use -1
    // as well.
    int gyroNumbers;  // -1: no "gyro"
  } cases[] = {
      {"model tag", [&](Exiv2::ExifData& e, Exiv2::XmpData&) { e["Exif.Image.Model"] = plain; },
       plain, nullptr, -1},
      {"no offset", [](Exiv2::ExifData& e, Exiv2::XmpData&) { e["Exif.Image.Model"] = "Cam"; }, "",
       nullptr, -1},
      {"8-byte maker note",
       [](Exiv2::ExifData& e, Exiv2::XmpData&) { SetBytes(e, "Exif.Photo.MakerNote", "TAVROv1x"); },
       "", nullptr, -1},
      {"notes with 6 numbers",
       [&](Exiv2::ExifData& e, Exiv2::XmpData&) {
         // A space separates the offset from the numbers, which are joined by underscores.
         SetBytes(e, "Exif.Image.0x927c", plain + " 0.1_-0.98_0.05_0_0_0");
       },
       plain, TavroCamera::CameraQuadrel, 6},
      {"notes with 5 numbers",
       [&](Exiv2::ExifData& e, Exiv2::XmpData&) { SetBytes(e, "Exif.Image.0x927c", plain + " 1_2_3_4_5"); },
       plain, TavroCamera::CameraQuadrel, -1},
      {"notes with 7 numbers",
       [&](Exiv2::ExifData& e, Exiv2::XmpData&) { SetBytes(e, "Exif.Image.0x927c", plain + " 1_2_3_4_5_6_7"); },
       plain, TavroCamera::CameraQuadrel, -1},
      {"notes with an unconvertible field",
       [&](Exiv2::ExifData& e, Exiv2::XmpData&) {
         // 1e999 is beyond the range of a double. One such field drops the whole gyro entry, while
         // the offset and the camera are still found.
         SetBytes(e, "Exif.Image.0x927c", plain + " 1_2_3_1e999_5_6");
       },
       plain, TavroCamera::CameraQuadrel, -1},
      {"notes with text",
       [&](Exiv2::ExifData& e, Exiv2::XmpData&) { SetBytes(e, "Exif.Image.0x927c", plain + " 1_2_x_4_5_6"); },
       plain, TavroCamera::CameraQuadrel, -1},
      {"notes whose offset names no lens group",
       [&](Exiv2::ExifData& e, Exiv2::XmpData&) {
         // Only the last field differs from the plain offset, 1805 instead of 1028. The camera is
         // then null, but the offset and the six numbers are still read: neither depends on the
         // camera being known.
         SetBytes(e, "Exif.Image.0x927c", "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1805 1_2_3_4_5_6");
       },
       "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1805", nullptr, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name is reused, but MakeStill encodes a new picture and renames it over the old one, so
    // no tags carry over from the case before.
    const std::string path = MakeStill(dir.File("old.jpg"), 16, 16, c.fill);
    ImageAsset asset(path);
    ASSERT_TRUE(asset.Parse(0x11d));
    EXPECT_EQ(asset.GetOffset(), c.offset);
    EXPECT_EQ(asset.CaptureCamera(), c.camera);
    const bool hasGyro = asset.HasMetadata(extra_info::metadata::kGyro, EXTRA_METADATA);
    EXPECT_EQ(hasGyro, c.gyroNumbers == 6);
    if (hasGyro) {
      const auto* gyro = asset.GetExtraMetadata(extra_info::metadata::kGyro);
      // Room for the leading int64_t, which is 0 here, and six eight-byte numbers: 8 + 6 * 8 = 56.
      ASSERT_EQ(gyro->size(), 56u);
      EXPECT_EQ(gyro->As<int64_t>(), 0);
    }
  }

  // A trailer-only parse reads EXIF too when the file has no trailer.
  ImageAsset still(dir.File("p.jpg"));
  EXPECT_TRUE(still.Parse(EXTRA_METADATA));
  // MakeStill put only an XMP value into p.jpg, so the fallback has to bring in XMP as well.
  EXPECT_TRUE(still.HasMetadata("Xmp.GPano.ProjectionType", XMP_METADATA));
  ImageAsset broken(dir.File("missing.jpg"));
  std::string log = test::CapturedLog([&] { EXPECT_FALSE(broken.Parse(0x11d)); });
  EXPECT_NE(log.find("image open failed... "), std::string::npos);
  EXPECT_EQ(broken.GetWidth(), 0);
}

// A still whose bytes are a QuickTime file takes the failure path of a still
// Exiv2 cannot open, without a reader walking the 889 MB its first box
// declares (which took minutes).
TEST(ImageAssetTest, QuickTimeBodiedStillTakesTheFailurePath) {
  zelvo::test::TempDir dir;
  const std::string path = dir.File("reported.tavp");
  zelvo::test::WriteFileText(path, zelvo::test::QuickTimeDeclaring(889192448, 826));
  // CPU time of this thread, not wall time, so a busy machine does not count against the limit.
  const double start = zelvo::test::ThreadCpuSeconds();
  ImageAsset asset(path);
  const std::string log = test::CapturedLog([&] { EXPECT_FALSE(asset.Parse(0x11d)); });
  // The same message start as for the missing file above, followed here by the path and the
  // reason.
  EXPECT_NE(log.find("image open failed... " + path + ": not a JPEG, TIFF or PNG still"), std::string::npos) << log;
  EXPECT_EQ(asset.GetWidth(), 0);
  EXPECT_FALSE(asset.IsPanoramaFormat());
  // Only against a hang.
  EXPECT_LT(zelvo::test::ThreadCpuSeconds() - start, 30.0);
}

TEST(ImageAssetTest, SaveWritesOrReportsFailure) {
  zelvo::test::TempDir dir;
  // One value in EXIF and one in XMP, so that deleting and saving is tested for both kinds.
  auto fill = [](Exiv2::ExifData& e, Exiv2::XmpData& x) {
    e["Exif.Image.Artist"] = "someone";
    x["Xmp.dc.title"] = "title";
  };
  const std::string path = MakeStill(dir.File("s.jpg"), 16, 16, fill);
  {
    ImageAsset asset(path);
    asset.Parse(0x11d);
    asset.DeleteMetadata("Exif.Image.Artist", EXIF_METADATA);
    asset.DeleteMetadata("Xmp.dc.title", XMP_METADATA);
    // The deletion shows in the asset at once, before Save; the file itself is checked by the
    // second asset.
    EXPECT_FALSE(asset.HasMetadata("Exif.Image.Artist", EXIF_METADATA));
    EXPECT_TRUE(asset.Save());
  }
  {
    // A new asset has to read the file again, so its answers show what Save wrote and not what the
    // first asset held in memory.
    ImageAsset again(path);
    again.Parse(0x11d);
    EXPECT_FALSE(again.HasMetadata("Exif.Image.Artist", EXIF_METADATA));
    EXPECT_FALSE(again.HasMetadata("Xmp.dc.title", XMP_METADATA));
  }
  // Deleted between Parse and Save, and replaced by something Exiv2 cannot
  // write to (tests run as root: permissions would not stop it).
  for (int kind = 0; kind < 2; kind++) {
    const std::string other = MakeStill(dir.File("t" + std::to_string(kind) + ".jpg"), 16, 16, fill);
    ImageAsset asset(other);
    asset.Parse(0x11d);
    // Gives Save a pending change to write.
    asset.DeleteMetadata("Exif.Image.Artist", EXIF_METADATA);
    std::remove(other.c_str());
    // Kind 0 leaves nothing at the path. Kind 1 puts a directory there, so the path exists but
    // cannot be opened as a still.
    if (kind == 1) {
      ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    }
    // Starts as true, so the false expected below can only come from Save.
    bool ok = true;
    const std::string log = test::CapturedLog([&] { ok = asset.Save(); });
    EXPECT_FALSE(ok) << kind;
    EXPECT_NE(log.find("writing the metadata of"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qelrender
