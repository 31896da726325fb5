// Demuxer over a path or a caller byte source. H.264/HEVC video stored with
// length prefixes comes out in Annex B form.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/io_source.h"
#include "av_toolbox/packet_util.h"

namespace tav {

class BSFFilter {
 public:
  int Open(const std::string& filterName, const AVStream* stream);
  // The packet's data moves into the filter; the record is left blank.
  int SendPacket(std::shared_ptr<QELPacket> packet);
  int ReceivePacket(std::shared_ptr<QELPacket>& packet);
  const std::shared_ptr<AVBSFContext>& bsf_ctx() const { return bsf_ctx_; }

 private:
  std::shared_ptr<AVBSFContext> bsf_ctx_;
};

class Demuxer {
 public:
  explicit Demuxer(const std::string& url);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Opens only an MP4 or QuickTime file (read locally or over HTTP(S)) unless
  // `options` name their own "format_whitelist" ("protocol_whitelist"); any
  // other container gives AVERROR(EINVAL) before its reader runs. A file
  // whose boxes fail mp4::CheckBoxes, or whose H.264 or HEVC video is above
  // their largest picture, or with video of no other codec, is refused
  // before the library indexes its samples or decodes anything, with the
  // code of why (mp4::RefusalCode: AVERROR_INVALIDDATA for damage); video of
  // another codec beside H.264 or HEVC, and cover art the still checks
  // refuse, is dropped (JudgeVideoStreams). A video stream without a sample
  // is refused too (mp4::Refusal::kNoPicture), and a file of more streams
  // than a recording brings fails. The library reads what the check read
  // (byte_sources.h), and over the network a transfer past the network
  // limits (knife::NetworkLimits) fails the open with AVERROR(ETIMEDOUT), or
  // the read under way.
  int Open(const std::map<std::string, std::string>* options, std::shared_ptr<IOSource> source);
  // Next packet of any stream, video in Annex B form; AVERROR_EOF at the end
  // until the next Seek.
  int NextPacket(std::shared_ptr<QELPacket>& packet);
  // Next packet as stored in the container.
  int ReadNextPacket(std::shared_ptr<QELPacket>& packet);
  int Seek(int streamIndex, int64_t timestamp, int flags);
  void Close();

  AVFormatContext* fmt_ctx() const { return fmt_ctx_; }
  AVStream* video_stream() const;
  AVStream* StreamAtIndex(unsigned index) const;
  unsigned nb_streams() const;
  bool read_metadata(const std::string& key, std::string* value) const;
  // Milliseconds; -1 when unknown.
  int64_t video_duration() const;
  int64_t bitrate() const;
  bool get_sphere_mapping_data(AVSphericalProjection* projection) const;

  int video_index() const { return video_index_; }
  int audio_index() const { return audio_index_; }
  int data_index() const { return data_index_; }
  int subtitle_index() const { return subtitle_index_; }

  static int InterruptCallback(void* demuxer);

 private:
  bool closed_ = false;
  bool readEof_ = false;
  bool abort_ = false;
  int video_index_ = -1;
  int audio_index_ = -1;
  int data_index_ = -1;
  int subtitle_index_ = -1;
  std::string url_;
  AVFormatContext* fmt_ctx_ = nullptr;
  std::shared_ptr<BSFFilter> bsf_;
  std::shared_ptr<IOSource> io_source_;
};

}  // namespace tav
