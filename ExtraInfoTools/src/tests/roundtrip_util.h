// Reads a fixture camera file back through IOTool and compares every record
// and metadata key with the values it was made from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extra_info/io_tool.h"
#include "extra_info/serializer/cpp_json_serializer.h"
#include "extra_info/serializer/cpp_pb_serializer.h"
#include "extra_info/serializer/gyro_data_parser.h"
#include "testsupport/camera_file.h"

namespace extra_info {

// Gives the fields distinct, non-default values, so a key read back from the wrong field shows up
// as a mismatch. `version` picks the trailer layout and also decides which optional records are
// filled in.
inline zelvo::test::CameraFileSpec FullSpec(int version, zelvo::test::MetadataEncoding encoding) {
  zelvo::test::CameraFileSpec spec;
  spec.trailer_version = version;
  spec.metadata_encoding = encoding;
  spec.media = zelvo::test::MakeMediaBytes(5000, 3);
  auto& m = spec.metadata;
  m.file_type = "video";
  m.serial_number = "TV1234567";
  m.camera_type = "Yenda";
  m.fw_version = "v1.2.3";
  m.offset = "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772";
  m.creation_time = 1700000000123ull;
  m.original_offset = "2_740.000_768.000_760.000_0.000_0.000_0.000_740.000_2280.000_760.000_0.000_0.000_180.000_3040_1520_772";
  m.width = 3040;
  m.height = 1520;
  m.frame_rate = -30;  // negative int32 goes out as a 10-byte varint
  m.first_frame_timestamp = 123456;
  m.timelapse_interval = 500;
  m.orvex_status_mode = 2;
  m.gyro_delay_time = 0.0125;
  m.rolling_shutter_time = 0.02;
  m.gravity = zelvo::test::CameraMotionSample{0, 0.1, -9.8, 0.3, 0, 0, 0};
  spec.gyro = zelvo::test::MakeMotionSamples(50, 123456, 0.5, -0.25, 1.5);
  spec.gyro_time_offset = 123000;
  spec.gyro_type = 2;
  // A version 2 trailer holds metadata and gyro only, so these two lists stay empty there.
  // ExpectCameraFileReadsBack returns before comparing them in that case.
  if (version == 3) {
    spec.exposure = {{123456, 0.001}, {123489, 0.002}, {123522, 0.004}};
    spec.frame_timestamps = {123456, 123489, 123522};
  }
  return spec;
}

// Looks the record up in the index first, because its size decides how large the buffer must be,
// then reads it whole from position 0. A failure comes back as a marker string instead of an
// assertion, so the caller's comparison prints "<missing>" or "<fail>" in place of the expected
// bytes.
inline std::string ReadWhole(IOTool& tool, uint8_t type) {
  FrameInfo info;
  if (tool.ReadFrameInfo(type, info) != 0) return "<missing>";
  std::string out(static_cast<size_t>(info.size), '\0');
  if (tool.ReadFrame(type, reinterpret_cast<uint8_t*>(out.data()), info.size, 0) != 0) return "<fail>";
  return out;
}

// The ASSERT_ macros leave only this function when they fail. A calling test carries on afterwards
// unless it checks for a fatal failure itself.
inline void ExpectCameraFileReadsBack(IOSource* source, const zelvo::test::CameraFileSpec& spec) {
  namespace key = metadata;
  IOTool tool(source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  ASSERT_EQ(tool.Version(), spec.trailer_version);
  // The trailer region begins at the first byte after the media, so its start equals the media
  // length.
  EXPECT_EQ(tool.ExtraInfoStartPos(), static_cast<int64_t>(spec.media.size()));

  FrameInfo meta_info;
  ASSERT_EQ(tool.ReadFrameInfo(1, meta_info), 0);
  // The format byte of record 1 selects the serializer: 1 means protobuf, anything else is read as
  // JSON. A version 2 file is expected to hold JSON even if the spec asks for protobuf.
  const bool protobuf = meta_info.format == 1;
  EXPECT_EQ(protobuf, spec.trailer_version == 3 &&
                          spec.metadata_encoding == zelvo::test::MetadataEncoding::kProtobuf);
  std::shared_ptr<MetadataSerializer> serializer;
  if (protobuf) {
    serializer = std::make_shared<CppPbSerializer>();
  } else {
    serializer = std::make_shared<CppJsonSerializer>();
  }
  MetadataContainer container(serializer);
  container.Update(ReadWhole(tool, 1));
  const auto& m = spec.metadata;
  // Returns a marker for an absent key, so Get is not called for it and the mismatch names the
  // cause.
  auto text = [&](const char* k) { return container.Has(k) ? container.Get(k).ToString() : "<absent>"; };
  EXPECT_EQ(text(key::kFileType), m.file_type);
  EXPECT_EQ(text(key::kSerialNumber), m.serial_number);
  EXPECT_EQ(text(key::kCameraType), m.camera_type);
  EXPECT_EQ(text(key::kFwVersion), m.fw_version);
  EXPECT_EQ(text(key::kOffset), m.offset);
  // Fatal on purpose: the next line calls Get directly, without the presence check that `text`
  // makes.
  ASSERT_TRUE(container.Has(key::kCreationTime));
  EXPECT_EQ(container.Get(key::kCreationTime).As<uint64_t>(), m.creation_time);
  // The JSON case is compared on the keys above only; the keys below are checked for protobuf
  // metadata.
  if (protobuf) {
  EXPECT_EQ(text(key::kOriginalOffset), m.original_offset);
  const auto dimension = container.Get(key::kDimension).As<std::array<int32_t, 2>>();
  EXPECT_EQ(dimension[0], m.width);
  EXPECT_EQ(dimension[1], m.height);
  EXPECT_EQ(container.Get(key::kFrameRate).As<int32_t>(), m.frame_rate);
  EXPECT_EQ(container.Get(key::kFirstFrameTimestamp).As<int64_t>(), m.first_frame_timestamp);
  EXPECT_EQ(container.Get(key::kTimelapseInterval).As<uint32_t>(), m.timelapse_interval);
  EXPECT_EQ(container.Get(key::kOrvexStatusMode).As<int32_t>(), m.orvex_status_mode);
  // EXPECT_EQ on doubles has no tolerance, so 0.0125 must come back bit for bit.
  EXPECT_EQ(container.Get(key::kGyroDelayTime).As<double>(), *m.gyro_delay_time);
  EXPECT_EQ(container.Get(key::kSweepTime).As<double>(), m.rolling_shutter_time);
  // Gravity is stored as one motion sample in its encoded form, so the expected value is the bytes
  // of a one-element sample list.
  EXPECT_EQ(text(key::kGyro), zelvo::test::EncodeMotionSamples({*m.gravity}));
  }

  // Gyro: wrapped in version 2, bare items in version 3.
  const std::string gyro = ReadWhole(tool, 3);
  std::unique_ptr<GyroDataParser> parser;
  // The version 2 wrapper is decoded through a serializer. Bare version 3 items need none, and
  // that parser is built from the first frame's timestamp instead.
  if (spec.trailer_version == 2) {
    parser = std::make_unique<GyroDataParser>(std::make_shared<CppPbSerializer>());
  } else {
    parser = std::make_unique<GyroDataParser>(m.first_frame_timestamp);
  }
  ASSERT_TRUE(parser->ParseFromBuffer(std::vector<uint8_t>(gyro.begin(), gyro.end())));
  // Must hold before the loop, which takes one item per expected sample and relies on both sides
  // having the same order and length.
  ASSERT_EQ(parser->count(), spec.gyro.size());
  for (const auto& want : spec.gyro) {
    MotionItem got;
    ASSERT_TRUE(parser->ReadNext(&got));
    EXPECT_EQ(got.time, want.time_ms);
    EXPECT_EQ(got.gx, want.gx);
    EXPECT_EQ(got.gz, want.gz);
    EXPECT_EQ(got.ax, want.ax);
    EXPECT_EQ(got.ay, want.ay);
    EXPECT_EQ(got.az, want.az);
  }
  // Time offset and gyro type are checked for version 2 only, where the wrapper around the samples
  // carries them.
  if (spec.trailer_version == 2) {
    EXPECT_EQ(parser->time_offset(), spec.gyro_time_offset);
    EXPECT_EQ(parser->gyro_type(), spec.gyro_type);
    return;
  }
  // Exposure (4) and frame timestamp (6) records are compared as raw bytes, without a parser in
  // between.
  EXPECT_EQ(ReadWhole(tool, 4), zelvo::test::EncodeExposureSamples(spec.exposure));
  EXPECT_EQ(ReadWhole(tool, 6), zelvo::test::EncodeFrameTimestamps(spec.frame_timestamps));
}

}  // namespace extra_info
