// The abstract export job: one end state, a progress value and the
// operations Run, Cancel and Release.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "editor2/utils/media_error.h"

namespace tav {

class Exporter {
 public:
  // FAIL carries its cause; the other two come with an empty error.
  enum State { FAIL = 0, CANCELED = 1, COMPLETE = 2 };
  using StateCallback = std::function<void(State, const std::shared_ptr<Error>&)>;
  using ProgressCallback = std::function<void(double)>;

  virtual ~Exporter();
  virtual void Run() = 0;
  virtual void Cancel() = 0;
  virtual void Release() = 0;
  virtual double GetProgress() { return progress.load(); }
  virtual int64_t GetEstimateSize() = 0;

  // Calls stateCallback when set.
  void SetState(State state, const std::shared_ptr<Error>& error);
  // Stores the value, then calls progressCallback when set.
  void SetProgress(double value);
  // Bytes: bitrate x duration / 8000, in integers.
  static int64_t GetEstimateAudioSize(int bitrate, int64_t durationMs);
  // The audio rule plus a tenth for the container.
  static int64_t GetEstimateVideoSize(int bitrate, int64_t durationMs);

  // Written by the job, read by any thread through GetProgress.
  std::atomic<double> progress{0.0};
  // Assigned by the caller before Run.
  StateCallback stateCallback;
  ProgressCallback progressCallback;
};

}  // namespace tav
