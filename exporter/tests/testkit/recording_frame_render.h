// A frame renderer for export tests, on the CPU: it copies the source luma
// (scaled to the output size) into a YUV 4:2:0 output frame and writes the
// source frame number it reads from the unit's burnt-in band back into the
// same band, so the output reads back like the source. It records every call
// with its arguments and thread, and can fail a chosen call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "component/frame_render.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace export_testkit {

enum class RenderCall { kPrepare, kUpdateDiscardUnit, kUpdateUnit, kRender, kRenderSpeedUp };

struct RenderCallRecord {
  RenderCall call = RenderCall::kPrepare;
  std::thread::id thread;
  int64_t timeMs = 0;       // Render/RenderSpeedUp's time; the unit's time otherwise
  double scale = 0.0;       // UpdateDiscardUnit
  double rate = 0.0;
  int number = -1;          // burnt-in source number of the unit, -1 without samples
  int sampleCount = 0;
  std::vector<int64_t> mediaTimeMs;  // per sample, at UpdateUnit
};

// Blank units (no samples) carry their source ms in the band.
class RecordingFrameRender : public tav::FrameRender {
 public:
  RecordingFrameRender(int width, int height);

  // The index-th call (0-based) of that kind fails: false, or an error with
  // code kFailCode for Render and RenderSpeedUp.
  void FailAt(RenderCall call, int index);
  // Runs `hook` on the calling thread when the index-th call (0-based) of
  // that kind comes, before the call answers: a test holds the render worker
  // there until the job has reached the step it wants.
  void HookAt(RenderCall call, int index, std::function<void()> hook);
  // Render succeeds without a sample.
  void SetRenderNothing(bool value) { renderNothing_ = value; }
  static constexpr int kFailCode = 299;
  // The renderer's own frame property, kept on blank frames.
  static constexpr AVRational kOwnAspect{7, 5};

  std::vector<RenderCallRecord> Calls() const;
  int Count(RenderCall call) const;

  bool Prepare() override;
  bool UpdateDiscardUnit(const std::shared_ptr<tav::MediaUnit>& unit, double scale, double rate) override;
  bool UpdateUnit(const std::shared_ptr<tav::MediaUnit>& unit) override;
  std::shared_ptr<tav::Error> Render(int64_t timeMs, std::shared_ptr<tav::MediaSample>& out) override;
  std::shared_ptr<tav::Error> RenderSpeedUp(int64_t timeMs, std::shared_ptr<tav::MediaSample>& out) override;

 private:
  // Records the call; true when it is the one to fail.
  bool Record(RenderCallRecord record);

  const int width_;
  const int height_;
  mutable std::mutex mutex_;
  std::vector<RenderCallRecord> calls_;
  std::map<RenderCall, int> counts_;
  std::map<RenderCall, int> failAt_;
  std::map<RenderCall, std::pair<int, std::function<void()>>> hooks_;
  bool renderNothing_ = false;
  // The current picture: the last updated unit's first frame, or none.
  std::shared_ptr<tav::MediaUnit> current_;
};

}  // namespace export_testkit
