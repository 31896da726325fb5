/*
 * Lays colour images out as Bayer mosaics through one table of site colours, which the chart
 * search and the stacked camera layout both reach through the same function.
 */
#include "testsupport/raw_mosaic.h"

#include <opencv2/imgproc.hpp>

namespace zelvo::test {

cv::Mat MosaicFromBgr16(const cv::Mat& bgr16, int rawType) {
  CV_Assert(bgr16.type() == CV_16UC3);
  // Channel (B 0, G 1, R 2) of the four sites of the 2 x 2 cell.
  static const int kCells[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
  const int* cell = kCells[rawType >= 0 && rawType <= 3 ? rawType : 3];
  cv::Mat out(bgr16.size(), CV_16UC1);
  for (int y = 0; y < out.rows; ++y) {
    const cv::Vec3w* in = bgr16.ptr<cv::Vec3w>(y);
    ushort* o = out.ptr<ushort>(y);
    // The parities of y and x pick the site: for phase 2, row 1 and column 1 give index 3, which
    // is channel 0, blue.
    for (int x = 0; x < out.cols; ++x) o[x] = in[x][cell[(y & 1) * 2 + (x & 1)]];
  }
  return out;
}

int BayerToBgrCode(int rawType) {
  const int codes[] = {cv::COLOR_BayerBG2BGR, cv::COLOR_BayerGB2BGR, cv::COLOR_BayerRG2BGR, cv::COLOR_BayerGR2BGR};
  // Three different channel values make a code that swaps red and blue miss the comparison, and
  // pixel (4, 4) lies clear of the border.
  const cv::Mat chart = MosaicFromBgr16(cv::Mat(8, 8, CV_16UC3, cv::Scalar(1000, 2000, 3000)), rawType);
  for (int code : codes) {
    cv::Mat bgr;
    cv::cvtColor(chart, bgr, code);
    if (bgr.at<cv::Vec3w>(4, 4) == cv::Vec3w(1000, 2000, 3000)) return code;
  }
  return -1;
}

cv::Mat CameraLayoutMosaic(const cv::Mat& sideBySideBgr8, int rawType, const std::vector<RawSite>& hot) {
  CV_Assert(sideBySideBgr8.type() == CV_8UC3 && sideBySideBgr8.cols % 2 == 0);
  const int H = sideBySideBgr8.rows, half = sideBySideBgr8.cols / 2;
  cv::Mat stacked(2 * H, half, CV_16UC3);
  for (int y = 0; y < 2 * H; ++y) {
    const cv::Vec3b* in = sideBySideBgr8.ptr<cv::Vec3b>(y % H) + (y < H ? 0 : half);
    cv::Vec3w* out = stacked.ptr<cv::Vec3w>(y);
    for (int x = 0; x < half; ++x) {
      // The largest sample is 255 * 16 = 4080, which still fits 12 bits.
      for (int c = 0; c < 3; ++c) out[x][c] = static_cast<ushort>(in[x][c] * 16);
    }
  }
  cv::Mat mosaic = MosaicFromBgr16(stacked, rawType);
  // Sites count rows in the stacked mosaic, so lens 1 starts at row H; values go in unscaled.
  for (const RawSite& s : hot) mosaic.at<ushort>(s.row, s.col) = s.value;
  return mosaic;
}

}  // namespace zelvo::test
