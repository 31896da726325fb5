// Camera recordings with sound exported end to end through the runner: the
// output keeps the source's rate, so its picture lasts as long as its sound.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "models/persistent_export_param.h"
#include "runner_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/metadata_cache.h"
#include "../../../project/tests/rendering/rendering_fixtures.h"

namespace zelvo::test {
namespace runner_export_test {

// What ProbeExport reads back from an exported file. A number the probe did not report becomes -1,
// except avgRate, which stays 0; a missing text stays empty.
struct StreamProbe {
  std::string codec;
  int width = 0;
  int height = 0;
  std::string rate;  // r_frame_rate
  double avgRate = 0;
  int frames = 0;
  double videoSeconds = 0;
  double audioSeconds = 0;
  bool spherical = false;
};

// A missing key gives -1, which no real size, count or duration equals, so a stream that is not
// there fails the expectations instead of passing on a default.
double Number(const std::map<std::string, std::string>& flat, const std::string& key) {
  auto found = flat.find(key);
  return found == flat.end() ? -1 : std::atof(found->second.c_str());
}

// Two probes, since each selects one stream: first the video, with its frames counted by decoding,
// then the audio, which is streams.stream.0 in its own result too.
StreamProbe ProbeExport(const std::string& path) {
  StreamProbe probe;
  const auto video = ProbeFlat({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,width,height,r_frame_rate,avg_frame_rate,nb_read_frames,"
                                "duration:stream_side_data=side_data_type",
                                path});
  probe.codec = video.count("streams.stream.0.codec_name") ? video.at("streams.stream.0.codec_name") : "";
  probe.width = static_cast<int>(Number(video, "streams.stream.0.width"));
  probe.height = static_cast<int>(Number(video, "streams.stream.0.height"));
  probe.rate = video.count("streams.stream.0.r_frame_rate") ? video.at("streams.stream.0.r_frame_rate") : "";
  // The rate is a fraction in text. For 30000/1001, atof stops at the slash for the first half and
  // starts after it for the second, giving 29.97. A zero denominator leaves avgRate at 0.
  if (video.count("streams.stream.0.avg_frame_rate")) {
    const std::string avg = video.at("streams.stream.0.avg_frame_rate");
    const size_t slash = avg.find('/');
    if (slash != std::string::npos && std::atof(avg.c_str() + slash + 1) > 0) {
      probe.avgRate = std::atof(avg.c_str()) / std::atof(avg.c_str() + slash + 1);
    }
  }
  probe.frames = static_cast<int>(Number(video, "streams.stream.0.nb_read_frames"));
  probe.videoSeconds = Number(video, "streams.stream.0.duration");
  // Searched by value, so it does not matter under which side data key the mapping is listed.
  for (const auto& entry : video) {
    if (entry.second == "Spherical Mapping") probe.spherical = true;
  }
  const auto audio =
      ProbeFlat({"-select_streams", "a:0", "-show_entries", "stream=duration", path});
  probe.audioSeconds = Number(audio, "streams.stream.0.duration");
  return probe;
}

TEST(RunnableExporterTest, CameraRecordingsKeepTheirRateAndSound) {
  if (RenderingTestApp() == nullptr) GTEST_SKIP() << "needs xvfb-run";
  TempDir dir;
  const struct {
    int fps;
    const char* rate;  // the ffmpeg tool's text; empty: fps
    // The rate as a number, from which the frame count and the expected durations follow.
    double exact;
    const char* expectRate;
    bool captureMode;
  } rows[] = {
      {15, "", 15.0, "15/1", false},
      {24, "24000/1001", 24000.0 / 1001, "24000/1001", false},
      {24, "", 24.0, "24/1", false},
      {30, "30000/1001", 30000.0 / 1001, "30000/1001", true},
      {40, "", 40.0, "40/1", false},
  };
  int index = 0;
  for (const auto& row : rows) {
    CameraClipSpec spec;
    // One folder serves all the rows, so the index keeps their clips and exports apart.
    spec.name = "VID_20260101_120000_00_00" + std::to_string(++index);
    spec.width = 256;
    spec.fps = row.fps;
    spec.rate = row.rate;
    // Two seconds of frames as a whole count: 24000/1001 * 2 = 47.95 gives 48.
    spec.frames = static_cast<int>(std::lround(row.exact * 2));
    spec.audio = true;
    const CameraClip clip = MakeCameraClip(dir.path(), spec);
    // The rate the export dialog takes: the one the metadata cache measured.
    const float fps = MetadataCache::singleton()->resolveMetadata(QString::fromStdString(clip.Path())).frameRate;
    // The tolerance still tells 23.976 from 24 and 29.97 from 30, which lie 0.024 and 0.03 apart.
    ASSERT_NEAR(fps, row.exact, 0.01) << row.expectRate;

    const std::string output = dir.File("export" + std::to_string(index) + ".mp4");
    const int width = 256;
    // Capture mode gives a 16:9 picture, 256 x 144; the panorama is 2:1, 256 x 128.
    const int height = row.captureMode ? 144 : 128;
    auto record = VideoRecord(clip.Path(), clip.offset, output, width, height, fps);
    record->captureMode = row.captureMode;
    OpenRunner runner(record);
    const RunnerReport report = Drive(runner);
    ASSERT_TRUE(report.ended) << row.expectRate;
    // Fatal, because the checks below read ends[0].
    ASSERT_EQ(report.ends.size(), 1u) << row.expectRate;
    EXPECT_EQ(report.ends[0].state, tav::Exporter::COMPLETE)
        << row.expectRate << ": " << report.ends[0].message.toStdString();
    EXPECT_EQ(report.ends[0].message, "Finished");

    const StreamProbe probe = ProbeExport(output);
    EXPECT_EQ(probe.codec, "h264") << row.expectRate;
    EXPECT_EQ(probe.width, width) << row.expectRate;
    EXPECT_EQ(probe.height, height) << row.expectRate;
    EXPECT_EQ(probe.rate, row.expectRate);
    // The average comes from the file's 90 kHz track clock, on which a
    // 1001/24000 s frame is not a whole number of ticks.
    EXPECT_NEAR(probe.avgRate, row.exact, 1e-3) << row.expectRate;
    EXPECT_EQ(probe.frames, spec.frames) << row.expectRate;
    // Durations may be off by one frame. 60 frames last 2.002 s at 29.97 and 2 s at 30, well
    // within that, so only the rate checks above tell such rates apart.
    const double frame = 1.0 / row.exact;
    EXPECT_NEAR(probe.videoSeconds, spec.frames / row.exact, frame) << row.expectRate;
    EXPECT_NEAR(probe.audioSeconds, probe.videoSeconds, frame) << row.expectRate;
    // Only the panorama may carry the spherical marking; a framed picture is flat.
    EXPECT_EQ(probe.spherical, !row.captureMode) << row.expectRate;
  }
}

}  // namespace runner_export_test
}  // namespace zelvo::test
