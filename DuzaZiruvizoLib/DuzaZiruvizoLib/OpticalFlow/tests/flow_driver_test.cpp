// The seam flow driver: which method fills which flow, the private smoothed
// grey copies, the motion mask of the video path and its running averages.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <random>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/OpticalFlow/OptFlow.h"
#include "DuzaZiruvizoLib/OpticalFlow/OpticalFlow.h"
#include "DuzaZiruvizoLib/OpticalFlow/dis_flow.h"
#include "testsupport/flow_pairs.h"

namespace tav {
namespace {

using zelvo::test::ShiftImage;
using zelvo::test::SmoothTexture;

// Width first: 60 columns by 360 rows, a tall band.
const cv::Size kBand(60, 360);

// Size and type are compared first because cv::norm throws on matrices that do not match. A zero
// maximum difference then means that all elements are equal.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A sigma of 0 for the vertical direction makes OpenCV reuse the horizontal one. Kernel size,
// sigma and border mode must equal the driver's, since the flows are compared without tolerance.
cv::Mat smoothed(const cv::Mat& grey, double sigma) {
  cv::Mat out;
  cv::GaussianBlur(grey, out, cv::Size(5, 5), sigma, 0, cv::BORDER_REFLECT_101);
  return out;
}

// What each method must give, computed here from the methods themselves.
void expectedFlows(const cv::Mat& left, const cv::Mat& right, int type, cv::Mat& lr, cv::Mat& rl) {
  // The cast keeps the single-precision value, about 0.800000012, which is not the double 0.8.
  // Writing 0.8 here could alter the kernel and with it the exact comparison. Types 0 and 1 use
  // this sigma, types 2 and 3 use 0.5.
  const double sigma = type <= 1 ? static_cast<double>(0.8f) : 0.5;
  const cv::Mat l = smoothed(left, sigma), r = smoothed(right, sigma);
  switch (type) {
    case 0:
      OptFlow().calc(l, r, lr, cv::Mat());
      OptFlow().calc(r, l, rl, cv::Mat());
      break;
    case 1: {
      // Each direction has its own solver. The three calls are chained: each one starts from the
      // flow the previous call left, and the first from what the caller passed in.
      auto a = cv::tavOptflow::createOptFlow_DIS(2), b = cv::tavOptflow::createOptFlow_DIS(2);
      for (int k = 0; k < 3; ++k) a->calc(l, r, lr);
      for (int k = 0; k < 3; ++k) b->calc(r, l, rl);
      break;
    }
    case 2:
      // The outputs are crossed compared with the other methods: matching left to right fills
      // `rl`, and right to left fills `lr`. The sign checks in the test below depend on this.
      computeParallax(l, r, rl);
      computeParallax(r, l, lr);
      break;
    case 3: {
      computeSAD(l, r, lr);
      computeSAD(r, l, rl);
      OpticalFlow f;
      // Both searches must be done before this loop, because each round takes the two flows
      // together and refines them in place.
      for (int k = 0; k < 3; ++k) f.optimizeFlow(lr, rl, l, r);
      break;
    }
    default:
      break;
  }
}

TEST(SeamlessFlowDriver, EachMethodFillsItsFlowsAndLeavesTheBandsAlone) {
  const cv::Mat left = SmoothTexture(kBand, 2.0, 7);
  const cv::Mat right = ShiftImage(left, 2.5, -1.0);
  const cv::Mat leftCopy = left.clone(), rightCopy = right.clone();
  struct Case {
    int type;
    int slot;
  };
  // The last two cases change only the slot. A new driver has six slots, so 17 lies past the end,
  // yet the expected flows are the same: the still path must not depend on the slot.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{0, 5}, Case{2, 17}}) {
    // Methods 2 and 3 write into flows of the band size (the border that
    // the SAD search skips keeps what came in); method 1 starts from them.
    cv::Mat lr(kBand, CV_32FC2, cv::Scalar(0.25, -0.1)), rl(kBand, CV_32FC2, cv::Scalar(-0.2, 0.05));
    // The reference starts from copies of the same flows as the driver, since incoming values can
    // survive in the output or act as a seed.
    cv::Mat wantLR = lr.clone(), wantRL = rl.clone();
    OpticalFlow driver;
    driver.calcOptFlow(left, right, lr, rl, c.slot, static_cast<OPTFLOWTYPE>(c.type));
    expectedFlows(left, right, c.type, wantLR, wantRL);
    EXPECT_TRUE(same(lr, wantLR)) << "type " << c.type << " slot " << c.slot;
    EXPECT_TRUE(same(rl, wantRL)) << "type " << c.type << " slot " << c.slot;
    EXPECT_TRUE(same(left, leftCopy) && same(right, rightCopy)) << "type " << c.type;
    // The direction each output holds: the right band is the left one moved
    // by (2.5, -1), so flowLR is about (2.5, -1) and flowRL about the opposite
    // (the parallax methods see only the row shift).
    const cv::Scalar meanLR = cv::mean(lr(cv::Rect(10, 20, 40, 320)));
    const cv::Scalar meanRL = cv::mean(rl(cv::Rect(10, 20, 40, 320)));
    EXPECT_GT(meanLR[0], 1.5) << "type " << c.type;
    EXPECT_LT(meanRL[0], -1.5) << "type " << c.type;
  }
}

TEST(SeamlessFlowDriver, OtherTypesLeaveTheFlowsUntouched) {
  const cv::Mat left = SmoothTexture(kBand, 2.0, 8), right = ShiftImage(left, 1, 0);
  for (int type : {4, -1}) {
    cv::Mat lr(kBand, CV_32FC2, cv::Scalar(3, 4)), rl(kBand, CV_32FC2, cv::Scalar(5, 6));
    // Comparing the data pointer as well as the values shows that an unhandled type does not even
    // reallocate the flow.
    const uchar* lrData = lr.data;
    OpticalFlow().calcOptFlow(left, right, lr, rl, 0, static_cast<OPTFLOWTYPE>(type));
    EXPECT_EQ(lr.data, lrData);
    EXPECT_EQ(cv::norm(lr, cv::Mat(kBand, CV_32FC2, cv::Scalar(3, 4)), cv::NORM_INF), 0) << type;
    EXPECT_EQ(cv::norm(rl, cv::Mat(kBand, CV_32FC2, cv::Scalar(5, 6)), cv::NORM_INF), 0) << type;
  }
}

TEST(SeamlessFlowDriver, ColourBandsGiveTheFlowsOfTheirGreyConversion) {
  // The three channels hold different textures, so the grey image depends on the weight of each
  // channel. With equal channels, a wrong channel order would go unnoticed.
  std::vector<cv::Mat> planes = {SmoothTexture(kBand, 2.0, 11), SmoothTexture(kBand, 3.0, 12),
                                 SmoothTexture(kBand, 2.5, 13)};
  cv::Mat left, right;
  cv::merge(planes, left);
  right = ShiftImage(left, -1.5, 0.5);
  cv::Mat greyL, greyR;
  cv::cvtColor(left, greyL, cv::COLOR_BGR2GRAY);
  // The grey image is made from the shifted colour band, not by shifting `greyL`, because rounding
  // in the two orders could differ and the flows must match exactly.
  cv::cvtColor(right, greyR, cv::COLOR_BGR2GRAY);
  for (int type : {0, 3}) {
    cv::Mat lr(kBand, CV_32FC2, cv::Scalar::all(0)), rl = lr.clone(), glr = lr.clone(), grl = lr.clone();
    OpticalFlow driver;
    driver.calcOptFlow(left, right, lr, rl, 0, static_cast<OPTFLOWTYPE>(type));
    driver.calcOptFlow(greyL, greyR, glr, grl, 0, static_cast<OPTFLOWTYPE>(type));
    EXPECT_TRUE(same(lr, glr) && same(rl, grl)) << type;
  }
}

TEST(SeamlessFlowDriver, SetNumsEmptiesTheSlotsAndKeepsTheCount) {
  OpticalFlow driver;
  EXPECT_EQ(driver.nums, 6);
  EXPECT_EQ(driver.prevLeftFrames.size(), 6u);
  EXPECT_EQ(driver.motionThreshold, 10);
  EXPECT_FLOAT_EQ(driver.movingRatio, 0.2f);
  EXPECT_FLOAT_EQ(driver.currentWeight, 0.3f);
  // Slots 0 and 2 both still exist after shrinking to three, so finding them empty proves that
  // setNums clears the slots it keeps. `nums` stays at 6, so the slot count has to be read from
  // the vectors.
  driver.prevLeftFrames[0] = cv::Mat(3, 3, CV_8U, cv::Scalar(1));
  driver.prevRightFrames[2] = cv::Mat(3, 3, CV_8U, cv::Scalar(1));
  driver.setNums(3);
  ASSERT_EQ(driver.prevLeftFrames.size(), 3u);
  ASSERT_EQ(driver.prevRightFrames.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(driver.prevLeftFrames[k].empty() && driver.prevRightFrames[k].empty());
  EXPECT_EQ(driver.nums, 6);
}

// The mask by its definition, window by window.
cv::Mat bruteForceMask(const cv::Mat& moved) {
  const int rows = moved.rows, cols = moved.cols;
  cv::Mat mask = moved.clone();
  for (int h = 0; h < rows; ++h) {
    for (int i = 0; i < cols; ++i) {
      int n = 0, area = 0;
      for (int y = std::max(1, h - 9); y <= std::min(h + 10, rows - 1); ++y) {
        for (int x = std::max(1, i - 5); x <= std::min(i + 6, cols - 1); ++x) {
          n += moved.at<uchar>(y, x);
          ++area;
        }
      }
      // With a single row or column the window is empty and the threshold would be 0, which a
      // count of 0 already meets. The area test keeps such pixels from being marked.
      if (area > 0 && n >= static_cast<int>(static_cast<float>(area) * 0.2f)) mask.at<uchar>(h, i) = 255;
    }
  }
  return mask;
}

TEST(SeamlessFlowDriver, MotionMaskMatchesAWindowCountOnRandomMasks) {
  std::mt19937 rng(5);
  struct Case {
    int rows, cols;
    double share;
  };
  // The shares lie around the ratio of 0.2, and some images are smaller than the window in one or
  // both directions, so clipping on opposite sides at once is covered too.
  for (const Case& c : {Case{40, 30, 0.1}, Case{57, 23, 0.2}, Case{13, 90, 0.25}, Case{5, 4, 0.3},
                        Case{120, 60, 0.18}}) {
    cv::Mat prevL(c.rows, c.cols, CV_8U), prevR(c.rows, c.cols, CV_8U);
    // Values run from 20 to 199, so adding 10 or subtracting 9 cannot wrap around in 8 bits.
    cv::randu(prevL, 20, 200);
    cv::randu(prevR, 20, 200);
    cv::Mat curL = prevL.clone(), curR = prevR.clone(), moved(c.rows, c.cols, CV_8U, cv::Scalar(0));
    std::uniform_real_distribution<double> u(0, 1);
    for (int y = 0; y < c.rows; ++y) {
      for (int x = 0; x < c.cols; ++x) {
        // Changes of 9 levels never count; 10 levels in either lens do.
        const double r = u(rng);
        // One draw decides the fate of a pixel. For a share of 0.2, below 0.1 the left lens
        // changes by 10, up to 0.2 the right one does, up to 0.4 both change by 9, and the rest
        // stay still. The changes of 9 must not add up across the lenses.
        if (r < c.share) {
          (r < c.share / 2 ? curL : curR).at<uchar>(y, x) += 10;
          moved.at<uchar>(y, x) = 1;
        } else if (r < 2 * c.share) {
          curL.at<uchar>(y, x) -= 9;
          curR.at<uchar>(y, x) += 9;
        }
      }
    }
    cv::Mat mask;
    OpticalFlow().calcMotion(curL, curR, prevL, prevR, mask);
    ASSERT_EQ(mask.type(), CV_8U);
    EXPECT_EQ(cv::norm(mask, bruteForceMask(moved), cv::NORM_INF), 0) << c.rows << " x " << c.cols;
  }
}

TEST(SeamlessFlowDriver, MotionMaskWindowThresholdAndTheUncountedFirstRowAndColumn) {
  const int rows = 60, cols = 40;
  const cv::Mat prev(rows, cols, CV_8U, cv::Scalar(100));
  // Inner pixel (30, 20): its window is rows 21..40, columns 15..26 (240
  // pixels, threshold 48).
  struct Case {
    const char* name;
    int movedInWindow;  // filled row by row from the window's corner
    bool firstRowAndColumn;  // also move all of row 0 and column 0
    uchar want;
  };
  const Case cases[] = {
      {"48 moved", 48, false, 255},
      {"47 moved, centre still", 47, false, 0},
      {"row 0 and column 0 do not count", 0, true, 0},
  };
  for (const Case& c : cases) {
    cv::Mat cur = prev.clone();
    int left = c.movedInWindow;
    // Filling starts at the window's far corner (40, 26), so 48 pixels cover rows 40 to 37
    // completely. A window that ended one row or column too early would miss some of them and fall
    // below its threshold.
    for (int y = 40; y >= 21 && left > 0; --y) {
      for (int x = 26; x >= 15 && left > 0; --x, --left) {
        // The loop header still lowers `left` after `continue`, so raising it here keeps the
        // skipped centre from using up one of the moved pixels.
        if (y == 30 && x == 20) {
          ++left;  // keep the centre itself unmoved
          continue;
        }
        cur.at<uchar>(y, x) = 110;
      }
    }
    if (c.firstRowAndColumn) {
      cur.row(0).setTo(110);
      cur.col(0).setTo(110);
    }
    cv::Mat mask;
    OpticalFlow().calcMotion(cur, prev, prev, prev, mask);
    EXPECT_EQ(mask.at<uchar>(30, 20), c.want) << c.name;
    if (c.firstRowAndColumn) {
      // Pixel (5, 3): its window holds no counted pixel, yet row 0 and
      // column 0 themselves are marked as moved.
      EXPECT_EQ(mask.at<uchar>(5, 3), 0) << c.name;
      // A 1 means that the pixel itself changed but its neighbourhood did not reach the ratio. The
      // window of (0, 10) covers rows 1 to 10, where nothing moved, so the pixel keeps its 1.
      EXPECT_EQ(mask.at<uchar>(0, 10), 1) << c.name;
      EXPECT_EQ(mask.at<uchar>(10, 0), 1) << c.name;
    }
  }
  // A pixel that moved by exactly 10 in one lens only is 1; by 9, 0.
  cv::Mat cur = prev.clone();
  cur.at<uchar>(30, 20) = 110;
  cur.at<uchar>(10, 10) = 91;
  cv::Mat mask;
  // The left frame equals its predecessor, so only the right lens can raise the mask. One moved
  // pixel is far below the 48 needed, which is why the result is 1 and not 255.
  OpticalFlow().calcMotion(prev, cur, prev, prev, mask);
  EXPECT_EQ(mask.at<uchar>(30, 20), 1);
  EXPECT_EQ(mask.at<uchar>(10, 10), 0);
}

TEST(SeamlessFlowDriver, FramePathStartsLikeAStillThenUsesThePriorAndAverages) {
  const cv::Mat left = SmoothTexture(kBand, 2.0, 21), right = ShiftImage(left, 2.0, 0.0);
  for (int type : {0, 2}) {
    OpticalFlow driver;
    driver.setNums(1);
    cv::Mat lr(kBand, CV_32FC2, cv::Scalar::all(0)), rl = lr.clone();
    cv::Mat wantLR = lr.clone(), wantRL = rl.clone();
    // The slot is still empty, so there is nothing to compare against, and the result must equal
    // that of the still path for the same method.
    driver.calcFrameOptFlow(left, right, lr, rl, 0, static_cast<OPTFLOWTYPE>(type));
    OpticalFlow().calcOptFlow(left, right, wantLR, wantRL, 0, static_cast<OPTFLOWTYPE>(type));
    EXPECT_TRUE(same(lr, wantLR) && same(rl, wantRL)) << type;
    // The slot keeps the unsmoothed grey bands.
    EXPECT_TRUE(same(driver.prevLeftFrames[0], left) && same(driver.prevRightFrames[0], right)) << type;

    // Second frame: the patch-match flow (for method 2 too) from the previous
    // flows with the motion mask.
    const cv::Mat left2 = ShiftImage(left, 0.0, 3.0), right2 = ShiftImage(right, 0.0, 3.0);
    const cv::Mat l2 = smoothed(left2, static_cast<double>(0.8f)), r2 = smoothed(right2, static_cast<double>(0.8f));
    cv::Mat mask;
    // The mask compares the smoothed new bands with the stored frames. It has to be computed
    // before calcFrameOptFlow runs, because that call overwrites the slots.
    driver.calcMotion(l2, r2, driver.prevLeftFrames[0], driver.prevRightFrames[0], mask);
    EXPECT_GT(cv::countNonZero(mask == 255), 0);
    // The expected flows start from the first frame's results, which the driver finds in `lr` and
    // `rl`. The caller must therefore hand the same flow matrices back for each frame.
    wantLR = lr.clone();
    wantRL = rl.clone();
    OptFlow().calc(l2, r2, wantLR, mask);
    OptFlow().calc(r2, l2, wantRL, mask);
    cv::Mat avgL, avgR;
    // The stored frame keeps a weight of 0.7, and the smoothed new band enters with 0.3. `left`
    // can stand for the slot because the first frame was stored unchanged.
    cv::addWeighted(left, 0.7, l2, 0.3, 0, avgL);
    cv::addWeighted(right, 0.7, r2, 0.3, 0, avgR);
    driver.calcFrameOptFlow(left2, right2, lr, rl, 0, static_cast<OPTFLOWTYPE>(type));
    EXPECT_TRUE(same(lr, wantLR) && same(rl, wantRL)) << type;
    EXPECT_TRUE(same(driver.prevLeftFrames[0], avgL) && same(driver.prevRightFrames[0], avgR)) << type;
  }
  // 100 stored and 200 now gives 130.
  OpticalFlow driver;
  driver.setNums(1);
  // Filling the slots by hand sends the very first call down the path for later frames. A constant
  // image is unchanged by smoothing, so 0.7 * 100 + 0.3 * 200 = 130 holds in every pixel.
  driver.prevLeftFrames[0] = cv::Mat(kBand, CV_8U, cv::Scalar(100));
  driver.prevRightFrames[0] = cv::Mat(kBand, CV_8U, cv::Scalar(100));
  const cv::Mat now(kBand, CV_8U, cv::Scalar(200));
  cv::Mat lr(kBand, CV_32FC2, cv::Scalar::all(0)), rl = lr.clone();
  driver.calcFrameOptFlow(now, now, lr, rl, 0, OPTFLOW_PATCHMATCH);
  EXPECT_EQ(cv::countNonZero(driver.prevLeftFrames[0] != 130), 0);
  EXPECT_EQ(cv::countNonZero(driver.prevRightFrames[0] != 130), 0);
}

}  // namespace
}  // namespace tav
