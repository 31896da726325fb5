// Fuzzes the demuxer over an in-memory source: open, read every packet (video
// in Annex B form), seek back to the start and read again. The source seeks
// and gives its size, or is a stream read once (as a server that takes no
// ranges gives a file), or seeks without a size (a server that gives none).
// And over a file, as the editor opens its own, in a folder of its own per
// input, removed however the input ends.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/ffmpeg_init.h"
#include "llog/llog.h"
#include "testsupport/fuzz_scratch.h"

namespace {

class MemorySource : public tav::IOSource {
 public:
  MemorySource(const uint8_t* data, size_t size, bool seekable, bool sized)
      : bytes_(reinterpret_cast<const char*>(data), size), seekable_(seekable), sized_(sized) {}
  bool IsSeekable() override { return seekable_; }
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
      case AVSEEK_SIZE: return sized_ ? size : AVERROR(ENOSYS);
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = static_cast<int64_t>(pos_) + offset; break;
      case SEEK_END: target = size + offset; break;
      default: return AVERROR(EINVAL);
    }
    if (!seekable_ || target < 0 || target > size) return AVERROR(EINVAL);
    pos_ = static_cast<size_t>(target);
    return target;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  const bool seekable_;
  const bool sized_;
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

namespace {

void Demux(const std::string& path, std::shared_ptr<tav::IOSource> source) {
  tav::Demuxer demuxer(path);
  if (demuxer.Open(nullptr, std::move(source)) != 0) return;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Demux("", std::make_shared<MemorySource>(data, size, true, true));
  Demux("", std::make_shared<MemorySource>(data, size, false, false));
  Demux("", std::make_shared<MemorySource>(data, size, true, false));
  const zelvo::fuzz::ScratchFolder folder("demuxer_fuzzer");
  Demux(folder.Write("input", data, size), nullptr);
  return 0;
}
