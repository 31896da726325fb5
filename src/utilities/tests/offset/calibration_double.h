// Scripted circle finder and calibration manager, linked into the offset
// helper's tests in place of the real ones: every call is recorded, and the
// circles, statuses and offset string are the test's choice.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace zelvo::test {

struct CalibrationScript {
  // What the finder answers.
  int finderStatus = 0;
  std::vector<float> xs{720.f, 2160.f}, ys{720.f, 720.f}, radii{700.f, 700.f};
  // What the manager answers.
  int offsetResult = 0;
  std::string offsetText;

  // Every call in order, e.g. "finder.setRadius 2880 1440 19 3".
  std::vector<std::string> calls;
  int finderAlive = 0, managerAlive = 0;
  cv::Mat lastImage;  // a copy of the last frame given to the finder
};

// The one script of the process, reset to its defaults.
CalibrationScript& Script();
void ResetScript();
// Calls whose text starts with `prefix`.
std::vector<std::string> CallsStartingWith(const std::string& prefix);

}  // namespace zelvo::test
