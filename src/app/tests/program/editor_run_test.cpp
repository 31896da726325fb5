// The built editor as a user starts it: under xvfb-run in a temporary home
// folder, closed with Control+Q into its window. Its log, window title and a
// screenshot of its window are what the tests read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "testsupport/camera_clip.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/testsupport.h"
#include "testsupport/hang_limit.h"

extern char** environ;

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

const char* const kAppName = "Tavrolux Zelvo for YENDA X";
// How long a wait for the editor may last before it is called a hang.
const std::chrono::milliseconds kHang(kHangLimitMs);

// Output of a shell command.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// One run of the editor on a display of its own.
class EditorRun {
 public:
  explicit EditorRun(const std::string& settings = "") {
    if (!settings.empty()) {
      fs::create_directories(DataDir());
      WriteFileText(DataDir() + "/startup.ini", settings);
    }
  }
  ~EditorRun() {
    if (runner_ > 0) {
      kill(-runner_, SIGKILL);
      waitpid(runner_, nullptr, 0);
    }
  }

  std::string DataDir() const { return home_.path() + "/.local/share/Tavrolux/" + kAppName; }
  // Kept in the test's working folder (the build folder) for a look.
  std::string Screenshot(const std::string& name) const { return (fs::current_path() / name).string(); }

  // Started in `folder` (the test's own when empty), as from a terminal
  // there.
  void Start(const std::vector<std::string>& args = {}, const std::string& folder = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (key == "HOME" || key == "DISPLAY" || key == "QT_QPA_PLATFORM" || key.rfind("XDG_", 0) == 0 ||
          key == "ZELVO_UPDATE_URL") {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("HOME=" + home_.path());
    env.push_back("ZELVO_UPDATE_URL=");
    std::vector<std::string> argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", ZELVO_EDITOR};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so a failed test can end the editor and its server.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = home_.File("console.txt");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ASSERT_EQ(posix_spawn(&runner_, cargv[0], &actions, &attr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  // The day's log file (every line of this run).
  std::string Log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(DataDir() + "/log", ec)) text += ReadFileText(entry.path());
    return text;
  }
  std::string Console() const { return ReadFileText(home_.File("console.txt")); }

  // Waits for a log line holding `text`; false after `seconds`.
  bool WaitFor(const std::string& text, int seconds = kHangLimitMs / 1000) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      if (waitpid(runner_, &status_, WNOHANG) == runner_) {
        runner_ = -1;
        return Log().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The editor's process id (from its log lines) and display.
  pid_t Pid() const {
    std::smatch m;
    const std::string log = Log();
    return std::regex_search(log, m, std::regex("\\]  (\\d+) \\d+ [VIWE] ")) ? std::stoi(m[1]) : -1;
  }
  // DISPLAY and XAUTHORITY of the editor's server, as xvfb-run set them.
  std::string XEnvironment() const {
    const std::string environ = ReadFileText("/proc/" + std::to_string(Pid()) + "/environ");
    std::istringstream in(environ);
    std::string entry, found;
    while (std::getline(in, entry, '\0')) {
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("XAUTHORITY=", 0) == 0) found += Quote(entry) + " ";
    }
    return found;
  }
  // An X client command against the editor's display.
  std::string X(const std::string& command) const {
    return Capture("env " + XEnvironment() + command + " 2>/dev/null");
  }
  // The editor's shown window whose title `matches`, or empty.
  template <typename Matches>
  std::string ShownWindow(Matches matches) const {
    std::istringstream ids(X("xdotool search --onlyvisible --pid " + std::to_string(Pid())));
    std::string id;
    while (ids >> id) {
      std::string title = X("xdotool getwindowname " + id);
      while (!title.empty() && title.back() == '\n') title.pop_back();
      if (matches(title)) return id;
    }
    return "";
  }
  // Waits until `condition` holds; false when the editor ended or the limit,
  // which only bounds a hang, passed first.
  template <typename Condition>
  bool Until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      if (runner_ < 0 || waitpid(runner_, &status_, WNOHANG) == runner_) {
        runner_ = -1;
        return condition();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The editor's main window, once mapped; the limit only bounds a hang.
  std::string Window() const {
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string id =
          ShownWindow([](const std::string& title) { return title.find(kAppName) != std::string::npos; });
      if (!id.empty()) return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  // A dialog of the editor by its title ("Processing", "Open Files").
  std::string Dialog(const std::string& name) const {
    return ShownWindow([&name](const std::string& title) { return title == name; });
  }
  // Keys pressed into `window` once it has the input focus.
  void Keys(const std::string& window, const std::string& keys) const {
    X("xdotool windowfocus --sync " + window);
    X("xdotool key --clearmodifiers " + keys);
  }
  // Whether a read of the editor stalls at the open of a FIFO.
  bool ReadStalls() const { return AThreadWaitsForAWriter(std::to_string(Pid())); }
  std::string Title() const {
    std::string title = X("xdotool getwindowname " + Window());
    while (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
  }
  cv::Mat Grab(const std::string& name) const {
    const std::string path = Screenshot(name);
    X("import -window " + Window() + " " + Quote(path));
    return cv::imread(path, cv::IMREAD_COLOR);
  }

  // Control+Q into the window, or into the import's progress dialog while
  // it holds the window; the exit status of the editor (xvfb-run passes it
  // on), or -1 when it does not end within the hang limit.
  int Quit() {
    const std::string progress = Dialog("Processing");
    Keys(progress.empty() ? Window() : progress, "ctrl+q");
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (runner_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(runner_, &status_, WNOHANG) == runner_) runner_ = -1;
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (runner_ > 0) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  // The process ids that wrote log lines.
  std::set<std::string> LogPids() const {
    std::set<std::string> pids;
    const std::string log = Log();
    const std::regex header("\\]  (\\d+) \\d+ [VIWE] ");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), header); it != std::sregex_iterator(); ++it) {
      pids.insert((*it)[1]);
    }
    return pids;
  }

 private:
  TempDir home_;
  pid_t runner_ = -1;
  int status_ = 0;
};

// Pixels of an image quantised to 32 levels per channel: the distinct
// colours and how often each appears.
std::map<int, int> Palette(const cv::Mat& bgr) {
  std::map<int, int> bins;
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      ++bins[(p[0] / 8) << 10 | (p[1] / 8) << 5 | (p[2] / 8)];
    }
  }
  return bins;
}

// The player's picture inside a window screenshot: the box of the rows and
// columns that are mostly coloured (the interface around it is grey).
cv::Rect PictureBox(const cv::Mat& shot) {
  cv::Mat hsv;
  cv::cvtColor(shot, hsv, cv::COLOR_BGR2HSV);
  cv::Mat coloured;
  cv::inRange(hsv, cv::Scalar(0, 40, 40), cv::Scalar(180, 255, 255), coloured);
  cv::Mat rows, cols;
  cv::reduce(coloured, rows, 1, cv::REDUCE_AVG, CV_32F);
  cv::reduce(coloured, cols, 0, cv::REDUCE_AVG, CV_32F);
  int top = -1, bottom = -1, left = -1, right = -1;
  for (int y = 0; y < rows.rows; ++y) {
    if (rows.at<float>(y, 0) > 255 * 0.3) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  for (int x = 0; x < cols.cols; ++x) {
    if (cols.at<float>(0, x) > 255 * 0.3) {
      if (left < 0) left = x;
      right = x;
    }
  }
  if (top < 0 || left < 0) return cv::Rect();
  return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

TEST(EditorRunTest, WithoutAFileTheSampleClipIsStitchedAndControlQEndsWithZero) {
  EditorRun run;
  run.Start();
  ASSERT_TRUE(run.WaitFor("Succeed to prepare player")) << run.Log() << run.Console();
  // Grabs until the picture shows in the window (frames reach the screen a
  // little after the prepare, later on a busy machine).
  cv::Mat shot;
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (std::chrono::steady_clock::now() < deadline) {
    shot = run.Grab("editor-sample.png");
    if (!shot.empty() && PictureBox(shot).area() > 200 * 100) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(shot.empty()) << run.Console();
  EXPECT_NE(run.Title().find("VID_20260101_120000_00_001.tavv"), std::string::npos) << run.Title();

  // The centre of the picture: many colours, not the background, and its
  // main colours are the sample panorama's.
  const cv::Rect box = PictureBox(shot);
  ASSERT_GT(box.area(), 200 * 100) << box;
  const cv::Rect centre(box.x + box.width / 3, box.y + box.height / 3, box.width / 3, box.height / 3);
  const cv::Mat middle = shot(centre);
  const std::map<int, int> seen = Palette(middle);
  EXPECT_GT(seen.size(), 20u);
  const cv::Scalar mean = cv::mean(middle);
  EXPECT_FALSE(std::abs(mean[0] - 35) < 4 && std::abs(mean[1] - 35) < 4 && std::abs(mean[2] - 35) < 4);
  // The sample's scene, and the black and white blocks of the frame
  // numbers drawn along its equator.
  std::map<int, int> panorama = Palette(RenderEquirect(SampleScene(1920), 960, 480));
  panorama[0] = 1;
  panorama[31 << 10 | 31 << 5 | 31] = 1;
  // Bins within one level of a panorama colour count as the panorama's
  // (compression, colour conversion and filtering move colours a little).
  // Levels outside 0..31 are no neighbours: they would shift a negative
  // value or carry into the next colour's bits.
  auto near = [&](int bin) {
    const int b = bin >> 10, g = (bin >> 5) & 31, r = bin & 31;
    auto level = [](int v) { return v >= 0 && v <= 31; };
    for (int db = -1; db <= 1; ++db)
      for (int dg = -1; dg <= 1; ++dg)
        for (int dr = -1; dr <= 1; ++dr)
          if (level(b + db) && level(g + dg) && level(r + dr) &&
              panorama.count((b + db) << 10 | (g + dg) << 5 | (r + dr)))
            return true;
    return false;
  };
  int total = 0, matching = 0;
  for (const auto& [bin, count] : seen) {
    total += count;
    if (near(bin)) matching += count;
  }
  EXPECT_GT(matching, total * 95 / 100) << matching << " of " << total;

  EXPECT_EQ(run.Quit(), 0) << run.Console();
  // First start: "app" names the file in the data folder's "app" folder,
  // as Python's configparser reads it.
  const std::string app = Capture("python3 -c " +
                                  Quote("import configparser,sys; c=configparser.ConfigParser(); "
                                        "c.read(sys.argv[1]); print(c['General']['app'])") +
                                  " " + Quote(run.DataDir() + "/startup.ini"));
  EXPECT_EQ(app, run.DataDir() + "/app/startup.ini\n");
  // Nothing started again: a restart logs before it starts the new process.
  EXPECT_EQ(run.Log().find("restarting app..."), std::string::npos);
  EXPECT_EQ(run.LogPids().size(), 1u);
}

// A short camera clip in `folder`, for the runs that open one.
CameraClip ShortClip(const std::string& folder) {
  CameraClipSpec spec;
  spec.frames = 20;
  spec.width = 640;
  return MakeCameraClip(folder, spec);
}

TEST(EditorRunTest, ChineseWithAFileArgumentOpensTheFirstOnly) {
  TempDir media;
  const CameraClip clip = ShortClip(media.path());
  EditorRun run("[preference]\nlang=zh\n");
  run.Start({clip.Path(), media.File("ignored.tavv")});
  ASSERT_TRUE(run.WaitFor("Succeed to prepare player")) << run.Log() << run.Console();
  const std::string log = run.Log();
  EXPECT_NE(log.find("lang: zh"), std::string::npos);
  EXPECT_EQ(log.find("translation file can't be installed"), std::string::npos) << log;
  EXPECT_EQ(log.find("ignored.tavv"), std::string::npos);
  EXPECT_NE(run.Title().find(clip.Path()), std::string::npos) << run.Title();
  const cv::Mat shot = run.Grab("editor-chinese.png");
  EXPECT_FALSE(shot.empty());
  EXPECT_EQ(run.Quit(), 0) << run.Console();
}

// Started from a terminal in the clip's folder with the clip's name alone
// (a name with a space): the editor opens the clip by its whole path.
TEST(EditorRunTest, ARelativeFileArgumentIsTakenFromTheFolderItStartedIn) {
  TempDir media;
  const CameraClip clip = ShortClip(media.path());
  const std::string name = "my clip.tavv";
  fs::copy_file(clip.Path(), media.File(name));
  EditorRun run;
  run.Start({name}, media.path());
  ASSERT_TRUE(run.WaitFor("Succeed to prepare player")) << run.Log() << run.Console();
  EXPECT_EQ(run.Title(), media.File(name) + " - " + kAppName);
  EXPECT_EQ(run.Quit(), 0) << run.Console();
}

TEST(EditorRunTest, AnUnknownLanguageLogsTwoWarningsWithEmptyNames) {
  EditorRun run("[preference]\nlang=fr\n");
  run.Start({"/nonexistent/none.tavv"});
  ASSERT_TRUE(run.WaitFor("Qt translation file can't be installed")) << run.Log() << run.Console();
  const std::string log = run.Log();
  EXPECT_NE(log.find(" W main.cpp:"), std::string::npos);
  EXPECT_NE(log.find("Application translation file can't be installed: \n"), std::string::npos) << log;
  EXPECT_NE(log.find("Qt translation file can't be installed: \n"), std::string::npos) << log;
  EXPECT_NE(run.Window(), "");
  EXPECT_EQ(run.Quit(), 0) << run.Console();
}

// Started with a file on its command line, the editor has the codec library
// started (its bounds, its messages through the bridge) before the library
// reads a byte of it: an init segment, which the import refuses, makes the
// library's probe warn. Before, the import ran first and "ffmpeg init" came
// with the first preview, the library's messages in its own form.
TEST(EditorRunTest, TheCodecLibraryIsStartedBeforeTheCommandLinesFileIsRead) {
  TempDir media;
  const std::string file = media.File("segment.mp4");
  WriteFileText(file, H264InitSegment());
  EditorRun run;
  run.Start({file});
  ASSERT_TRUE(run.WaitFor("refusing " + file)) << run.Log() << run.Console();
  const std::string log = run.Log();
  const size_t started = log.find("ffmpeg init");
  ASSERT_NE(started, std::string::npos) << log;
  EXPECT_LT(started, log.find("refusing " + file)) << log;
  const std::string console = run.Console();
  EXPECT_NE(console.find("Could not find codec parameters"), std::string::npos) << console;
  EXPECT_EQ(console.find("[mov,mp4,m4a,3gp,3g2,mj2 @ "), std::string::npos) << console;
}

// Started with a file whose read stalls (a FIFO: a hung share, a cloud
// placeholder) and closed with Control+Q during its import: the program ends.
// Before, the import ran ahead of the program's event loop, whose start after
// the close went on without a window, and the end waited for the read.
TEST(EditorRunTest, ClosedDuringTheImportOfItsFileTheProgramEnds) {
  TempDir media;
  const std::string stalled = media.File("stalled.mp4");
  ASSERT_EQ(mkfifo(stalled.c_str(), 0600), 0);
  EditorRun run;
  run.Start({stalled});
  ASSERT_TRUE(run.Until([&] { return run.ReadStalls() && !run.Dialog("Processing").empty(); }))
      << run.Log() << run.Console();
  EXPECT_EQ(run.Quit(), 0) << run.Console();
}

// An import cancelled while its read stalls holds up neither the next import
// nor the end: a clip opened next plays while the read still waits, and
// Control+Q then ends the program. Before, the next import waited for the
// stalled read's worker, and so did the end.
TEST(EditorRunTest, AnImportCancelledOnAStalledReadHoldsUpNeitherTheNextNorTheEnd) {
  TempDir media;
  const std::string stalled = media.File("stalled.mp4");
  ASSERT_EQ(mkfifo(stalled.c_str(), 0600), 0);
  const CameraClip clip = ShortClip(media.path());
  EditorRun run;
  run.Start({stalled});
  ASSERT_TRUE(run.Until([&] { return run.ReadStalls() && !run.Dialog("Processing").empty(); }))
      << run.Log() << run.Console();
  run.Keys(run.Dialog("Processing"), "Escape");
  ASSERT_TRUE(run.Until([&] { return run.Dialog("Processing").empty(); })) << run.Console();

  run.Keys(run.Window(), "ctrl+o");
  ASSERT_TRUE(run.Until([&] { return !run.Dialog("Open Files").empty(); })) << run.Console();
  const std::string open = run.Dialog("Open Files");
  run.X("xdotool windowfocus --sync " + open);
  run.X("xdotool type --delay 1 " + Quote(clip.Path()));
  run.Keys(open, "Return");
  ASSERT_TRUE(run.WaitFor("Succeed to prepare player")) << run.Log() << run.Console();
  EXPECT_NE(run.Title().find(clip.Path()), std::string::npos) << run.Title();
  EXPECT_TRUE(run.ReadStalls());
  EXPECT_EQ(run.Quit(), 0) << run.Console();
}

// The sample-clip writer given a folder that does not exist yet makes it
// and writes the clip there; a file in the folder's place is reported as
// such, naming the folder the user gave.
TEST(SampleClipToolTest, MakesAMissingFolderAndNamesAnUnusableOne) {
  TempDir dir;
  const std::string folder = dir.File("new/clips");
  std::string out = Capture(Quote(ZELVO_SAMPLE_CLIP_TOOL) + " " + Quote(folder) + " 2>&1; echo status $?");
  EXPECT_EQ(out, folder + "/VID_20260101_120000_00_001.tavv\nstatus 0\n");
  EXPECT_GT(fs::file_size(folder + "/VID_20260101_120000_00_001.tavv"), 100000u);
  // Only the clip is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  WriteFileText(dir.File("taken"), "a file");
  const std::string blocked = dir.File("taken/clips");
  out = Capture(Quote(ZELVO_SAMPLE_CLIP_TOOL) + " " + Quote(blocked) + " 2>&1; echo status $?");
  EXPECT_NE(out.find("cannot make the folder " + blocked + ": "), std::string::npos) << out;
  EXPECT_EQ(out.find(".raw"), std::string::npos) << out;
  EXPECT_NE(out.find("status 1"), std::string::npos) << out;
}

}  // namespace
}  // namespace zelvo::test
