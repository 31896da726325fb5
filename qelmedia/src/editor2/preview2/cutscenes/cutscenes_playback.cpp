// The reading side of the transition preloader: a cache reader thread that
// reads the frame files in timeline order from a seek position, a cache
// decoder thread that decodes them and regroups them into instants, and the
// attaching of the previous clip's cached frames inside a head transition.
#include <sstream>

#include "editor2/preview2/clip.h"
#include "editor2/preview2/cutscenes/cutscenes_codec.h"
#include "editor2/preview2/cutscenes/cutscenes_preloader.h"
#include "editor2/preview2/render_track.h"
#include "knife/jobweaver/stream.h"
#include "llog/llog.h"

namespace tav {

namespace {

using PreloadStream = knife::Stream<CutscenesPreloader::Data>;

constexpr int kCacheReaderQueueSize = 3;
constexpr int kCacheDecoderQueueSize = 1;
// Farther than this, an attached transition frame is worth a warning.
constexpr int64_t kFarCutsceneMs = 500;

std::shared_ptr<Error> SequenceError(const std::string& text) {
  LLOGE << text;
  return NewErrorWithDescription(-6, kPreview2ErrorDomain, text);
}

// The last item a producer puts.
void PutLast(PreloadStream* stream, const CutscenesPreloader::Data& item) {
  stream->Put(item);
  stream->endPut_ = true;
}

void DecodeCacheSamples(const std::shared_ptr<PreloadStream>& input, PreloadStream* stream) {
  CutscenesDecoder decoder("mjpeg");
  std::vector<std::shared_ptr<MediaSample>> pending;
  bool ended = false;
  for (;;) {
    CutscenesPreloader::Data item;
    if (!input->Next(&item)) return;
    if (item.error) {
      PutLast(stream, {nullptr, item.error});
      return;
    }
    if (!item.group) {
      ended = true;
      if (auto error = decoder.SendEOF(pending)) {
        PutLast(stream, {nullptr, error});
        return;
      }
    } else {
      for (const auto& sample : item.group->samples) {
        const auto& extras = sample->GetMeta()->extras;
        const int width = any_cast<int>(extras.at("width"));
        const int height = any_cast<int>(extras.at("height"));
        const bool fullRange = any_cast<bool>(extras.at("isFullRange"));
        const auto extradata = any_cast<std::shared_ptr<std::vector<uint8_t>>>(extras.at("extradata"));
        auto error = decoder.Decode(sample, width, height, fullRange, extradata->data(),
                                    static_cast<int>(extradata->size()), pending);
        if (error) {
          PutLast(stream, {nullptr, error});
          return;
        }
      }
    }
    std::vector<std::shared_ptr<VideoSampleGroup>> groups;
    auto error = RegroupCutsceneSamples(&pending, ended, &groups);
    for (const auto& group : groups) {
      if (!stream->Put({group, nullptr})) return;
    }
    if (error) {
      PutLast(stream, {nullptr, error});
      return;
    }
  }
}

}  // namespace

std::shared_ptr<Error> RegroupCutsceneSamples(std::vector<std::shared_ptr<MediaSample>>* pending, bool ended,
                                              std::vector<std::shared_ptr<VideoSampleGroup>>* groups) {
  for (;;) {
    size_t k = 0;
    while (k < pending->size() && (*pending)[k]->GetMeta()->groupIndex != (*pending)[k]->GetMeta()->groupSize - 1) ++k;
    if (k == pending->size()) {
      if (!ended || pending->empty()) return nullptr;
      return SequenceError("bad sample sequence, some meta may incorrect, count: " + std::to_string(pending->size()));
    }
    const int32_t size = (*pending)[k]->GetMeta()->groupSize;
    if (static_cast<size_t>(size) != k + 1) {
      return SequenceError("bad sample sequence, some meta may incorrect, expect continuous samples: " +
                           std::to_string(size) + ", have: " + std::to_string(k + 1));
    }
    const auto end = pending->begin() + static_cast<std::ptrdiff_t>(k + 1);
    groups->push_back(std::make_shared<VideoSampleGroup>(std::vector<std::shared_ptr<MediaSample>>(pending->begin(), end)));
    pending->erase(pending->begin(), end);
  }
}

void CutscenesPreloader::ReadCacheFiles(PreloadStream* stream, int clipIndex, double mediaTimeMs) {
  // From the clip before: its end transition runs into the current clip.
  const size_t first = clipIndex <= 1 ? 0 : static_cast<size_t>(clipIndex - 1);
  for (size_t i = first; i < clipCaches_.size(); ++i) {
    const std::shared_ptr<ClipCache>& clipCache = clipCaches_[i];
    const int ci = static_cast<int>(i);
    LLOG_CHECK(clipCache->clipIndex == ci);
    for (const auto& group : clipCache->sampleGroups) {
      std::vector<std::shared_ptr<MediaSample>> samples;
      for (const auto& meta : group->metas) {
        if (mediaTimeMs > static_cast<double>(meta->mediaTimeMs)) continue;
        std::shared_ptr<MediaSample> sample;
        if (auto error = ReadCutscenesFrameFile(meta->path, *meta, &sample)) {
          PutLast(stream, {nullptr, error});
          return;
        }
        samples.push_back(sample);
      }
      // Instants before the start go too, empty: the decoder forms nothing from them.
      if (!stream->Put({std::make_shared<VideoSampleGroup>(std::move(samples)), nullptr})) return;
    }
  }
  PutLast(stream, {nullptr, nullptr});
}

void CutscenesPreloader::SetCurrentReadingClip(int clipIndex, double mediaTimeMs) {
  // The last reference: the decoder stream joins its thread, and with it
  // goes the reader stream, which joins its own.
  stream_.reset();
  auto reader = std::make_shared<PreloadStream>(
      kCacheReaderQueueSize,
      [this, clipIndex, mediaTimeMs](PreloadStream* stream) { ReadCacheFiles(stream, clipIndex, mediaTimeMs); });
  stream_ = std::make_shared<PreloadStream>(kCacheDecoderQueueSize,
                                            [reader](PreloadStream* stream) { DecodeCacheSamples(reader, stream); });
}

std::shared_ptr<Error> CutscenesPreloader::PeekPreloadSample(std::shared_ptr<VideoSampleGroup>* group) {
  if (status_) return status_;
  Data* item = nullptr;
  if (!stream_->Peek(&item)) {
    group->reset();
    return nullptr;
  }
  if (item->error) return item->error;
  *group = item->group;
  return nullptr;
}

std::shared_ptr<Error> CutscenesPreloader::NextPreloadSample(std::shared_ptr<VideoSampleGroup>* group) {
  if (status_) return status_;
  Data item;
  if (!stream_->Next(&item)) {
    group->reset();
    return nullptr;
  }
  if (item.error) return item.error;
  *group = item.group;
  return nullptr;
}

std::shared_ptr<Error> CutscenesPreloader::MixCutsceneForSample(const std::shared_ptr<VideoSampleGroup>& in,
                                                                std::shared_ptr<VideoSampleGroup>* out) {
  for (;;) {
    if (status_) return status_;
    const MediaSampleMeta& main = *in->samples.front()->GetMeta();
    const int c = main.clipIndex;
    const std::shared_ptr<Clip> clip = track_->GetClip(c);
    const double headEnd = clip->mediaStart + clip->beginCutscenesDuration;
    const bool inHead = clip->beginCutscenesDuration > 0 && headEnd > static_cast<double>(main.mediaTimeMs);

    Data* item = nullptr;
    if (!stream_->Peek(&item)) {
      *out = in;
      return nullptr;
    }
    if (item->error) return item->error;
    const MediaSampleMeta& cached = *item->group->samples.front()->GetMeta();
    if (cached.clipIndex >= c) {
      // No cached frame of an earlier clip is left.
      if (inHead) {
        LLOGW << "no enough cutscenes frame(" << cached.clipIndex << "), sample time: " << main.mediaTimeMs
              << ", clip index: " << c;
      }
      *out = in;
      return nullptr;
    }
    if (cached.mediaTimeMs < main.mediaTimeMs) {
      Data older;
      stream_->Next(&older);
      continue;
    }
    if (!inHead) {
      *out = in;
      return nullptr;
    }
    const int64_t delta = cached.mediaTimeMs - main.mediaTimeMs;
    if (delta > kFarCutsceneMs) {
      LLOGW << "cutscenes msample far away from main sample, delta: " << delta
            << ", cutscenes sample time: " << cached.mediaTimeMs << ", main sample time: " << main.mediaTimeMs;
    }
    auto mixed = std::make_shared<VideoSampleGroup>(in->samples);
    mixed->cutsceneSamples = item->group->samples;
    *out = mixed;
    return nullptr;
  }
}

}  // namespace tav
