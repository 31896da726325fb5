// Camera files with a metadata trailer, made from known values.
//
// The bytes are written here independently of the trailer library (protobuf
// and JSON records are encoded by hand), so tests can compare what the library
// reads with the truth. A file is: media bytes, then the trailer.
//
//   Version 3: [metadata][gyro][exposure][frame timestamps][extra records...]
//              each record followed by its 6-byte header, then the 72-byte tail.
//              The metadata record is protobuf (format 1) or JSON (format 2);
//              gyro is bare 56-byte samples; exposure is 16-byte samples
//              {int64 ms, double shutter seconds}; frame timestamps are int64 ms.
//   Version 2: [gyro data][44-byte gyro tail][JSON metadata][40-byte tail];
//              the gyro block (a PBExtraData message) only when samples are given.
//              Exposure, frame timestamps and extra records do not exist in version 2.
//
// Typical use:
//   zelvo::test::CameraFileSpec spec;
//   spec.metadata.offset = "2_745.500_..._772";
//   spec.metadata.camera_type = "Tavrolux YENDA";
//   spec.gyro = zelvo::test::MakeMotionSamples(100, 1000, 0.0, 0.0, 1.0);
//   zelvo::test::WriteCameraFile(dir.File("a.tavv"), spec);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

// One inertial sample in the camera's 56-byte layout. The stabiliser reads
// gx, gy, gz as accelerometer values and ax, ay, az as angular rates.
struct CameraMotionSample {
  int64_t time_ms = 0;
  double gx = 0, gy = 0, gz = 0;
  double ax = 0, ay = 0, az = 0;
};

struct CameraExposureSample {
  int64_t time_ms = 0;
  double shutter_seconds = 0;
};

// Values of the metadata record. Empty texts and zero numbers are left out of
// the record, as the camera does (the protobuf form has no other way to say
// "absent"). Only the first group has a JSON form; the rest is protobuf only.
struct CameraMetadata {
  // JSON and protobuf.
  std::string file_type;      // "fileType"          / field 4
  std::string serial_number;  // "info.serialNumber" / field 1
  std::string camera_type;    // "info.cameraType"   / field 2
  std::string fw_version;     // "info.firmwareVersion" / field 3
  std::string offset;         // "info.offset"       / field 5
  uint64_t creation_time = 0; // "info.creationTime" / field 7

  // Protobuf only.
  std::string original_offset;          // field 17
  int32_t trigger_source = 0;           // field 18
  int32_t width = 0, height = 0;        // field 19 "dimension", written when either is set
  int32_t frame_rate = 0;               // field 20
  int64_t first_frame_timestamp = 0;    // field 24
  uint32_t timelapse_interval = 0;      // field 30
  int32_t orvex_status_mode = 0;        // field 32
  // Field 28 with field 29 = true; rolling shutter (field 25) goes with it.
  std::optional<double> gyro_delay_time;
  double rolling_shutter_time = 0;
  // Field 14: one sample, e.g. the gravity vector of a still.
  std::optional<CameraMotionSample> gravity;
  // Field 26 (file group info), its field 1: the sub media type (1 bullet
  // time, 2 timelapse).
  std::optional<int32_t> sub_media_type;
  // Field 27: source width, source height, destination width, destination height.
  std::optional<std::array<uint32_t, 4>> window_crop;
  // Field 11: latitude, longitude (degrees) and altitude as little-endian doubles.
  std::optional<std::array<double, 3>> gps;
  std::string original_offset_3d;       // field 34
};

enum class MetadataEncoding { kProtobuf, kJson };

// A raw version 3 record.
struct CameraRecord {
  uint8_t type = 0;
  uint8_t format = 0;
  std::string data;
};

struct CameraFileSpec {
  int trailer_version = 3;  // 2 or 3; 0 writes the media bytes alone
  std::string media;        // bytes ahead of the trailer (any content)
  CameraMetadata metadata;
  // Version 3 only; version 2 metadata is always JSON.
  MetadataEncoding metadata_encoding = MetadataEncoding::kProtobuf;
  // When set, these bytes are the metadata record instead of `metadata`.
  std::optional<std::string> metadata_record;
  std::vector<CameraMotionSample> gyro;  // no gyro record when empty
  // Version 2 gyro record (PBExtraData) fields.
  int64_t gyro_time_offset = 0;
  int gyro_type = 0;
  std::vector<CameraExposureSample> exposure;  // version 3 record type 4
  std::vector<int64_t> frame_timestamps;       // version 3 record type 6
  std::vector<CameraRecord> extra_records;     // version 3, after all the above
};

// Where each record's data ended up, relative to the file start.
struct CameraFileLayout {
  int64_t region_start = 0;  // first byte of the trailer
  struct Placed {
    uint8_t type;
    uint8_t format;
    int64_t position;  // file position of the data
    int64_t size;
  };
  std::vector<Placed> records;  // in file order
};

// The whole file as bytes; `layout` (optional) says where the records are.
std::string BuildCameraFile(const CameraFileSpec& spec, CameraFileLayout* layout = nullptr);
// Writes BuildCameraFile(spec) to `path`; throws on I/O failure.
void WriteCameraFile(const std::string& path, const CameraFileSpec& spec,
                     CameraFileLayout* layout = nullptr);

// Building blocks, each the exact bytes a camera writes.
std::string EncodeMetadataProtobuf(const CameraMetadata& metadata);
std::string EncodeMetadataJson(const CameraMetadata& metadata);
std::string EncodeMotionSamples(const std::vector<CameraMotionSample>& samples);
std::string EncodeExposureSamples(const std::vector<CameraExposureSample>& samples);
std::string EncodeFrameTimestamps(const std::vector<int64_t>& timestamps);
// PBExtraData { gyrodata { timeoffset, count, type, gyroData } }.
std::string EncodeGyroRecordV2(const std::vector<CameraMotionSample>& samples, int64_t time_offset,
                               int type);
std::string V3RecordBytes(uint8_t type, uint8_t format, const std::string& data);  // data + header
std::string V3TailBytes(uint32_t total_size);
std::string V2TailBytes(uint32_t metadata_size);
std::string V2GyroTailBytes(uint32_t gyro_size);

// `count` deterministic bytes standing in for media data.
std::string MakeMediaBytes(size_t count, uint32_t seed = 1);
// `count` samples every `interval_ms` from `start_ms`: constant acceleration
// (0, 0, 9.81) and a constant angular rate (wx, wy, wz) in rad/s.
std::vector<CameraMotionSample> MakeMotionSamples(size_t count, int64_t start_ms, double wx,
                                                  double wy, double wz, int64_t interval_ms = 5);

}  // namespace zelvo::test
