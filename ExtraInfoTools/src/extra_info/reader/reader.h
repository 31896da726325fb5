// Trailer readers: find the tail, index the records and read their data.
#pragma once

#include <cstdint>
#include <istream>

#include "extra_info/extra_info.h"
#include "extra_info/io_source.h"

namespace extra_info {

class IReader {
 public:
  IReader(IOSource* source, ExtraInfo& info) : source_(source), info_(info) {}
  virtual ~IReader() = default;
  virtual int Version() = 0;
  // Checks the tail and fills the shared index.
  virtual int ReadHeader() = 0;
  // Copies `length` bytes of the record of `type`, `position` bytes into its data.
  virtual int ReadFrame(uint8_t type, uint8_t* buffer, int length, int position);
  // Seeks `stream` (opened by the caller on the same file) to the record's data.
  virtual int ReadFrame(uint8_t type, std::istream* stream);
  // Copies the first `length` bytes of the region.
  virtual int ReadExtraInfo(uint8_t* buffer, uint8_t length);

 protected:
  // Log source name of the concrete reader.
  virtual const char* LogName() const = 0;
  // Level of the "no extra info" / "no frame" lines of the stream form.
  virtual int StreamMissLevel() const = 0;

  IOSource* source_;
  ExtraInfo& info_;
};

class V3Reader : public IReader {
 public:
  using IReader::IReader;
  static int Probe(IOSource* source);
  int Version() override { return 3; }
  int ReadHeader() override;

 protected:
  const char* LogName() const override { return "v3_reader"; }
  int StreamMissLevel() const override;
};

class V2Reader : public IReader {
 public:
  using IReader::IReader;
  static int Probe(IOSource* source);
  int Version() override { return 2; }
  int ReadHeader() override;

 protected:
  const char* LogName() const override { return "v2_reader"; }
  int StreamMissLevel() const override;
};

// Indexes the trailer of `source` into `info` (cleared first) the way the
// access tool does: version 3 first. 0, kNoExtraInfo or a byte-source code.
int ReadTrailerIndex(IOSource* source, ExtraInfo* info);

}  // namespace extra_info
