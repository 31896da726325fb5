// The stitched DNG after the export job's EXIF copy: the raw and every DNG tag
// stay as written, and the camera's EXIF and GPS tags are there.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "dng_test_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/image_metadata.h"
#include "utilities/rawdng/dng_file.h"

namespace zelvo::test {
namespace {

TEST(DngWrite, ExifCopyLeavesTheRawAndItsTagsIntact) {
  if (!ToolAvailable("exiftool") || !ToolAvailable("unprocessed_raw")) {
    GTEST_SKIP() << "exiftool or libraw-bin missing";
  }
  TempDir dir;
  const std::string source = dir.File("camera.dng");
  WriteDngFixture(source, CameraLike());
  const rawdng::DngReadResult read = rawdng::read(source);
  ASSERT_EQ(read.error, "");
  const cv::Mat mosaic = PatternMosaic(64, 128, 6);
  const std::string out = dir.File("stitched.dng");
  ASSERT_EQ(rawdng::writeStitched(out, mosaic, read.metadata), "");
  const auto before = ExifTool(out);

  ASSERT_TRUE(ImageMetadata().copyExifInfo(source, out));
  const auto after = ExifTool(out);
  for (const auto& [key, value] : before) {
    if (key.rfind("IFD0:", 0) != 0) continue;
    if (key == "IFD0:StripOffsets") continue;  // the samples may move
    EXPECT_EQ(At(after, key), value) << key;
  }
  // No image directory of the camera file joins (its preview's or raw's).
  for (const auto& [key, value] : after) {
    EXPECT_NE(key.rfind("SubIFD", 0), 0u) << key;
    EXPECT_NE(key.rfind("IFD1", 0), 0u) << key;
  }
  EXPECT_EQ(At(after, "ExifIFD:DateTimeOriginal"), "2026:01:02 03:04:05");
  EXPECT_EQ(At(after, "GPS:GPSLatitudeRef"), "N");

  std::string text;
  ASSERT_EQ(RunProcess({"unprocessed_raw", "-T", out}, &text), 0) << text;
  const cv::Mat samples = cv::imread(out + ".tiff", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(samples.type(), CV_16UC1);
  EXPECT_EQ(cv::norm(samples, mosaic, cv::NORM_INF), 0.0);
  const rawdng::DngReadResult back = rawdng::read(out);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(cv::norm(back.mosaic, mosaic, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace zelvo::test
