// Test helper: copies a file's streams through our demuxer and muxer.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/muxer.h"
#include "av_toolbox/stream_util.h"

namespace tav::testing_helpers {

struct RemuxOptions {
  std::string spherical;  // empty: not a panorama
  std::string stereo;
  // Called for every output stream before the header; may add metadata.
  std::function<void(Muxer&, std::shared_ptr<AVStream>&, const AVStream* source)> onStream;
  AVRational outTimeBase{0, 0};  // {0,0}: the source's
  // Streams whose packets are left out (the track stays, empty).
  std::vector<int> emptyStreams;
};

// Returns the muxer's Close result, or a negative code of an earlier step.
inline int Remux(const std::string& from, const std::string& to, const RemuxOptions& options) {
  Demuxer demuxer(from);
  int ret = demuxer.Open(nullptr, nullptr);
  if (ret < 0) return ret;
  auto muxer = std::make_shared<Muxer>(NewOutputAVFormatContext("", to));
  std::vector<AVRational> sourceBases;
  for (unsigned i = 0; i < demuxer.nb_streams(); ++i) {
    const AVStream* in = demuxer.StreamAtIndex(i);
    auto out = muxer->AddStream();
    avcodec_parameters_copy(out->codecpar, in->codecpar);
    out->codecpar->codec_tag = 0;
    out->time_base = options.outTimeBase.den ? options.outTimeBase : in->time_base;
    sourceBases.push_back(in->time_base);
    if (!options.spherical.empty() && in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      muxer->set_panorama_video_metadata(out, options.spherical, options.stereo);
    }
    if (options.onStream) options.onStream(*muxer, out, in);
  }
  if ((ret = muxer->Open(nullptr)) < 0) return ret;
  std::shared_ptr<QELPacket> packet;
  while (demuxer.NextPacket(packet) == 0) {
    const auto& empty = options.emptyStreams;
    if (std::find(empty.begin(), empty.end(), packet->stream_index) != empty.end()) continue;
    AVRational base = sourceBases[packet->stream_index];
    // Hand the packet over in milliseconds, as the export pipeline does.
    av_packet_rescale_ts(packet.get(), base, AVRational{1, 1000});
    if ((ret = muxer->WritePacket(packet, AVRational{1, 1000})) < 0) return ret;
  }
  return muxer->Close();
}

}  // namespace tav::testing_helpers
