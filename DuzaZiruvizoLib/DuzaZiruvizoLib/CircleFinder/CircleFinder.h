// Lens-circle finder: the image circle of each fisheye lens in dual-fisheye
// frames, one result per region of interest, voted over the frames searched.
#pragma once

#include <memory>
#include <vector>

namespace cv {
class Mat;
}

namespace tav {

// 0: a region is searched as it is; 1: the frame is first put in the lower half
// of a black image of twice its height, for circles cut by the top edge. Any
// other value behaves as 0.
enum CIRCLEMODE : int {
  CIRCLE_INSIDE = 0,
  CIRCLE_CUT = 1,
};

class CircleFinderImpl;

class CircleFinder {
 public:
  // Starts the two worker threads (std::system_error when one cannot start).
  CircleFinder();
  // Searches whatever is still queued, then stops and joins the workers.
  ~CircleFinder();
  CircleFinder(const CircleFinder&) = delete;
  CircleFinder& operator=(const CircleFinder&) = delete;

  // Call order: mode and radius, then the regions, then frames, then getResult.
  void setCirlceMode(CIRCLEMODE mode);
  void setRadius(int width, int height, int lensType, int lensVersion);
  // Fractions of the frame's width and height.
  void addROI(float x, float y, float width, float height);
  // 8-bit grey, BGR or BGRA; other channel counts and empty frames are dropped.
  void addImage(const cv::Mat& frame);
  // Waits until every queued frame is searched, then one centre x, centre y and
  // radius per region in frame pixels (radius 0: not found). 0, or -1 on error.
  int getResult(std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& rs);

 private:
  std::unique_ptr<CircleFinderImpl> impl_;
};

}  // namespace tav
