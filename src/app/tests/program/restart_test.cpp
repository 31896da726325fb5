// The restart after a language switch: the new process outlives the old one,
// keeps logging and ends by itself. The test process adopts the orphaned new
// process (child subreaper), so it can read how that process ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "testsupport/testsupport.h"

extern char** environ;

namespace zelvo::test {
namespace {

struct RestartRun {
  int firstStatus = -1;
  pid_t restarted = -1;
  // Lines the new process logged after the first one's last line.
  int linesAfterFirstEnded = 0;
  int restartedStatus = -1;
  std::string log;
};

int CountMatches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// The helper's new process logs until the first one has ended and then ten
// lines more; the test waits for how it ended, not for a time.
RestartRun RestartWith(const char* mode) {
  EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir dir;
  const std::string log = dir.File("helper.log");
  setenv("ZELVO_RESTART_TEST_LOG", log.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = dir.File("out.txt");
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string program = ZELVO_RESTART_HELPER;
  std::string arg = mode;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t first = 0;
  RestartRun run;
  const int rc = posix_spawn(&first, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  if (rc != 0) return run;
  waitpid(first, &run.firstStatus, 0);

  // The new process's first line; the limit only bounds a hang.
  const std::regex restarted("restarted (\\d+)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (run.restarted < 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFileText(log);
    std::smatch m;
    if (std::regex_search(text, m, restarted)) run.restarted = std::stoi(m[1]);
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(run.restarted, 0) << ReadFileText(log);
  if (run.restarted <= 0) return run;
  // Adopted by this process: its end, by itself or by a signal.
  waitpid(run.restarted, &run.restartedStatus, 0);
  run.log = ReadFileText(log);
  const size_t firstEnded = run.log.find("first ends " + std::to_string(first));
  EXPECT_NE(firstEnded, std::string::npos) << run.log;
  if (firstEnded != std::string::npos)
    run.linesAfterFirstEnded = CountMatches(run.log.substr(firstEnded), "still running " + std::to_string(run.restarted));
  return run;
}

TEST(RestartTest, DetachedNewProcessOutlivesTheOldOneAndEndsByItself) {
  const RestartRun run = RestartWith("detached");
  ASSERT_TRUE(WIFEXITED(run.firstStatus));
  EXPECT_EQ(WEXITSTATUS(run.firstStatus), 0);
  EXPECT_NE(run.log.find(" W program_restart.cpp:"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("restarting app...\n"), std::string::npos);
  EXPECT_GE(run.linesAfterFirstEnded, 10) << run.log;
  ASSERT_TRUE(WIFEXITED(run.restartedStatus)) << run.restartedStatus;
  EXPECT_EQ(WEXITSTATUS(run.restartedStatus), 0);
  EXPECT_NE(run.log.find("ending " + std::to_string(run.restarted)), std::string::npos);
}

// What a start through pipes read by the old process does: once the old
// process has gone, the new one's next line kills it.
TEST(RestartTest, PipedNewProcessDiesBySigpipeOnceTheOldOneHasGone) {
  const RestartRun run = RestartWith("piped");
  ASSERT_TRUE(WIFEXITED(run.firstStatus));
  // Its first line once the old one had gone was its last.
  EXPECT_LE(run.linesAfterFirstEnded, 1) << run.log;
  ASSERT_TRUE(WIFSIGNALED(run.restartedStatus)) << run.restartedStatus;
  EXPECT_EQ(WTERMSIG(run.restartedStatus), SIGPIPE);
  EXPECT_EQ(run.log.find("ending " + std::to_string(run.restarted)), std::string::npos);
}

}  // namespace
}  // namespace zelvo::test
