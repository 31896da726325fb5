// Transition frames on disk: each decoded frame of a cached span becomes one
// intra-coded image in a frame file of its own (a 1045-byte header, then the
// packet), and comes back through a decoder that restores its meta and range.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVCodec;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tav {

class FFmpegDecoder;
class FFmpegEncoder;
class MediaSample;
struct Error;
struct MediaSampleMeta;

// The frame file header: little-endian 32-bit integers, packed, 1045 bytes.
struct CutscenesFileHeader {
  static constexpr int kSize = 1045;
  static constexpr int kExtradataCapacity = 1024;
  static constexpr int kVersion = 1;

  int32_t version = kVersion;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t isFullRange = 0;
  int32_t fileSize = 0;  // header plus packet
  uint8_t extradata[kExtradataCapacity] = {};
  int32_t extradataSize = 0;

  void Write(uint8_t* out) const;  // kSize bytes
  static CutscenesFileHeader Read(const uint8_t* in);
};

// Frame files are read whole, up to this size.
constexpr int64_t kCutscenesFileReadLimit = 20 * 1024 * 1024;

// Checks the bytes of the frame file at `path` and makes the compressed
// sample: pts and dts from `meta`'s media time, a copy of `meta` with the
// extras "width", "height", "isFullRange" and "extradata". Errors carry -5.
std::shared_ptr<Error> ParseCutscenesFrameFile(const std::vector<uint8_t>& bytes, bool readOk, const std::string& path,
                                               const MediaSampleMeta& meta, std::shared_ptr<MediaSample>* sample);
// Reads the file (at most kCutscenesFileReadLimit bytes) and parses it.
std::shared_ptr<Error> ReadCutscenesFrameFile(const std::string& path, const MediaSampleMeta& meta,
                                              std::shared_ptr<MediaSample>* sample);

// Test hooks seen by every encoder of the process; set them only while no
// encoder works.
struct CutscenesEncoderHooks {
  // Each frame handed to Encode, before conversion.
  std::function<void(const AVFrame& frame)> onEncode;
  // A non-empty error replaces the write of the frame file at `path`, whose
  // packet carries `pts`; `closing` is set while CloseEncoder drains the
  // encoder.
  std::function<std::shared_ptr<Error>(const std::string& path, int64_t pts, bool closing)> onWrite;
};
void SetCutscenesEncoderHooksForTesting(const CutscenesEncoderHooks* hooks);

class CutscenesEncoder {
 public:
  // `unused` is accepted for callers that pass it; it changes nothing.
  explicit CutscenesEncoder(const std::string& codecName, bool unused = false);
  ~CutscenesEncoder();
  CutscenesEncoder(const CutscenesEncoder&) = delete;
  CutscenesEncoder& operator=(const CutscenesEncoder&) = delete;

  // Encodes one decoded frame into the frame file at `path`; the file may be
  // written by this call or a later one (at the latest by CloseEncoder).
  std::shared_ptr<Error> Encode(const std::shared_ptr<MediaSample>& sample, const std::string& path);
  // Drains the encoder and writes the remaining frame files.
  std::shared_ptr<Error> CloseEncoder();

  // A frame the still-image codec accepts; limited-range layouts are only
  // relabelled, and `isFullRange` says which range the values are in.
  std::shared_ptr<MediaSample> ConvertSample(const std::shared_ptr<MediaSample>& sample, const std::string& codecName,
                                             bool* isFullRange);
  // Writes path + ".temp", then renames it to `path`.
  std::shared_ptr<Error> WritePacketToFile(const std::shared_ptr<AVPacket>& packet, const uint8_t* extradata,
                                           int extradataSize, const std::string& path, bool isFullRange);

 private:
  struct Pending {
    int64_t pts;
    std::string path;
    bool isFullRange;
  };
  std::shared_ptr<Error> WritePackets(const std::vector<std::shared_ptr<AVPacket>>& packets, bool draining);

  std::string codecName_;
  std::shared_ptr<FFmpegEncoder> encoder_;
  std::shared_ptr<Error> error_;
  const AVCodec* codec_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int pixelFormat_ = -1;
  std::deque<Pending> pending_;
  int frameCounter_ = 0;
  SwsContext* scaler_ = nullptr;
};

class CutscenesDecoder {
 public:
  // "libx264" selects the "h264" decoder.
  explicit CutscenesDecoder(const std::string& codecName);
  ~CutscenesDecoder();
  CutscenesDecoder(const CutscenesDecoder&) = delete;
  CutscenesDecoder& operator=(const CutscenesDecoder&) = delete;

  // Reopens the decoder when the size or the extradata change, never for
  // the range flag alone.
  std::shared_ptr<Error> Decode(const std::shared_ptr<MediaSample>& sample, int width, int height, bool isFullRange,
                                const uint8_t* extradata, int extradataSize,
                                std::vector<std::shared_ptr<MediaSample>>& out);
  std::shared_ptr<Error> SendEOF(std::vector<std::shared_ptr<MediaSample>>& out);

 private:
  struct Pending {
    std::shared_ptr<MediaSampleMeta> meta;
    bool isFullRange;
  };
  // Gives the frame its sample's meta back and, when asked, its limited range.
  void Restore(MediaSample& frameSample, bool relabel);

  std::string codecName_;
  std::shared_ptr<FFmpegDecoder> decoder_;
  const AVCodec* codec_ = nullptr;
  std::shared_ptr<Error> error_;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> extradata_;
  std::deque<Pending> pending_;
};

}  // namespace tav
