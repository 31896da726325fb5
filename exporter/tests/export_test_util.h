// Helpers shared by the exporter's tests: generated files kept for the test
// process, ffprobe's view of their frames, a small software export's
// settings, and the pictures the readers decode from a written file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "editor2/reader/media_asset.h"
#include "editor2/reader/media_asset_reader.h"
#include "exporter/exporter_info.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace export_test {

// Registers the decoders the application registers at start-up.
inline void InitCodecs() { tav::InitFFmpeg(); }

inline const std::string& FixtureDir() {
  static zelvo::test::TempDir dir;
  return dir.path();
}

// One generated file per name for the whole test process.
inline std::string Fixture(const std::string& name, const zelvo::test::MediaFixtureSpec& spec) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  return made[name] = zelvo::test::MakeMediaFixture(FixtureDir(), name, spec);
}

inline zelvo::test::MediaFixtureSpec SmallSpec(double seconds) {
  zelvo::test::MediaFixtureSpec spec;
  spec.width = 256;
  spec.height = 128;
  spec.fps = 25;
  spec.seconds = seconds;
  return spec;
}

// Presentation times of one stream's frames in their own time base.
inline std::vector<int64_t> ProbeFramePts(const std::string& path, const std::string& stream) {
  auto values = zelvo::test::ProbeFlat({"-select_streams", stream, "-show_entries", "frame=pts", path});
  std::vector<int64_t> pts;
  for (int i = 0; values.count("frames.frame." + std::to_string(i) + ".pts"); ++i) {
    pts.push_back(std::stoll(values["frames.frame." + std::to_string(i) + ".pts"]));
  }
  return pts;
}

inline AVRational ProbeTimeBase(const std::string& path, const std::string& stream) {
  auto values = zelvo::test::ProbeFlat({"-select_streams", stream, "-show_entries", "stream=time_base", path});
  AVRational tb{0, 1};
  std::sscanf(values["streams.stream.0.time_base"].c_str(), "%d/%d", &tb.num, &tb.den);
  return tb;
}

// Frame times in ms as the readers compute them.
inline std::vector<int64_t> ProbeFrameMs(const std::string& path, const std::string& stream) {
  const AVRational tb = ProbeTimeBase(path, stream);
  std::vector<int64_t> ms;
  for (int64_t pts : ProbeFramePts(path, stream)) ms.push_back(av_rescale_q(pts, tb, AVRational{1, 1000}));
  return ms;
}

// The writer's settings for a software encode at the fastest preset.
inline std::shared_ptr<tav::ExporterInfo> SoftwareExport(const std::string& path, int width, int height) {
  auto info = std::make_shared<tav::ExporterInfo>();
  info->outputPath = path;
  info->width = width;
  info->height = height;
  info->bitrate = 500000;
  info->fps = 25;
  info->softwareEncoding = true;
  info->preset = std::make_shared<std::string>("ultrafast");
  return info;
}

// Hands `picture` each frame the readers decode in software from the file's
// first video track, as the import and the clip readers open it, until it
// returns false; false when the file does not load.
inline bool ForEachDecodedFrame(const std::string& path, const std::function<bool(const AVFrame&)>& picture) {
  auto asset = std::make_shared<tav::MediaAsset>(path);
  if (asset->Load()) return false;
  auto reader = std::make_shared<tav::MediaAssetReader>(asset);
  auto video = std::make_shared<tav::MediaAssetReaderFrameOutput>(
      asset->TrackWithMediaType(AVMEDIA_TYPE_VIDEO).at(0),
      std::map<tav::OutputSettingKey, tav::any>{{tav::OutputSettingKey::kEnableHwaccel, false}});
  reader->AddOutput(video);
  std::shared_ptr<tav::MediaSample> sample;
  while (!video->NextSample(sample) && sample && sample->GetFrame() && picture(*sample->GetFrame())) {
  }
  return true;
}

}  // namespace export_test
