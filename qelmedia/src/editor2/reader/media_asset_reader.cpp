/*
 * Pulls packets from one demuxer on demand and hands them, raw or decoded, to one output per
 * track. A request goes from an output's NextSample through FeedPacket to AppendOutputSample,
 * which serves the track's sink first and otherwise demuxes until a packet of that track comes,
 * parking the others. A seek empties the sinks and leaves a marker that makes a frame output flush
 * its decoder. Nested locks are taken in the order output mutex, readMutex, sinksMutex, sink
 * mutex; new code must keep to it. An output must be added to a living reader before it is read.
 */
#include "editor2/reader/media_asset_reader.h"

#include <algorithm>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/picture_format.h"
#include "ffcodecext/mp4/refusal.h"
#include "llog/llog.h"

namespace tav {

template <typename T>
using sp = std::shared_ptr<T>;

const char* const MediaAssetReader::kMediaAssetReaderDomain = ::tav::kMediaAssetReaderErrorDomain;
const char* const MediaAssetReaderOutput::kMediaAssetReaderOutputDomain = ::tav::kMediaAssetReaderOutputErrorDomain;
const char* const MediaAssetReaderFrameOutput::kMediaAssetReaderFrameOutputDomain =
    ::tav::kMediaAssetReaderFrameOutputErrorDomain;

const std::shared_ptr<MediaSample> MediaAssetReaderOutput::kDiscontinuitySample =
    std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
// One shared object, so the frame output can tell it by pointer from another error with the same
// code.
const std::shared_ptr<Error> MediaAssetReaderOutput::kErrDiscontinuity = NewErrorWithDescription(
    -1, ::tav::kMediaAssetReaderOutputErrorDomain, "received discontinuous packet, maybe asset seeked");

namespace {
// A null error pointer stands for success, so callers just test `if (error)`.
const std::shared_ptr<Error> kSuccess;

// A picture the renderer cannot draw would show black and export black
// under a finished task: the video is refused there, naming its format.
std::shared_ptr<Error> UndrawablePicture(const MediaAssetTrack& track, std::shared_ptr<MediaSample>& sample) {
  if (track.mediaType != AVMEDIA_TYPE_VIDEO || !sample || !sample->GetFrame() ||
      PictureDrawable(sample->GetFrame().get())) {
    return kSuccess;
  }
  // The format is read before the sample is let go, as the frame may die with it. Clearing the
  // sample keeps the caller from getting a picture along with the error.
  const int format = sample->GetFrame()->format;
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  sample.reset();
  return NewErrorWithDescription(PictureFormatRefusalCode(format),
                                 MediaAssetReaderFrameOutput::kMediaAssetReaderFrameOutputDomain,
                                 std::string("a picture of the format ") + (name ? name : "unknown") +
                                     ", which the renderer does not draw");
}
}  // namespace

// ---------------------------------------------------------------- reader

MediaAssetReader::MediaAssetReader(std::shared_ptr<MediaAsset> asset) : asset_(std::move(asset)) {}

void MediaAssetReader::AddOutput(const std::shared_ptr<MediaAssetReaderOutput>& output) {
  // A frame output opens its decoder here, before the reader's locks are taken, so other tracks
  // can go on reading meanwhile. A failure is not returned but kept in the sink for StartReading.
  auto error = output->Init();
  {
    std::lock_guard<std::mutex> sinksLock(sinksMutex);
    const int trackId = output->GetTrack()->index;
    LLOG_CHECK(std::find_if(sinks_.begin(), sinks_.end(), [trackId](const std::pair<int, sp<Sink>> &o) { return o.first == trackId && o.second->hasOutput == true; }) == sinks_.end());
    // The sink may already exist from packets met while the track had no output. They are kept,
    // and the new output gets them first.
    auto& sink = sinks_[trackId];
    if (!sink) sink = std::make_shared<Sink>();
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    sink->hasOutput = true;
    sink->error = error;
  }
  output->reader = shared_from_this();
}

void MediaAssetReader::RemoveOutput(const std::shared_ptr<MediaAssetReaderOutput>& output) {
  {
    std::lock_guard<std::mutex> sinksLock(sinksMutex);
    auto it = sinks_.find(output->GetTrack()->index);
    if (it == sinks_.end() || !it->second->hasOutput) return;
    std::lock_guard<std::mutex> sinkLock(it->second->mutex);
    it->second->packets.clear();
    it->second->hasOutput = false;
    // Back to false, so a seek made while the track is detached leaves no marker for the next
    // output.
    it->second->readStarted = false;
    it->second->error.reset();
  }
  output->RemoveReader();
}

// Demuxes nothing: it only passes on what AddOutput stored, and packets are first read when an
// output asks for them.
std::shared_ptr<Error> MediaAssetReader::StartReading() {
  std::lock_guard<std::mutex> readLock(readMutex);
  std::lock_guard<std::mutex> sinksLock(sinksMutex);
  for (auto& entry : sinks_) {
    std::lock_guard<std::mutex> sinkLock(entry.second->mutex);
    if (entry.second->error) return entry.second->error;
  }
  return kSuccess;
}

std::shared_ptr<Error> MediaAssetReader::Seek(int streamIndex, int64_t timestamp, int flags) {
  // Held over the whole seek, so that no demuxing pass can park packets of the old position after
  // the queues are cleared.
  std::lock_guard<std::mutex> readLock(readMutex);
  eof = false;
  auto error = asset_->Seek(streamIndex, timestamp, flags);
  std::lock_guard<std::mutex> sinksLock(sinksMutex);
  for (auto& entry : sinks_) {
    std::lock_guard<std::mutex> sinkLock(entry.second->mutex);
    entry.second->packets.clear();
    // The queues are emptied even when the seek fails, but the marker goes out only on success.
    // Packets an output has already taken stay in its own queue, ahead of the marker.
    if (!error && entry.second->readStarted) {
      entry.second->packets.push_back(MediaAssetReaderOutput::kDiscontinuitySample);
    }
  }
  return error;
}

std::shared_ptr<Error> MediaAssetReader::AppendOutputSample(int trackId,
                                                           std::vector<std::shared_ptr<MediaSample>>& out) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> sinksLock(sinksMutex);
    auto it = sinks_.find(trackId);
    if (it != sinks_.end()) sink = it->second;
  }
  auto moveQueue = [&out](Sink& s) {
    out.insert(out.end(), s.packets.begin(), s.packets.end());
    s.packets.clear();
  };
  {
    bool attached = false;
    if (sink) {
      std::lock_guard<std::mutex> sinkLock(sink->mutex);
      attached = sink->hasOutput;
      if (attached) {
        // Set before a packet is found, so a seek from now on leaves a marker for this track.
        sink->readStarted = true;
        if (!sink->packets.empty()) {
          moveQueue(*sink);
          return kSuccess;
        }
      }
    }
    if (!attached) return NewErrorWithDescription(-1, kMediaAssetReaderDomain, "output not add to reader");
  }

  std::lock_guard<std::mutex> readLock(readMutex);
  {
    // Looked at again under readMutex: while this thread waited, another output's pass may have
    // parked packets of this track. Demuxing on without them would hand out later packets before
    // earlier ones.
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    if (!sink->packets.empty()) {
      moveQueue(*sink);
      return kSuccess;
    }
  }
  while (true) {
    // The end is remembered for all tracks until the next Seek. Success with nothing added to
    // `out` is how the caller learns of it.
    if (eof) return kSuccess;
    std::shared_ptr<MediaSample> sample;
    auto error = asset_->NextSample(sample);
    if (error) {
      if (error->code == AVERROR_EOF) {
        eof = true;
        return kSuccess;
      }
      return error;
    }
    const AVPacket* packet = sample->GetPacket().get();
    const int index = packet->stream_index;
    // The track's own packet skips the sink, which keeps the order because the sink was found
    // empty under the same readMutex.
    if (index == trackId) {
      out.push_back(sample);
      return kSuccess;
    }
    std::shared_ptr<Sink> other;
    {
      std::lock_guard<std::mutex> sinksLock(sinksMutex);
      auto& slot = sinks_[index];
      if (!slot) {
        LLOGI << "add sink which has no ouput yet, id: " << index;
        slot = std::make_shared<Sink>();
      }
      other = slot;
    }
    std::lock_guard<std::mutex> otherLock(other->mutex);
    // An attached output loses no packet, however far behind it is. Without an output, packets
    // before the first key frame are passed over, and the push that makes 100 removes the oldest,
    // leaving 99.
    if (other->hasOutput) {
      other->packets.push_back(sample);
    } else if (!other->packets.empty() || (packet->flags & AV_PKT_FLAG_KEY)) {
      // A detached track keeps a short tail from a key frame on, so an output
      // attached later can start decoding at once.
      other->packets.push_back(sample);
      if (other->packets.size() >= 100) other->packets.pop_front();
    }
  }
}

// The demuxer's end is not yet the track's end: packets parked in its sink must be taken first.
bool MediaAssetReader::IsPacketEOF(int trackId) {
  std::lock_guard<std::mutex> readLock(readMutex);
  std::lock_guard<std::mutex> sinksLock(sinksMutex);
  auto it = sinks_.find(trackId);
  if (it != sinks_.end()) {
    std::lock_guard<std::mutex> sinkLock(it->second->mutex);
    if (!it->second->packets.empty()) return false;
  }
  return eof;
}

// ---------------------------------------------------------------- packet output

MediaAssetReaderOutput::MediaAssetReaderOutput(std::shared_ptr<MediaAssetTrack> t) : track(std::move(t)) {}

MediaAssetReaderOutput::~MediaAssetReaderOutput() = default;

// The output holds its reader weakly, so the two do not keep each other alive; someone else must
// own the reader while the output is in use.
std::shared_ptr<MediaAssetReader> MediaAssetReaderOutput::LockReader() {
  std::shared_ptr<MediaAssetReader> reader = this->reader.lock();
  LLOG_CHECK(reader != nullptr);
  return reader;
}

bool MediaAssetReaderOutput::IsReaderEnd() { return LockReader()->IsPacketEOF(track->index); }

std::shared_ptr<Error> MediaAssetReaderOutput::FeedPacket(std::vector<std::shared_ptr<MediaSample>>& out) {
  return LockReader()->AppendOutputSample(track->index, out);
}

std::shared_ptr<Error> MediaAssetReaderOutput::NextSample(std::shared_ptr<MediaSample>& out) {
  std::lock_guard<std::mutex> lock(mutex);
  while (packets.empty()) {
    // Asked again on each pass, since a feed that just ran into the end succeeds with no packets;
    // without this test the loop would not stop.
    if (IsReaderEnd()) {
      out.reset();
      return kSuccess;
    }
    std::vector<std::shared_ptr<MediaSample>> fed;
    auto error = FeedPacket(fed);
    if (error) return error;
    packets.insert(packets.end(), fed.begin(), fed.end());
  }
  // The marker is used up here, so the call after the error goes on with the packets from the new
  // position. `out` is left untouched.
  if (packets.front() == kDiscontinuitySample) {
    packets.pop_front();
    return kErrDiscontinuity;
  }
  out = packets.front();
  packets.pop_front();
  return kSuccess;
}

// Speaks of packets only. A frame output inherits it, so it can be true while decoded frames are
// still to come.
bool MediaAssetReaderOutput::Completed() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!packets.empty()) return false;
  }
  return IsReaderEnd();
}

int MediaAssetReaderOutput::OutputFormat() const { return track->format; }

// Empties this output's own queue; packets parked in the reader's sink stay and are fed later.
void MediaAssetReaderOutput::Flush() {
  std::lock_guard<std::mutex> lock(mutex);
  packets.clear();
}

std::shared_ptr<Error> MediaAssetReaderOutput::Init() { return kSuccess; }

void MediaAssetReaderOutput::RemoveReader() { reader.reset(); }

// Scans the queue for the first packet at or after `target` and trims it to the key packet
// decoding must start from, feeding more until one is met. `dropped` tells the caller that packets
// were removed, so its decoder no longer continues from the last one it got.
std::shared_ptr<Error> MediaAssetReaderOutput::FeedAndDropPacketsForSample(int64_t target, bool* found,
                                                                           bool* dropped) {
  std::lock_guard<std::mutex> lock(mutex);
  bool droppedAny = false;
  bool keyKept = false;
  auto finish = [&](bool isFound) {
    *found = isFound;
    *dropped = droppedAny;
    return kSuccess;
  };
  auto dropHead = [&](int count) {
    for (int i = 0; i < count && !packets.empty(); ++i) packets.pop_front();
    if (count > 0) droppedAny = true;
  };
  // Sound decoders need the frames just before the target to decode it whole
  // (the encoder's priming frame at a file's start, too): the kept head moves
  // back by that pre-roll, as far as the queue reaches.
  const int64_t preroll = AudioPrerollInTimeBase(*track);
  while (true) {
    if (!packets.empty()) {
      int keyIndex = -1;
      int prerollIndex = -1;
      int firstKeyIndex = -1;
      int markerIndex = -1;
      int index = 0;
      // Where the kept packets start, given a key packet at or before the target.
      auto headIndex = [&]() {
        if (preroll == 0) return keyIndex;
        // With a pre-roll of 1024, key packets at 0, 1024, 2048, 3072 and 4096 and a target of
        // 4096, the head is the one at 3072. If the queue starts at 4096, nothing lies far enough
        // back and the first key packet is taken.
        return prerollIndex != -1 ? prerollIndex : firstKeyIndex;
      };
      for (auto it = packets.begin(); it != packets.end(); ++it, ++index) {
        if (*it == kDiscontinuitySample) {
          LLOGI << "NextSampleToTime: met discontinous packet";
          // Packets before the marker belong to the position before the seek, so key packets found
          // there cannot start the decoding of what follows.
          keyIndex = -1;
          prerollIndex = -1;
          firstKeyIndex = -1;
          markerIndex = index;
          continue;
        }
        const AVPacket* packet = (*it)->GetPacket().get();
        if (!packet) continue;
        if (packet->flags & AV_PKT_FLAG_KEY) {
          if (firstKeyIndex == -1) firstKeyIndex = index;
          // Tested before the target check below, so a key packet exactly at the target counts as
          // its own starting point.
          if (packet->pts <= target) keyIndex = index;
          if (packet->pts <= target - preroll) prerollIndex = index;
        }
        if (packet->pts >= target) {
          if (keyIndex != -1) {
            dropHead(headIndex());
            return finish(true);
          }
          // No key packet is queued, but the sequence is unbroken: the decoder may already have
          // the earlier packets and can simply go on. After a drop or a marker that no longer
          // holds, and the scan continues.
          if (!droppedAny && markerIndex == -1) return finish(true);
        }
      }
      // The marker goes with all before it, so NextSample does not report it later; the drop
      // itself tells the caller to flush.
      if (keyIndex == -1 && markerIndex != -1) dropHead(markerIndex + 1);
      // The target is not reached yet, but what lies before the head is already useless. Trimming
      // now keeps the queue short on a long way to the target; the next pass scans afresh.
      if (keyIndex != -1) {
        dropHead(headIndex());
        keyKept = true;
      }
    }
    // At the end, a kept key packet can still give frames before the target, and if nothing was
    // dropped the decoder may hold some.
    if (IsReaderEnd()) return finish(keyKept || !droppedAny);
    std::vector<std::shared_ptr<MediaSample>> fed;
    auto error = FeedPacket(fed);
    if (error) {
      *found = false;
      *dropped = droppedAny;
      return error;
    }
    packets.insert(packets.end(), fed.begin(), fed.end());
  }
}

// ---------------------------------------------------------------- frame output

MediaAssetReaderFrameOutput::MediaAssetReaderFrameOutput(std::shared_ptr<MediaAssetTrack> t,
                                                         const std::map<OutputSettingKey, tav::any>& given)
    : MediaAssetReaderOutput(std::move(t)), settings(given) {
  // The track's own values replace those the caller gave, except for the frame rate, where the
  // caller's wins.
  settings[OutputSettingKey::kCodecID] = tav::any(track->codecId);
  if (!track->extradata.empty()) {
    settings[OutputSettingKey::kExtradata] =
        tav::any(Extradata(track->extradata.data(), static_cast<int>(track->extradata.size())));
  }
  if (track->width != 0 && track->height != 0) {
    settings[OutputSettingKey::kVideoWidth] = tav::any(static_cast<int>(track->width));
    settings[OutputSettingKey::kVideoHeight] = tav::any(static_cast<int>(track->height));
  }
  if (track->mediaType == AVMEDIA_TYPE_AUDIO && track->sampleRate > 0 && track->channelLayout != 0) {
    settings[OutputSettingKey::kAudioSampleRate] = tav::any(static_cast<int>(track->sampleRate));
    settings[OutputSettingKey::kAudioChannelLayout] = tav::any(track->channelLayout);
  }
  if (track->frameRate.num != 0 && track->frameRate.den != 0 &&
      given.find(OutputSettingKey::kVideoFramerate) == given.end()) {
    settings[OutputSettingKey::kVideoFramerate] = tav::any(track->frameRate);
  }
  decoder = std::make_unique<FFmpegDecoder>();
}

MediaAssetReaderFrameOutput::~MediaAssetReaderFrameOutput() = default;

std::shared_ptr<Error> MediaAssetReaderFrameOutput::Init() {
  if (!initialized) {
    initError = decoder->Open(settings);
    initialized = true;
  }
  return initError;
}

int MediaAssetReaderFrameOutput::OutputFormat() const { return decoder->Format(); }

// Without an open decoder there is nothing to reset. `pictured` stays, as it covers the output's
// whole life.
void MediaAssetReaderFrameOutput::Flush() {
  if (!initialized || initError) return;
  MediaAssetReaderOutput::Flush();
  decoder->FlushBuffer();
  frames.clear();
  drained = false;
}

void MediaAssetReaderFrameOutput::PostProcessOutSample(std::shared_ptr<MediaSample>& sample) {
  if (!sample || !sample->GetFrame()) return;
  AVFrame* frame = sample->GetFrame().get();
  // The track says full range while the hardware frame is tagged limited. Only the tag is changed,
  // not the pixels; left alone, the picture would be drawn with stretched contrast.
  if (frame->format == AV_PIX_FMT_CUDA && track->format == AV_PIX_FMT_YUVJ420P &&
      frame->color_range == AVCOL_RANGE_MPEG) {
    frame->color_range = AVCOL_RANGE_JPEG;
    if (!rangeFixLogged) {
      rangeFixLogged = true;
      LLOGI << "fix cuda frame color range to AVCOL_RANGE_JPEG";
    }
  }
}

std::shared_ptr<Error> MediaAssetReaderFrameOutput::NextSample(std::shared_ptr<MediaSample>& out) {
  out.reset();
  if (!initialized) {
    auto error = Init();
    if (error) return error;
  }
  while (true) {
    if (!frames.empty()) {
      out = frames.front();
      frames.pop_front();
      return UndrawablePicture(*track, out);
    }
    // Stays set until Flush, or until NextSampleToTime drops packets; a seek on the reader alone
    // does not clear it.
    if (drained) return Ended();

    // When the decoder wants no input, it is called without a packet to collect what it still has,
    // so no packet is taken from the queue too early.
    const bool needInput = decoder->NeedSendInput();
    std::shared_ptr<MediaSample> packetSample;
    if (needInput) {
      while (true) {
        auto error = MediaAssetReaderOutput::NextSample(packetSample);
        if (error == kErrDiscontinuity) {
          LLOGI << "met discontinuity sample, flush decoder";
          decoder->FlushBuffer();
          continue;
        }
        if (error) return error;
        break;
      }
    }
    if (!needInput || packetSample) {
      std::vector<std::shared_ptr<MediaSample>> decoded;
      auto error = decoder->DecodePacket(packetSample ? packetSample->GetPacket() : nullptr, decoded, 1);
      // EAGAIN only means that no frame is ready yet, so the loop goes round again.
      if (error && error->code != AVERROR(EAGAIN)) return error;
      if (!error) {
        for (auto& sample : decoded) {
          PostProcessOutSample(sample);
          frames.push_back(sample);
          pictured = true;
        }
      }
      continue;
    }
    std::shared_ptr<MediaSample> last;
    // No packet though one was wanted means the track has ended. A call gives back at most one
    // remaining frame, so this is repeated, one frame a pass, until none comes.
    auto error = decoder->SendEOF(&last);
    if (error) return error;
    if (last) {
      PostProcessOutSample(last);
      frames.push_back(last);
      pictured = true;
    } else {
      drained = true;
    }
  }
}

std::shared_ptr<Error> MediaAssetReaderFrameOutput::Ended() const {
  // A video that ends before its first picture (a copy cut short after its
  // index, a stream's init segment) has nothing to show: not an empty clip
  // that plays for ever, but a refusal.
  if (pictured || track->mediaType != AVMEDIA_TYPE_VIDEO) return kSuccess;
  return NewErrorWithDescription(mp4::RefusalCode(mp4::Refusal::kNoPicture), kMediaAssetReaderFrameOutputDomain,
                                 "the video ends before its first picture");
}

std::shared_ptr<Error> MediaAssetReaderFrameOutput::NextSampleToTime(std::shared_ptr<MediaSample>& out,
                                                                     int64_t target,
                                                                     NextSampleToTimeOption option) {
  if (!initialized) {
    auto error = Init();
    if (error) return error;
  }
  bool found = false;
  bool dropped = false;
  auto error = FeedAndDropPacketsForSample(target, &found, &dropped);
  if (error) return error;
  // Packets were dropped and no key packet at or before the target was kept, so there is nothing
  // to decode from: empty with success.
  if (!found) {
    out.reset();
    return kSuccess;
  }
  if (dropped) {
    LLOGI << "NextSampleToTime, flush decoder";
    decoder->FlushBuffer();
    drained = false;
  }
  std::shared_ptr<MediaSample> before;
  std::shared_ptr<MediaSample> after;
  // Decodes forward, keeping the latest frame before the target, and stops at the first one at or
  // after it. Both have left the queue, whichever is returned.
  while (true) {
    std::shared_ptr<MediaSample> sample;
    error = NextSample(sample);
    if (error) return error;
    if (!sample) break;
    if (sample->GetFrame()->pts < target) {
      before = sample;
    } else {
      after = sample;
      break;
    }
  }
  out.reset();
  if (!before && !after) return kSuccess;
  if (after && after->GetFrame()->pts == target) {
    out = after;
    return kSuccess;
  }
  // With frames at 0, 40 and 80 and a target of 50, the first two options give 80 and the last two
  // 40. With a target of 100, FIRST_AT_OR_AFTER gives an empty sample and the others 80.
  switch (option) {
    case FIRST_AT_OR_AFTER_ELSE_LAST_BEFORE:
      out = after ? after : before;
      return kSuccess;
    case FIRST_AT_OR_AFTER:
      out = after;
      return kSuccess;
    case LAST_AT_OR_BEFORE_ELSE_FIRST_AFTER:
      out = before ? before : after;
      return kSuccess;
    case LAST_AT_OR_BEFORE:
      if (before) {
        out = before;
        return kSuccess;
      }
      return NewErrorWithDescription(-1, kMediaAssetReaderFrameOutputDomain, "no sample timestamp smaller than target");
  }
  return kSuccess;
}

}  // namespace tav
