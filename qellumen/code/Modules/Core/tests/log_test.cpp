// Framework log lines, the assertion report and the stack dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Core/StackTrace.h"
#include "testsupport/testsupport.h"

namespace {

using zelvo::test::FdCapture;

// Death tests read stderr; the report goes to stdout, so the child joins them.
#define EXPECT_LUMEN_DEATH(statement, regex) \
  EXPECT_DEATH(                              \
      {                                      \
        dup2(2, 1);                          \
        statement;                           \
      },                                     \
      regex)

// The report quotes this function's signature, so its name, return type and namespace are part of
// what the test below expects.
void failPlainCheck() {
  int answer = 41;
  LUMEN_ASSERT(answer == 42);
}

TEST(LumenLog, LinesGoToStdoutWithoutAddedLineFeed) {
  FdCapture out(1);
  Lumen::Log::Info("create App");
  Lumen::Log::Info("=> %s %d\n", "x", 7);
  Lumen::Log::Warn("warn %s\n", "w");
  Lumen::Log::Error("error %u\n", 3u);
  // The first message has no line feed, so the second follows it directly; all three levels write
  // to descriptor 1 without a prefix.
  EXPECT_EQ(out.Stop(), "create App=> x 7\nwarn w\nerror 3\n");
}

TEST(LumenLog, LinesFromSeveralThreadsStayWhole) {
  FdCapture out(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) {
        Lumen::Log::Info("thread %d line %03d of a longer text to give writes some length\n", t, i);
      }
    });
  }
  // Joining before Stop makes sure all 4 * 200 = 800 lines are written before the capture ends.
  for (auto& th : threads) th.join();
  const std::string text = out.Stop();
  int lines = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    const std::string line = text.substr(pos, nl - pos);
    // Checking both the start and the end text of each line catches one thread's output landing
    // inside another's.
    EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    EXPECT_NE(line.find(" of a longer text to give writes some length"), std::string::npos) << line;
    lines++;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, 800);
}

TEST(LumenAssertDeathTest, PlainCheckReportsConditionFileLineFunctionAndStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // File and line are matched loosely, so moving the code doesn't break the test; the last pattern
  // asks for at least one stack line.
  EXPECT_LUMEN_DEATH(failPlainCheck(),
                     "\n\n\\*\\*\\* LUMEN ASSERT: answer == 42\n"
                     "  msg=none\n"
                     "  file=[^\n]*log_test\\.cpp\n"
                     "  line=[0-9]+\n"
                     "  func=void \\{anonymous\\}::failPlainCheck\\(\\)\n"
                     "  callstack:\n"
                     "[^\n]+\n");
}

TEST(LumenAssertDeathTest, MessageIsPrinted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_LUMEN_DEATH(LUMEN_ASSERT_MSG(1 + 1 == 3, "arithmetic broke"),
                     "\\*\\*\\* LUMEN ASSERT: 1 \\+ 1 == 3\n  msg=arithmetic broke\n");
}

TEST(LumenAssert, AssertMsgReturnsAndPrintsNoneForNullMessage) {
  FdCapture out(1);
  // AssertMsg only reports and comes back, so it can be tested without a child process.
  Lumen::Log::AssertMsg("cond", nullptr, "file.cpp", 12, "void f()");
  const std::string text = out.Stop();
  const std::string head =
      "\n\n*** LUMEN ASSERT: cond\n  msg=none\n  file=file.cpp\n  line=12\n  func=void f()\n  callstack:\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // Stack text (each frame a line) and one more line feed.
  ASSERT_GE(text.size(), head.size() + 2);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

// Calls itself depth times and dumps the stack at the bottom; depth 100 gives 101 frames of this
// function, beyond the 64 shown.
__attribute__((noinline)) int recurse(int depth, char* buf, int size) {
  // A live local after the call keeps each level a frame of its own.
  volatile int keep = depth;
  if (depth == 0) {
    Lumen::StackTrace::Dump(buf, size);
    return static_cast<int>(std::strlen(buf));
  }
  const int r = recurse(depth - 1, buf, size);
  // keep equals depth, so the sum passes the dump's length up unchanged, while reading keep after
  // the call rules out a tail call.
  return r + keep - depth;
}

TEST(LumenStackTrace, DeepStackShowsAtMost64FramesAndCutsAtTheLimit) {
  // 64 KiB leaves the frame limit, not the buffer, to end the dump.
  std::vector<char> big(1 << 16);
  recurse(100, big.data(), static_cast<int>(big.size()));
  const std::string full(big.data());
  int lines = 0;
  for (char c : full) lines += (c == '\n');
  EXPECT_EQ(lines, 64);

  char small[300];
  std::memset(small, 'x', sizeof(small));
  recurse(100, small, static_cast<int>(sizeof(small)));
  const size_t len = std::strlen(small);
  // The text fills 299 of the 300 bytes with the terminator last, and a cut dump still ends in a
  // line feed, at index 298.
  EXPECT_EQ(len, sizeof(small) - 1);
  EXPECT_EQ(small[len - 1], '\n');

  char tiny[1];
  Lumen::StackTrace::Dump(tiny, 1);
  EXPECT_EQ(tiny[0], 0);
}

struct Tracked {
  int value = 7;
  static int alive;
  Tracked() { alive++; }
  ~Tracked() { alive--; }
};
int Tracked::alive = 0;

TEST(LumenMemory, NewZeroFillsThenConstructsAndDeleteDestroys) {
  struct Raw {
    int a;
    double b;
    char c[5];
  };
  Raw* raw = Lumen::Memory::New<Raw>();
  EXPECT_EQ(raw->a, 0);
  EXPECT_EQ(raw->b, 0.0);
  EXPECT_EQ(raw->c[4], 0);
  Lumen::Memory::Delete(raw);

  Tracked* t = Lumen::Memory::New<Tracked>();
  // The 7 shows the order: zero-filling after construction would have wiped it.
  EXPECT_EQ(t->value, 7);
  EXPECT_EQ(Tracked::alive, 1);
  Lumen::Memory::Delete(t);
  EXPECT_EQ(Tracked::alive, 0);

  char from[4] = {'a', 'b', 'c', 0};
  char to[4] = {};
  // Source comes first and destination second, the reverse of memcpy; the count of 4 includes the
  // terminating zero.
  Lumen::Memory::Copy(from, to, 4);
  EXPECT_STREQ(to, "abc");
}

}  // namespace
