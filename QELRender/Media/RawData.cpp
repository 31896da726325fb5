/*
 * Answers queries over the recorded tables. Gyro items are handed out once, shifted to the clip's
 * time line; exposure and timelapse lookups by time keep a cursor under a mutex that walks forward
 * through the buffer and restarts at item 0 when asked for an earlier time, so rising times stay
 * cheap.
 */
#include "QELRender/Media/RawData.h"

#include <cmath>

namespace qelrender {

void FixedGyroRawData::Consume(size_t batch, const ConsumeFn& fn) {
  if (!buffer_) return;
  const int64_t offset = GyroTimeOffsetMs();
  size_t batchIndex = 0;
  buffer_->Consume(batch, [&](RawGyroItem* items, size_t count, bool& stop) {
    // A damaged record can pair a huge time with a huge offset: an item whose
    // time leaves int64 has no place on the clip's time line and is dropped.
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
      int64_t time;
      if (__builtin_sub_overflow(items[i].time, offset, &time)) continue;
      // Kept items close the gaps in place; kept never exceeds i, so no unread item is
      // overwritten.
      items[kept] = items[i];
      items[kept].time = time;
      kept++;
    }
    fn(items, kept, batchIndex, stop);
    batchIndex++;
  });
  // The table is handed over once: a second call finds no buffer and returns without calling fn.
  buffer_.reset();
}

double FixedExposureRawData::GetShutterSpeed(int64_t frameTimeMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  const int64_t t = frameTimeMs + ExposureTimeOffsetMs();
  if (!cursor_ || t < cursor_->time) {
    RawExposureItem first;
    if (!buffer_->Read(0, first)) {
      cursor_.reset();
      return 0.0;
    }
    cursor_.reset(new RawExposureItem(first));
    cursorIndex_ = 0;
  }
  if (cursor_->time < t) {
    RawExposureItem next;
    // Stops at the last item not later than t: with times 0, 33 and 66, t = 50 stays at 33.
    while (buffer_->Read(cursorIndex_ + 1, next) && !(t < next.time)) {
      *cursor_ = next;
      cursorIndex_++;
    }
  }
  return cursor_->shutter;
}

double FixedTimelapseRawData::SystemTimestampFromVideoPts(double ptsMs) {
  const size_t size = Size();
  if (size == 0) return ptsMs;
  const double nearest = std::nearbyint(FrameRate() * ptsMs / 1000.0);
  size_t index = (nearest >= static_cast<double>(size) || !(nearest >= 0))
                     ? size - 1
                     : static_cast<size_t>(nearest);
  // Moves negative and NaN positions, sent to the last item above, to the first. At 30 fps, 100 ms
  // gives index 3.
  if (!(nearest >= 0)) index = 0;
  RawTimelapseItem item;
  if (!buffer_->Read(index, item)) return ptsMs;
  return static_cast<double>(item.systemTime);
}

double FixedTimelapseRawData::SystemTimestampToVideoPts(double systemTimeMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!cursor_ || systemTimeMs < static_cast<double>(cursor_->systemTime)) {
    RawTimelapseItem first;
    if (!buffer_->Read(0, first)) {
      cursor_.reset();
      return 0;
    }
    cursor_.reset(new Cursor{0, first.systemTime});
  }
  if (systemTimeMs > static_cast<double>(cursor_->systemTime)) {
    RawTimelapseItem next;
    while (buffer_->Read(cursor_->index + 1, next) &&
           !(systemTimeMs < static_cast<double>(next.systemTime))) {
      cursor_->index++;
      cursor_->systemTime = next.systemTime;
    }
  }
  // Frame index to ms: index 45 at 30 fps gives 1500.
  return static_cast<double>(cursor_->index) / FrameRate() * 1000.0;
}

}  // namespace qelrender
