/*
 * Runs the Helpers functions and the folder path validator on files generated in a temporary
 * folder, and compares the results with values got another way: ffmpeg's frames, ffprobe's bit
 * rate, captured log output or a fake launcher's records. Tests that need fonts, widgets or style
 * sheets call TestApp first. Several tests change state of the whole process, namely the launcher,
 * the working folder, the style sheet and the environment, so a new test should set what it
 * depends on.
 */
#include "utilities/helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>

#include "models/project_settings.h"
#include "project/project.h"
#include "project/project_render.h"
#include "testsupport/hostile_media.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/hostile_stills.h"
#include "utilities/tests/fixtures.h"
#include "utilities/tests/test_app.h"
#include "utilities/file_path_validator.h"
#include "utilities/reveal_launcher.h"
#include "testsupport/hang_limit.h"

namespace zelvo::test {
namespace {

using util::Helpers;

QString Q(const std::string& s) { return QString::fromStdString(s); }

TEST(HelpersTest, VersionNumbers) {
  // The expected value is major * 2^24 + minor * 2^16 + patch: "1.4.0" gives 0x1000000 + 0x40000.
  // Parts are added without masking, so the 256 in "1.256.0" carries into the major byte and gives
  // 0x2000000. Fewer than three parts give 0, a fourth is ignored, and a part that is no number
  // counts as 0, as in "v1.4.0". A major of 200 reaches the sign bit, hence the casts.
  const struct {
    const char* text;
    int value;
  } cases[] = {{"1.4.0", 0x1040000},     {"1.4", 0},          {"1.4.0.7", 0x1040000},
               {"v1.4.0", 0x40000},      {"1.256.0", 0x2000000}, {"", 0},
               {"a.b.c", 0},             {"1..2", 0x1000002}, {"0.0.65536", 0x10000},
               {"200.0.0", static_cast<int>(200u << 24)},
               {"-1.0.0", static_cast<int>(0xff000000u)}};
  for (const auto& c : cases) EXPECT_EQ(Helpers::strVersionToNum(c.text), c.value) << c.text;
}

TEST(HelpersTest, FileSizeBitrateAndDuration) {
  TempDir dir;
  // 3145728 is 3 * 1024 * 1024, so the size is expected in binary megabytes.
  WriteFileText(dir.File("three"), std::string(3145728, 'x'));
  EXPECT_FLOAT_EQ(Helpers::getFileSize(Q(dir.File("three"))), 3.0f);
  EXPECT_EQ(Helpers::getFileSize(""), 0.0f);
  EXPECT_EQ(Helpers::getFileSize(Q(dir.File("missing"))), 0.0f);

  MediaFixtureSpec spec;
  spec.width = 64;
  spec.height = 64;
  spec.fps = 100;
  spec.audio = false;
  // At 100 frames a second this is 1001 frames against 1000 in the second file. Both names must
  // report 10000 ms below, so the first file's own 10010 would not pass.
  spec.seconds = 10.01;
  const std::string first = MakeMediaFixture(dir.path(), "a_b_c_00_d", spec);
  spec.seconds = 10.0;
  const std::string second = MakeMediaFixture(dir.path(), "a_b_c_10_d", spec);
  const QString firstTavv = Q(dir.File("a_b_c_00_d.tavv")), secondTavv = Q(dir.File("a_b_c_10_d.tavv"));
  // The helpers are to see a pair: two .tavv names that differ only in _00_ and _10_.
  ASSERT_TRUE(QFile::rename(Q(first), firstTavv));
  ASSERT_TRUE(QFile::rename(Q(second), secondTavv));

  auto probe = ProbeFlat({"-show_format", secondTavv.toStdString()});
  const int64_t probed = std::stoll(probe.at("format.bit_rate"));
  // For one file of a pair, twice that file's own rate is expected.
  EXPECT_EQ(Helpers::getFileBitrate(secondTavv), 2 * probed);
  EXPECT_EQ(Helpers::getFileBitrate(""), 0);
  // A file that exists but is no video gives 0, the same as an empty path.
  EXPECT_EQ(Helpers::getFileBitrate(Q(dir.File("three"))), 0);

  EXPECT_EQ(Helpers::getVideoDuration(firstTavv), 10000);
  EXPECT_EQ(Helpers::getVideoDuration(secondTavv), 10000);
  EXPECT_EQ(Helpers::getVideoDuration(""), 0);
  EXPECT_EQ(Helpers::getVideoDuration(Q(dir.File("three"))), 0);
}

// The ffmpeg tool's frame at `seconds` as bgr24.
cv::Mat ReferenceFrame(const std::string& path, double seconds, int width, int height) {
  TempDir dir;
  const std::string raw = dir.File("frame.bgr");
  std::string output;
  const int code = RunProcess({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", path,
                               "-frames:v", "1", "-pix_fmt", "bgr24", "-f", "rawvideo", raw},
                              &output);
  EXPECT_EQ(code, 0) << output;
  const std::string bytes = ReadFileText(raw);
  // No frame or one of another size ends as an empty picture, which callers can test for. A 320 x
  // 320 frame must be exactly 307200 bytes.
  if (bytes.size() != static_cast<size_t>(width * height * 3)) return cv::Mat();
  // The Mat only points into `bytes`, which ends with this function, so the pixels are cloned.
  return cv::Mat(height, width, CV_8UC3, const_cast<char*>(bytes.data())).clone();
}

// The largest difference in any channel of any pixel. Pictures of different size or type give 1e9,
// which fails every upper bound used here.
double MaxDifference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  double max = 0;
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  // minMaxLoc takes a single channel, so the three channels are laid out as one.
  cv::minMaxLoc(diff.reshape(1), nullptr, &max);
  return max;
}

// The clip is made under a temporary name and then renamed, so `name` can carry any extension the
// test needs. With a group of one picture, every frame is a keyframe.
std::string Clip(const TempDir& dir, const std::string& name, int width, int height, int fps) {
  MediaFixtureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.fps = fps;
  spec.gop = 1;
  spec.audio = false;
  spec.seconds = 1.0;
  const std::string made = MakeMediaFixture(dir.path(), name + "_tmp", spec);
  const std::string path = dir.File(name);
  EXPECT_EQ(std::rename(made.c_str(), path.c_str()), 0);
  return path;
}

TEST(HelpersTest, SnapshotOfADualStreamPair) {
  TempDir dir;
  // Different rates, so each half shows a different frame number.
  const std::string first = Clip(dir, "a_b_c_00_d.tavv", 320, 320, 25);
  const std::string second = Clip(dir, "a_b_c_10_d.tavv", 320, 320, 30);
  cv::Mat image;
  // 400 ms is frame 10 at 25 frames a second and frame 12 at 30, so the halves come from different
  // pictures. The references below ask ffmpeg for the same moment, as 0.4 s.
  Helpers::getSnapshot(Q(first), image, 400);
  ASSERT_EQ(image.rows, 320);
  ASSERT_EQ(image.cols, 640);
  ASSERT_EQ(image.type(), CV_8UC3);
  const cv::Mat left = ReferenceFrame(first, 0.4, 320, 320);
  const cv::Mat right = ReferenceFrame(second, 0.4, 320, 320);
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  // A difference of 3 levels is allowed against ffmpeg's frame. The last check of the pair asks
  // left and right to differ by more than that, so a repeated half cannot pass as the other one.
  EXPECT_LE(MaxDifference(image(cv::Rect(0, 0, 320, 320)), left), 3);
  EXPECT_LE(MaxDifference(image(cv::Rect(320, 0, 320, 320)), right), 3);
  EXPECT_GT(MaxDifference(left, right), 3);  // the halves are not one frame twice

  // A single file is the frame as decoded.
  const std::string single = Clip(dir, "single.mp4", 320, 160, 25);
  cv::Mat one;
  Helpers::getSnapshot(Q(single), one, 400);
  ASSERT_EQ(one.size(), cv::Size(320, 160));
  EXPECT_LE(MaxDifference(one, ReferenceFrame(single, 0.4, 320, 160)), 3);
}

TEST(HelpersTest, SnapshotFailuresLeaveTheImage) {
  TempDir dir;
  // A pair whose frames are not square.
  Clip(dir, "e_f_g_00_h.tavv", 400, 320, 25);
  Clip(dir, "e_f_g_10_h.tavv", 400, 320, 25);
  WriteFileText(dir.File("broken.tavv"), "not a video");
  WriteFileText(dir.File("broken.jpg"), "not a picture");
  WriteFileText(dir.File("huge.jpg"), JpegDeclaring(18790, 25944));
  struct Case {
    std::string path;
    const char* line;
  };
  // Each case pairs a path with the log line its refusal must leave; more cases are added below
  // from the generated hostile files.
  std::vector<Case> cases = {
      {dir.File("e_f_g_00_h.tavv"), "Snapshot streams are not two equal square frames"},
      {dir.File("broken.tavv"), "Failed to open file for snapshot."},
      {dir.File("missing.tavv"), "Failed to open file for snapshot."},
      {dir.File("broken.jpg"), "Failed to read image for snapshot."},
      // Refused from its header, before a decoder allocates 1.5 GB.
      {dir.File("huge.jpg"), "refusing to decode: the picture declares 18790 x 25944 pixels"},
  };
  // Under video names, a picture the library would decode whole (64 MB here)
  // and lists that would open the clip beside them: no container of the
  // editor's, not opened.
  Clip(dir, "plain.mp4", 320, 160, 25);
  for (const NamedMedia& file : ForeignContainerFiles("plain.mp4")) {
    WriteFileText(dir.File(file.name), file.bytes);
    cases.push_back({dir.File(file.name), "Failed to open file for snapshot."});
  }
  // Inside an MP4: a picture stored as a video, a parameter set or sample
  // entry above the codecs' largest picture, tables declaring 89 million
  // samples (3.3 GB, 2.0 GB and 2.2 GB before).
  for (const NamedMedia& file : HostileMp4Files()) {
    WriteFileText(dir.File(file.name), file.bytes);
    cases.push_back({dir.File(file.name), "Failed to open file for snapshot."});
  }
  // A movie without a sample, and more tracks than a recording brings.
  for (const NamedMedia& file : Mp4FilesRefusedForTheirStreams()) {
    WriteFileText(dir.File(file.name), file.bytes);
    cases.push_back({dir.File(file.name), "Failed to open file for snapshot."});
  }
  for (const auto& c : cases) {
    // A small picture with its own buffer stands for what the caller held before. The same data
    // pointer and size afterwards show that it was neither released nor replaced.
    cv::Mat image(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    const uchar* before = image.data;
    // The log goes to stderr, descriptor 2. It is captured for each case alone, so a line from an
    // earlier case cannot satisfy this one.
    FdCapture err(2);
    Helpers::getSnapshot(Q(c.path), image, 0);
    const std::string log = err.Stop();
    EXPECT_EQ(image.data, before) << c.path;
    EXPECT_EQ(image.size(), cv::Size(3, 2)) << c.path;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.path << ": " << log;
  }
}

TEST(HelpersTest, SnapshotOfPhotos) {
  TempDir dir;
  const cv::Scalar top(10, 200, 30), bottom(220, 40, 90);
  // Any picture higher than wide is rearranged, not just an exact 1:2: 300 x 400 and 368 x 752
  // are, the square is not. For 100 x 201 the lower colour starts at row 100 and the result is 200
  // x 100, without the last row.
  const struct {
    int cols, rows;
    bool rearranged;
  } cases[] = {{100, 200, true}, {100, 201, true}, {200, 100, false}, {300, 400, true},
               {368, 752, true}, {100, 100, false}};
  for (const auto& c : cases) {
    cv::Mat photo(c.rows, c.cols, CV_8UC3, top);
    photo(cv::Rect(0, c.rows / 2, c.cols, c.rows - c.rows / 2)).setTo(bottom);
    const std::string path = dir.File("photo" + std::to_string(c.cols) + "x" + std::to_string(c.rows) + ".png");
    // PNG is lossless, so the checks below can ask for a difference of 0.
    ASSERT_TRUE(cv::imwrite(path, photo));
    cv::Mat image;
    Helpers::getSnapshot(Q(path), image, 0);
    if (!c.rearranged) {
      EXPECT_EQ(MaxDifference(image, photo), 0) << path;
      continue;
    }
    ASSERT_EQ(image.size(), cv::Size(2 * c.cols, c.rows / 2)) << path;
    EXPECT_EQ(MaxDifference(image(cv::Rect(0, 0, c.cols, c.rows / 2)),
                            cv::Mat(c.rows / 2, c.cols, CV_8UC3, top)), 0);
    EXPECT_EQ(MaxDifference(image(cv::Rect(c.cols, 0, c.cols, c.rows / 2)),
                            cv::Mat(c.rows / 2, c.cols, CV_8UC3, bottom)), 0);
  }
}

TEST(HelpersTest, LoadKeyframes) {
  auto keyframe = [](const char* id) {
    TransitionKeyFrame record;
    record.id = id;
    return record;
  };
  // A connection names two keyframe ids joined by a dash. Only the last case gives an animation:
  // the others have three parts, an id no keyframe has, another letter case, or no text.
  const struct {
    const char* name;
    std::vector<const char*> ids;
    std::vector<const char*> connections;
    size_t keyframes;
    size_t animations;
  } cases[] = {
      {"no keyframes clears", {}, {"a-b"}, 0, 0},
      {"three parts", {"a", "b", "c"}, {"a-b-c"}, 3, 0},
      {"unknown id", {"a", "b"}, {"a-x", "x-b"}, 2, 0},
      {"ids are case-sensitive", {"a", "b"}, {"A-b"}, 2, 0},
      {"empty connection", {"a", "b"}, {""}, 2, 0},
      {"a valid pair", {"a", "b"}, {"a-b"}, 2, 1},
  };
  for (const auto& c : cases) {
    auto project = std::make_shared<Project>();
    // Left from before: kept unless the document has no keyframes.
    project->GetRender()->AddKeyFrame(std::make_shared<KeyFrame>());
    auto settings = std::make_shared<ProjectSettings>();
    for (const char* id : c.ids) settings->timeline.recording.keyframes.push_back(keyframe(id));
    for (const char* connection : c.connections) {
      settings->timeline.recording.transitions.push_back(Transition(connection, kTransitionSlowMiddle));
    }
    Helpers::loadKeyframes(project, settings);
    // The keyframe added above stays beside the loaded ones: ids a and b give 2 + 1 = 3. Without
    // ids the list must end empty, that keyframe included.
    const size_t kept = c.ids.empty() ? 0 : 1;
    EXPECT_EQ(project->GetRender()->KeyFrames().size(), c.keyframes + kept) << c.name;
    ASSERT_EQ(project->GetRender()->Animations().size(), c.animations) << c.name;
    if (c.animations) {
      // The animation takes the easing of its transition, and runs from the first id's keyframe to
      // the second's.
      const auto animation = project->GetRender()->Animations()[0];
      EXPECT_EQ(animation->easingType, kTransitionSlowMiddle);
      EXPECT_EQ(animation->start, settings->timeline.recording.keyframes[0].keyframe);
      EXPECT_EQ(animation->end, settings->timeline.recording.keyframes[1].keyframe);
    }
  }
  Helpers::loadKeyframes(nullptr, std::make_shared<ProjectSettings>());  // nothing happens
}

TEST(FilePathValidatorTest, WholeAbsoluteFolderPaths) {
  FilePathValidator validator("/default/dir");
  const struct {
    const char* text;
    QValidator::State state;
  } cases[] = {
      {"/Users/me/Movies", QValidator::Acceptable},
      {"/Users/me/Фильмы", QValidator::Acceptable},
      {"/a", QValidator::Acceptable},
      // Ordinary folder names: dashes, dots and spaces.
      {"/Users/me/build-x", QValidator::Acceptable},
      {"/Users/me/My Movies", QValidator::Acceptable},
      {"/Users/me/v1.2/.cache", QValidator::Acceptable},
      {"/Users/me/-", QValidator::Acceptable},
      // Not yet a whole path: kept while typing, never accepted.
      {"/Users/me/", QValidator::Intermediate},
      {"/", QValidator::Intermediate},
      {"", QValidator::Intermediate},
      // Relative paths, other separators and punctuation stay refused.
      {"Users/me", QValidator::Invalid},
      {"./me", QValidator::Invalid},
      {"/Users//me", QValidator::Invalid},
      {"C:\\Users\\me", QValidator::Invalid},
      {"/Users/me\\x", QValidator::Invalid},
      {"/Users/me/a*b", QValidator::Invalid},
      {"/Users/me/a;rm", QValidator::Invalid},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.text);
    // The cursor stands at the end, as it does while a path is typed.
    int pos = text.size();
    EXPECT_EQ(validator.validate(text, pos), c.state) << c.text;
  }
  // QLineEdit calls fixup when editing ends on a text that is not acceptable, so an unfinished
  // path turns into the default folder.
  QString text = "/Users/me/";
  validator.fixup(text);
  EXPECT_EQ(text, "/default/dir");
}

TEST(FilePathValidatorTest, TypedFolderKeepsItsDashesDotsAndSpaces) {
  TestApp();
  QLineEdit edit;
  // setValidator does not take ownership; the parent given here is what deletes the validator.
  edit.setValidator(new FilePathValidator("/default/dir", &edit));
  // Sends one key press per character. QLineEdit drops a key whose resulting text is Invalid, so
  // every prefix of a good path, such as "/tmp/", must be at least Intermediate.
  const auto type = [&edit](const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(&edit, &press);
    }
  };
  type("/tmp/build-x/v1.2/My Exports");
  EXPECT_EQ(edit.text(), "/tmp/build-x/v1.2/My Exports");
  EXPECT_TRUE(edit.hasAcceptableInput());
  edit.clear();
  // The star is refused by itself and the b after it still goes in, which leaves "/tmp/ab".
  type("/tmp/a*b");
  EXPECT_EQ(edit.text(), "/tmp/ab");
}

TEST(HelpersTest, StyleSheetsUpToTheFirstZeroByte) {
  QApplication* app = TestApp();
  TempDir dir;
  // The length is given because the text holds a zero byte: 23 characters, the zero and 9 more
  // make 33. Without it the string would end at the zero and the test would show nothing.
  WriteFileText(dir.File("style.qss"), std::string("QWidget { color: red; }\0QLabel {}", 33));
  Helpers::setCustomStyles(Q(dir.File("style.qss")));
  EXPECT_EQ(app->styleSheet(), "QWidget { color: red; }");
  Helpers::setCustomStyles(Q(dir.File("missing.qss")));
  // A missing file leaves the style set before in place.
  EXPECT_EQ(app->styleSheet(), "QWidget { color: red; }");
}

TEST(HelpersTest, ElidedTexts) {
  TestApp();
  QFont font("DejaVu Sans", 12);
  EXPECT_EQ(Helpers::getElideText("short", font, 500), "short");
  EXPECT_EQ(Helpers::getElideText("", font, 1), "");
  // 208 characters, far wider than 150 pixels in this font. The text is shortened in the middle,
  // so both ends survive around the ellipsis, U+2026.
  const QString wide = "start" + QString(200, 'm') + "end";
  const QString elided = Helpers::getElideText(wide, font, 150);
  EXPECT_LT(elided.size(), wide.size());
  EXPECT_TRUE(elided.startsWith("st")) << elided.toStdString();
  EXPECT_TRUE(elided.endsWith("nd")) << elided.toStdString();
  EXPECT_TRUE(elided.contains(QChar(0x2026))) << elided.toStdString();
}

TEST(HelpersTest, SystemInformationLines) {
  TestApp();
  // This log is read from stdout, descriptor 1, unlike the snapshot messages.
  FdCapture out(1);
  Helpers::logSystemInfo();
  const std::string log = out.Stop();
  const char* const lines[] = {"Tavrolux Zelvo, Commit: ", "Qt Version: 5.", "Build at: ",
                               "Installation Location: ", "OS X version: "};
  size_t at = 0;
  for (const char* line : lines) {
    // Each search starts where the last text was found, so the lines must appear in this order.
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in " << log;
    at = found;
  }
  EXPECT_NE(log.find(", Version: "), std::string::npos) << log;
}

// Records the URIs it is given instead of starting anything. `answer` plays the file manager's
// reply and so decides whether the helper has to fall back to openFolder.
class FakeLauncher : public util::RevealLauncher {
 public:
  explicit FakeLauncher(bool answer) : answer_(answer) {}
  bool showItems(const QString& uri) override {
    shown.push_back(uri);
    return answer_;
  }
  bool openFolder(const QString& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QString> shown, opened;

 private:
  bool answer_;
};

TEST(HelpersTest, RevealPassesPathsOnlyAsOneUri) {
  TempDir dir;
  const QString base = Q(dir.path());
  // Were any of these run, "x" would appear in the working folder.
  const QString previous = QDir::currentPath();
  // The commands in the names touch a relative "x", so the working folder must be the one checked
  // at the end.
  QDir::setCurrent(base);
  const QString names[] = {"quote\"d.tavv", "it's.tavv", "$(touch x).tavv", "`touch x`.tavv",
                           "new\nline.tavv", "with blanks .tavv", "\"; do shell script \"touch x"};
  for (const QString& name : names) {
    const QString folder = base + "/in " + name + " dir";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/" + name;
    zelvo::test::WriteFileText(path.toStdString(), "x");
    for (bool answer : {true, false}) {
      auto fake = std::make_unique<FakeLauncher>(answer);
      // The launcher moves into the global slot; this pointer stays good until the next
      // setRevealLauncher.
      FakeLauncher* seen = fake.get();
      util::setRevealLauncher(std::move(fake));
      Helpers::revealInShell(path);
      ASSERT_EQ(seen->shown.size(), 1u);
      EXPECT_TRUE(seen->shown[0].startsWith("file://"));
      // Decoding the URI must give back the exact path, which shows that quotes, newlines and
      // blanks were escaped and not lost.
      EXPECT_EQ(QUrl(seen->shown[0]).toLocalFile().toStdString(), path.toStdString());
      // A file manager that answered ends the matter; otherwise the folder holding the file is
      // opened, once.
      if (answer) {
        EXPECT_TRUE(seen->opened.empty());
      } else {
        ASSERT_EQ(seen->opened.size(), 1u);
        EXPECT_EQ(QUrl(seen->opened[0]).toLocalFile().toStdString(), folder.toStdString());
      }
    }
    // A folder opens itself.
    auto fake = std::make_unique<FakeLauncher>(false);
    FakeLauncher* seen = fake.get();
    util::setRevealLauncher(std::move(fake));
    Helpers::revealInShell(folder);
    ASSERT_EQ(seen->opened.size(), 1u);
    EXPECT_EQ(QUrl(seen->opened[0]).toLocalFile().toStdString(), folder.toStdString());
  }
  // Puts the desktop launcher back, so later code does not reach the fake.
  util::setRevealLauncher(nullptr);
  EXPECT_FALSE(QFile::exists(base + "/x"));
  QDir::setCurrent(previous);
}

TEST(HelpersTest, DesktopRevealFallsBackToXdgOpenWithOneArgument) {
  TestApp();
  TempDir dir;
  // Our own xdg-open on PATH records its arguments; no session bus answers.
  const std::string bin = dir.File("bin");
  QDir().mkpath(Q(bin));
  const std::string record = dir.File("args");
  // The script writes its argument count and then each argument, each ended by a zero byte, so
  // blanks or newlines cannot blur where one ends. It writes to a second name and moves it into
  // place, so the wait below never sees a half-written record.
  WriteFileText(bin + "/xdg-open",
                "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" > '" + record + ".tmp' && mv '" + record +
                    ".tmp' '" + record + "'\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
  // Put first in PATH, the script is found before an installed xdg-open.
  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // The embedded path brings its own slashes, so this is a chain of nested folders. A shell
  // expanding the name would create "x" in the temporary folder.
  const QString folder = Q(dir.path()) + "/a \"b\" $(touch " + Q(dir.path()) + "/x)";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + "/it's.tavv";
  WriteFileText(path.toStdString(), "x");
  util::setRevealLauncher(nullptr);
  Helpers::revealInShell(path);
  // The opener runs on its own; the limit only bounds a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
  while (!QFile::exists(Q(record)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string args = ReadFileText(record);
  ASSERT_FALSE(args.empty()) << "xdg-open was not started";
  // The record reads "1", zero, URL, zero. The URL starts after the first zero, and the 2 taken
  // off the length stands for the two zeros: for a URL of 10 characters, 13 - 1 - 2 = 10.
  const size_t zero = args.find('\0');
  EXPECT_EQ(args.substr(0, zero), "1");
  const std::string url = args.substr(zero + 1, args.size() - zero - 2);
  EXPECT_EQ(QUrl(Q(url)).toLocalFile(), folder);
  EXPECT_FALSE(QFile::exists(Q(dir.File("x"))));
}

}  // namespace
}  // namespace zelvo::test
