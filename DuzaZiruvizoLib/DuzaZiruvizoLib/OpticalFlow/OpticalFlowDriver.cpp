/*
 * Runs the chosen flow method on a pair of bands in both directions, and for video reuses the
 * previous flow where nothing moved. calcOptFlow handles a single pair; calcFrameOptFlow calls it
 * for the first frame of a slot, and afterwards compares each frame with the slot's history
 * through calcMotion and passes the resulting mask to the flow method. The per-slot history is the
 * state shared between calls, so frames of one slot must arrive in order.
 */
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "DuzaZiruvizoLib/OpticalFlow/OpticalFlow.h"
#include "DuzaZiruvizoLib/OpticalFlow/OptFlow.h"
#include "DuzaZiruvizoLib/OpticalFlow/dis_flow.h"
#include "DuzaZiruvizoLib/worker_runner.h"

namespace tav {
namespace {

// A private grey copy: BGR converted, anything else copied as it is.
cv::Mat greyCopy(const cv::Mat& band) {
  cv::Mat grey;
  if (band.channels() == 3) {
    cv::cvtColor(band, grey, cv::COLOR_BGR2GRAY);
  } else {
    // A real copy is needed, because smooth blurs in place and would otherwise alter the caller's
    // band.
    band.copyTo(grey);
  }
  return grey;
}

void smooth(cv::Mat& grey, double sigma) {
  cv::GaussianBlur(grey, grey, cv::Size(5, 5), sigma, 0, cv::BORDER_REFLECT_101);
}

}  // namespace

OpticalFlow::OpticalFlow() : prevLeftFrames(6), prevRightFrames(6) {}
OpticalFlow::~OpticalFlow() = default;

// Clearing first matters: resize alone would keep the old frames in the surviving slots. An
// emptied slot makes the next calcFrameOptFlow start afresh. A negative n gives no slots.
void OpticalFlow::setNums(int n) {
  prevLeftFrames.clear();
  prevRightFrames.clear();
  prevLeftFrames.resize(static_cast<size_t>(std::max(n, 0)));
  prevRightFrames.resize(static_cast<size_t>(std::max(n, 0)));
}

void OpticalFlow::calcOptFlow(const cv::Mat& left, const cv::Mat& right, cv::Mat& flowLR, cv::Mat& flowRL,
                              int /*slot*/, OPTFLOWTYPE type) {
  if (type < OPTFLOW_PATCHMATCH || type > OPTFLOW_SAD) return;
  cv::Mat leftGrey = greyCopy(left), rightGrey = greyCopy(right);
  const double sigma = type <= OPTFLOW_DIS ? static_cast<double>(0.8f) : 0.5;
  smooth(leftGrey, sigma);
  smooth(rightGrey, sigma);
  switch (type) {
    case OPTFLOW_PATCHMATCH:
      // Each worker writes only its own flow and both just read the grey bands, so flowLR and
      // flowRL must be separate images.
      runWorkers(2, [&](int w) {
        const OptFlow flow;
        if (w == 0) {
          flow.calc(leftGrey, rightGrey, flowLR, cv::Mat());
        } else {
          flow.calc(rightGrey, leftGrey, flowRL, cv::Mat());
        }
      });
      break;
    case OPTFLOW_DIS:
      runWorkers(2, [&](int w) {
        // One instance per worker, since calc keeps its pyramids and patch buffers in the object.
        const cv::Ptr<cv::tavOptflow::DISOpticalFlow> dis = cv::tavOptflow::createOptFlow_DIS(2);
        // Each call starts from the result of the one before.
        for (int k = 0; k < 3; ++k) {
          if (w == 0) {
            dis->calc(leftGrey, rightGrey, flowLR);
          } else {
            dis->calc(rightGrey, leftGrey, flowRL);
          }
        }
      });
      break;
    case OPTFLOW_SGBM:
      // Crossed on purpose: the parallax of (left, right) is the right band's shift.
      computeParallax(leftGrey, rightGrey, flowRL);
      computeParallax(rightGrey, leftGrey, flowLR);
      break;
    case OPTFLOW_SAD:
      computeSAD(leftGrey, rightGrey, flowLR);
      computeSAD(rightGrey, leftGrey, flowRL);
      for (int k = 0; k < 3; ++k) optimizeFlow(flowLR, flowRL, leftGrey, rightGrey);
      break;
  }
}

void OpticalFlow::calcFrameOptFlow(const cv::Mat& left, const cv::Mat& right, cv::Mat& flowLR, cv::Mat& flowRL,
                                   int slot, OPTFLOWTYPE type) {
  cv::Mat leftGrey = greyCopy(left), rightGrey = greyCopy(right);
  cv::Mat& prevLeft = prevLeftFrames[static_cast<size_t>(slot)];
  cv::Mat& prevRight = prevRightFrames[static_cast<size_t>(slot)];
  if (prevLeft.empty() || prevLeft.total() == 0) {
    calcOptFlow(leftGrey, rightGrey, flowLR, flowRL, slot, type);
    // The unblurred grey starts the history; calcOptFlow smoothed its own copies. Later frames
    // enter the average blurred.
    prevLeft = leftGrey.clone();
    prevRight = rightGrey.clone();
    return;
  }
  smooth(leftGrey, static_cast<double>(0.8f));
  smooth(rightGrey, static_cast<double>(0.8f));
  cv::Mat mask;
  // Must come before the workers, which overwrite the history that the motion is measured against.
  calcMotion(leftGrey, rightGrey, prevLeft, prevRight, mask);
  const double keep = static_cast<double>(1.0f - currentWeight), take = static_cast<double>(currentWeight);
  runWorkers(2, [&](int w) {
    const cv::Mat& from = w == 0 ? leftGrey : rightGrey;
    const cv::Mat& to = w == 0 ? rightGrey : leftGrey;
    cv::Mat& flow = w == 0 ? flowLR : flowRL;
    // Types other than DIS all take the patch-match method here, including SGBM and SAD.
    if (type == OPTFLOW_DIS) {
      cv::tavOptflow::createOptFlow_DIS(2)->calc(from, to, flow, mask);
    } else {
      OptFlow().calc(from, to, flow, mask);
    }
    cv::Mat& prev = w == 0 ? prevLeft : prevRight;
    // With currentWeight 0.3, a history value of 100 and a new value of 120 give 0.7 * 100 + 0.3 *
    // 120 = 106.
    cv::addWeighted(prev, keep, from, take, 0.0, prev);
  });
}

void OpticalFlow::calcMotion(const cv::Mat& curL, const cv::Mat& curR, const cv::Mat& prevL, const cv::Mat& prevR,
                             cv::Mat& mask) const {
  const int rows = curL.rows, cols = curL.cols;
  if (mask.empty() || mask.total() == 0) mask = cv::Mat::zeros(rows, cols, CV_8U);
  cv::Mat dl, dr;
  cv::absdiff(curL, prevL, dl);
  cv::absdiff(curR, prevR, dr);
  const cv::Mat moved = cv::max(dl, dr) >= motionThreshold;  // 255 / 0
  cv::Mat ones;
  moved.convertTo(ones, CV_8U, 1.0 / 255.0);
  ones.copyTo(mask);
  cv::Mat sum;
  // The table has one extra row and column of zeros, so the four reads below give the count of
  // moved pixels in a window at constant cost.
  cv::integral(ones, sum, CV_32S);
  for (int h = 0; h < rows; ++h) {
    // The window is lopsided: rows h - 9 to h + 10 and columns i - 5 to i + 6, cut at the borders.
    const int r0 = std::max(1, h - 9), r1 = std::min(h + 10, rows - 1);
    uchar* out = mask.ptr<uchar>(h);
    const int* top = sum.ptr<int>(r0);
    const int* bottom = sum.ptr<int>(std::max(r1 + 1, r0));
    for (int i = 0; i < cols; ++i) {
      const int c0 = std::max(1, i - 5), c1 = std::min(i + 6, cols - 1);
      // Row 0 and column 0 never count, so a one-row or one-column band has
      // empty windows: nothing moves there.
      if (r1 < r0 || c1 < c0) continue;
      const int n = bottom[c1 + 1] - top[c1 + 1] - bottom[c0] + top[c0];
      const int area = (r1 - r0 + 1) * (c1 - c0 + 1);
      // A full window has 20 * 12 = 240 pixels, so at a ratio of 0.2 it needs 48 moved ones. Below
      // that the pixel keeps its own 1 or 0.
      if (n >= static_cast<int>(static_cast<float>(area) * movingRatio)) out[i] = 255;
    }
  }
}

}  // namespace tav
