/*
 * Checks how the crop correction chooses between two conversions, kinds 8 and 10, or leaves an
 * offset alone. Videos are written with a chosen frame rate, crop record and firmware version,
 * parsed as assets and passed to the helper, whose result is compared with a direct library
 * conversion. A second test damages the record in memory after parsing, and tries a photo and a
 * null asset. Log output is checked too, since it shows whether a record was considered at all.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/VideoAsset.h"
#include "extra_info/serializer/metadata.h"
#include "utilities/tests/fixtures.h"
#include "utilities/offset_helper.h"

namespace zelvo::test {
namespace {

using Crop = std::array<uint32_t, 4>;

std::string Converted(int kind) {
  std::string out;
  tav::OffsetConvert::convertOffset(kOffset, out, kind);
  return out;
}

// A real video asset whose crop record is replaced in memory by a damaged one.
class EditedVideoAsset : public qelrender::VideoAsset {
 public:
  using VideoAsset::VideoAsset;
  // Call after Parse, which fills the metadata this replaces; the file on disk keeps its intact
  // record.
  void SetValue(const std::string& key, const std::string& bytes) {
    Metadata()->Set(key, extra_info::MetadataValue(bytes));
  }
};

// Lays the values out as four bytes each in the machine's own order, then cuts to the wanted
// length. A size of 11 leaves two whole values and three bytes of the third.
std::string CropBytes(std::vector<uint32_t> values, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * 4);
  return bytes.substr(0, size);
}

TEST(OffsetHelperTest, CropRules) {
  // The table tells its outcomes apart by these strings, so kind 8, kind 10 and unchanged must all
  // differ.
  ASSERT_NE(Converted(8), kOffset);
  ASSERT_NE(Converted(10), kOffset);
  ASSERT_NE(Converted(8), Converted(10));
  TempDir dir;
  MediaFixtureSpec fractional;
  fractional.width = 64;
  fractional.height = 64;
  fractional.rate = "9997/100";
  fractional.gop = 1;
  fractional.audio = false;
  fractional.seconds = 0.3;
  const std::string rate9997 = ReadFileText(MakeMediaFixture(dir.path(), "r9997", fractional));
  const Crop neutral{1000, 1000, 900, 900};
  // A rate of 100 is checked before the crop sizes: 3040/2880 alone gives kind 10, but kind 8 at
  // 100 fps. Firmware is compared number by number, so v1.9.0 is older than v1.13.1 although "9"
  // sorts after "1" as text. A new firmware counts only together with a crop record.
  const struct {
    const char* name;
    int fps;  // 0: 99.97
    std::optional<Crop> crop;
    const char* firmware;
    int kind;  // -1: unchanged
  } cases[] = {
      {"1520/1504", 30, Crop{1520, 1520, 1504, 1504}, "", 8},
      {"3040/2880", 30, Crop{3040, 3040, 2880, 2880}, "", 10},
      {"100 fps wins over 3040/2880", 100, Crop{3040, 3040, 2880, 2880}, "", 8},
      {"100 fps", 100, neutral, "", 8},
      {"99.97 fps counts as 99", 0, neutral, "", -1},
      {"99.97 fps with 3040/2880", 0, Crop{3040, 3040, 2880, 2880}, "", 10},
      {"neutral", 30, neutral, "", -1},
      {"v1.13.1", 30, neutral, "v1.13.1", 10},
      {"v1.13.10", 30, neutral, "v1.13.10", 10},
      {"v1.14.0", 30, neutral, "v1.14.0", 10},
      {"v1.9.0 is older", 30, neutral, "v1.9.0", -1},
      {"v1.12.9", 30, neutral, "v1.12.9", -1},
      {"garbage", 30, neutral, "garbage", -1},
      {"no record", 30, std::nullopt, "v1.14.0", -1},
  };
  int index = 0;
  for (const auto& c : cases) {
    CameraMetadata camera;
    camera.offset = kOffset;
    camera.camera_type = "Tavrolux Yenda2";
    camera.fw_version = c.firmware;
    camera.window_crop = c.crop;
    const std::string path = WriteCamera(dir.File("v" + std::to_string(index++) + ".tavv"),
                                         c.fps ? ClipBytes(64, 64, c.fps, 0.3) : rate9997, camera);
    auto asset = std::make_shared<qelrender::VideoAsset>(path);
    ASSERT_TRUE(asset->Parse(0x10009)) << c.name;
    FdCapture out(1);
    const std::string cropped = OffsetHelper::cropOffset(asset, kOffset);
    const std::string log = out.Stop();
    EXPECT_EQ(cropped, c.kind < 0 ? std::string(kOffset) : Converted(c.kind)) << c.name;
    // The line is tied to the record, not to a conversion: the neutral crop logs the same offset
    // twice, while the video without a record logs nothing.
    EXPECT_EQ(log.find("Original offset: " + std::string(kOffset) + " Cropped offset: " + cropped) !=
                  std::string::npos,
              c.crop.has_value())
        << c.name << ": " << log;
    EXPECT_EQ(OffsetHelper::cropOffset(asset, ""), "") << c.name;
  }
}

TEST(OffsetHelperTest, ShortCropRecordsAndOtherAssets) {
  TempDir dir;
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.camera_type = "Tavrolux Yenda2";
  camera.window_crop = Crop{1520, 1520, 1504, 1504};
  const std::string path = WriteCamera(dir.File("v.tavv"), ClipBytes(64, 64, 30, 0.3), camera);
  const struct {
    size_t size;
    int kind;
  } records[] = {{3, -1}, {8, -1}, {11, -1}, {12, 8}, {16, 8}};
  // Twelve bytes, three whole values, are the least that is used; the fourth value is not needed.
  // Shorter records leave the offset unchanged.
  for (const auto& r : records) {
    auto asset = std::make_shared<EditedVideoAsset>(path);
    ASSERT_TRUE(asset->Parse(0x10009));
    asset->SetValue("window_crop_info", CropBytes({1520, 1520, 1504, 1504}, r.size));
    FdCapture out(1);
    EXPECT_EQ(OffsetHelper::cropOffset(asset, kOffset), r.kind < 0 ? std::string(kOffset) : Converted(8))
        << r.size << " bytes";
    // A record that is too short still counts as present, so the line is written.
    EXPECT_NE(out.Stop().find("Original offset: "), std::string::npos) << r.size << " bytes";
  }

  // A photo with the same record, a null asset: unchanged, no line.
  const std::string photo = WriteCamera(dir.File("p.tavp"), ReadFileText(path), camera);
  auto image = std::make_shared<qelrender::ImageAsset>(photo);
  image->Parse(0x11d);
  FdCapture out(1);
  // The crop is applied to videos only, even though this photo carries the record that gives kind
  // 8 on a video.
  EXPECT_EQ(OffsetHelper::cropOffset(image, kOffset), kOffset);
  EXPECT_EQ(OffsetHelper::cropOffset(nullptr, kOffset), kOffset);
  EXPECT_EQ(OffsetHelper::cropOffset(nullptr, ""), "");
  EXPECT_EQ(out.Stop().find("Original offset: "), std::string::npos);
}

}  // namespace
}  // namespace zelvo::test
