// Fuzzes the demuxer over an in-memory source: open, read every packet (video
// in Annex B form), seek back to the start and read again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/ffmpeg_init.h"
#include "llog/llog.h"

namespace {

class MemorySource : public tav::IOSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
  bool IsSeekable() override { return true; }
  bool IsWritable() override { return false; }
  int Read(uint8_t* buffer, int size) override {
    if (size < 0) __builtin_trap();
    const size_t left = bytes_.size() - pos_;
    const size_t n = std::min(left, static_cast<size_t>(size));
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int Write(const uint8_t*, int) override { return AVERROR(EINVAL); }
  int64_t Seek(int64_t offset, int whence) override {
    const int64_t size = static_cast<int64_t>(bytes_.size());
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = static_cast<int64_t>(pos_) + offset; break;
      case SEEK_END: target = size + offset; break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0 || target > size) return AVERROR(EINVAL);
    pos_ = static_cast<size_t>(target);
    return target;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(100);
  // The editor's start-up, with its bound on the library's allocations;
  // the library's messages stay quiet.
  tav::InitFFmpeg();
  av_log_set_callback(av_log_default_callback);
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::Demuxer demuxer("");
  if (demuxer.Open(nullptr, std::make_shared<MemorySource>(data, size)) != 0) return 0;
  demuxer.video_stream();
  demuxer.video_duration();
  demuxer.bitrate();
  std::string value;
  demuxer.read_metadata("comment", &value);
  AVSphericalProjection projection;
  demuxer.get_sphere_mapping_data(&projection);
  std::shared_ptr<tav::QELPacket> packet;
  // Bounded: a tiny input can still claim a long stream of empty packets.
  for (int i = 0; i < 2000 && demuxer.NextPacket(packet) == 0; ++i) {
  }
  if (demuxer.video_index() >= 0 && demuxer.Seek(demuxer.video_index(), 0, AVSEEK_FLAG_BACKWARD) >= 0) {
    for (int i = 0; i < 2000 && demuxer.NextPacket(packet) == 0; ++i) {
    }
  }
  demuxer.Close();
  return 0;
}
