// Version 3 trailer: byte layout, index, reads, append and erase.
#include <gtest/gtest.h>

#include <cstring>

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
using zelvo::test::CameraRecord;
using zelvo::test::MakeMediaBytes;

// Yields records of types 1, 3, 4 and 6 in that file order. Tests below rely on the order, for
// instance when they take the exposure record as the third layout entry.
CameraFileSpec FourRecordSpec() {
  CameraFileSpec spec;
  spec.media = MakeMediaBytes(300);
  spec.metadata.camera_type = "Yenda";
  spec.metadata.serial_number = "SN123";
  spec.gyro = zelvo::test::MakeMotionSamples(4, 1000, 0.1, 0.2, 0.3);
  spec.exposure = {{1000, 0.01}, {1033, 0.02}};
  spec.frame_timestamps = {1000, 1033, 1066};
  return spec;
}

// Appends to a file without a trailer and checks the result byte by byte, so a writer and reader
// that share the same layout mistake cannot pass by agreeing with each other.
TEST(V3Trailer, FirstAppendCreatesRegionAtOldEnd) {
  const std::string media = MakeMediaBytes(100);
  MemorySource src(media);
  ExtraInfo info;
  V3Writer writer(&src, info);
  // No header was read, so the start comes from the writer's constructor: the current file length,
  // before anything is written.
  EXPECT_EQ(info.start, 100);
  // The initializer gives type 7, then format 1. On disk the order is reversed, which is why the
  // expected header below begins with 01 07.
  FrameInfo frame{7, 1};
  ASSERT_EQ(writer.WriteFrame(frame, reinterpret_cast<const uint8_t*>("hello"), 5), 0);
  // WriteFrame fills in offset and size on the caller's frame. The offset counts from info.start,
  // not from the start of the file.
  EXPECT_EQ(frame.offset, 0);
  EXPECT_EQ(frame.size, 5);
  EXPECT_EQ(info.version, 3);
  // 5 data bytes, a 6-byte record header and the 72-byte tail make 83, which appears as 0x53 in
  // the total_size field below.
  EXPECT_EQ(info.total_size, 5 + 6 + 72);

  // Record data, then [format, type, int32 size], then 32 zero bytes,
  // total_size, version 3 and the magic.
  std::string expected = media + "hello";
  // The explicit length is needed because the literal contains zero bytes; without it the string
  // would end after the size's first byte.
  expected += std::string("\x01\x07\x05\x00\x00\x00", 6);
  expected += std::string(32, '\0');
  expected += std::string("\x53\x00\x00\x00\x03\x00\x00\x00", 8);
  expected += "8db42d694ccc418790edff439fe026bf";
  EXPECT_EQ(src.bytes(), expected);

  ExtraInfo fresh;
  V3Reader reader(&src, fresh);
  ASSERT_EQ(reader.ReadHeader(), 0);
  ExpectIdenticalIndex(fresh, info);
}

// Checks the index against the positions the fixture builder recorded. Those are absolute, while
// frame offsets are relative to the region start, hence the additions.
TEST(V3Trailer, HeaderIndexesEveryRecordOfTheFixture) {
  CameraFileLayout layout;
  MemorySource src(BuildCameraFile(FourRecordSpec(), &layout));
  EXPECT_EQ(V3Reader::Probe(&src), 0);
  EXPECT_EQ(V2Reader::Probe(&src), kNoExtraInfo);
  ExtraInfo info;
  V3Reader reader(&src, info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  EXPECT_EQ(info.version, 3);
  EXPECT_EQ(info.start, layout.region_start);
  // total_size includes the 72-byte tail, so the region runs exactly to the end of the file.
  EXPECT_EQ(info.start + info.total_size, static_cast<int64_t>(src.bytes().size()));
  ASSERT_EQ(info.frames.size(), layout.records.size());
  for (const auto& placed : layout.records) {
    SCOPED_TRACE(static_cast<int>(placed.type));
    const FrameInfo& frame = info.frames.at(placed.type);
    EXPECT_EQ(frame.format, placed.format);
    EXPECT_EQ(info.start + frame.offset, placed.position);
    EXPECT_EQ(frame.size, placed.size);
    EXPECT_EQ(ReadRecord(reader, placed.type, frame.size),
              src.bytes().substr(static_cast<size_t>(placed.position), static_cast<size_t>(placed.size)));
  }
}

// The header walk runs from the tail towards the region start and keeps the first record it meets
// of a type, so a later duplicate shadows an earlier one.
TEST(V3Trailer, RecordNearestTheEndWinsAndZeroSizeMeansNoTrailer) {
  CameraFileSpec spec;
  spec.metadata_record = "old";
  spec.extra_records = {{2, 0, "thumb"}, {1, 1, "new"}};
  MemorySource src(BuildCameraFile(spec));
  ExtraInfo info;
  V3Reader reader(&src, info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  EXPECT_EQ(ReadRecord(reader, 1, info.frames.at(1).size), "new");
  // Two records lie before "new": "old" takes 3 + 6 bytes and "thumb" 5 + 6, which gives offset
  // 20.
  EXPECT_EQ(info.frames.at(1).offset, 3 + 6 + 5 + 6);

  // Just a tail, with total_size 0. Probe still accepts it, but ReadHeader reports no trailer and
  // leaves the index untouched, with version 0.
  MemorySource empty(MakeMediaBytes(50) + zelvo::test::V3TailBytes(0));
  ExtraInfo none;
  V3Reader none_reader(&empty, none);
  EXPECT_EQ(V3Reader::Probe(&empty), 0);
  EXPECT_EQ(none_reader.ReadHeader(), kNoExtraInfo);
  EXPECT_EQ(none.version, 0);
}

TEST(V3Trailer, MiddleEraseMovesLaterRecordsAndMatchesAFreshRead) {
  CameraFileSpec spec = FourRecordSpec();
  MemorySource src(BuildCameraFile(spec));
  ExtraInfo info;
  V3Reader reader(&src, info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  // Copied by value, because the erase below removes the map entry that a reference would point
  // into.
  const FrameInfo gyro = info.frames.at(3);
  const int32_t exposure_before = info.frames.at(4).offset;

  V3Writer writer(&src, info);
  ASSERT_EQ(writer.EraseFrame(3), 0);
  EXPECT_EQ(info.frames.count(3), 0u);
  // Records above the gap move down by the erased data plus its 6-byte header.
  EXPECT_EQ(info.frames.at(4).offset, exposure_before - (gyro.size + 6));

  // Byte for byte the file a camera would have written without gyro.
  spec.gyro.clear();
  EXPECT_EQ(src.bytes(), BuildCameraFile(spec));

  ExtraInfo fresh;
  V3Reader fresh_reader(&src, fresh);
  ASSERT_EQ(fresh_reader.ReadHeader(), 0);
  ExpectIdenticalIndex(fresh, info);
  EXPECT_EQ(writer.EraseFrame(3), 0);  // absent type: nothing to do
}

// A shadowed duplicate lying between the erased record and the later records
// makes the span move further than the erased record's size + 6.
TEST(V3Trailer, EraseLowersOffsetsByTheDistanceActuallyMoved) {
  CameraFileSpec spec;
  spec.metadata_record = "M";
  // Offsets before the erase are M 0, EEEE 7, old-thumbnail 17, PP 36 and new 44. Erasing type 4
  // moves PP straight to 7, a distance of 29: 4 + 6 for EEEE and 13 + 6 for the shadowed
  // thumbnail. Subtracting only 10 would leave the index pointing at 26.
  spec.extra_records = {{4, 0, "EEEE"}, {2, 0, "old-thumbnail"}, {6, 0, "PP"}, {2, 0, "new"}};
  MemorySource src(BuildCameraFile(spec));
  ExtraInfo info;
  V3Reader reader(&src, info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  V3Writer writer(&src, info);
  ASSERT_EQ(writer.EraseFrame(4), 0);

  // The reader shares the writer's index, so these reads use the lowered offsets without a new
  // header walk.
  EXPECT_EQ(ReadRecord(reader, 6, 2), "PP");
  EXPECT_EQ(ReadRecord(reader, 2, 3), "new");
  ExtraInfo fresh;
  V3Reader fresh_reader(&src, fresh);
  ASSERT_EQ(fresh_reader.ReadHeader(), 0);
  ExpectIdenticalIndex(fresh, info);
}

// The file is not cut back to bare media. An empty trailer remains, whose total_size of 72 counts
// just the tail itself.
TEST(V3Trailer, ErasingTheOnlyRecordLeavesTheTailAlone) {
  const std::string media = MakeMediaBytes(64);
  CameraFileSpec spec;
  spec.media = media;
  spec.metadata_record = "meta";
  MemorySource src(BuildCameraFile(spec));
  ExtraInfo info;
  V3Reader reader(&src, info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  V3Writer writer(&src, info);
  ASSERT_EQ(writer.EraseFrame(1), 0);
  EXPECT_EQ(info.total_size, 72);
  EXPECT_EQ(src.bytes(), media + zelvo::test::V3TailBytes(72));
}

// A read is valid when length and position are not negative and their sum does not exceed the
// record size, here 10.
TEST(V3Trailer, ReadFrameChecksTheSpan) {
  CameraFileSpec spec;
  spec.metadata_record = "0123456789";
  MemorySource src(BuildCameraFile(spec));
  ExtraInfo info;
  V3Reader reader(&src, info);
  uint8_t buf[16] = {};

  {
    // ReadHeader has not run yet, so the index is empty and the read must fail with its own
    // message, distinct from the one for an unknown type. The capture collects standard error
    // until Stop.
    zelvo::test::FdCapture err(2);
    EXPECT_EQ(reader.ReadFrame(1, buf, 1, 0), -1);
    EXPECT_NE(err.Stop().find("no extra info found."), std::string::npos);
  }
  ASSERT_EQ(reader.ReadHeader(), 0);
  // The pairs sit on the boundary: 9 bytes at 1 and 0 bytes at 10 both end at 10 and pass, while
  // 10 bytes at 1 and 1 byte at 10 end at 11 and fail.
  struct Case {
    uint8_t type;
    int length;
    int position;
    const char* log;  // null: success
  } cases[] = {
      {1, 10, 0, nullptr},
      {1, 9, 1, nullptr},
      {1, 0, 10, nullptr},
      {1, 10, 1, "read frame out of range."},
      {1, 11, 0, "read frame out of range."},
      {1, 1, 10, "read frame out of range."},
      {1, -1, 0, "read frame out of range."},
      {1, 1, -1, "read frame out of range."},
      {9, 1, 0, "no frame found. type: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << "@" << c.position);
    // A new capture for each case keeps the log of one case from satisfying the check of the next.
    zelvo::test::FdCapture err(2);
    const int rc = reader.ReadFrame(c.type, buf, c.length, c.position);
    const std::string log = err.Stop();
    if (c.log) {
      EXPECT_EQ(rc, -1);
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
      EXPECT_NE(log.find("v3_reader"), std::string::npos) << log;
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(c.length)),
                std::string("0123456789").substr(static_cast<size_t>(c.position),
                                                 static_cast<size_t>(c.length)));
    }
  }
  EXPECT_EQ(src.out_of_file_reads, 0);
}

TEST(V3Trailer, ReadExtraInfoCopiesTheRegionHeadOnly) {
  CameraFileSpec spec;
  spec.media = MakeMediaBytes(10);
  spec.metadata_record = MakeMediaBytes(400, 7);
  MemorySource src(BuildCameraFile(spec));
  ExtraInfo info;
  V3Reader reader(&src, info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  uint8_t buf[300];
  // Fills the buffer with a marker, so the check on buf[255] can show that nothing was written
  // past the requested length.
  std::memset(buf, 0xAB, sizeof(buf));
  ASSERT_EQ(reader.ReadExtraInfo(buf, 255), 0);
  // The metadata record is first in the region, so the region's first 255 bytes are the first 255
  // of its 400.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 255), spec.metadata_record->substr(0, 255));
  EXPECT_EQ(buf[255], 0xAB);
}

TEST(V3Trailer, StreamWriteIsRefused) {
  MemorySource src(BuildCameraFile(FourRecordSpec()));
  const std::string before = src.bytes();
  ExtraInfo info;
  // The temporary reader is gone after this line, but the index it filled lives in `info`, which
  // the writer then uses.
  V3Reader(&src, info).ReadHeader();
  V3Writer writer(&src, info);
  FrameInfo frame{2, 0};
  std::istringstream stream("data");
  // The stream overload has to fail without touching the file, which the comparison with `before`
  // confirms.
  EXPECT_EQ(writer.WriteFrame(frame, &stream), -1);
  EXPECT_EQ(src.bytes(), before);
  zelvo::test::FdCapture err(2);
  // A null buffer with a positive length is refused as well, and this path logs an error.
  EXPECT_EQ(writer.WriteFrame(frame, nullptr, 4), -1);
  EXPECT_NE(err.Stop().find("write frame error."), std::string::npos);
}

// The stream overload leaves the stream positioned at the record's first byte in the file, so the
// caller can read the data from there.
TEST(V3Trailer, StreamReadSeeksToTheRecord) {
  CameraFileLayout layout;
  const std::string bytes = BuildCameraFile(FourRecordSpec(), &layout);
  MemorySource src(bytes);
  ExtraInfo info;
  V3Reader reader(&src, info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  std::istringstream stream(bytes);
  ASSERT_EQ(reader.ReadFrame(4, &stream), 0);
  EXPECT_EQ(static_cast<int64_t>(stream.tellg()), layout.records[2].position);
}

// A damaged trailer must end the walk without reading outside the file.
TEST(V3Trailer, DamagedSizesEndTheWalk) {
  CameraFileSpec spec;
  spec.media = MakeMediaBytes(40);
  spec.metadata_record = "metadata";
  spec.extra_records = {{3, 0, "gyro-data"}};
  const std::string good = BuildCameraFile(spec);
  // Metadata data ends at 48 and its header follows: format at 48, type at 49, size at 50.
  const size_t meta_header = 40 + 8 + 2;  // size field of the first record's header
  // total_size comes after the 32 zero bytes that open the 72-byte tail.
  const size_t tail_total = good.size() - 72 + 32;

  auto patch = [&](size_t at, uint32_t value) { return WithU32At(good, at, value); };
  // The gyro record lies nearer the end, so it is indexed before the walk reaches the damaged
  // metadata size; such cases return 0 with one frame. A bad total_size fails before any record is
  // indexed. The good region is 101 bytes (8 + 6 + 9 + 6 + 72), so 1000 reaches below its start,
  // and a total of 10 is less than the tail alone.
  struct Case {
    const char* name;
    std::string bytes;
    int rc;
    size_t frames;
  } cases[] = {
      {"negative record size", patch(meta_header, 0xFFFFFFFBu), 0, 1},
      {"record below the region", patch(meta_header, 1000), 0, 1},
      {"record larger than the file", patch(meta_header, 0x7FFFFFFF), 0, 1},
      {"total larger than the file", patch(tail_total, 1u << 20), -1, 0},
      {"total smaller than the tail", patch(tail_total, 10), -1, 0},
      {"total beyond int32", patch(tail_total, 0xFFFFFFF0u), -1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource src(c.bytes);
    ExtraInfo info;
    V3Reader reader(&src, info);
    EXPECT_EQ(reader.ReadHeader(), c.rc);
    EXPECT_EQ(info.frames.size(), c.frames);
    EXPECT_EQ(src.out_of_file_reads, 0);
    if (c.frames) {
      EXPECT_EQ(info.frames.count(3), 1u);
    }
  }
  // Five bytes cannot hold a tail. That counts as a file without a trailer, not as a damaged one.
  MemorySource tiny("short");
  ExtraInfo info;
  EXPECT_EQ(V3Reader(&tiny, info).ReadHeader(), kNoExtraInfo);
  EXPECT_EQ(tiny.out_of_file_reads, 0);
}

}  // namespace
}  // namespace extra_info
