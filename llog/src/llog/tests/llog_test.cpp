/*
 * Runs the logging front ends and compares what reaches descriptors 1 and 2 and the log file with
 * the expected text. Capture wraps a callable and returns both outputs, while LogFileTest opens a
 * log file in a temporary directory for each test and closes it afterwards. Fatal checks run as
 * death tests, in a child process whose stderr is matched. Flags and levels are process-wide, so a
 * test that changes one puts it back before its assertions.
 */
#include "llog/llog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "testsupport/testsupport.h"

namespace {

using zelvo::test::FdCapture;
using zelvo::test::ReadFileText;
using zelvo::test::TempDir;

// "[MM-DD hh:mm:ss.mmm]  pid tid L file:line:  "
const char* kHeader = R"(\[[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]{3}\]  [0-9]+ [0-9]+ )";

struct Captured {
  std::string out, err;
};

// Both captures start before f runs. The loggers flush or write directly, so their bytes have
// reached the descriptors by the time Stop is called.
template <typename F>
Captured Capture(F&& f) {
  FdCapture out(1), err(2);
  f();
  Captured c;
  c.out = out.Stop();
  c.err = err.Stop();
  return c;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { tav::LLog::Instance().DupLogToFile(dir_.File("day.log")); }
  // Without this the singleton would keep the file open and later tests would go on writing to it.
  void TearDown() override { tav::LLog::Instance().CloseLogFile(); }
  std::string LogFile() { return ReadFileText(dir_.File("day.log")); }
  TempDir dir_;
};

TEST_F(LogFileTest, HeaderAndRoutingPerLevel) {
  struct Case {
    int level;
    const char* letter;
    bool to_err;
  } cases[] = {{tav::kLogV, "V", false}, {tav::kLogI, "I", false},
               {tav::kLogW, "W", true}, {tav::kLogE, "E", true}};
  for (const auto& c : cases) {
    // The logging statement must stay on the very next line, or the expected line number is wrong.
    const int line = __LINE__ + 1;
    Captured got = Capture([&] { LLOG(c.level) << "msg " << c.letter; });
    const std::string& hit = c.to_err ? got.err : got.out;
    const std::string& miss = c.to_err ? got.out : got.err;
    // The pattern covers the entire output, so a second line or a missing newline fails too.
    std::regex want(std::string("^") + kHeader + c.letter + " llog_test\\.cpp:" +
                    std::to_string(line) + ":  msg " + c.letter + "\n$");
    EXPECT_TRUE(std::regex_match(hit, want)) << c.letter << ": " << hit;
    EXPECT_EQ(miss, "") << c.letter;
  }
  // Every stream-style line also reaches the day's file, in order.
  std::string file = LogFile();
  for (const char* l : {"V", "I", "W", "E"})
    EXPECT_NE(file.find(std::string(" ") + l + " llog_test.cpp:"), std::string::npos) << l;
  // The first V line must come before the first E line, which shows that the file keeps the order
  // of the calls.
  EXPECT_LT(file.find(" V "), file.find(" E "));
}

TEST_F(LogFileTest, LogToStderrSendsEveryLevelThere) {
  tav::log_to_stderr = true;
  Captured got = Capture([] {
    LLOGV << "a";
    LLOGI << "b";
  });
  // Reset before the assertions, so that the default routing is back for later tests.
  tav::log_to_stderr = false;
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find(":  a\n"), std::string::npos);
  EXPECT_NE(got.err.find(":  b\n"), std::string::npos);
}

TEST(LLogMessage, MessageShapes) {
  // Trailing newline still gets one more; an empty message is header + newline.
  Captured got = Capture([] {
    LLOGI << "ends\n";
    // With nothing streamed, the temporary still prints its header and newline when it is
    // destroyed.
    LLOGI;
  });
  EXPECT_NE(got.out.find(":  ends\n\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(got.out, std::regex(std::string(kHeader) +
                                                     R"(I llog_test\.cpp:[0-9]+:  \n)")));
}

TEST(LLogMessage, SourcePathIsCutToBaseName) {
  tav::LLogMessage m("a/b/c.ext", "f", 7, tav::kLogI);
  // GetHead returns a fresh string and leaves the message's own buffer alone.
  EXPECT_TRUE(std::regex_match(m.GetHead("a/b/c.ext", 7),
                               std::regex(std::string(kHeader) + "I c\\.ext:7:  ")));
  EXPECT_TRUE(std::regex_match(m.GetHead("plain.ext", 9),
                               std::regex(std::string(kHeader) + "I plain\\.ext:9:  ")));
  m.str("");  // emitted on destruction; keep the console quiet
  FdCapture quiet(1);
}

TEST(LLogMessage, SuppressedLineFormatsNothing) {
  int evaluated = 0;
  auto side_effect = [&] { return ++evaluated; };
  // The minimum is now 2 and LLOGI has level 1, so the macro takes its empty branch and
  // side_effect is not called.
  tav::Configuration::GetInstance().set_min_level(tav::kLogW);
  Captured got = Capture([&] { LLOGI << side_effect(); });
  tav::Configuration::GetInstance().set_min_level(0);
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(got.out + got.err, "");
}

TEST(TimeStr, Shape) {
  EXPECT_TRUE(std::regex_match(tav::GetTimeStr(),
                               std::regex(R"(\[[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]{3}\])")));
}

using LLogDeathTest = LogFileTest;

TEST_F(LLogDeathTest, CheckFailedLineReachesFileThenAborts) {
  const std::string path = dir_.File("day.log");
  // The child process aborts, so the parent goes on and can look at the file the child wrote.
  EXPECT_DEATH(
      {
        int x = 0;
        LLOG_CHECK(x > 0) << " extra";
      },
      std::string(kHeader) + R"(E llog_test\.cpp:[0-9]+:  \[Check failed \(x > 0\) llog_test\.cpp:[0-9]+\] extra)");
  // The newline after " extra" shows that the complete line, with its appended text, was written
  // before the abort.
  EXPECT_TRUE(std::regex_search(
      LogFile(), std::regex(R"(E llog_test\.cpp:[0-9]+:  \[Check failed \(x > 0\) llog_test\.cpp:[0-9]+\] extra\n)")));
}

TEST(CheckDeathTest, PrintfChecksTexts) {
  int a = 1, b = 2;
  const char* name = "left";
  // The null tag passed by the macro appears as "tav". The location order differs between the
  // checks below, and each pattern follows its own macro.
  EXPECT_DEATH(CHECK_OP(a, b, >), R"(E tav:  CHECK_OP\(a, b, >\) failed<1, 2>\(llog_test\.cpp:[0-9]+ TestBody\))");
  EXPECT_DEATH(CHECK_EQ(a, b), R"(CHECK_EQ\(a, b\) failed<1, 2>\(llog_test\.cpp:TestBody:[0-9]+\))");
  EXPECT_DEATH(CHECK_NE(a, a), R"(CHECK_NE\(a, a\) failed<1, 1>\(llog_test\.cpp:[0-9]+:TestBody\))");
  EXPECT_DEATH(CHECK_MSG(a == b, name), R"(CHECK_MSG\(a == b\) failed: left\.\(llog_test\.cpp:[0-9]+ TestBody\))");
  // Passing checks evaluate each operand once and do nothing.
  int n = 0;
  // If the macro evaluated ++n twice, n would be 2 and the CHECK_EQ below would abort the test
  // program.
  CHECK_OP(++n, 0, >);
  CHECK_EQ(n, 1);
}

TEST(CheckDeathTest, PrintfChecksStayOutOfLogFile) {
  TempDir dir;
  const std::string path = dir.File("day.log");
  EXPECT_DEATH(
      {
        tav::LLog::Instance().DupLogToFile(path);
        CHECK_EQ(1, 2);
      },
      "CHECK_EQ");
  // The child opened this file before failing. It stays empty because the printf-style checks go
  // through STLog, which does not use LLog.
  EXPECT_EQ(ReadFileText(path), "");
}

TEST(STLog, TagsLevelsAndDescriptors) {
  Captured got = Capture([] {
    tav::Log.i(nullptr, "n=%d", 5);
    tav::Log.d("cam", "dbg");
    tav::Log.w("cam", "warn");
    tav::Log.e(nullptr, "err");
  });
  EXPECT_TRUE(std::regex_search(got.out, std::regex(std::string(kHeader) + "I tav:  n=5\n")));
  EXPECT_NE(got.out.find("D cam:  dbg\n"), std::string::npos);
  EXPECT_NE(got.err.find("W cam:  warn\n"), std::string::npos);
  EXPECT_NE(got.err.find("E tav:  err\n"), std::string::npos);
  EXPECT_EQ(got.out.find("warn"), std::string::npos);

  // A logger on descriptor 2 writes everything there; long lines are cut, never overrun.
  tav::STLog on_err(2);
  std::string big(3000, 'x');
  got = Capture([&] { on_err.i("t", "%s", big.c_str()); });
  EXPECT_EQ(got.out, "");
  // vlog first cuts the 3000 characters to 1023. The prefix then makes the line too long again,
  // and output keeps 1023 bytes in total, so the tail of the text and the newline are lost.
  EXPECT_EQ(got.err.size(), 1023u);
}

TEST(StringPrintf, StackAndHeapPaths) {
  // 1023 is the longest result that fits the 1024-byte stack buffer with its terminator, and 1024
  // is the first to need the heap.
  for (size_t n : {0u, 1u, 1023u, 1024u, 5000u}) {
    std::string s(n, 'q');
    EXPECT_EQ(tav::StringPrintf("%s", s.c_str()), s) << n;
  }
  EXPECT_EQ(tav::StringPrintf("%d-%s", 7, "x"), "7-x");
  EXPECT_EQ(tav::ToString(42), "42");
  EXPECT_EQ(tav::ToString("text"), "text");
}

TEST(PerformanceTrackingObj, LogsNameAndWholeMilliseconds) {
  Captured got = Capture([] {
    tav::PerformanceTrackingObj t("load");
    // 2900 us checks for truncation to whole milliseconds. A sleep may last longer than asked, so
    // only the lower bound of 2 is tested.
    std::this_thread::sleep_for(std::chrono::microseconds(2900));
  });
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got.out, m, std::regex(R"(I llog:[0-9]+:  \[load\] in \[([0-9]+) ms\]\n)")));
  EXPECT_GE(std::stoi(m[1]), 2);
}

TEST(LLog, UnopenableFileIsReported) {
  Captured got = Capture([] { tav::LLog::Instance().DupLogToFile("/nonexistent-dir/x.log"); });
  // An exact match: the failed open prints this one line and nothing else on stderr.
  EXPECT_EQ(got.err, " open log file err........\n");
  EXPECT_EQ(tav::LLog::Instance().file(), nullptr);
}

}  // namespace
