/*
 * Each function defined here logs its call as a line of text in one process-wide script, and the
 * getters also answer from that script's fields. A test sets the answers first, runs the code
 * under test, then reads the log, the last image and the alive counters. Constructors and
 * destructors move those counters in opposite directions, so zero afterwards means nothing was
 * left undestroyed. The script has no lock, so calls have to come from one thread at a time.
 */
#include "calibration_double.h"

#include <opencv2/core.hpp>

#include <sstream>

#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"
#include "DuzaZiruvizoLib/Stitcher/stitcher_manager.h"

namespace zelvo::test {

CalibrationScript& Script() {
  static CalibrationScript script;
  return script;
}

// Assigns into the same object, so references from Script() stay valid. The alive counters go to
// zero too: an object that outlives a reset takes its counter to -1 when destroyed.
void ResetScript() { Script() = CalibrationScript(); }

std::vector<std::string> CallsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& call : Script().calls) {
    // A call shorter than the prefix does not match; an empty prefix matches every call.
    if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
  }
  return out;
}

namespace {

template <class... T>
void Record(const T&... parts) {
  std::ostringstream line;
  ((line << parts << ' '), ...);
  std::string text = line.str();
  // Drops the space the fold leaves after the last part, so at least one part is required.
  text.pop_back();
  Script().calls.push_back(text);
}

}  // namespace
}  // namespace zelvo::test

namespace tav {

using zelvo::test::Record;
using zelvo::test::Script;

class CircleFinderImpl {};

CircleFinder::CircleFinder() {
  ++Script().finderAlive;
  Record("finder.new");
}
CircleFinder::~CircleFinder() {
  --Script().finderAlive;
  Record("finder.delete");
}
void CircleFinder::setCirlceMode(CIRCLEMODE mode) { Record("finder.setCirlceMode", int(mode)); }
void CircleFinder::setRadius(int width, int height, int lensType, int lensVersion) {
  Record("finder.setRadius", width, height, lensType, lensVersion);
}
void CircleFinder::addROI(float x, float y, float width, float height) {
  Record("finder.addROI", x, y, width, height);
}
void CircleFinder::addImage(const cv::Mat& frame) {
  Record("finder.addImage", frame.cols, frame.rows, frame.type());
  // Plain assignment would share pixels with the caller's frame, and later writes there would show
  // here.
  Script().lastImage = frame.clone();
}
int CircleFinder::getResult(std::vector<float>& xs, std::vector<float>& ys,
                            std::vector<float>& rs) {
  Record("finder.getResult");
  // The circles are handed over whatever the status, so a scripted failure still fills the
  // outputs.
  xs = Script().xs;
  ys = Script().ys;
  rs = Script().radii;
  return Script().finderStatus;
}

StitcherManager::StitcherManager() {
  ++Script().managerAlive;
  Record("manager.new");
}
StitcherManager::~StitcherManager() {
  --Script().managerAlive;
  Record("manager.delete");
}
// setStitcherType is inline: its kind shows in the calls after it.
void StitcherManager::initParams(std::vector<float> x, std::vector<float> y, std::vector<float> r,
                                 int width, int height, Lens::LENSTYPE lensType,
                                 Lens::LENSVER lensVer) {
  Record("manager.initParams", x.size(), y.size(), r.size(), width, height, lensType, lensVer,
         "kind", type_);
}
void StitcherManager::setImage(std::vector<cv::Mat>& frames) {
  Record("manager.setImage", frames.size(), frames.empty() ? 0 : frames[0].cols,
         frames.empty() ? 0 : frames[0].rows);
}
int StitcherManager::getOffset(std::string& offset) {
  Record("manager.getOffset");
  offset = Script().offsetText;
  return Script().offsetResult;
}

}  // namespace tav
