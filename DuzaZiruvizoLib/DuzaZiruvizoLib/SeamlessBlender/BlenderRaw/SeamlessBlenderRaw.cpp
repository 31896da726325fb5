/*
 * Splits a 16-bit mosaic into colour planes, measures the flow on green and blends the planes
 * before merging them into one mosaic. setImage fills the plane members and corrects the shared
 * lookup table; blendImage runs it first and then reads those same members, so they hold the last
 * mosaic accepted. The still-image entries check their arguments up front and pass their own name
 * along, so the log line names the method that was called. The frame entries bypass all of this.
 */
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderRaw/SeamlessBlenderRaw.h"

#include <memory>
#include <string>
#include <utility>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "SeamlessBlender/BlenderRaw/SeamlessBlenderRaw";

double secondsSince(int64 start) {
  return static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
}

// Replaces a plane holding the lenses one above the other by the two side by side.
void relay(cv::Mat& plane) {
  // The result goes to a separate image, so the source is not overwritten while it is read; the
  // assignment then shares that image without copying pixels.
  cv::Mat sideBySide;
  RelayTopBottomToSideBySide(plane, sideBySide);
  plane = sideBySide;
}

}  // namespace

void SeamlessBlenderRaw::beforeInit() { templateBlender_ = std::make_shared<TemplateBlenderRaw>(); }

cv::Mat SeamlessBlenderRaw::usableMosaic(const cv::_InputArray& src, const char* function) const {
  if (!ready_) {
    LLOG_AT(kSource, function, kLogE) << "blender is not ready: init was not run or refused the offset";
    return cv::Mat();
  }
  // A list of planes is treated like an empty input, so it is refused below instead of reaching
  // getMat.
  const cv::Mat mosaic = src.isMatVector() || src.empty() ? cv::Mat() : src.getMat();
  // Clearing the lowest bit gives the even part: 5 rows count as 4 and pass, 3 count as 2 and are
  // refused. An empty image has 0 dimensions and fails the first test.
  if (mosaic.dims != 2 || mosaic.type() != CV_16UC1 || (mosaic.rows & ~1) < 4 || (mosaic.cols & ~1) < 4) {
    LLOG_AT(kSource, function, kLogE) << "mosaic must be 16-bit one-channel with an even part of at least 4 x 4, got "
                                      << (mosaic.empty() ? std::string("an empty one")
                                                         : "type " + std::to_string(mosaic.type()) + ", " +
                                                               std::to_string(mosaic.cols) + " x " +
                                                               std::to_string(mosaic.rows));
    return cv::Mat();
  }
  return mosaic;
}

bool SeamlessBlenderRaw::usableOutput(const cv::_InputArray& dst, const char* function) const {
  const cv::Mat out = dst.isMatVector() || dst.empty() ? cv::Mat() : dst.getMat();
  // Even sides are needed because blendImage makes the blue and red planes with exactly half the
  // rows and columns.
  if (out.dims == 2 && out.type() == CV_16UC1 && out.rows % 2 == 0 && out.cols % 2 == 0 && out.rows >= 4 &&
      out.cols >= 4) {
    return true;
  }
  LLOG_AT(kSource, function, kLogE) << "output must be 16-bit one-channel with even sides of at least 4, got "
                                    << (out.empty() ? std::string("an empty one")
                                                    : "type " + std::to_string(out.type()) + ", " +
                                                          std::to_string(out.cols) + " x " + std::to_string(out.rows));
  return false;
}

int SeamlessBlenderRaw::setImage(const cv::_InputArray& src) {
  const int64 start = cv::getTickCount();
  const cv::Mat mosaic = usableMosaic(src, "setImage");
  if (mosaic.empty()) return -1;
  TemplateBlenderRaw::splitRawWidthFixBadPixels(mosaic, redPlane_, greenPlane_, bluePlane_, rawType_, 1.6f);
  // Green is re-laid before it is reduced to 8 bits, so the flow image has the same layout as the
  // planes blended later.
  relay(greenPlane_);
  relay(bluePlane_);
  relay(redPlane_);
  // A 12-bit sample v becomes v / 16, rounded and saturated.
  greenPlane_.convertTo(greenPlane8_, CV_8U, 0.0625, 0);
  getOpFisheye2SphereMap(greenPlane8_, fisheye2SphereMap_, 0);
  LLOG_AT(kSource, "setImage", kLogI) << "setImage" << " time:" << secondsSince(start);
  return 0;
}

int SeamlessBlenderRaw::blendImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  const int64 start = cv::getTickCount();
  // Both checked before any work: a refusal leaves the output as it was.
  if (usableMosaic(src, "blendImage").empty() || !usableOutput(dst, "blendImage")) return -1;
  if (setImage(src) != 0) return -1;
  // A header over the caller's own pixels: blending and merging write straight into the output.
  cv::Mat out = dst.getMat();
  // Zeroed, so that rows a cancel leaves unwritten merge as black.
  cv::Mat blue(out.rows / 2, out.cols / 2, out.type(), cv::Scalar(0));
  // A clone, because copying only the header would make red and blue share one buffer.
  cv::Mat red = blue.clone();
  // The cast is unchecked: whatever beforeInit installs has to derive from TemplateBlenderImpl.
  auto& t = static_cast<TemplateBlenderImpl&>(*templateBlender_);
  int status = 0;
  // Green is blended at full size into the output itself, which serves as its working plane until
  // the merge.
  const std::pair<const cv::Mat*, cv::Mat*> planes[] = {{&greenPlane_, &out}, {&bluePlane_, &blue}, {&redPlane_, &red}};
  for (const auto& plane : planes) {
    status = t.blend(*plane.first, *plane.second, 0);
    if (status < 0) break;
  }
  // A refused plane would merge planes left unwritten into the output.
  if (status >= 0) {
    // The output is both the green source and the destination here, so green must already be in
    // it.
    TemplateBlenderRaw::mergeRaw(red, out, blue, out, rawType_);
    // A cancel is reported only after the merge, so -1 from here comes with an output that has
    // been written.
    if (cancel_.load() != 0) status = -1;
  }
  LLOG_AT(kSource, "blendImage", kLogI) << "blendImage" << " time:" << secondsSince(start);
  return status;
}

int SeamlessBlenderRaw::blendImageWithNotSetImage(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  if (usableMosaic(src, "blendImageWithNotSetImage").empty() || !usableOutput(dst, "blendImageWithNotSetImage")) {
    return -1;
  }
  return SeamlessBlenderImpl::blendImageWithNotSetImage(src, dst);
}

// Skips SeamlessBlenderImpl and calls the root's version, which only logs and returns 0;
// blendFrame below does the same.
int SeamlessBlenderRaw::setFrame(const cv::_InputArray& src) { return SeamlessBlenderBase::setFrame(src); }

int SeamlessBlenderRaw::blendFrame(const cv::_InputArray& src, cv::_InputOutputArray dst) {
  return SeamlessBlenderBase::blendFrame(src, dst);
}

}  // namespace tav
