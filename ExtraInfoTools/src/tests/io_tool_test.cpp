// The access tool over local files: finding the trailer, reading and replacing records.
#include "extra_info/io_tool.h"

#include <gtest/gtest.h>

#include "memory_source.h"
#include "roundtrip_util.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"
#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing::MemorySource;
using zelvo::test::BuildCameraFile;
using zelvo::test::CameraFileSpec;
using zelvo::test::MetadataEncoding;

// Exercises the access tool and the file source beneath it on generated camera files, held in
// memory or in a temporary directory. ReadHeader locates the trailer and fills the index that
// later frame reads and writes depend on, and WriteFrame changes both the source and that index.
// For this reason several tests open a second tool on the same source after a write, so that the
// result is judged from the stored bytes and not from the first tool's state.
TEST(IOTool, FixtureFilesReadBackThroughFileSource) {
  const struct {
    int version;
    MetadataEncoding encoding;
  } cases[] = {{3, MetadataEncoding::kProtobuf}, {3, MetadataEncoding::kJson}, {2, MetadataEncoding::kJson}};
  zelvo::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "v" << c.version << (c.encoding == MetadataEncoding::kJson ? " json" : " pb"));
    const CameraFileSpec spec = FullSpec(c.version, c.encoding);
    // Each round overwrites the same path, so the source is created only after the new file is
    // written.
    const std::string path = dir.File("clip.tavv");
    zelvo::test::WriteCameraFile(path, spec);
    FileSource source(path);
    ExpectCameraFileReadsBack(&source, spec);
  }
}

TEST(IOTool, Version3IsProbedFirst) {
  MemorySource src(BuildCameraFile(FullSpec(3, MetadataEncoding::kProtobuf)));
  IOTool tool(&src);
  ASSERT_EQ(tool.ReadHeader(), 0);
  // A read at 40 bytes before the end would be the version 2 probe. Once the version 3 trailer is
  // found, that position must not have been touched.
  const int64_t v2_tail = static_cast<int64_t>(src.bytes().size()) - 40;
  for (int64_t position : src.read_positions) EXPECT_NE(position, v2_tail);
}

TEST(IOTool, FileWithoutTrailer) {
  MemorySource src(zelvo::test::MakeMediaBytes(1000));
  IOTool tool(&src);
  EXPECT_EQ(tool.ReadHeader(), kNoExtraInfo);
  EXPECT_EQ(tool.Version(), 0);
  uint8_t buf[4];
  FrameInfo info{1, 1};
  {
    // Failed frame reads and writes report on stderr (descriptor 2), while a failed ReadFrameInfo
    // below reports on stdout (descriptor 1), so each needs its own capture.
    zelvo::test::FdCapture err(2);
    EXPECT_EQ(tool.ReadFrame(1, buf, 4, 0), -1);
    EXPECT_EQ(tool.WriteFrame(info, buf, 4), -1);
    const std::string log = err.Stop();
    EXPECT_NE(log.find("cannot setup reader. ver=0"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot setup writer. ver=0"), std::string::npos) << log;
  }
  {
    zelvo::test::FdCapture out(1);
    EXPECT_EQ(tool.ReadFrameInfo(1, info), -1);
    EXPECT_NE(out.Stop().find("cannot find frame. type=1"), std::string::npos);
  }
  // The refused calls must leave the media bytes exactly as they were.
  EXPECT_EQ(src.bytes(), zelvo::test::MakeMediaBytes(1000));

  // Naming the version explicitly makes the first trailer.
  const std::string record = "first";
  ASSERT_EQ(tool.WriteFrame(info, reinterpret_cast<const uint8_t*>(record.data()), 5, 3), 0);
  // The new trailer begins right behind the 1000 media bytes, so the media is not overwritten.
  EXPECT_EQ(tool.ExtraInfoStartPos(), 1000);
  IOTool fresh(&src);
  ASSERT_EQ(fresh.ReadHeader(), 0);
  EXPECT_EQ(ReadWhole(fresh, 1), record);
}

TEST(IOTool, ReplaceAndEraseThroughWriteFrame) {
  CameraFileSpec spec = FullSpec(3, MetadataEncoding::kProtobuf);
  MemorySource src(BuildCameraFile(spec));
  IOTool tool(&src);
  ASSERT_EQ(tool.ReadHeader(), 0);
  // Taken before the write, because replacing record 1 may move the others and their content has
  // to be compared afterwards.
  const std::string gyro = ReadWhole(tool, 3);
  const std::string exposure = ReadWhole(tool, 4);

  const std::string record = "new metadata";
  FrameInfo info;
  ASSERT_EQ(tool.ReadFrameInfo(1, info), 0);
  ASSERT_EQ(tool.WriteFrame(info, reinterpret_cast<const uint8_t*>(record.data()),
                            static_cast<int>(record.size())),
            0);
  // The other records keep their data; the new metadata record is last.
  EXPECT_EQ(ReadWhole(tool, 3), gyro);
  EXPECT_EQ(ReadWhole(tool, 4), exposure);
  for (const auto& [type, frame] : tool.extra_info().frames) {
    if (type != 1) {
      // info.offset is read after the write, when record 1 must lie behind all the other records.
      EXPECT_LT(frame.offset, info.offset);
    }
  }
  IOTool fresh(&src);
  ASSERT_EQ(fresh.ReadHeader(), 0);
  // The index kept in memory during the write must equal the one parsed anew from the bytes, or
  // later calls on the same tool would use stale offsets.
  ExpectIdenticalIndex(fresh.extra_info(), tool.extra_info());
  EXPECT_EQ(ReadWhole(fresh, 1), record);

  // Length 0 erases; for an absent type it does nothing.
  FrameInfo gyro_info{3, 0};
  // Null data is accepted here because the length is 0.
  ASSERT_EQ(tool.WriteFrame(gyro_info, nullptr, 0), 0);
  EXPECT_EQ(tool.extra_info().frames.count(3), 0u);
  const std::string after_erase = src.bytes();
  FrameInfo absent{7, 0};
  EXPECT_EQ(tool.WriteFrame(absent, nullptr, 0), 0);
  EXPECT_EQ(src.bytes(), after_erase);
}

// A region may begin at byte 0 when the file holds nothing but the trailer.
TEST(IOTool, TrailerAtTheStartOfTheFile) {
  CameraFileSpec spec = FullSpec(3, MetadataEncoding::kProtobuf);
  // Without media the trailer region starts at offset 0, which must count as a valid start and not
  // as a missing trailer.
  spec.media.clear();
  MemorySource src(BuildCameraFile(spec));
  IOTool tool(&src);
  ASSERT_EQ(tool.ReadHeader(), 0);
  ASSERT_EQ(tool.ExtraInfoStartPos(), 0);
  const std::string record = "replaced";
  FrameInfo info;
  ASSERT_EQ(tool.ReadFrameInfo(1, info), 0);
  ASSERT_EQ(tool.WriteFrame(info, reinterpret_cast<const uint8_t*>(record.data()), 8), 0);
  IOTool fresh(&src);
  ASSERT_EQ(fresh.ReadHeader(), 0);
  EXPECT_EQ(ReadWhole(fresh, 1), record);
  // Record 6 was not replaced, so it must still decode to the original timestamps after the
  // rewrite.
  EXPECT_EQ(ReadWhole(fresh, 6), zelvo::test::EncodeFrameTimestamps(spec.frame_timestamps));
}

// A writer of one version must not cut into a trailer of the other.
TEST(IOTool, WritingTheOtherVersionIsRefused) {
  MemorySource src(BuildCameraFile(FullSpec(2, MetadataEncoding::kJson)));
  const std::string before = src.bytes();
  IOTool tool(&src);
  ASSERT_EQ(tool.ReadHeader(), 0);
  FrameInfo info{5, 0};
  zelvo::test::FdCapture err(2);
  // The last argument asks for version 3 on a version 2 file; the call must fail before any byte
  // changes.
  EXPECT_EQ(tool.WriteFrame(info, reinterpret_cast<const uint8_t*>("x"), 1, 3), -1);
  err.Stop();
  EXPECT_EQ(src.bytes(), before);
}

TEST(FileSource, ReadsWritesAndTruncates) {
  zelvo::test::TempDir dir;
  const std::string path = dir.File("f.bin");
  zelvo::test::WriteFileText(path, "abcdef");
  FileSource src(path);
  int64_t size = 0;
  ASSERT_EQ(src.GetSize(&size), 0);
  EXPECT_EQ(size, 6);
  uint8_t buf[4] = {};
  EXPECT_EQ(src.Read(buf, 3, 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "cde");
  // Only "ef" is left from position 4, so a request for 4 bytes fails instead of returning a short
  // read.
  EXPECT_EQ(src.Read(buf, 4, 4), 1);  // past the end
  EXPECT_EQ(src.Write(reinterpret_cast<const uint8_t*>("XY"), 2, 1), 0);
  // Position -1 appends: "abcdef" becomes "aXYdef" after the write at 1, then "aXYdef!".
  EXPECT_EQ(src.Write(reinterpret_cast<const uint8_t*>("!"), 1, -1), 0);
  EXPECT_EQ(zelvo::test::ReadFileText(path), "aXYdef!");
  EXPECT_EQ(src.Truncate(3), 0);
  EXPECT_EQ(zelvo::test::ReadFileText(path), "aXY");
  FileSource missing(dir.File("missing"));
  EXPECT_EQ(missing.GetSize(&size), 1);
  // Writing does not create a missing file. Failure codes differ by call: 1 for size and write, -1
  // for truncate.
  EXPECT_EQ(missing.Write(buf, 1, 0), 1);
  EXPECT_EQ(missing.Truncate(0), -1);
}

}  // namespace
}  // namespace extra_info
