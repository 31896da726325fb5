// Version 2 trailer: metadata block with an optional gyro block below it.
#include <gtest/gtest.h>

#include "extra_info/reader/reader.h"
#include "extra_info/writer/writer.h"
#include "memory_source.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"
#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing::MemorySource;
using zelvo::test::BuildCameraFile;
using zelvo::test::CameraFileLayout;
using zelvo::test::CameraFileSpec;
using zelvo::test::MakeMediaBytes;

// The media is 200 bytes long, so the trailer starts at 200. The tests below use that number
// directly.
CameraFileSpec V2Spec(bool with_gyro) {
  CameraFileSpec spec;
  spec.trailer_version = 2;
  spec.media = MakeMediaBytes(200);
  spec.metadata.camera_type = "Pimla";
  spec.metadata.offset = "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772";
  if (with_gyro) spec.gyro = zelvo::test::MakeMotionSamples(3, 500, 1, 2, 3);
  return spec;
}

// With gyro the region is gyro data, a 44-byte gyro tail, metadata, then a 40-byte tail. A gyro
// record of 100 bytes and metadata of 60 would put the metadata at offset 144 and make total_size
// 244. Without gyro the metadata sits at offset 0.
TEST(V2Trailer, HeaderWithAndWithoutGyroBlock) {
  for (bool with_gyro : {false, true}) {
    SCOPED_TRACE(with_gyro);
    CameraFileLayout layout;
    MemorySource src(BuildCameraFile(V2Spec(with_gyro), &layout));
    EXPECT_EQ(V2Reader::Probe(&src), 0);
    // The version 3 probe has to decline the same file, otherwise the two formats could not be
    // told apart by probing.
    EXPECT_EQ(V3Reader::Probe(&src), kNoExtraInfo);
    ExtraInfo info;
    V2Reader reader(&src, info);
    ASSERT_EQ(reader.ReadHeader(), 0);
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.start, 200);
    // The layout lists records in file order. Metadata lies nearest the end, so it is last, and
    // gyro, when present, is first.
    const auto& meta = layout.records.back();
    EXPECT_EQ(info.frames.at(1).format, 2);
    EXPECT_EQ(info.frames.at(1).size, meta.size);
    EXPECT_EQ(info.start + info.frames.at(1).offset, meta.position);
    if (with_gyro) {
      const auto& gyro = layout.records.front();
      EXPECT_EQ(info.frames.at(3).offset, 0);
      EXPECT_EQ(info.frames.at(3).format, 1);
      EXPECT_EQ(info.frames.at(3).size, gyro.size);
      EXPECT_EQ(info.frames.at(1).offset, gyro.size + 44);
      EXPECT_EQ(info.total_size, gyro.size + 44 + meta.size + 40);
    } else {
      EXPECT_EQ(info.frames.count(3), 0u);
      EXPECT_EQ(info.frames.at(1).offset, 0);
      EXPECT_EQ(info.total_size, meta.size + 40);
    }
    EXPECT_EQ(ReadRecord(reader, 1, info.frames.at(1).size),
              zelvo::test::EncodeMetadataJson(V2Spec(with_gyro).metadata));
    EXPECT_EQ(src.out_of_file_reads, 0);
  }
}

// Starts from bare media and appends twice. Metadata is located from the end of the file, so
// adding gyro has to write the metadata and its tail once more above the gyro block.
TEST(V2Trailer, AppendBuildsTheCameraLayout) {
  const CameraFileSpec spec = V2Spec(true);
  const std::string meta = zelvo::test::EncodeMetadataJson(spec.metadata);
  const std::string gyro = zelvo::test::EncodeGyroRecordV2(spec.gyro, 0, 0);
  MemorySource src(spec.media);
  ExtraInfo info;
  V2Writer writer(&src, info);
  FrameInfo meta_frame{1, 2};
  ASSERT_EQ(writer.WriteFrame(meta_frame, reinterpret_cast<const uint8_t*>(meta.data()),
                              static_cast<int>(meta.size())),
            0);
  EXPECT_EQ(src.bytes(), spec.media + meta + zelvo::test::V2TailBytes(static_cast<uint32_t>(meta.size())));
  FrameInfo gyro_frame{3, 1};
  ASSERT_EQ(writer.WriteFrame(gyro_frame, reinterpret_cast<const uint8_t*>(gyro.data()),
                              static_cast<int>(gyro.size())),
            0);
  // The first metadata copy stays below the gyro block.
  const std::string tail = meta + zelvo::test::V2TailBytes(static_cast<uint32_t>(meta.size()));
  EXPECT_EQ(src.bytes(), spec.media + tail + gyro +
                             zelvo::test::V2GyroTailBytes(static_cast<uint32_t>(gyro.size())) + tail);

  ExtraInfo fresh;
  V2Reader reader(&src, fresh);
  ASSERT_EQ(reader.ReadHeader(), 0);
  // The writer's index may start at the first metadata copy while a fresh read starts higher, so
  // absolute positions are compared rather than raw offsets.
  ExpectSameIndex(fresh, info);
  EXPECT_EQ(ReadRecord(reader, 3, fresh.frames.at(3).size), gyro);

  // A version 2 trailer has room for metadata and gyro only, so type 4 is refused.
  FrameInfo other{4, 0};
  EXPECT_EQ(writer.WriteFrame(other, reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

// After the metadata was replaced, the stale copy below the gyro block differs
// from the live one; erasing gyro must point the index at the live block.
TEST(V2Trailer, GyroEraseIndexesTheMovedMetadataBlock) {
  // Starts without gyro, so that adding it leaves a metadata copy below the gyro block.
  const CameraFileSpec spec = V2Spec(false);
  MemorySource src(BuildCameraFile(spec));
  ExtraInfo info;
  ASSERT_EQ(V2Reader(&src, info).ReadHeader(), 0);
  V2Writer writer(&src, info);
  const std::string gyro = zelvo::test::EncodeGyroRecordV2(zelvo::test::MakeMotionSamples(2, 0, 1, 1, 1), 0, 0);
  FrameInfo gyro_frame{3, 1};
  ASSERT_EQ(writer.WriteFrame(gyro_frame, reinterpret_cast<const uint8_t*>(gyro.data()),
                              static_cast<int>(gyro.size())),
            0);
  const std::string new_meta = R"({"info":{"cameraType":"Other"},"version":1})";
  // Replacing metadata takes an erase followed by a write through the same writer. The new text
  // differs from the copy below the gyro block, which lets the read-back tell the two apart.
  ASSERT_EQ(writer.EraseFrame(1), 0);
  FrameInfo meta_frame{1, 2};
  ASSERT_EQ(writer.WriteFrame(meta_frame, reinterpret_cast<const uint8_t*>(new_meta.data()),
                              static_cast<int>(new_meta.size())),
            0);
  ASSERT_EQ(writer.EraseFrame(3), 0);

  // This reader shares `info` with the writer and does not call ReadHeader, so it depends on the
  // positions the erase left behind. An index pointing at the stale copy would return the wrong
  // text here.
  V2Reader reader(&src, info);
  EXPECT_EQ(ReadRecord(reader, 1, static_cast<int>(new_meta.size())), new_meta);
  ExtraInfo fresh;
  ASSERT_EQ(V2Reader(&src, fresh).ReadHeader(), 0);
  ExpectSameIndex(fresh, info);
}

// Metadata anchors the whole trailer: once it is erased, a fresh read finds nothing, even though
// the file also had a gyro block.
TEST(V2Trailer, ErasingMetadataRemovesTheTrailer) {
  MemorySource src(BuildCameraFile(V2Spec(true)));
  ExtraInfo info;
  ASSERT_EQ(V2Reader(&src, info).ReadHeader(), 0);
  V2Writer writer(&src, info);
  ASSERT_EQ(writer.EraseFrame(1), 0);
  ExtraInfo fresh;
  EXPECT_EQ(V2Reader(&src, fresh).ReadHeader(), kNoExtraInfo);
}

// A bad metadata size fails the whole read, since the rest of the trailer is found from it. A bad
// gyro size costs only the gyro record: the header read still returns 0 with metadata indexed.
TEST(V2Trailer, DamagedSizesStayInsideTheFile) {
  const std::string good = BuildCameraFile(V2Spec(true));
  auto patch = [&](size_t at, uint32_t value) { return WithU32At(good, at, value); };
  // The 40-byte tail opens with the metadata size, so that field lies exactly 40 bytes before the
  // end of the file.
  const size_t meta_size_at = good.size() - 40;
  const size_t gyro_size_at = 200;  // gyro data starts the region; its tail follows it
  // The gyro tail opens with the gyro size, directly after the encoded record.
  const size_t gyro_tail_at = gyro_size_at + zelvo::test::EncodeGyroRecordV2(V2Spec(true).gyro, 0, 0).size();
  // The two damaged values probe different limits: 1 << 24 is 16777216, a valid int32 but far past
  // the end of the file, while 0xFFFFFFF0 would turn into -16 if it were stored in an int32.
  struct Case {
    const char* name;
    std::string bytes;
    int rc;
    size_t frames;
  } cases[] = {
      {"metadata larger than the file", patch(meta_size_at, 1u << 24), -1, 0},
      {"metadata beyond int32", patch(meta_size_at, 0xFFFFFFF0u), -1, 0},
      {"gyro larger than the file", patch(gyro_tail_at, 1u << 24), 0, 1},
      {"gyro beyond int32", patch(gyro_tail_at, 0xFFFFFFF0u), 0, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource src(c.bytes);
    ExtraInfo info;
    EXPECT_EQ(V2Reader(&src, info).ReadHeader(), c.rc);
    EXPECT_EQ(info.frames.size(), c.frames);
    EXPECT_EQ(src.out_of_file_reads, 0);
  }
}

}  // namespace
}  // namespace extra_info
