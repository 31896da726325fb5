#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "editor2/codec/setting_keys.h"
#include "llog/any.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

struct Captured {
  std::string out, err;
};

template <typename F>
Captured Capture(F&& f) {
  zelvo::test::FdCapture out(1), err(2);
  f();
  Captured c;
  c.err = err.Stop();
  c.out = out.Stop();
  return c;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(FFmpegLogBridge, StartupFiltersAtWarn) {
  auto startup = Capture([] { InitFFmpeg(); });
  EXPECT_EQ(Count(startup.out + startup.err, "ffmpeg init"), 1u);
  EXPECT_NE((startup.out + startup.err).find("set ffmpeg lovel: WARN"), std::string::npos);

  auto c = Capture([] {
    av_log(nullptr, AV_LOG_WARNING, "warned %d\n", 1);
    av_log(nullptr, AV_LOG_INFO, "informed\n");
    av_log(nullptr, AV_LOG_ERROR, "failed\n");
  });
  EXPECT_NE(c.err.find("null @ (nil) warned 1"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("failed"), std::string::npos);
  EXPECT_EQ((c.out + c.err).find("informed"), std::string::npos);
}

TEST(FFmpegLogBridge, TraceLetsEveryLevelThroughOnce) {
  SetFFmpegLogLevel(TRACE);
  const int levels[] = {AV_LOG_FATAL, AV_LOG_ERROR, AV_LOG_WARNING, AV_LOG_INFO,
                        AV_LOG_VERBOSE, AV_LOG_DEBUG, AV_LOG_TRACE};
  auto c = Capture([&] {
    for (int level : levels) av_log(nullptr, level, "message-%d\n", level);
  });
  for (int level : levels) {
    EXPECT_EQ(Count(c.out + c.err, "message-" + std::to_string(level) + "\n"), 1u) << level;
  }
  // W and E to standard error, the rest to standard output.
  EXPECT_NE(c.err.find("message-24"), std::string::npos);
  EXPECT_NE(c.out.find("message-32"), std::string::npos);
  EXPECT_NE(c.out.find("message-56"), std::string::npos);
}

TEST(FFmpegLogBridge, ContextPrefixAndUnknownLevels) {
  SetFFmpegLogLevel(ERROR);
  AVFormatContext* ctx = avformat_alloc_context();
  std::ostringstream expected;
  expected << "format @ " << static_cast<void*>(ctx) << " with context";
  auto c = Capture([&] {
    av_log(ctx, AV_LOG_ERROR, "with context\n");
    av_log(nullptr, AV_LOG_PANIC, "panicked\n");
  });
  avformat_free_context(ctx);
  // A format context names itself by its format, "NULL" before one is chosen.
  EXPECT_TRUE(c.err.find("NULL @ ") != std::string::npos || c.err.find(expected.str()) != std::string::npos)
      << c.err;
  EXPECT_NE(c.err.find("unknown ffmpeg log level: 0"), std::string::npos) << c.err;
  EXPECT_NE(c.out.find("panicked"), std::string::npos) << c.out;  // then written at I
}

TEST(FFmpegLogBridge, StartupRunsOnceUnderConcurrency) {
  auto c = Capture([] {
    std::thread a(InitFFmpeg), b(InitFFmpeg), d(InitFFmpeg);
    a.join();
    b.join();
    d.join();
  });
  EXPECT_EQ(Count(c.out + c.err, "ffmpeg init"), 1u);
}

// Start-up bounds every single allocation of the library: above the largest
// real need fails, the need itself (a whole RGBA frame of the editor's
// largest export) does not. Nothing is written, so no page is touched.
TEST(FFmpegStartup, BoundsTheLibrarysLargestAllocation) {
  InitFFmpeg();
  const struct {
    size_t size;
    bool allocated;
  } cases[] = {{kLargestCodecAllocation, true}, {kLargestCodecAllocation + 1, false}, {size_t{1} << 30, false}};
  for (const auto& c : cases) {
    void* block = av_malloc(c.size);
    EXPECT_EQ(block != nullptr, c.allocated) << c.size;
    av_free(block);
  }
  EXPECT_NE(NewAVFrame(10000, 10000, AV_PIX_FMT_RGBA, 32), nullptr);
}

// A damaged stream repeats the library's messages a packet at a time: a
// message like one of the last few (numbers aside) is counted, not written,
// and the count is written at each tenfold and when another message comes.
// A round of more messages than that stays whole.
TEST(FFmpegLogBridge, RepeatsAreFoldedIntoACount) {
  InitFFmpeg();
  auto c = Capture([] {
    for (int i = 0; i < 2500; ++i) {
      av_log(nullptr, AV_LOG_ERROR, "missing picture in access unit with size %d\n", 1 + i % 3);
      av_log(nullptr, AV_LOG_ERROR, "no frame!\n");
    }
    av_log(nullptr, AV_LOG_ERROR, "something else\n");
    for (int round = 0; round < 2; ++round) {
      for (const char* word : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) av_log(nullptr, AV_LOG_ERROR, "%s\n", word);
    }
  });
  EXPECT_EQ(Count(c.err, "missing picture in access unit"), 1u);
  EXPECT_EQ(Count(c.err, "no frame!"), 1u);
  for (const char* report : {"folded 10 repeats of the messages above so far", "folded 100 repeats",
                             "folded 1000 repeats"}) {
    EXPECT_EQ(Count(c.err, report), 1u) << report;
  }
  const size_t total = c.err.find("folded 4998 repeats of the messages above\n");
  EXPECT_NE(total, std::string::npos) << c.err;
  EXPECT_LT(total, c.err.find("something else"));
  EXPECT_EQ(Count(c.err, " e\n"), 2u);
  EXPECT_EQ(Count(c.err, "E ffmpeg:"), 2u + 3 + 1 + 1 + 18) << c.err;
}

// No one has started the library when the first file is opened: the open
// starts it, before the library reads a byte, so its bounds hold and its
// messages come through the bridge.
TEST(FFmpegLogBridge, TheFirstOpenStartsTheLibraryFirst) {
  zelvo::test::TempDir dir;
  const std::string path = dir.File("init_segment.mp4");
  zelvo::test::WriteFileText(path, zelvo::test::H264InitSegment());
  auto c = Capture([&] { Demuxer(path).Open(nullptr, nullptr); });
  const std::string log = c.out + c.err;
  const size_t started = log.find("ffmpeg init");
  const size_t message = log.find("Could not find codec parameters");
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(message, std::string::npos) << log;
  EXPECT_LT(started, message);
  EXPECT_EQ(log.find("[mov,mp4,m4a,3gp,3g2,mj2 @ "), std::string::npos) << log;
  EXPECT_EQ(av_malloc(kLargestCodecAllocation + 1), nullptr);
}

TEST(FFmpegLogBridge, LevelNamesAndErrorText) {
  std::ostringstream os;
  os << TRACE << " " << WARN << " " << ERROR;
  EXPECT_EQ(os.str(), "TRACE WARN ERROR");
  EXPECT_THROW(os << static_cast<FFmpegLogLevel>(6), std::out_of_range);
  EXPECT_EQ(FFmpegErrorToString(AVERROR_EOF), "End of file");
  EXPECT_EQ(FFmpegErrorToString(-123456).rfind("Error number -123456", 0), 0u);
}

TEST(SettingKeys, PrinterNames) {
  struct Case {
    int key;
    const char* name;
  };
  const Case cases[] = {{0, "kCodecID"},       {17, "Unknown InputSettingKey"}, {18, "kVideoToolboxRealtime"},
                        {22, "Unknown InputSettingKey"}, {25, "Unknown InputSettingKey"}, {28, "kAudioChannelLayout"},
                        {30, "kMetadata"},     {31, "Unknown InputSettingKey"}, {99, "Unknown InputSettingKey"}};
  for (const Case& c : cases) {
    std::ostringstream os;
    os << static_cast<InputSettingKey>(c.key);
    EXPECT_EQ(os.str(), c.name) << c.key;
  }
  EXPECT_EQ(static_cast<int>(OutputSettingKey::kCodecOutputColorSpace), 14);
  EXPECT_EQ(static_cast<int>(OutputSettingKey::kMaxOutFrameCount), 8);
  EXPECT_EQ(AUTO, 2);
}

TEST(SettingKeys, ExtradataOwnsItsBytesAndMapValuesKeepTheirType) {
  const uint8_t bytes[] = {0, 0, 0, 1, 0x67};
  std::map<OutputSettingKey, any> settings;
  {
    Extradata original(bytes, sizeof(bytes));
    settings[OutputSettingKey::kExtradata] = original;
  }
  auto copy = settings;  // copies the bytes again
  const auto& a = any_cast<const Extradata&>(settings[OutputSettingKey::kExtradata]);
  const auto& b = any_cast<const Extradata&>(copy[OutputSettingKey::kExtradata]);
  ASSERT_EQ(a.size, 5);
  EXPECT_NE(a.data, b.data);
  EXPECT_EQ(std::memcmp(a.data, bytes, 5), 0);
  EXPECT_EQ(std::memcmp(b.data, bytes, 5), 0);

  settings[OutputSettingKey::kThreads] = int64_t{4};
  EXPECT_THROW(any_cast<int>(settings[OutputSettingKey::kThreads]), std::bad_cast);
}

}  // namespace
}  // namespace tav
