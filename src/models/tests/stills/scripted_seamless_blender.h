// A scripted stand-in for the blending facade, linked into the DNG job's
// table tests in place of the real one: it records what the job asks of the
// blender and answers with scripted codes and a known mosaic.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace zelvo::test {

struct ScriptedBlender {
  // What the job asked.
  int created = 0;
  int kind = -1;
  int rawType = 1;  // the facade's default
  bool rawTypeSet = false;
  int initCalls = 0;
  std::string offset;
  int rotationCalls = 0;
  cv::Mat rotation;
  int blendCalls = 0;
  cv::Size inputSize;
  int inputType = -1;
  cv::Size outputSize;
  bool outputWasZero = false;
  // The answers.
  int initResult = 0;
  int blendResult = 0;
};

// The one record; reset before each job.
ScriptedBlender& Blender();
void ResetBlender();

// What a successful blend writes into an output of `rows` x `cols`.
cv::Mat ScriptedMosaic(int rows, int cols);

}  // namespace zelvo::test
