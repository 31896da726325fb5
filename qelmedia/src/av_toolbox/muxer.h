// Muxer over an output format context: header, interleaved packets with time
// stamps converted to each stream's time base, MP4 fragments, trailer, and the
// marks that make a video stream a panorama.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/io_source.h"

namespace tav {

class Muxer {
 public:
  explicit Muxer(std::shared_ptr<AVFormatContext> context);
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  int Open(std::shared_ptr<IOSource> sink);
  // All streams are added before Open.
  std::shared_ptr<AVStream> AddStream();
  // The packet's time stamps are in `timeBase`; its stream index must be that
  // of a stream added here.
  int WritePacket(std::shared_ptr<AVPacket> packet, AVRational timeBase);
  int WriteNewFragmentMP4();
  // Effective once after a successful Open; later calls return 0.
  int Close();

  // After AddStream, before Open. "tiled equirectangular" is stored as
  // "half_equirectangular" with the bounds of the middle half of the sphere.
  void set_panorama_video_metadata(std::shared_ptr<AVStream>& stream, const std::string& sphericalType,
                                   const std::string& stereoType);

  bool fragmented() const { return fragmented_; }
  void set_fragmented(bool value) { fragmented_ = value; }
  const std::vector<std::shared_ptr<AVStream>>& streams() const { return streams_; }

  static int InterruptCallback(void* muxer);

 private:
  std::vector<std::shared_ptr<AVStream>> streams_;
  std::mutex mutex_;
  bool abort_ = false;
  std::shared_ptr<AVFormatContext> fmt_ctx_;
  std::shared_ptr<IOSource> io_source_;
  bool headerWritten_ = false;
  bool fragmented_ = false;
};

}  // namespace tav
