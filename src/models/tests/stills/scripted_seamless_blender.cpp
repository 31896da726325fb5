/*
 * Defines the tav::SeamlessBlender members so that they note their arguments in one record shared
 * by the whole process and return the codes preset there. A test resets the record, sets its
 * answers, runs the job and then reads what was noted; nothing here locks the record.
 */
#include "scripted_seamless_blender.h"

#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"
#include "testsupport/dng_fixture.h"

namespace zelvo::test {

ScriptedBlender& Blender() {
  static ScriptedBlender blender;
  return blender;
}

// Also puts both scripted answers back to 0, so set them after the reset.
void ResetBlender() { Blender() = ScriptedBlender(); }

cv::Mat ScriptedMosaic(int rows, int cols) { return PatternMosaic(rows, cols, 2); }

}  // namespace zelvo::test

namespace tav {

using zelvo::test::Blender;

SeamlessBlender::SeamlessBlender(BLENDERTYPE type) : blenderType(type) {
  Blender().created++;
  Blender().kind = type;
}

SeamlessBlender::~SeamlessBlender() = default;

void SeamlessBlender::setRawType(RAWTYPE type) {
  Blender().rawType = type;
  Blender().rawTypeSet = true;
}

int SeamlessBlender::init(const std::string& offset) {
  Blender().initCalls++;
  Blender().offset = offset;
  return Blender().initResult;
}

void SeamlessBlender::setRotation(cv::InputArray rotation) {
  Blender().rotationCalls++;
  Blender().rotation = rotation.getMat().clone();
}

int SeamlessBlender::blendImage(cv::InputArray src, cv::InputOutputArray dst) {
  zelvo::test::ScriptedBlender& b = Blender();
  b.blendCalls++;
  b.inputSize = src.size();
  b.inputType = src.type();
  cv::Mat out = dst.getMat();
  b.outputSize = out.size();
  // Must precede the copy, which overwrites the zeros; countNonZero accepts a single channel only.
  b.outputWasZero = !out.empty() && cv::countNonZero(out) == 0;
  // Reaches the caller's pixels only while size and type match, since copyTo would otherwise
  // reallocate just the local header.
  if (b.blendResult == 0 && !out.empty()) zelvo::test::ScriptedMosaic(out.rows, out.cols).copyTo(out);
  return b.blendResult;
}

}  // namespace tav
