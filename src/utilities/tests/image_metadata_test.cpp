/*
 * Checks that ImageMetadata carries a camera still's tags over to an exported picture, stamps
 * screenshots, names cameras and reports failures without throwing. Tests that copy build a source
 * with CameraStill, which tags a small JPEG through exiftool and wraps it with a camera trailer,
 * and a blank destination with Jpeg. After the call under test, ReadTags runs exiftool on the
 * result, so what was written is judged by a program other than the writer. exiftool must
 * therefore be runnable on the test machine. Files live in a TempDir of each test, and the tests
 * share no state.
 */
#include "utilities/image_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "editor2/utils/exiv2_image.h"
#include "utilities/tests/fixtures.h"
#include "utilities/build_info.h"

namespace zelvo::test {
namespace {

using Tags = std::map<std::string, std::string>;

// Every tag as exiftool reads it ("-G1 -a -s -n"), keyed "Group:Tag".
Tags ReadTags(const std::string& path) {
  std::string output;
  // A failed run is recorded but does not stop here: the parsing below goes on with whatever
  // output came.
  EXPECT_EQ(RunProcess({"exiftool", "-G1", "-a", "-s", "-n", path}, &output), 0) << output;
  Tags tags;
  size_t start = 0;
  while (start < output.size()) {
    // A last line without a newline ends at the end of the output; start then passes the size and
    // the loop stops.
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const size_t close = line.find(']');
    const size_t colon = line.find(" : ");
    // Lines not shaped "[Group] Tag : value", such as warnings, are skipped. The first " : "
    // splits the line, so a value that holds the same characters stays whole.
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    std::string tag = line.substr(close + 1, colon - close - 1);
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    // For "[IFD0]  Orientation  : 6", close is 5, the group is the 4 characters "IFD0", and the
    // entry is "IFD0:Orientation" = "6". Of tags listed twice in one group the last one stays.
    tags[line.substr(1, close - 1) + ":" + tag] = line.substr(colon + 3);
  }
  return tags;
}

std::string Jpeg(const std::string& path, int width, int height) {
  // cv::Mat takes rows before columns, hence height first.
  EXPECT_TRUE(cv::imwrite(path, cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 160))));
  return path;
}

// Returns void because ASSERT_EQ needs it; a failure leaves this helper only, and the calling test
// runs on. With -n values are given raw (Orientation as 6, not as words), and -overwrite_original
// keeps exiftool from leaving a backup beside the file.
void SetTags(const std::string& path, const std::vector<std::string>& assignments) {
  std::vector<std::string> argv = {"exiftool", "-q", "-overwrite_original", "-n"};
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.push_back(path);
  std::string output;
  ASSERT_EQ(RunProcess(argv, &output), 0) << output;
}

// A camera still: a JPEG with EXIF, then a trailer with `gps` when given.
std::string CameraStill(const TempDir& dir, const std::string& name, const std::string& model,
                        std::optional<std::array<double, 3>> gps) {
  // The ".src.jpg" ending keeps this file apart from a destination such as "e.jpg" in the same
  // directory.
  const std::string jpeg = Jpeg(dir.File(name + ".src.jpg"), 64, 32);
  // The EXIF position (10.5 N, 20.25 E, 7 m) differs from the trailer positions used in the tests,
  // so a result shows which of the two was taken.
  SetTags(jpeg, {"-XResolution=300", "-YResolution=300", "-Orientation=6", "-Model=" + model,
                 "-UserComment=hello", "-GPSLatitude=10.5", "-GPSLatitudeRef=N",
                 "-GPSLongitude=20.25", "-GPSLongitudeRef=E", "-GPSAltitude=7",
                 "-GPSAltitudeRef=0"});
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.gps = gps;
  return WriteCamera(dir.File(name + ".tavp"), ReadFileText(jpeg), camera);
}

bool HasGPano(const Tags& tags) {
  for (const auto& t : tags) {
    // With a start position of 0, rfind matches only at the beginning, which makes this a prefix
    // test.
    if (t.first.rfind("XMP-GPano:", 0) == 0) return true;
  }
  return false;
}

TEST(ImageMetadataTest, CopiesTagsWithoutTheExcludedOnes) {
  TempDir dir;
  const std::string source = CameraStill(dir, "s", "Tavrolux Yenda2 Pro", std::nullopt);
  // The destination is far larger than the 64x32 source, so the 4000 and 2000 expected below can
  // only come from the destination's own size.
  const std::string destination = Jpeg(dir.File("d.jpg"), 4000, 2000);
  ASSERT_TRUE(ImageMetadata().copyExifInfo(source, destination));
  const Tags tags = ReadTags(destination);
  // Absent and empty both pass; the count comes first because at() throws on a missing key.
  EXPECT_EQ(tags.count("IFD0:XResolution") ? tags.at("IFD0:XResolution") : "", "");
  EXPECT_EQ(tags.at("IFD0:Orientation"), "6");
  EXPECT_EQ(tags.at("IFD0:Model"), "Tavrolux YENDA X");
  EXPECT_EQ(tags.count("ExifIFD:UserComment") ? tags.at("ExifIFD:UserComment") : "", "");
  // No trailer fix and an "X" in the camera name: no position is copied.
  EXPECT_EQ(tags.count("GPS:GPSLatitude"), 0u);
  EXPECT_EQ(tags.count("GPS:GPSLongitude"), 0u);
  EXPECT_EQ(tags.count("GPS:GPSAltitude"), 0u);
  EXPECT_EQ(tags.at("GPS:GPSAltitudeRef"), "0");  // arrives with the EXIF copy

  EXPECT_EQ(tags.at("XMP-GPano:UsePanoramaViewer"), "True");
  EXPECT_EQ(tags.at("XMP-GPano:ProjectionType"), "equirectangular");
  EXPECT_EQ(tags.at("XMP-GPano:FullPanoWidthPixels"), "4000");
  EXPECT_EQ(tags.at("XMP-GPano:FullPanoHeightPixels"), "2000");
  EXPECT_EQ(tags.at("XMP-GPano:CroppedAreaImageWidthPixels"), "4000");
  EXPECT_EQ(tags.at("XMP-GPano:CroppedAreaImageHeightPixels"), "2000");
  EXPECT_EQ(tags.at("XMP-GPano:CroppedAreaLeftPixels"), "0");
  EXPECT_EQ(tags.at("XMP-GPano:CroppedAreaTopPixels"), "0");
  EXPECT_EQ(tags.at("XMP-GPano:InitialViewVerticalFOVDegrees"), "95");
  EXPECT_EQ(tags.at("XMP-GPano:InitialHorizontalFOVDegrees"), "100");
  EXPECT_EQ(tags.at("XMP-GPano:CaptureSoftware"), "Tavrolux YENDA X");
  EXPECT_EQ(tags.at("XMP-GPano:StitchingSoftware"), version_str);
  EXPECT_EQ(std::string(version_str).rfind("Tavrolux Zelvo ", 0), 0u);
}

double Degrees(const std::string& text) { return std::stod(text); }

TEST(ImageMetadataTest, GpsFromTheTrailerWins) {
  TempDir dir;
  // Degrees and minutes are whole, seconds are cut to tenths: 48.8583 is 48 degrees and 51.498
  // minutes, and 0.498 minutes is 29.88 seconds, so 298/10. Altitude is cut likewise, 12.34 to
  // 123/10. The stored numbers carry no sign, the refs do, and zero goes with the negative side:
  // latitude 0 expects "S", altitude 0 expects "1".
  const struct {
    std::array<double, 3> fix;
    const char* latitude;
    const char* latitudeRef;
    const char* longitudeRef;
    const char* altitude;
    const char* altitudeRef;
  } cases[] = {
      {{-22.5, 114.25, 12.34}, "22/1 30/1 0/10", "S", "E", "123/10", "0"},
      {{0.0, -0.5, 0.0}, "0/1 0/1 0/10", "S", "W", "0/10", "1"},
      {{48.8583, 2.2945, -3.0}, "48/1 51/1 298/10", "N", "E", "30/10", "1"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "g" + std::to_string(index++);
    const std::string source = CameraStill(dir, name, "Tavrolux Camera", c.fix);
    const std::string destination = Jpeg(dir.File(name + ".jpg"), 4000, 3000);
    ASSERT_TRUE(ImageMetadata().copyExifInfo(source, destination));

    // The exact fractions are read through Exiv2, since exiftool with -n gives them as one decimal
    // number.
    ImageMetadata writer;
    ImageMetadata::ImagePtr image = tav::OpenExiv2Image(destination);
    ASSERT_TRUE(image);
    // Exiv2 fills the tag data here, so this must come before FindKey.
    image->readMetadata();
    std::string latitude;
    ASSERT_TRUE(writer.FindKey("Exif.GPSInfo.GPSLatitude", latitude, image));
    EXPECT_EQ(latitude, c.latitude);
    std::string altitude;
    ASSERT_TRUE(writer.FindKey("Exif.GPSInfo.GPSAltitude", altitude, image));
    EXPECT_EQ(altitude, c.altitude);

    const Tags tags = ReadTags(destination);
    EXPECT_EQ(tags.at("GPS:GPSLatitudeRef"), c.latitudeRef);
    EXPECT_EQ(tags.at("GPS:GPSLongitudeRef"), c.longitudeRef);
    EXPECT_EQ(tags.at("GPS:GPSAltitudeRef"), c.altitudeRef);
    // 1/36000 of a degree is a tenth of a second of arc, the most that cutting the seconds can
    // lose.
    EXPECT_NEAR(Degrees(tags.at("GPS:GPSLatitude")), std::fabs(c.fix[0]), 1.0 / 36000);
    EXPECT_NEAR(Degrees(tags.at("GPS:GPSLongitude")), std::fabs(c.fix[1]), 1.0 / 36000);
    EXPECT_NEAR(Degrees(tags.at("GPS:GPSAltitude")), std::floor(std::fabs(c.fix[2]) * 10) / 10, 1e-9);
    EXPECT_EQ(tags.at("IFD0:Model"), "Tavrolux Camera");
    // A framed 4:3 still is not a photo sphere.
    EXPECT_FALSE(HasGPano(tags));
  }
}

// The counterpart of the first test: again no trailer position, but this camera name has no "X",
// so the EXIF position does come across. The 64x32 destination is 2:1 and gets the panorama tags.
TEST(ImageMetadataTest, ExifGpsCopiedWithoutTrailerFix) {
  TempDir dir;
  const std::string source = CameraStill(dir, "e", "Tavrolux Camera", std::nullopt);
  const std::string destination = Jpeg(dir.File("e.jpg"), 64, 32);
  ASSERT_TRUE(ImageMetadata().copyExifInfo(source, destination));
  const Tags tags = ReadTags(destination);
  EXPECT_NEAR(Degrees(tags.at("GPS:GPSLatitude")), 10.5, 1.0 / 36000);
  EXPECT_EQ(tags.at("GPS:GPSLatitudeRef"), "N");
  EXPECT_NEAR(Degrees(tags.at("GPS:GPSLongitude")), 20.25, 1.0 / 36000);
  EXPECT_NEAR(Degrees(tags.at("GPS:GPSAltitude")), 7, 1e-9);
  EXPECT_TRUE(HasGPano(tags));
}

TEST(ImageMetadataTest, ScreenshotStamps) {
  TempDir dir;
  const std::string pano = Jpeg(dir.File("pano.jpg"), 3840, 1920);
  const std::string flat = Jpeg(dir.File("flat.jpg"), 1920, 1080);
  // Both shapes get the camera and software stamps; only the 2:1 picture gets the panorama tags.
  for (const std::string& path : {pano, flat}) {
    ASSERT_TRUE(ImageMetadata().addPanoXMPInfo(path));
    const Tags tags = ReadTags(path);
    EXPECT_EQ(tags.at("IFD0:Make"), "Tavrolux");
    EXPECT_EQ(tags.at("IFD0:Model"), "Tavrolux Camera");
    EXPECT_EQ(tags.at("IFD0:Software"), version_str);
    // The time depends on the clock, so only the EXIF form "YYYY:MM:DD HH:MM:SS" is checked: 19
    // characters with a colon at index 4.
    EXPECT_EQ(tags.at("IFD0:ModifyDate").size(), 19u);
    EXPECT_EQ(tags.at("IFD0:ModifyDate")[4], ':');
    EXPECT_EQ(HasGPano(tags), path == pano) << path;
    if (path == pano) {
      EXPECT_EQ(tags.at("XMP-GPano:FullPanoWidthPixels"), "3840");
    }
  }
}

TEST(ImageMetadataTest, FailuresReturnFalseAndLeaveFiles) {
  TempDir dir;
  const std::string source = CameraStill(dir, "s", "Tavrolux Camera", std::nullopt);
  const std::string destination = Jpeg(dir.File("d.jpg"), 64, 32);
  const std::string before = ReadFileText(destination);
  WriteFileText(dir.File("broken.jpg"), "no picture");
  ImageMetadata writer;
  EXPECT_FALSE(writer.copyExifInfo("", destination));
  EXPECT_FALSE(writer.copyExifInfo(source, ""));
  {
    // Descriptor 2 is stderr, where the failures are logged. The files cover two cases: one that
    // exists but holds no picture, and one that does not exist.
    FdCapture err(2);
    EXPECT_FALSE(writer.copyExifInfo(dir.File("broken.jpg"), destination));
    EXPECT_FALSE(writer.copyExifInfo(dir.File("missing.jpg"), destination));
    EXPECT_FALSE(writer.addPanoXMPInfo(dir.File("missing.jpg")));
    EXPECT_NE(err.Stop().find("open file failed: "), std::string::npos);
  }
  EXPECT_EQ(ReadFileText(destination), before);

  // Exiv2 reads a BMP but cannot write one: reported, not thrown.
  const std::string bmp = dir.File("d.bmp");
  ASSERT_TRUE(cv::imwrite(bmp, cv::Mat(32, 64, CV_8UC3, cv::Scalar(1, 2, 3))));
  FdCapture err(2);
  // Both start as true, so a call that throws before assigning also fails the EXPECT_FALSE checks.
  bool copied = true, stamped = true;
  EXPECT_NO_THROW(copied = writer.copyExifInfo(source, bmp));
  EXPECT_NO_THROW(stamped = writer.addPanoXMPInfo(bmp));
  const std::string log = err.Stop();
  EXPECT_FALSE(copied);
  EXPECT_FALSE(stamped);
  EXPECT_NE(log.find(" E "), std::string::npos) << log;

  EXPECT_EQ(writer.getCameraType(std::string()), "");
  EXPECT_EQ(writer.getCameraType(dir.File("broken.jpg")), "");
  // Nothing gave this JPEG a model, and the failed copies left it unchanged, so "Tavrolux Camera"
  // is the answer for a readable picture without one. An unreadable file gives an empty name
  // instead.
  EXPECT_EQ(writer.getCameraType(destination), "Tavrolux Camera");
  EXPECT_EQ(writer.getCameraType(source), "Tavrolux Camera");
  ImageMetadata::ImagePtr image = tav::OpenExiv2Image(source);
  image->readMetadata();
  std::string value;
  EXPECT_FALSE(writer.FindKey(nullptr, value, image));
  EXPECT_FALSE(writer.FindKey("Exif.Image.NoSuchTag", value, image));
}

TEST(ImageMetadataTest, CameraNames) {
  TempDir dir;
  // "Yenda2" is matched in either case and becomes "Tavrolux YENDA X", whatever follows it;
  // without the 2, or for another camera, the model passes through unchanged.
  const struct {
    const char* model;
    const char* name;
  } cases[] = {{"Tavrolux Yenda2 Pro", "Tavrolux YENDA X"}, {"TAVROLUX YENDA2", "Tavrolux YENDA X"},
               {"Tavrolux ORVEX", "Tavrolux ORVEX"}, {"Tavrolux Yenda", "Tavrolux Yenda"}};
  for (const auto& c : cases) {
    const std::string path = Jpeg(dir.File("m.jpg"), 16, 16);
    SetTags(path, {std::string("-Model=") + c.model});
    EXPECT_EQ(ImageMetadata().getCameraType(path), c.name) << c.model;
  }
}

TEST(ImageMetadataTest, EightThreadsWriteStillsAtOnce) {
  TempDir dir;
  const std::string source = CameraStill(dir, "s", "Tavrolux Camera", std::array<double, 3>{1, 2, 3});
  std::vector<std::string> stills;
  for (int i = 0; i < 8; ++i) stills.push_back(Jpeg(dir.File("t" + std::to_string(i) + ".jpg"), 128, 64));
  // Ints rather than bools: std::vector<bool> packs its elements into shared words, and threads
  // writing neighbouring ones would race.
  std::vector<int> results(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs. Odd
    // threads copy from the one shared source, even ones stamp, and each writes its own still and
    // its own result.
    threads.emplace_back([&, i] {
      results[i] = i % 2 ? ImageMetadata().copyExifInfo(source, stills[i])
                         : ImageMetadata().addPanoXMPInfo(stills[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(results[i]) << i;
    const Tags tags = ReadTags(stills[i]);
    EXPECT_EQ(tags.at("XMP-GPano:FullPanoWidthPixels"), "128") << i;
    EXPECT_EQ(tags.at("XMP-GPano:StitchingSoftware"), version_str) << i;
    if (i % 2) {
      // Latitude 1 is the trailer's; the source's EXIF says 10.5.
      EXPECT_NEAR(Degrees(tags.at("GPS:GPSLatitude")), 1, 1.0 / 36000) << i;
    }
  }
}

}  // namespace
}  // namespace zelvo::test
