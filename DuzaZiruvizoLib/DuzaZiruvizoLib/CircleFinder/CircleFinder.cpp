/*
 * Grey copies of the caller's frames wait in a queue that worker threads drain, with one search
 * task per region of each frame. A searched frame adds one x, y and radius vote per region, and
 * getResult waits for the queue to run dry before it reduces each list to one value. queueMutex
 * guards the queue and the storing of votes, but searches read the mode, radius band and regions
 * without it, so these must be set before the first frame is added.
 */
#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"

#include "DuzaZiruvizoLib/CircleFinder/CircleFinderImpl.h"
#include "DuzaZiruvizoLib/worker_runner.h"

#include "llog/llog.h"
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>

namespace tav {

CircleFinder::CircleFinder() : impl_(std::make_unique<CircleFinderImpl>()) {}
CircleFinder::~CircleFinder() = default;
void CircleFinder::setCirlceMode(CIRCLEMODE mode) { impl_->setCirlceMode(mode); }
void CircleFinder::setRadius(int width, int height, int lensType, int lensVersion) {
  impl_->setRadius(width, height, lensType, lensVersion);
}
void CircleFinder::addROI(float x, float y, float width, float height) { impl_->addROI(x, y, width, height); }
void CircleFinder::addImage(const cv::Mat& frame) { impl_->addImage(frame); }
int CircleFinder::getResult(std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& rs) {
  return impl_->getResult(xs, ys, rs);
}

CircleFinderImpl::CircleFinderImpl() {
  try {
    for (int i = 0; i < threadCount; ++i) workers.emplace_back(&CircleFinderImpl::findThread, this);
  } catch (...) {
    // The destructor will not run: stop the workers that did start.
    running = false;
    for (auto& w : workers) w.join();
    throw;
  }
}

CircleFinderImpl::~CircleFinderImpl() {
  // This only lets a worker leave once it finds the queue empty, so the joins last until all
  // queued frames are searched.
  running = false;
  for (auto& w : workers) {
    try {
      w.join();
    } catch (const std::exception&) {
      LLOGE << "error";
    }
  }
}

void CircleFinderImpl::setCirlceMode(CIRCLEMODE mode) { circleMode = mode; }

void CircleFinderImpl::setRadius(int width, int height, int type, int version) {
  lensType = type & 0xFF;
  lensVersion = version;
  const double quarter = static_cast<float>(width) / 4.0f;
  const double half = static_cast<float>(height) / 2.0f;
  // At height 1920, half is 960 and the default band is 912 to 1008; type 3 at width 3840 has a
  // quarter of 960 and gets 816 to 1008.
  double lo = 0.95 * half, hi = 1.05 * half;
  switch (lensType) {
    case 3: case 15: case 23: case 28:
      lo = 0.85 * quarter;
      hi = 1.05 * quarter;
      break;
    case 13: case 17: case 26: case 32:
      lo = 0.9 * quarter;
      hi = 1.02 * quarter;
      break;
    case 11:
      lo = 0.96 * half;
      hi = 1.06 * half;
      break;
    default:
      break;
  }
  minRadius = static_cast<float>(lo);
  maxRadius = static_cast<float>(hi);
}

void CircleFinderImpl::addROI(float x, float y, float width, float height) {
  std::lock_guard<std::mutex> lock(queueMutex);
  rois.emplace_back(x, y, width, height);
  xVotes.emplace_back();
  yVotes.emplace_back();
  rVotes.emplace_back();
}

void CircleFinderImpl::addImage(const cv::Mat& frame) {
  // An empty frame (a failed snapshot) would make the conversion throw on the
  // caller's thread; it is dropped like a frame of an unserved channel count.
  if (frame.empty()) return;
  const int channels = frame.channels();
  if (channels != 1 && channels != 3 && channels != 4) return;
  cv::Mat grey;
  if (channels == 3) cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  if (channels == 4) cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
  std::lock_guard<std::mutex> lock(queueMutex);
  // A cv::Mat copy shares its pixels, so a grey frame is cloned to let the caller reuse its
  // buffer; a converted one already has its own.
  imageQueue.push_back(channels == 1 ? frame.clone() : grey);
}

void CircleFinderImpl::findThread() {
  for (;;) {
    cv::Mat frame;
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      if (!imageQueue.empty()) {
        frame = imageQueue.front();
        imageQueue.pop_front();
        // Raised under the same lock as the pop, or getResult could see an empty queue and no busy
        // worker while this frame is still unsearched.
        ++busyCount;
        taken = true;
      } else if (!running) {
        return;
      }
    }
    if (taken) {
      searchFrame(frame);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

void CircleFinderImpl::searchFrame(cv::Mat& frame) {
  const int n = static_cast<int>(rois.size());
  // Each task writes only its own slot, so no lock is needed; a search that fails early leaves its
  // zeros as the vote.
  std::vector<cv::Point3_<float>> results(n, cv::Point3_<float>(0, 0, 0));
  try {
    runWorkers(n, [&](int i) { find(frame, results[i], i); });
  } catch (const std::exception&) {
    // A region thread that could not start: the frame votes zero everywhere.
    LLOGE << "error";
    std::fill(results.begin(), results.end(), cv::Point3_<float>(0, 0, 0));
  }
  std::lock_guard<std::mutex> lock(queueMutex);
  for (int i = 0; i < n; ++i) {
    xVotes[i].push_back(results[i].x);
    yVotes[i].push_back(results[i].y);
    rVotes[i].push_back(results[i].z);
  }
  // Lowered only after the votes are stored, so getResult cannot miss this frame.
  --busyCount;
}

int CircleFinderImpl::getResult(std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& rs) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard<std::mutex> lock(queueMutex);
    // The lock ends with this loop and the votes are read without it, so addImage must not run
    // alongside getResult.
    if (imageQueue.empty() && busyCount == 0) break;
  }
  try {
    xs.clear();
    ys.clear();
    rs.clear();
    for (size_t i = 0; i < rois.size(); ++i) {
      // x, y and radius are voted separately, so one result may combine values from different
      // frames.
      xs.push_back(vote(xVotes[i]));
      ys.push_back(vote(yVotes[i]));
      rs.push_back(vote(rVotes[i]));
      xVotes[i].clear();
      yVotes[i].clear();
      rVotes[i].clear();
      LLOGI << "best circle:(" << rs.back() << ", " << xs.back() << ", " << ys.back() << ")";
    }
  } catch (const std::exception&) {
    LLOGE << "error";
    return -1;
  }
  return 0;
}

// Sorting downward puts equal values side by side, and a later run must be strictly longer to win.
// Counting stops at the first zero: 8, 6, 6, 0, 0, 0 gives 6 although zero is more frequent.
float CircleFinderImpl::vote(std::vector<float> votes) {
  if (votes.empty()) return 0;
  std::sort(votes.begin(), votes.end(), std::greater<float>());
  const size_t n = votes.size();
  if (n == 1) return votes[0];
  float best = votes[0];
  size_t bestCount = 1, run = 1, i = 1;
  for (; i < n; ++i) {
    if (votes[i] == 0.0f) break;
    if (votes[i] == votes[i - 1]) {
      ++run;
    } else {
      if (run > bestCount) {
        best = votes[i - 1];
        bestCount = run;
      }
      run = 1;
    }
  }
  // The last run has no differing value after it to close it, so it is compared here.
  if (run > bestCount) {
    best = votes[i - 1];
    bestCount = run;
  }
  // Without a repeated value the middle of the whole list is taken, zeros included: 9, 7, 5, 0
  // gives index 1, so 7.
  return bestCount == 1 ? votes[(n - 1) / 2] : best;
}

}  // namespace tav
