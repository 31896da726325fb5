/*
 * Drives StitcherManager with scripted marker and direct calibrators and checks what it hands
 * them, what it prints, and which string and status it returns. A Script carries the answers
 * wanted from the fakes and collects their calls, models and images, while calibrate runs the
 * usual sequence of type, parameters, images and offset. The two fakes move different circles by
 * different amounts, so the final string alone tells whose result was adopted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "Stitcher/stitcher_manager.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using Pairs = std::vector<std::vector<cv::Mat>>;

// What the fake calibrators do and what they saw.
struct Script {
  bool valid = true;
  // Returned by the marker's getOffset, which writes its shifted model either way; a rejection
  // therefore tests that the manager discards an output it was given.
  bool markerAccepts = true;
  bool markerNaN = false;
  bool directNaN = false;
  std::vector<std::string> calls;
  // The model as init received it, before the fake's shift.
  Offset markerModel;
  // Indexed by frame, then by lens. Copying it copies cv::Mat headers, so the tests look at the
  // very buffers the manager built.
  Pairs pairs;
};

// With nan set, dx is ignored and the centre becomes NaN, which gives a calibrator that reports
// success with an unusable model.
void shiftCircle(Offset& o, int lens, float dx, bool nan) {
  std::vector<float> x, y, r;
  o.getCircle(x, y, r);
  x[lens] = nan ? std::numeric_limits<float>::quiet_NaN() : x[lens] + dx;
  o.setCircle(x, y, r);
}

// Logs calls in order, with the argument of the two int setters, so a test can compare the whole
// sequence. The log lives in the Script because the manager receives the fake as a unique_ptr and
// the test keeps no handle on it.
class FakeMarker : public StitcherManager::MarkerCalibration {
 public:
  explicit FakeMarker(Script& s) : s_(s) {}
  void init(const Offset& o) override {
    s_.calls.push_back("init");
    s_.markerModel = o;
  }
  void setOptimizerType(int t) override { s_.calls.push_back("optimizerType " + std::to_string(t)); }
  void setFixedType(int f) override { s_.calls.push_back("fixed " + std::to_string(f)); }
  void setImages(Pairs& p) override {
    s_.calls.push_back("setImages");
    s_.pairs = p;
  }
  bool isValid() override {
    s_.calls.push_back("isValid");
    return s_.valid;
  }
  bool getOffset(Offset& o) override {
    s_.calls.push_back("getOffset");
    o = s_.markerModel;
    shiftCircle(o, 0, 1, s_.markerNaN);
    return s_.markerAccepts;
  }

 private:
  Script& s_;
};

// Its getOffset returns nothing, so a non-finite model is the one way it can make the manager turn
// its result down.
class FakeDirect : public StitcherManager::DirectCalibration {
 public:
  explicit FakeDirect(Script& s) : s_(s) {}
  void init(Offset& o) override {
    s_.calls.push_back("direct init");
    model_ = o;
  }
  void addImages(Pairs& p) override {
    s_.calls.push_back("direct addImages");
    s_.pairs = p;
  }
  void getOffset(Offset& o) override {
    o = model_;
    // Lens 1 is held in pixels of its own half: a whole-frame 48 in a 64-pixel frame is 16 here,
    // becomes 18, and is written back as 50.
    shiftCircle(o, 1, 2, s_.directNaN);
  }

 private:
  Script& s_;
  Offset model_;
};

// The factories capture the Script by reference, so it must still exist whenever the manager
// creates or calls a calibrator.
void useFakes(StitcherManager& m, Script& s) {
  m.setFactoriesForTest([&s] { return std::make_unique<FakeMarker>(s); },
                        [&s] { return std::make_unique<FakeDirect>(s); });
}

// The printed lines with the times' values left out.
std::vector<std::string> labels(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Kept whole, because the tests compare the model string after the label.
    if (line.rfind("offset:", 0) == 0) {
      lines.push_back(line);
      continue;
    }
    const size_t colon = line.find(':');
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    char* end = nullptr;
    const double t = std::strtod(value.c_str(), &end);
    // The value must be a complete, non-negative number: "optimizer time:12.5" is cut to
    // "optimizer time:", while a missing colon, an empty value, trailing text or NaN yields a
    // "bad: " line that fails the comparison.
    lines.push_back(end && *end == 0 && !value.empty() && t >= 0 ? line.substr(0, colon + 1) : "bad: " + line);
  }
  return lines;
}

// The string of a model whose circles are (x, y, r) in whole-frame pixels,
// written as the manager writes a model that no calibration changed.
std::string plainString(std::vector<float> x, std::vector<float> y, std::vector<float> r, int width, int height,
                        int type, int version) {
  Offset o;
  o.setCircleNum(2);
  o.setCircle(x, y, r);
  std::vector<float> e1, e2, e3;
  Lens::getEuler(e1, e2, e3, version);
  o.setEuler(e1, e2, e3);
  // Both lenses carry the whole frame's size here, to match circles in whole-frame pixels; the
  // calibrators' model has the half width instead.
  o.setSize({width, width}, {height, height});
  o.setLensType({type, type});
  o.setVersion(version);
  std::string s;
  o.getOffset(s);
  return s;
}

cv::Mat testFrame(int width, int height, int type = CV_8UC3) {
  cv::Mat f(height, width, type);
  // Random pixels make a half taken from the wrong columns, or left unflipped, differ from the
  // expected one.
  cv::randu(f, 0, 255);
  return f;
}

struct Outcome {
  std::string out;
  std::string offset;
  int result = 0;
};

Outcome calibrate(Script& s, int kind, std::vector<float> x, std::vector<float> y, std::vector<float> r, int lensType,
              int version, std::vector<cv::Mat> frames, bool callSetImage = true) {
  StitcherManager m;
  useFakes(m, s);
  m.setStitcherType(kind);
  m.initParams(x, y, r, frames.empty() ? 64 : frames[0].cols, frames.empty() ? 32 : frames[0].rows, lensType,
               version);
  // Standard output is captured across both calls, so the calibration's time lines and the offset
  // line end up in one string.
  zelvo::test::FdCapture cap(1);
  if (callSetImage) m.setImage(frames);
  Outcome run;
  run.result = m.getOffset(run.offset);
  run.out = cap.Stop();
  return run;
}

TEST(StitcherManager, InitialModelAndWriteBack) {
  struct Case {
    int width, version;
    float x0, x1;
    // In pixels of each lens's own half; the written values below are in whole-frame pixels.
    float modelX0, modelX1;
    int modelWidth;
    float writtenX0, writtenX1;
    int writtenWidth;
  };
  // For width 3841 the half is 1920, rounded down, and the written width is 2 x 1920 = 3840. Lens
  // 1 moves from 2880 to 2880 - 1920 = 960. Version 5 mirrors lens 0 within its half: 1919 - 960 =
  // 959.
  const Case cases[] = {
      {3840, 3, 960, 2880, 960, 960, 1920, 960, 2880, 3840},
      {3841, 3, 960, 2880, 960, 960, 1920, 960, 2880, 3840},
      {3840, 5, 960, 2880, 959, 960, 1920, 959, 2880, 3840},  // lens 0 stays mirrored
  };
  for (const Case& c : cases) {
    Script s;
    // A rejected calibration leaves the initial model in place, so the written string shows the
    // conversion to halves and back without the fake's shift.
    s.markerAccepts = false;
    const Outcome run = calibrate(s, 0, {c.x0, c.x1}, {950, 970}, {900, 905}, 12, c.version,
                              {testFrame(c.width, c.width / 2)});
    std::vector<float> x, y, r;
    std::vector<int> w, h;
    s.markerModel.getCircle(x, y, r);
    s.markerModel.getSize(w, h);
    EXPECT_EQ(x, (std::vector<float>{c.modelX0, c.modelX1})) << c.width;
    EXPECT_EQ(y, (std::vector<float>{950, 970}));
    EXPECT_EQ(r, (std::vector<float>{900, 905}));
    EXPECT_EQ(w, (std::vector<int>{c.modelWidth, c.modelWidth}));
    EXPECT_EQ(h, (std::vector<int>{c.width / 2, c.width / 2}));
    std::vector<float> e1, e2, e3, n1, n2, n3;
    s.markerModel.getEuler(e1, e2, e3);
    Lens::getEuler(n1, n2, n3, c.version);
    EXPECT_EQ(e1, n1);
    EXPECT_EQ(e3, n3);
    EXPECT_EQ(run.offset, plainString({c.writtenX0, c.writtenX1}, {950, 970}, {900, 905}, c.writtenWidth,
                                      c.width / 2, 12, c.version));
    // The status says that no calibration was adopted, although the string is usable.
    EXPECT_EQ(run.result, -1);
  }
}

TEST(StitcherManager, SplitsDeepCopiesAndFlipsForVersionFive) {
  for (int version : {3, 5}) {
    Script s;
    // The odd width gives halves of 32 columns: lens 1 starts at column 32 and column 64 belongs
    // to neither.
    const cv::Mat frame = testFrame(65, 32);
    const cv::Mat before = frame.clone();
    std::vector<cv::Mat> frames = {frame, testFrame(65, 32)};
    calibrate(s, 0, {16, 48}, {16, 16}, {14, 14}, 12, version, frames);
    ASSERT_EQ(s.pairs.size(), 2u);
    // Cloned because the flip works in place; on a view it would turn over the frame that the
    // later checks compare with.
    cv::Mat left = frame(cv::Rect(0, 0, 32, 32)).clone();
    if (version == 5) cv::flip(left, left, 1);
    EXPECT_EQ(cv::norm(s.pairs[0][0], left, cv::NORM_INF), 0) << version;
    EXPECT_EQ(cv::norm(s.pairs[0][1], frame(cv::Rect(32, 0, 32, 32)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(s.pairs[1][1], frames[1](cv::Rect(32, 0, 32, 32)), cv::NORM_INF), 0);
    // A 32-column view into a 65-column frame has gaps between its rows, so continuity rules a
    // view out.
    EXPECT_TRUE(s.pairs[0][0].isContinuous() && s.pairs[0][1].isContinuous());
    EXPECT_NE(s.pairs[0][1].data, frame.data + 32 * 3);  // copies, not views
    // The version 5 flip must leave the caller's pixels alone.
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
  }
}

// Every outcome: the printed lines, the string and the return value.
TEST(StitcherManager, OutcomesPrintAndReport) {
  const std::string initial = plainString({16, 48}, {16, 16}, {14, 14}, 64, 32, 12, 3);
  const std::string marker = plainString({17, 48}, {16, 16}, {14, 14}, 64, 32, 12, 3);
  const std::string direct = plainString({16, 50}, {16, 16}, {14, 14}, 64, 32, 12, 3);
  const std::vector<std::string> opt = {"optimizer time:", "markerStitcher time:"};
  struct Case {
    const char* name;
    int kind;
    bool valid, accepts, markerNaN, directNaN;
    std::vector<std::string> lines;
    std::string offset;
    int result;
  };
  // Kind 0 runs the marker calibration alone, kind 1 the direct one alone, and kind 2 falls back
  // to the direct one when the marker is invalid or rejected. An invalid marker under kind 2 skips
  // the optimiser, so its time line is absent while the marker's total still appears. Kind 7 runs
  // neither.
  const Case cases[] = {
      {"kind 0 accepted", 0, true, true, false, false, {opt[0], opt[1]}, marker, 0},
      {"kind 0 rejected", 0, true, false, false, false, {opt[0], opt[1]}, initial, -1},
      {"kind 0 non-finite", 0, true, true, true, false, {opt[0], opt[1]}, initial, -1},
      {"kind 0 ignores validity", 0, false, true, false, false, {opt[0], opt[1]}, marker, 0},
      {"kind 2 invalid, direct", 2, false, true, false, false, {opt[1], "directStitcher time:"}, direct, 0},
      {"kind 2 accepted", 2, true, true, false, false, {opt[0], opt[1]}, marker, 0},
      {"kind 2 rejected, direct", 2, true, false, false, false, {opt[0], opt[1], "directStitcher time:"}, direct, 0},
      {"kind 2 non-finite direct", 2, false, true, false, true, {opt[1], "directStitcher time:"}, initial, -1},
      {"kind 1", 1, true, true, false, false, {"directStitcher time:"}, direct, 0},
      {"kind 1 non-finite", 1, true, true, false, true, {"directStitcher time:"}, initial, -1},
      {"kind 7", 7, true, true, false, false, {}, initial, -1},
  };
  for (const Case& c : cases) {
    Script s;
    s.valid = c.valid;
    s.markerAccepts = c.accepts;
    s.markerNaN = c.markerNaN;
    s.directNaN = c.directNaN;
    const Outcome run = calibrate(s, c.kind, {16, 48}, {16, 16}, {14, 14}, 12, 3, {testFrame(64, 32)});
    std::vector<std::string> lines = c.lines;
    lines.push_back("offset:" + c.offset);
    EXPECT_EQ(labels(run.out), lines) << c.name;
    EXPECT_EQ(run.offset, c.offset) << c.name;
    EXPECT_EQ(run.result, c.result) << c.name;
    EXPECT_EQ(run.offset.find("nan"), std::string::npos) << c.name;
  }

  // No setImage: the initial model, not a calibration.
  Script s;
  const Outcome none = calibrate(s, 0, {16, 48}, {16, 16}, {14, 14}, 12, 3, {testFrame(64, 32)}, false);
  EXPECT_EQ(labels(none.out), std::vector<std::string>{"offset:" + initial});
  EXPECT_EQ(none.result, -1);
  EXPECT_TRUE(s.calls.empty());

  // A calibration adopted once stays adopted when a later one is rejected.
  StitcherManager m;
  Script again;
  useFakes(m, again);
  m.initParams({16, 48}, {16, 16}, {14, 14}, 64, 32, 12, 3);
  std::vector<cv::Mat> frames = {testFrame(64, 32)};
  zelvo::test::FdCapture cap(1);
  m.setImage(frames);
  // The fakes read the Script at call time, so this makes just the second calibration reject.
  again.markerAccepts = false;
  m.setImage(frames);
  std::string text;
  EXPECT_EQ(m.getOffset(text), 0);
  cap.Stop();
  EXPECT_EQ(text, marker);
}

// Unusable circles differ from a rejected calibration: there is no initial model to fall back on,
// so the string is empty and no calibrator is called. The bad radii sit on one lens at a time, to
// show that a good circle on the other does not help.
TEST(StitcherManager, NoModelWithoutTwoUsableCircles) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> x, y, r;
  };
  const Case cases[] = {
      {"radius 0", {16, 48}, {16, 16}, {14, 0}},      {"radius -3", {16, 48}, {16, 16}, {-3, 14}},
      {"radius NaN", {16, 48}, {16, 16}, {nan, 14}},  {"radius inf", {16, 48}, {16, 16}, {14, inf}},
      {"one-entry x", {16}, {16, 16}, {14, 14}},      {"one-entry r", {16, 48}, {16, 16}, {14}},
      {"empty lists", {}, {}, {}},                    {"three lenses", {16, 48, 30}, {16, 16, 16}, {14, 14, 14}},
  };
  for (const Case& c : cases) {
    Script s;
    const Outcome run = calibrate(s, 0, c.x, c.y, c.r, 12, 3, {testFrame(64, 32)});
    EXPECT_EQ(run.offset, "") << c.name;
    EXPECT_EQ(run.result, -1) << c.name;
    EXPECT_EQ(labels(run.out), std::vector<std::string>{"offset:"}) << c.name;
    EXPECT_TRUE(s.calls.empty()) << c.name;
  }
}

TEST(StitcherManager, RefusesFramesItCannotSplit) {
  struct Case {
    const char* name;
    std::vector<cv::Mat> frames;
  };
  // Frames are held against the 64 x 32 given to initParams. One misfit refuses the whole set, so
  // the good frame beside it is not calibrated either.
  const Case cases[] = {
      {"16-bit", {testFrame(64, 32, CV_16UC3)}},
      {"too narrow", {testFrame(63, 32)}},
      {"too short", {testFrame(64, 31)}},
      {"one good, one bad", {testFrame(64, 32), testFrame(32, 32)}},
      {"no frames", {}},
  };
  for (const Case& c : cases) {
    Script s;
    StitcherManager m;
    useFakes(m, s);
    m.initParams({16, 48}, {16, 16}, {14, 14}, 64, 32, 12, 3);
    std::vector<cv::Mat> frames = c.frames;
    zelvo::test::FdCapture err(2);
    m.setImage(frames);
    const std::string text = err.Stop();
    // One newline means a single error line for the call, even when several frames were passed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name << ": " << text;
    EXPECT_NE(text.find(" E StitcherManager:"), std::string::npos) << text;
    EXPECT_TRUE(s.calls.empty()) << c.name;
    std::string offset;
    // Captured just to keep the printed offset line out of the test's own output.
    zelvo::test::FdCapture out(1);
    EXPECT_EQ(m.getOffset(offset), -1) << c.name;
    out.Stop();
  }
}

TEST(StitcherManager, OptimiserChoiceByWholeLensType) {
  // The low bytes of 0x0317 and 0x030F are 23 and 15, so a choice made on the low byte alone would
  // wrongly set the optimiser for them.
  for (const auto& [type, own] : {std::pair<int, bool>{15, true}, {23, true}, {0x0317, false}, {0x030F, false},
                                  {13, false}}) {
    Script s;
    calibrate(s, 0, {16, 48}, {16, 16}, {14, 14}, type, 3, {testFrame(64, 32)});
    std::vector<std::string> expected = {"init"};
    if (own) expected.push_back("optimizerType 0");
    // The order is compared too: the optimiser type has to come after init and before the fixed
    // type and the images.
    expected.insert(expected.end(), {"fixed 0", "setImages", "getOffset"});
    EXPECT_EQ(s.calls, expected) << type;
  }
}

TEST(StitcherManager, RealignsLensZeroForItsLensTypes) {
  struct Case {
    int type, version;
    bool aligned;
  };
  // Types 13 and 32 are realigned for versions 4 and 11 but type 13 is not for version 5, and
  // 0x030D, whose low byte is 13, counts as another type.
  for (const Case& c : {Case{13, 4, true}, Case{13, 11, true}, Case{32, 4, true}, Case{32, 11, true},
                        Case{13, 5, false}, Case{12, 4, false}, Case{0x030D, 4, false}}) {
    Script s;
    const Outcome run = calibrate(s, 0, {16, 48}, {16, 16}, {14, 14}, c.type, c.version, {testFrame(64, 32)});
    const float x0 = c.version == 5 ? 31 - 16 + 1 : 17;  // mirrored, then the fake's +1
    std::string expected = plainString({x0, 48}, {16, 16}, {14, 14}, 64, 32, c.type, c.version);
    if (c.aligned) OffsetConvert::alignOffset(expected, expected, 1);
    EXPECT_EQ(run.offset, expected) << c.type << " v" << c.version;
    EXPECT_EQ(run.result, 0);
    // The printed line must hold the realigned string as well, not the one from before the
    // alignment.
    EXPECT_NE(labels(run.out).back().find(expected), std::string::npos);
  }
}

}  // namespace
}  // namespace tav
