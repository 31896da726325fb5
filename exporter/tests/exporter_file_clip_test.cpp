/*
 * Checks how a clip's speed ranges are completed and turned into an output duration, and how
 * export settings resolve to a time base and frame rate. Both tests run tables of cases on plain
 * objects, without opening a media file. The two functions in namespace tav let the test library
 * compare and print ranges.
 */
#include "exporter/exporter_info.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tav {
// Has to live in the type's own namespace, where the test library looks it up by argument;
// otherwise a failed comparison prints raw bytes.
void PrintTo(const ExporterTimeScale& r, std::ostream* os) {
  *os << "{" << r.scale << ", " << r.startMs << ", " << r.endMs << "}";
}
// Comparing vectors of ranges needs this. Exact comparison of scales works because they are passed
// through without arithmetic.
bool operator==(const ExporterTimeScale& a, const ExporterTimeScale& b) {
  return a.scale == b.scale && a.startMs == b.startMs && a.endMs == b.endMs;
}
}  // namespace tav

namespace {

using tav::ExporterFileClip;
using tav::ExporterTimeScale;

// Ranges are ordered by start and the gaps filled at scale 1.0. Scale multiplies time: 2000 to
// 4000 at 2.0 lasts 4000 ms, and with 2000 before and 6000 after makes 12000.
TEST(ExporterFileClip, CompletesRangesAndSumsDuration) {
  struct Case {
    const char* name;
    std::vector<std::string> uris;
    int64_t start, end;
    std::vector<ExporterTimeScale> given;
    std::vector<ExporterTimeScale> ranges;
    int64_t duration;
  };
  const std::vector<std::string> file = {"a.tavv"};
  // A range reaching outside the clip is stored whole, but only the part inside counts: 8000 to
  // 12000 at 2.0 in a clip ending at 10000 adds 4000, not 8000. Overlapping ranges each count in
  // full.
  const Case cases[] = {
      {"no ranges", file, 0, 10000, {}, {{1.0, 0, 10000}}, 10000},
      {"one slow range", file, 0, 10000, {{2.0, 2000, 4000}},
       {{1.0, 0, 2000}, {2.0, 2000, 4000}, {1.0, 4000, 10000}}, 12000},
      {"out of order", file, 0, 10000, {{0.5, 6000, 8000}, {2.0, 1000, 2000}},
       {{1.0, 0, 1000}, {2.0, 1000, 2000}, {1.0, 2000, 6000}, {0.5, 6000, 8000}, {1.0, 8000, 10000}}, 10000},
      {"fraction truncated", file, 0, 1001, {{0.3, 0, 1001}}, {{0.3, 0, 1001}}, 300},
      // Truncation after every range, not once at the end: 300.3 + 300.3.
      {"truncated per range", file, 0, 2002, {{0.3, 0, 1001}, {0.3, 1001, 2002}},
       {{0.3, 0, 1001}, {0.3, 1001, 2002}}, 600},
      {"past the end", file, 0, 10000, {{2.0, 8000, 12000}}, {{1.0, 0, 8000}, {2.0, 8000, 12000}}, 12000},
      {"before the start", file, 1000, 5000, {{2.0, 0, 2000}}, {{2.0, 0, 2000}, {1.0, 2000, 5000}}, 5000},
      {"overlapping", file, 0, 10000, {{2.0, 1000, 5000}, {0.5, 3000, 6000}},
       {{1.0, 0, 1000}, {2.0, 1000, 5000}, {0.5, 3000, 6000}, {1.0, 6000, 10000}}, 14500},
      // The running end is the last range's end, not the furthest one.
      {"nested", file, 0, 10000, {{1.5, 0, 8000}, {2.0, 1000, 2000}},
       {{1.5, 0, 8000}, {2.0, 1000, 2000}, {1.0, 2000, 10000}}, 22000},
      {"blank clip", {}, 0, 3000, {}, {{1.0, 0, 3000}}, 3000},
      // Kept as given; it adds nothing itself, the gaps around it do.
      {"inverted", file, 0, 10000, {{2.0, 5000, 4000}},
       {{1.0, 0, 5000}, {1.0, 4000, 5000}, {2.0, 5000, 4000}, {1.0, 4000, 10000}}, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExporterFileClip clip(c.uris, c.start, c.end, c.given);
    EXPECT_EQ(c.ranges, clip.GetAllTimeScales());
    EXPECT_EQ(c.duration, clip.GetDuration());
    EXPECT_EQ(c.end, clip.srcEndMs);
    EXPECT_EQ(c.uris, clip.uris);
    EXPECT_FALSE(clip.muteAudio);
    EXPECT_FALSE(clip.loop);
  }
}

TEST(ExporterFileClip, InfoDefaultsAndOutputRates) {
  tav::ExporterInfo defaults;
  EXPECT_EQ(2, defaults.renderQueueSize);
  EXPECT_EQ(2, defaults.writerQueueSize);
  EXPECT_EQ(0, defaults.containerMode);
  EXPECT_EQ(0, defaults.fps);
  EXPECT_FALSE(defaults.preset || defaults.make || defaults.model || defaults.comment || defaults.frameRate);
  EXPECT_FALSE(defaults.compatible4K || defaults.softwareEncoding || defaults.softwareDecoding ||
               defaults.sphericalMetadata);

  struct Case {
    int fps;
    std::shared_ptr<AVRational> frameRate;
    AVRational timeBase, rate;
    int fpsAfter;
  };
  // The time base is one over the rate's numerator. Whole rates of 24 and 60 become 24000/1001 and
  // 60000/1001, while 25 and 30 stay exact. With fps 0 the given fraction is used.
  const Case cases[] = {
      {30, nullptr, {1, 30000}, {30000, 1000}, 30},
      {25, nullptr, {1, 25000}, {25000, 1000}, 25},
      {24, nullptr, {1, 24000}, {24000, 1001}, 24},
      {60, nullptr, {1, 60000}, {60000, 1001}, 60},
      {0, std::make_shared<AVRational>(AVRational{30000, 1001}), {1, 30000}, {30000, 1001}, 30},
      {0, std::make_shared<AVRational>(AVRational{15000, 1000}), {1, 15000}, {15000, 1000}, 15},
      {0, std::make_shared<AVRational>(AVRational{40000, 1000}), {1, 40000}, {40000, 1000}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    tav::ExporterInfo info;
    info.fps = c.fps;
    info.frameRate = c.frameRate;
    // Also writes to the settings: an fps of 0 is filled in from the fraction, 30000/1001 giving
    // 30.
    const tav::ExportVideoRates rates = tav::ResolveExportVideoRates(info);
    EXPECT_EQ(0, av_cmp_q(c.timeBase, rates.timeBase));
    // Numerator and denominator are compared separately, since 30000/1000 and 30/1 are equal as
    // values but not as written.
    EXPECT_EQ(c.rate.num, rates.frameRate.num);
    EXPECT_EQ(c.rate.den, rates.frameRate.den);
    EXPECT_EQ(c.fpsAfter, info.fps);
  }
}

}  // namespace
