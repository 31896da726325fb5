/*
 * Serialises camera metadata and sensor samples into a binary trailer and appends it to media
 * bytes, giving tests a camera file whose contents they know. Small writers append little-endian
 * numbers, protobuf fields or JSON text to a string. The record encoders build payloads from them,
 * and the tail functions supply the closing bytes. BuildCameraFile joins these behind the media in
 * the order the trailer version asks for and can report where each payload landed; WriteCameraFile
 * puts the result on disk. Two generators supply repeatable filler bytes and constant motion.
 */
#include "testsupport/camera_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zelvo::test {

namespace {

// Each magic is 32 characters and ends its tail; the 72 in BuildCameraFile counts on that length.
constexpr char kTrailerMagic[] = "8db42d694ccc418790edff439fe026bf";
constexpr char kGyroMagic[] = "9c792b1ac55c40418d36ffb0d1d16b58";

// Lowest byte first whatever the host's byte order, so 3 in 4 bytes becomes 03 00 00 00. `bytes`
// must not exceed 8, the width of the shifted value.
void PutLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutDouble(std::string& out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  PutLE(out, bits, 8);
}

// Protobuf wire format: just the pieces the two records use.
void Varint(std::string& out, uint64_t value) {
  // Seven bits a byte, lowest group first, the top bit set while more follow: 300 becomes AC 02.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}
// The key is itself a varint: field 19 with wire type 2 is 19 * 8 + 2 = 154, written 9A 01, so
// fields from 16 up take more than one byte.
void Key(std::string& out, int field, int wire_type) {
  Varint(out, static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wire_type));
}
void VarintField(std::string& out, int field, uint64_t value) {
  if (value == 0) return;  // proto3 leaves zero scalars out
  Key(out, field, 0);
  Varint(out, value);
}
// int32/int64 fields carry negative numbers as 64-bit two's complement.
void SignedField(std::string& out, int field, int64_t value) {
  VarintField(out, field, static_cast<uint64_t>(value));
}
void BytesField(std::string& out, int field, const std::string& bytes) {
  if (bytes.empty()) return;
  Key(out, field, 2);
  Varint(out, bytes.size());
  out += bytes;
}
void MessageField(std::string& out, int field, const std::string& body) {
  Key(out, field, 2);  // present even when empty
  Varint(out, body.size());
  out += body;
}
void DoubleField(std::string& out, int field, double value) {
  if (value == 0.0) return;
  Key(out, field, 1);
  PutDouble(out, value);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up compare above 0x20 and pass through unchanged
  // instead of being escaped as control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// Call this before appending the payload, while the file's size is still the payload's position.
// The size leaves out any footer or tail. A null layout records nothing.
void Place(CameraFileLayout* layout, uint8_t type, uint8_t format, int64_t position, size_t size) {
  if (layout) layout->records.push_back({type, format, position, static_cast<int64_t>(size)});
}

}  // namespace

// 56 bytes a sample: the time, then six doubles. MakeCameraClip puts acceleration into the g
// fields and rotation rate into the a fields, so this order means acceleration first.
std::string EncodeMotionSamples(const std::vector<CameraMotionSample>& samples) {
  std::string out;
  for (const auto& s : samples) {
    PutLE(out, static_cast<uint64_t>(s.time_ms), 8);
    for (double v : {s.gx, s.gy, s.gz, s.ax, s.ay, s.az}) PutDouble(out, v);
  }
  return out;
}

std::string EncodeExposureSamples(const std::vector<CameraExposureSample>& samples) {
  std::string out;
  for (const auto& s : samples) {
    PutLE(out, static_cast<uint64_t>(s.time_ms), 8);
    PutDouble(out, s.shutter_seconds);
  }
  return out;
}

std::string EncodeFrameTimestamps(const std::vector<int64_t>& timestamps) {
  std::string out;
  for (int64_t t : timestamps) PutLE(out, static_cast<uint64_t>(t), 8);
  return out;
}

std::string EncodeMetadataProtobuf(const CameraMetadata& m) {
  std::string out;
  BytesField(out, 1, m.serial_number);
  BytesField(out, 2, m.camera_type);
  BytesField(out, 3, m.fw_version);
  BytesField(out, 4, m.file_type);
  BytesField(out, 5, m.offset);
  VarintField(out, 7, m.creation_time);
  if (m.gps) {
    std::string gps;
    for (double v : *m.gps) PutDouble(gps, v);
    BytesField(out, 11, gps);
  }
  if (m.gravity) BytesField(out, 14, EncodeMotionSamples({*m.gravity}));
  BytesField(out, 17, m.original_offset);
  SignedField(out, 18, m.trigger_source);
  // One non-zero side is enough to write the message; a zero side is then left out inside it.
  if (m.width || m.height) {
    std::string dimension;
    SignedField(dimension, 1, m.width);
    SignedField(dimension, 2, m.height);
    MessageField(out, 19, dimension);
  }
  SignedField(out, 20, m.frame_rate);
  SignedField(out, 24, m.first_frame_timestamp);
  // A set value of 0 still writes field 26 with an empty body, which keeps it distinct from an
  // unset one.
  if (m.sub_media_type) {
    std::string group;
    VarintField(group, 1, static_cast<uint64_t>(*m.sub_media_type));
    MessageField(out, 26, group);
  }
  if (m.window_crop) {
    std::string crop;
    for (int i = 0; i < 4; i++) VarintField(crop, i + 1, (*m.window_crop)[i]);
    MessageField(out, 27, crop);
  }
  // The rolling shutter time is written only along with a gyro delay. A delay of 0.0 is dropped by
  // DoubleField, so field 29 is what still shows that one was set.
  if (m.gyro_delay_time) {
    DoubleField(out, 25, m.rolling_shutter_time);
    DoubleField(out, 28, *m.gyro_delay_time);
    VarintField(out, 29, 1);
  }
  VarintField(out, 30, m.timelapse_interval);
  SignedField(out, 32, m.orvex_status_mode);
  BytesField(out, 34, m.original_offset_3d);
  return out;
}

// Carries only the fields named here; the frame size, frame rate, gyro delay and the rest appear
// only in the protobuf form. The "info" object is written even when it has no members.
std::string EncodeMetadataJson(const CameraMetadata& m) {
  std::string info;
  auto add = [&info](const char* name, const std::string& value_text) {
    info += (info.empty() ? "" : ",") + std::string("\"") + name + "\":" + value_text;
  };
  if (!m.serial_number.empty()) add("serialNumber", JsonString(m.serial_number));
  if (!m.camera_type.empty()) add("cameraType", JsonString(m.camera_type));
  if (!m.fw_version.empty()) add("firmwareVersion", JsonString(m.fw_version));
  if (!m.offset.empty()) add("offset", JsonString(m.offset));
  if (m.creation_time) add("creationTime", std::to_string(m.creation_time));
  std::string out = "{";
  if (!m.file_type.empty()) out += "\"fileType\":" + JsonString(m.file_type) + ",";
  out += "\"info\":{" + info + "},\"version\":1}";
  return out;
}

// The samples sit as one packed bytes field in an inner message, wrapped as field 1 of the outer
// one. Their count is stored separately in field 3.
std::string EncodeGyroRecordV2(const std::vector<CameraMotionSample>& samples, int64_t time_offset,
                               int type) {
  std::string gyro;
  SignedField(gyro, 1, time_offset);
  SignedField(gyro, 3, static_cast<int64_t>(samples.size()));
  SignedField(gyro, 4, type);
  BytesField(gyro, 7, EncodeMotionSamples(samples));
  std::string out;
  MessageField(out, 1, gyro);
  return out;
}

// The six-byte footer follows the data, so records can be walked backwards from the file's end.
// Format precedes type, the reverse of the parameters, and the size covers the data alone.
std::string V3RecordBytes(uint8_t type, uint8_t format, const std::string& data) {
  std::string out = data;
  out.push_back(static_cast<char>(format));
  out.push_back(static_cast<char>(type));
  PutLE(out, static_cast<uint32_t>(data.size()), 4);
  return out;
}

// 72 bytes: 32 zeros, the total size, the version number 3 and the magic.
std::string V3TailBytes(uint32_t total_size) {
  std::string out(32, '\0');
  PutLE(out, total_size, 4);
  PutLE(out, 3, 4);
  return out + kTrailerMagic;
}

std::string V2TailBytes(uint32_t metadata_size) {
  std::string out;
  PutLE(out, metadata_size, 4);
  PutLE(out, 2, 4);
  return out + kTrailerMagic;
}

std::string V2GyroTailBytes(uint32_t gyro_size) {
  std::string out;
  PutLE(out, gyro_size, 4);
  out.append(8, '\0');
  return out + kGyroMagic;
}

// Throws std::invalid_argument for an unknown version, or for version 2 with records it cannot
// hold. Version 0 returns the bare media.
std::string BuildCameraFile(const CameraFileSpec& spec, CameraFileLayout* layout) {
  if (layout) *layout = CameraFileLayout();
  std::string file = spec.media;
  const int64_t start = static_cast<int64_t>(file.size());
  if (layout) layout->region_start = start;
  if (spec.trailer_version == 0) return file;

  if (spec.trailer_version == 2) {
    if (!spec.exposure.empty() || !spec.frame_timestamps.empty() || !spec.extra_records.empty()) {
      throw std::invalid_argument("version 2 trailers hold only metadata and gyro");
    }
    if (!spec.gyro.empty()) {
      const std::string gyro = EncodeGyroRecordV2(spec.gyro, spec.gyro_time_offset, spec.gyro_type);
      Place(layout, 3, 1, static_cast<int64_t>(file.size()), gyro.size());
      file += gyro + V2GyroTailBytes(static_cast<uint32_t>(gyro.size()));
    }
    // Metadata comes last in version 2 because its tail must end the file. It is JSON here
    // whatever metadata_encoding says, unless metadata_record supplies the bytes verbatim.
    const std::string meta =
        spec.metadata_record ? *spec.metadata_record : EncodeMetadataJson(spec.metadata);
    Place(layout, 1, 2, static_cast<int64_t>(file.size()), meta.size());
    file += meta + V2TailBytes(static_cast<uint32_t>(meta.size()));
    return file;
  }
  if (spec.trailer_version != 3) throw std::invalid_argument("trailer version must be 0, 2 or 3");

  auto add = [&](uint8_t type, uint8_t format, const std::string& data) {
    Place(layout, type, format, static_cast<int64_t>(file.size()), data.size());
    file += V3RecordBytes(type, format, data);
  };
  const bool json = spec.metadata_encoding == MetadataEncoding::kJson;
  const std::string meta =
      spec.metadata_record
          ? *spec.metadata_record
          : (json ? EncodeMetadataJson(spec.metadata) : EncodeMetadataProtobuf(spec.metadata));
  // The format byte follows metadata_encoding even when metadata_record replaces the encoded
  // bytes.
  add(1, json ? 2 : 1, meta);
  if (!spec.gyro.empty()) add(3, 0, EncodeMotionSamples(spec.gyro));
  if (!spec.exposure.empty()) add(4, 0, EncodeExposureSamples(spec.exposure));
  if (!spec.frame_timestamps.empty()) add(6, 0, EncodeFrameTimestamps(spec.frame_timestamps));
  for (const auto& r : spec.extra_records) add(r.type, r.format, r.data);
  // The total covers the records with their footers and the 72-byte tail, but not the media: a
  // single 100-byte payload gives 100 + 6 + 72 = 178.
  const auto total = static_cast<uint32_t>(static_cast<int64_t>(file.size()) - start + 72);
  return file + V3TailBytes(total);
}

void WriteCameraFile(const std::string& path, const CameraFileSpec& spec,
                     CameraFileLayout* layout) {
  // Built before the file is opened, so a rejected spec throws without truncating an existing
  // file.
  const std::string bytes = BuildCameraFile(spec, layout);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string MakeMediaBytes(size_t count, uint32_t seed) {
  std::string out(count, '\0');
  // A xorshift generator stays at zero once its state is zero, hence the 1. Seeds 0 and 1 give the
  // same bytes, and equal seeds always repeat them.
  uint32_t x = seed ? seed : 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::vector<CameraMotionSample> MakeMotionSamples(size_t count, int64_t start_ms, double wx,
                                                  double wy, double wz, int64_t interval_ms) {
  std::vector<CameraMotionSample> out(count);
  for (size_t i = 0; i < count; ++i) {
    auto& s = out[i];
    // Computed from the index: with start 0 and an interval of 2 ms, sample 3 lies at 6 ms.
    s.time_ms = start_ms + static_cast<int64_t>(i) * interval_ms;
    s.gx = 0;
    s.gy = 0;
    // Standard gravity along the third axis, as for a camera at rest, while the rotation rate
    // stays constant.
    s.gz = 9.81;
    s.ax = wx;
    s.ay = wy;
    s.az = wz;
  }
  return out;
}

}  // namespace zelvo::test
