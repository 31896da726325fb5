/*
 * Wraps a packet or a frame in a sample with a fresh metadata record, and guards later frame
 * swaps. The frame constructor goes through SetFrame as well, where the still empty frame_ lets
 * the first frame in without a comparison.
 */
#include "editor2/utils/media_sample.h"

#include "av_toolbox/ffmpeg_headers.h"
#include "llog/llog.h"

namespace tav {

MediaSample::MediaSample(const std::shared_ptr<AVFrame>& frame) : meta(std::make_shared<MediaSampleMeta>()) {
  SetFrame(frame);
}

MediaSample::MediaSample(const std::shared_ptr<AVPacket>& pkt)
    : packet(pkt), meta(std::make_shared<MediaSampleMeta>()) {}

void MediaSample::SetFrame(const std::shared_ptr<AVFrame>& frame) {
  if (frame == frame_) return;
  // A null on either side skips the check, so a frame can also be cleared.
  if (frame_ && frame && frame_->data[4] != frame->data[4]) {
    // Pointers are printed as addresses, never as the bytes they point at.
    Log.e(nullptr, "CHECK_EQ(%s, %s) failed<%s, %s>(%s:%s:%d)", "frame_->data[4]", "frame->data[4]",
          ToString(static_cast<const void*>(frame_->data[4])).c_str(),
          ToString(static_cast<const void*>(frame->data[4])).c_str(), "MediaSample", "SetFrame", __LINE__);
    CheckAbort();
  }
  frame_ = frame;
}

}  // namespace tav
