/*
 * Checks the video, audio and mux settings that VideoWriter derives from an ExporterInfo, without
 * calling StartWriting. Each case changes a 3840 x 1920, 30 fps hardware export and makes the
 * matching change to an expected map. ExpectSettings compares the keys and hands each pair of
 * values to SameTypedValue, where TrySame picks the comparison by the type stored in the expected
 * value. Types count as much as values, because any_cast must name the stored type exactly.
 */
#include "video/video_writer.h"

#include <gtest/gtest.h>

#include "av_toolbox/ffmpeg_headers.h"



namespace {

using tav::ExporterInfo;
using tav::InputSettingKey;
using tav::VideoWriter;
using Settings = VideoWriter::Settings;
using Metadata = std::map<std::string, std::string>;

// ---------------------------------------------------------------- map checks

bool operator==(const tav::VideoColor& a, const tav::VideoColor& b) {
  // This operator has to stand before TrySame: the template finds it by ordinary lookup at its
  // definition, since argument-dependent lookup searches tav and not this unnamed namespace.
  return a.primaries == b.primaries && a.transfer == b.transfer && a.matrix == b.matrix && a.range == b.range;
}

// Reads `actual` as exactly the type `expected` holds; a different type throws
// std::bad_cast from tav::any_cast, which is what the media layer would do.
template <typename T>
bool TrySame(const tav::any& expected, const tav::any& actual, bool* same) {
  // A mismatch here only means that another T must be tried; actual is not read and same keeps its
  // value.
  if (expected.type() != typeid(T)) return false;
  *same = tav::any_cast<T>(actual) == tav::any_cast<T>(expected);
  return true;
}

// The fields are compared without reducing, so 30000/1000 and 30/1 differ. Declared after TrySame,
// this operator is out of reach of the template's lookup, so SameTypedValue has to compare
// AVRational itself.
bool operator==(const AVRational& a, const AVRational& b) { return a.num == b.num && a.den == b.den; }

// The expected value alone selects the type, so the arguments are not interchangeable: a wrong
// type in actual throws, while a type in expected that the list lacks reports a failure. A new
// value type in the settings needs an entry here.
bool SameTypedValue(const tav::any& expected, const tav::any& actual) {
  bool same = false;
  if (TrySame<int>(expected, actual, &same) || TrySame<bool>(expected, actual, &same) ||
      TrySame<std::string>(expected, actual, &same) || TrySame<AVCodecID>(expected, actual, &same) ||
      TrySame<AVPixelFormat>(expected, actual, &same) || TrySame<AVSampleFormat>(expected, actual, &same) ||
      TrySame<uint64_t>(expected, actual, &same) || TrySame<Metadata>(expected, actual, &same) ||
      TrySame<tav::VideoColor>(expected, actual, &same)) {
    return same;
  }
  if (expected.type() == typeid(AVRational)) {
    return tav::any_cast<AVRational>(actual) == tav::any_cast<AVRational>(expected);
  }
  ADD_FAILURE() << "no comparison for " << expected.type().name();
  return false;
}

// Keys are checked as whole lists, so a surplus key fails as well as an absent one. The checks are
// non-fatal, so one run can show several differences.
void ExpectSettings(const Settings& expected, const Settings& actual) {
  std::vector<InputSettingKey> expectedKeys, actualKeys;
  for (const auto& e : expected) expectedKeys.push_back(e.first);
  for (const auto& e : actual) actualKeys.push_back(e.first);
  EXPECT_EQ(expectedKeys, actualKeys);
  for (const auto& e : expected) {
    auto it = actual.find(e.first);
    // The key lists have already reported an absent key; skipping it avoids reading through the
    // end iterator.
    if (it == actual.end()) continue;
    // Catching inside the loop turns a type slip into a failure naming both types and lets the
    // remaining keys be checked.
    try {
      EXPECT_TRUE(SameTypedValue(e.second, it->second)) << "value of " << e.first;
    } catch (const std::bad_cast&) {
      ADD_FAILURE() << "type of " << e.first << ": " << it->second.type().name() << " instead of "
                    << e.second.type().name();
    }
  }
}

// The eleven keys every video map holds; 3840 x 1920 at 30 or fewer frames
// a second needs level 5.1.
Settings BaseVideo(int gop, bool hwaccel, AVRational timeBase, AVRational rate, AVPixelFormat format) {
  // The numeric literals are stored as int and hwaccel as bool; a long literal would make the
  // comparison throw. The level stays 51 whatever rate is passed, so a caller that needs another
  // level overwrites it.
  return {{InputSettingKey::kCodecID, AV_CODEC_ID_H264},
          {InputSettingKey::kVideoWidth, 3840},
          {InputSettingKey::kVideoHeight, 1920},
          {InputSettingKey::kVideoBitrate, 50000000},
          {InputSettingKey::kVideoLevel, 51},
          {InputSettingKey::kVideoGopSize, gop},
          {InputSettingKey::kEnableVideoHwaccel, hwaccel},
          {InputSettingKey::kVideoThreads, 0},
          {InputSettingKey::kTimebase, timeBase},
          {InputSettingKey::kVideoFramerate, rate},
          {InputSettingKey::kVideoPixelFormat, format}};
}

std::shared_ptr<std::string> Text(const char* s) { return std::make_shared<std::string>(s); }

TEST(VideoWriterSettings, MapsPerConfiguration) {
  struct Case {
    const char* name;
    std::function<void(ExporterInfo&)> configure;
    std::function<void(Settings&)> video;  // changes to the hardware 30 fps map
    Settings mux;
  };
  const AVPixelFormat hw = AV_PIX_FMT_VIDEOTOOLBOX;
  const Settings plainMux{{InputSettingKey::kFragmentedMP4, false}};
  auto software = [](Settings& s) {
    s[InputSettingKey::kEnableVideoHwaccel] = false;
    s[InputSettingKey::kVideoPixelFormat] = AV_PIX_FMT_NV12;
    s[InputSettingKey::kVideoPreset] = std::string("veryfast");
    // What the software path's frames are: BT.601 from the renderer's BT.709 RGB, limited range.
    s[InputSettingKey::kVideoColor] =
        tav::VideoColor{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG};
  };
  auto fullHdAt60 = [](ExporterInfo& i, bool softwareEncoding) {
    i.width = 1920;
    i.height = 1080;
    i.bitrate = 150000000;
    i.fps = 60;
    i.softwareEncoding = softwareEncoding;
  };
  auto fullHdVideo = [&](Settings& s, int level) {
    // Assigns a whole new hardware map, so earlier changes to s are lost. An fps of 60 is expected
    // as 60000/1001, while the GOP stays at 60 frames.
    s = BaseVideo(60, true, {1, 60000}, {60000, 1001}, hw);
    s[InputSettingKey::kVideoWidth] = 1920;
    s[InputSettingKey::kVideoHeight] = 1080;
    s[InputSettingKey::kVideoBitrate] = 150000000;
    s[InputSettingKey::kVideoLevel] = level;
  };
  // An fps of 24 is expected as 24000/1001 but 25 as 25000/1000. The time base takes the rate's
  // numerator as its denominator, so a frame lasts 1001 ticks in the first and 1000 in the second.
  const Case cases[] = {
      {"default", [](ExporterInfo&) {}, [](Settings&) {}, plainMux},
      {"fps 24", [](ExporterInfo& i) { i.fps = 24; },
       [&](Settings& s) { s = BaseVideo(24, true, {1, 24000}, {24000, 1001}, hw); }, plainMux},
      {"fps 25", [](ExporterInfo& i) { i.fps = 25; },
       [&](Settings& s) { s = BaseVideo(25, true, {1, 25000}, {25000, 1000}, hw); }, plainMux},
      {"30000/1001 override",
       [](ExporterInfo& i) {
         // With fps at zero the GOP has to come from the override: 30000/1001 is about 29.97,
         // which rounds to 30.
         i.fps = 0;
         i.frameRate = std::make_shared<AVRational>(AVRational{30000, 1001});
       },
       [&](Settings& s) { s = BaseVideo(30, true, {1, 30000}, {30000, 1001}, hw); }, plainMux},
      {"software", [](ExporterInfo& i) { i.softwareEncoding = true; }, software, plainMux},
      {"software with preset",
       [](ExporterInfo& i) {
         i.softwareEncoding = true;
         i.preset = Text("slow");
       },
       [&](Settings& s) {
         software(s);
         s[InputSettingKey::kVideoPreset] = std::string("slow");
       },
       plainMux},
      {"4K compatible, software",
       [](ExporterInfo& i) {
         i.softwareEncoding = true;
         i.compatible4K = true;
       },
       [&](Settings& s) {
         software(s);
         s[InputSettingKey::kVideoProfile] = std::string("high");
         s[InputSettingKey::kVideoLevel] = 50;
       },
       plainMux},
      {"4K compatible, hardware", [](ExporterInfo& i) { i.compatible4K = true; },
       [](Settings& s) { s[InputSettingKey::kForceVideotoolbox4KAlbumCompatible] = true; }, plainMux},
      // 1920 x 1080 at 59.94 needs level 4.2; 150 Mbit/s needs 5.0 in the High
      // profile and 5.1 in Main, the hardware encoders' and x264 "ultrafast"'s.
      {"hardware, bit rate at Main limits", [&](ExporterInfo& i) { fullHdAt60(i, false); },
       [&](Settings& s) { fullHdVideo(s, 51); }, plainMux},
      {"software, bit rate at High limits", [&](ExporterInfo& i) { fullHdAt60(i, true); },
       [&](Settings& s) {
         // fullHdVideo comes first because it replaces the map; called after software it would
         // wipe out the NV12 format, the preset and the colour.
         fullHdVideo(s, 50);
         software(s);
       },
       plainMux},
      {"ultrafast, bit rate at Main limits",
       [&](ExporterInfo& i) {
         fullHdAt60(i, true);
         i.preset = Text("ultrafast");
       },
       [&](Settings& s) {
         fullHdVideo(s, 51);
         software(s);
         s[InputSettingKey::kVideoPreset] = std::string("ultrafast");
       },
       plainMux},
      {"preset ignored by hardware", [](ExporterInfo& i) { i.preset = Text("slow"); }, [](Settings&) {}, plainMux},
      {"spherical", [](ExporterInfo& i) { i.sphericalMetadata = true; },
       [](Settings& s) {
         s[InputSettingKey::kSphericalProjection] = std::string("equirectangular");
         s[InputSettingKey::kStereoType] = std::string("mono");
       },
       plainMux},
      {"only model", [](ExporterInfo& i) { i.model = Text("TX-1"); }, [](Settings&) {},
       Settings{{InputSettingKey::kMetadata, Metadata{{"model", "TX-1"}}}, {InputSettingKey::kFragmentedMP4, false}}},
      {"all tags",
       [](ExporterInfo& i) {
         // Tags left null get no entry, as the model-only case shows, and with no tag set the
         // metadata key itself is absent.
         i.make = Text("Tavrolux");
         i.model = Text("TX-1");
         i.comment = Text("");
       },
       [](Settings&) {},
       Settings{{InputSettingKey::kMetadata, Metadata{{"make", "Tavrolux"}, {"model", "TX-1"}, {"comment", ""}}},
                {InputSettingKey::kFragmentedMP4, false}}},
      {"container mode 1", [](ExporterInfo& i) { i.containerMode = 1; }, [](Settings&) {},
       Settings{{InputSettingKey::kFragmentedMP4, true}}},
      {"container mode 2", [](ExporterInfo& i) { i.containerMode = 2; }, [](Settings&) {}, plainMux},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = std::make_shared<ExporterInfo>();
    info->width = 3840;
    info->height = 1920;
    info->bitrate = 50000000;
    info->fps = 30;
    c.configure(*info);
    const tav::ExportVideoRates rates = tav::ResolveExportVideoRates(*info);
    const AVPixelFormat format = info->softwareEncoding ? AV_PIX_FMT_NV12 : hw;

    VideoWriter writer(info);
    writer.InitVideo(format, !info->softwareEncoding, rates.timeBase, rates.frameRate);
    writer.InitAudio(AV_SAMPLE_FMT_FLTP, 48000, AV_CH_LAYOUT_STEREO, 64000, {1, 48000});

    // Each case starts from a fresh expected map, since c.video edits it in place.
    Settings video = BaseVideo(30, true, {1, 30000}, {30000, 1000}, hw);
    c.video(video);
    ExpectSettings(video, writer.videoSettings());
    ExpectSettings(c.mux, VideoWriter::BuildMuxSettings(*info));
    // The audio arguments are the same in every case, so no video or tag option may change this
    // map. The layout is spelled uint64_t because the macro's own type need not be the one the
    // writer stores.
    ExpectSettings({{InputSettingKey::kCodecID, AV_CODEC_ID_AAC},
                    {InputSettingKey::kAudioSampleFormat, AV_SAMPLE_FMT_FLTP},
                    {InputSettingKey::kAudioSampleRate, 48000},
                    {InputSettingKey::kAudioChannelLayout, uint64_t{AV_CH_LAYOUT_STEREO}},
                    {InputSettingKey::kAudioBitrate, 64000},
                    {InputSettingKey::kTimebase, AVRational{1, 48000}}},
                   writer.audioSettings());
  }

  // The comparison reads exactly the stored type: a slip of type would show.
  Settings slip = VideoWriter::BuildAudioSettings(AV_SAMPLE_FMT_FLTP, 48000, AV_CH_LAYOUT_STEREO, 64000, {1, 48000});
  // The sample rate is stored as int, so reading it as int64_t throws although 48000 fits both;
  // any_cast does not convert.
  EXPECT_THROW(tav::any_cast<int64_t>(slip[InputSettingKey::kAudioSampleRate]), std::bad_cast);
  EXPECT_THROW(tav::any_cast<int>(slip[InputSettingKey::kAudioChannelLayout]), std::bad_cast);
  // TrySame<int> accepts the expected type, then throws on reading the stored uint64_t, which is
  // the path ExpectSettings catches.
  EXPECT_THROW(SameTypedValue(tav::any(3), slip[InputSettingKey::kAudioChannelLayout]), std::bad_cast);
}

}  // namespace
