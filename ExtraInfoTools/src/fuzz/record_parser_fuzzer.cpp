// Fuzzes the metadata record parsers (JSON, protobuf, first-generation
// records, offset strings) and the gyro record parser.
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extra_info/serializer/cpp_json_serializer.h"
#include "extra_info/serializer/cpp_pb_serializer.h"
#include "extra_info/serializer/gyro_data_parser.h"
#include "extra_info/serializer/offset_serializer.h"
#include "llog/llog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(100);
  // Invalid UTF-8 in string fields is expected here; its log line only slows the run.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

// Gives the same input to each parser in a block of its own, so no map or parser carries over.
// Rejected input is a normal outcome; only a crash, a hang or a failed re-parse counts as a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with an explicit size, so zero bytes inside the input are kept.
  const std::string record(reinterpret_cast<const char*>(data), size);
  using namespace extra_info;

  // Whatever a parser accepts must survive its own writer.
  {
    MetadataMap map;
    CppJsonSerializer json;
    if (json.Deserialize(record, map)) {
      std::string again;
      json.Serialize(again, map);
      MetadataMap back;
      // Only acceptance is checked here; the two maps are not compared.
      if (!json.Deserialize(again, back)) __builtin_trap();
    }
  }
  {
    MetadataMap map;
    CppPbSerializer pb;
    if (pb.Deserialize(record, map)) {
      std::string again, text;
      pb.Serialize(again, map);
      MetadataMap back;
      if (!pb.Deserialize(again, back)) __builtin_trap();
      // The debug printer gets a copy, which keeps `record` unchanged for the blocks below.
      std::string copy = record;
      pb.DebugStringOfBuffer(copy, text);
    }
  }
  {
    MetadataMap map;
    // Both share one map, so the second parser also runs on whatever the first left in it.
    PimlaV1PhotoSerializer().Deserialize(record, map);
    PimlaV1VideoSerializer().Deserialize(record, map);
  }
  {
    OffsetSerializer offsets;
    CameraOffset offset;
    if (offsets.Parse(record, offset)) {
      CameraOffset again;
      if (!offsets.Parse(offsets.Serialize(offset, 3), again)) __builtin_trap();
    }
    offsets.ParseBase64Encoded(record, offset);
  }
  {
    GyroDataParser bare(0);
    // The result is ignored on purpose of coverage: ReadNext is drained even after a refused
    // buffer, and must still come to an end.
    bare.ParseFromBuffer(std::vector<uint8_t>(data, data + size));
    MotionItem item;
    while (bare.ReadNext(&item)) {
    }
    GyroDataParser wrapped(std::make_shared<CppPbSerializer>());
    if (wrapped.ParseFromBuffer(std::vector<uint8_t>(data, data + size))) {
      while (wrapped.ReadNext(&item)) {
      }
    }
  }
  return 0;
}
