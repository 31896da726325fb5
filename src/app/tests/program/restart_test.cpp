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
  bool aliveTwoSecondsLater = false;
  int linesAfterFirstEnded = 0;
  int restartedStatus = -1;
  std::string log;
};

int CountMatches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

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

  const std::regex restarted("restarted (\\d+)");
  for (int i = 0; i < 100 && run.restarted < 0; ++i) {
    const std::string text = ReadFileText(log);
    std::smatch m;
    if (std::regex_search(text, m, restarted)) run.restarted = std::stoi(m[1]);
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(run.restarted, 0) << ReadFileText(log);
  if (run.restarted <= 0) return run;
  const int before = CountMatches(ReadFileText(log), "still running " + std::to_string(run.restarted));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  run.aliveTwoSecondsLater = kill(run.restarted, 0) == 0 && waitpid(run.restarted, &run.restartedStatus, WNOHANG) == 0;
  if (run.aliveTwoSecondsLater) waitpid(run.restarted, &run.restartedStatus, 0);
  run.log = ReadFileText(log);
  run.linesAfterFirstEnded = CountMatches(run.log, "still running " + std::to_string(run.restarted)) - before;
  return run;
}

TEST(RestartTest, DetachedNewProcessOutlivesTheOldOneAndEndsByItself) {
  const RestartRun run = RestartWith("detached");
  ASSERT_TRUE(WIFEXITED(run.firstStatus));
  EXPECT_EQ(WEXITSTATUS(run.firstStatus), 0);
  EXPECT_NE(run.log.find(" W program_restart.cpp:"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("restarting app...\n"), std::string::npos);
  EXPECT_TRUE(run.aliveTwoSecondsLater);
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
  EXPECT_FALSE(run.aliveTwoSecondsLater);
  ASSERT_TRUE(WIFSIGNALED(run.restartedStatus)) << run.restartedStatus;
  EXPECT_EQ(WTERMSIG(run.restartedStatus), SIGPIPE);
  EXPECT_EQ(run.log.find("ending " + std::to_string(run.restarted)), std::string::npos);
}

}  // namespace
}  // namespace zelvo::test
