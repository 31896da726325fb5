#include "testsupport/raw_mosaic.h"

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
    for (int x = 0; x < out.cols; ++x) o[x] = in[x][cell[(y & 1) * 2 + (x & 1)]];
  }
  return out;
}

}  // namespace zelvo::test
