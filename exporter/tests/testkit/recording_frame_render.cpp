/*
 * Stands in for a real frame renderer: it logs each call with its thread, can fail or run a hook
 * at a chosen call, and draws simple frames that carry a readable number. The calls that the
 * exporter makes go through Record, which does the counting and decides on failure. UpdateUnit
 * stores the unit that later Render calls draw, and Prepare clears it. The mutex guards the log,
 * counts, failures and hooks but not current_, so Prepare, UpdateUnit and Render must not overlap.
 */
#include "testkit/recording_frame_render.h"

#include <cstring>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "testsupport/media_fixtures.h"

namespace export_testkit {

namespace {

// Reads the first sample only; -1 means there is no picture to read from.
int UnitNumber(const tav::MediaUnit& unit) {
  if (unit.samples.empty() || !unit.samples.front()->GetFrame()) return -1;
  const AVFrame& frame = *unit.samples.front()->GetFrame();
  return zelvo::test::ReadBurntInFrameNumber(frame.data[0], frame.linesize[0], frame.width);
}

}  // namespace

RecordingFrameRender::RecordingFrameRender(int width, int height) : width_(width), height_(height) {}

// The index starts at 0 and counts calls of this kind alone: index 2 for kRender fails the third
// Render. A second FailAt for the same kind replaces the first.
void RecordingFrameRender::FailAt(RenderCall call, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  failAt_[call] = index;
}

std::vector<RenderCallRecord> RecordingFrameRender::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int RecordingFrameRender::Count(RenderCall call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

void RecordingFrameRender::HookAt(RenderCall call, int index, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_[call] = {index, std::move(hook)};
}

// Returns true when the call must fail, so callers negate it or turn it into an error. Failing
// calls are logged and counted as well.
bool RecordingFrameRender::Record(RenderCallRecord record) {
  std::function<void()> hook;
  bool fails = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    record.thread = std::this_thread::get_id();
    const RenderCall call = record.call;
    const int index = counts_[call]++;
    calls_.push_back(std::move(record));
    auto fail = failAt_.find(call);
    fails = fail != failAt_.end() && fail->second == index;
    auto hooked = hooks_.find(call);
    if (hooked != hooks_.end() && hooked->second.first == index) hook = hooked->second.second;
  }
  // Runs with the mutex released, so a hook may use Calls, Count or FailAt without deadlock.
  // Whether this call fails is already settled, so a FailAt from the hook can only affect later
  // ones.
  if (hook) hook();
  return fails;
}

bool RecordingFrameRender::Prepare() {
  RenderCallRecord record;
  record.call = RenderCall::kPrepare;
  current_.reset();
  return !Record(record);
}

bool RecordingFrameRender::UpdateDiscardUnit(const std::shared_ptr<tav::MediaUnit>& unit, double scale, double rate) {
  RenderCallRecord record;
  record.call = RenderCall::kUpdateDiscardUnit;
  record.timeMs = unit->timeMs;
  record.scale = scale;
  record.rate = rate;
  record.number = UnitNumber(*unit);
  record.sampleCount = static_cast<int>(unit->samples.size());
  return !Record(record);
}

bool RecordingFrameRender::UpdateUnit(const std::shared_ptr<tav::MediaUnit>& unit) {
  RenderCallRecord record;
  record.call = RenderCall::kUpdateUnit;
  record.timeMs = unit->timeMs;
  record.number = UnitNumber(*unit);
  record.sampleCount = static_cast<int>(unit->samples.size());
  for (const auto& sample : unit->samples) record.mediaTimeMs.push_back(sample->meta ? sample->meta->mediaTimeMs : -1);
  // A failed update leaves the previous unit in place, and the next Render would draw that one.
  if (Record(record)) return false;
  current_ = unit;
  return true;
}

std::shared_ptr<tav::Error> RecordingFrameRender::Render(int64_t timeMs, std::shared_ptr<tav::MediaSample>& out) {
  RenderCallRecord record;
  record.call = RenderCall::kRender;
  record.timeMs = timeMs;
  // A blank clip never updates: its picture is the renderer's own.
  const bool blank = !current_ || current_->samples.empty();
  record.number = blank ? -1 : UnitNumber(*current_);
  if (Record(record)) return tav::NewErrorWithDescription(kFailCode, "RecordingFrameRender", "render failed");
  // Reports success while leaving out untouched, which lets a test see how the exporter takes a
  // missing frame.
  if (renderNothing_) return nullptr;

  auto frame = tav::NewAVFrame(width_, height_, AV_PIX_FMT_YUV420P, 32);
  frame->sample_aspect_ratio = kOwnAspect;
  // 128 is neutral chroma, so the picture is grey; 4:2:0 chroma planes have half the rows of the
  // luma plane.
  std::memset(frame->data[1], 128, static_cast<size_t>(frame->linesize[1]) * (height_ / 2));
  std::memset(frame->data[2], 128, static_cast<size_t>(frame->linesize[2]) * (height_ / 2));
  // A blank picture is numbered by the low 16 bits of its time: 70000 ms gives 4464.
  int number = static_cast<int>(timeMs & 0xFFFF);
  if (blank) {
    std::memset(frame->data[0], 128, static_cast<size_t>(frame->linesize[0]) * height_);
  } else {
    const AVFrame& source = *current_->samples.front()->GetFrame();
    number = UnitNumber(*current_);
    for (int y = 0; y < height_; ++y) {
      // Nearest-neighbour scaling of the luma in integers: from 360 source rows to 180 output
      // rows, row 10 reads source row 20.
      const uint8_t* row = source.data[0] + static_cast<int64_t>(y * source.height / height_) * source.linesize[0];
      uint8_t* dst = frame->data[0] + static_cast<int64_t>(y) * frame->linesize[0];
      for (int x = 0; x < width_; ++x) dst[x] = row[x * source.width / width_];
    }
  }
  // Burnt in after scaling, at the output width, because the source's own blocks have been
  // resampled with the picture.
  zelvo::test::BurnInFrameNumber(frame->data[0], frame->linesize[0], width_, number);
  out = std::make_shared<tav::MediaSample>(frame);
  return nullptr;
}

// Only logs the call; no sample is handed back, even on success.
std::shared_ptr<tav::Error> RecordingFrameRender::RenderSpeedUp(int64_t timeMs, std::shared_ptr<tav::MediaSample>&) {
  RenderCallRecord record;
  record.call = RenderCall::kRenderSpeedUp;
  record.timeMs = timeMs;
  if (Record(record)) return tav::NewErrorWithDescription(kFailCode, "RecordingFrameRender", "render failed");
  return nullptr;
}

}  // namespace export_testkit
