// Shared by the clip and track reader tests: the generated files they read,
// the three decoder option maps the application can pass, the burnt-in frame
// number of any decoded picture, one track's readers bound through a source
// manager, video tracks built from file clips and the read loops.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor2/preview2/clip.h"
#include "editor2/preview2/decoder_pool.h"
#include "editor2/preview2/file_clip_frame_reader.h"
#include "editor2/preview2/file_source.h"
#include "editor2/preview2/render_track.h"
#include "editor2/utils/media_sample.h"
#include "frontends_test_util.h"
#include "tests/probe/preview_probe.h"

namespace cliptest {

// 320x160 H.264 at 30 fps for 2 s (frame n at n x 1000 / 30 ms), a key frame
// every 30 frames, and a 440 Hz tone at 48 kHz.
inline zelvo::test::MediaFixtureSpec Spec30() {
  zelvo::test::MediaFixtureSpec spec;
  spec.width = 320;
  spec.height = 160;
  spec.fps = 30;
  spec.gop = 30;
  return spec;
}

inline std::string Video30() { return frontends_test::Fixture("clip_reader_30fps", Spec30()); }

inline std::string SilentVideo30() {
  auto spec = Spec30();
  spec.audio = false;
  return frontends_test::Fixture("clip_reader_30fps_silent", spec);
}

struct OptionMap {
  const char* name;
  tav::PreviewerOptions options;
};

inline void PrintTo(const OptionMap& map, std::ostream* os) { *os << map.name; }

// Software; the application's (hardware, threads 0); hardware copied to NV12.
inline std::vector<OptionMap> DecoderOptionMaps() {
  using K = tav::PreviewerOptionKey;
  return {{"Software", {{K::kEnableHwaccel, tav::any(false)}}},
          {"Application", {{K::kEnableHwaccel, tav::any(true)}, {K::kThreads, tav::any(0)}}},
          {"HardwareCopy", {{K::kEnableHwaccel, tav::any(true)}, {K::kCopyHwaccel, tav::any(true)}}}};
}

// The frame number burnt into a software (YUV 4:2:0, NV12) or hardware picture.
inline int FrameNumber(const AVFrame* frame) { return previewprobe::DecodedFrameNumber(frame); }

inline std::shared_ptr<tav::FileClip> MakeFileClip(const std::string& uri, int64_t srcStart, int64_t srcEnd,
                                                   double mediaStart, tav::AVType type = tav::AVType::VIDEO,
                                                   const std::vector<tav::TimeScale>& scales = {},
                                                   const std::string& track = "vtrack", int index = 0) {
  auto clip = std::make_shared<tav::FileClip>(uri, srcStart, srcEnd, type, scales, 0, 0.0, 1.0, 0, 0);
  clip->mediaStart = mediaStart;
  clip->trackName = track;
  clip->index = index;
  return clip;
}

// One track's clip readers registered with a source manager, as a track
// reader drives them: bind and connect a clip, disconnect and detach it.
class Track {
 public:
  Track(tav::SourceManager* manager, const std::string& name, const std::vector<std::shared_ptr<tav::FileClip>>& clips,
        const tav::PreviewerOptions& options, bool withPool)
      : manager_(manager), name_(name) {
    for (size_t i = 0; i < clips.size(); ++i) {
      auto info = std::make_shared<tav::SourceManager::ClipReaderInfo>();
      info->clipIndex = static_cast<int>(i);
      info->readers.push_back(
          std::make_shared<tav::FileClipFrameReader>(clips[i], withPool ? &pool_ : nullptr, options));
      list_.push_back(info);
    }
    manager_->AddFileClipReaderList(name_, list_);
    manager_->SetNextClipReader(name_, 0);
  }
  ~Track() {
    for (auto& info : list_) Stop(info->clipIndex);
    manager_->RemoveFileClipReaderList(name_);
  }

  tav::FileClipFrameReader& Reader(int clip) { return *list_[size_t(clip)]->readers[0]; }
  const std::shared_ptr<tav::FileClipFrameReader>& ReaderPtr(int clip) { return list_[size_t(clip)]->readers[0]; }
  tav::DecoderPool& pool() { return pool_; }

  // Binds (preparing the sources) and connects the clip's readers.
  std::shared_ptr<tav::Error> Start(int clip) {
    std::vector<tav::DecoderPool::DecoderItemInfo> infos;
    for (auto& reader : list_[size_t(clip)]->readers) {
      infos.push_back({reader->GetFileClip()->GetUri(), reader->GetFileClip()->GetStreamIdentity()});
    }
    pool_.ClearAllCannotReuseWith(infos);
    auto error = manager_->BindAndPrepareSource(name_, clip);
    if (error) return error;
    for (auto& reader : list_[size_t(clip)]->readers) reader->Connect();
    return nullptr;
  }
  void Stop(int clip) {
    for (auto& reader : list_[size_t(clip)]->readers) {
      reader->Disconnect();
      reader->DetachSource();
    }
  }

 private:
  tav::SourceManager* manager_;
  std::string name_;
  tav::DecoderPool pool_;
  tav::SourceManager::ClipReaderList list_;
};

// Every sample up to the end (or the first error, returned in *error).
inline std::vector<std::shared_ptr<tav::MediaSample>> ReadAll(tav::FileClipFrameReader& reader,
                                                              std::shared_ptr<tav::Error>* error = nullptr,
                                                              size_t limit = 100000) {
  std::vector<std::shared_ptr<tav::MediaSample>> samples;
  while (samples.size() < limit) {
    std::shared_ptr<tav::MediaSample> sample;
    auto e = reader.NextSample(sample);
    if (e) {
      if (error) *error = e;
      break;
    }
    if (!sample) break;
    samples.push_back(sample);
  }
  return samples;
}

// Sample groups of a track reader up to the end, the first error (kept in
// *error) or `limit` groups, each kept as `describe` records it.
template <class Reader, class Describe>
auto ReadSampleGroups(Reader& reader, Describe describe, std::shared_ptr<tav::Error>* error, size_t limit) {
  std::vector<decltype(describe(std::declval<const tav::VideoSampleGroup&>()))> out;
  while (out.size() < limit) {
    std::shared_ptr<tav::VideoSampleGroup> group;
    auto e = reader.NextSampleGroup(&group);
    if (e) {
      if (error) *error = e;
      break;
    }
    if (!group) break;
    out.push_back(describe(*group));
  }
  return out;
}

inline std::shared_ptr<tav::FileClip> VideoClip(const std::vector<std::string>& uris, int64_t srcStart, int64_t srcEnd,
                                                int64_t endTransition = 0) {
  return std::make_shared<tav::FileClip>(uris, srcStart, srcEnd, tav::AVType::VIDEO, std::vector<tav::TimeScale>{},
                                         endTransition, 0.0, 1.0, 0, 0);
}

inline std::shared_ptr<tav::RenderTrack> TrackOf(const std::vector<std::shared_ptr<tav::Clip>>& clips) {
  auto track = std::make_shared<tav::RenderTrack>(tav::AVType::VIDEO);
  for (const auto& clip : clips) track->AddClip(clip);
  track->BuildVideoRenderTrack();
  return track;
}

// The frame of a 30 fps fixture at a source time, as the readers give it.
inline int FrameAt(int64_t srcMs) { return static_cast<int>(std::llround(double(srcMs) * 30 / 1000)); }

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ffprobe's presentation times of one stream ("v:0", "a:0") in whole
// milliseconds, rounded to nearest, in presentation order.
inline std::vector<int64_t> ProbeTimesMs(const std::string& path, const std::string& stream) {
  auto values = zelvo::test::ProbeFlat(
      {"-select_streams", stream, "-show_entries", "packet=pts:stream=time_base", path});
  std::vector<int64_t> times;
  int num = 0, den = 0;
  if (std::sscanf(values["streams.stream.0.time_base"].c_str(), "%d/%d", &num, &den) != 2) return times;
  for (int i = 0;; ++i) {
    auto it = values.find("packets.packet." + std::to_string(i) + ".pts");
    if (it == values.end()) break;
    times.push_back(av_rescale_q(std::stoll(it->second), AVRational{num, den}, AVRational{1, 1000}));
  }
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace cliptest
