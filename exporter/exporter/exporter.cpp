/*
 * Forwards end states and progress to optional callbacks and estimates stream sizes from bitrate
 * and duration.
 */
#include "exporter/exporter.h"

namespace tav {

Exporter::~Exporter() = default;

void Exporter::SetState(State state, const std::shared_ptr<Error>& error) {
  if (stateCallback) stateCallback(state, error);
}

void Exporter::SetProgress(double value) {
  progress.store(value);
  if (progressCallback) progressCallback(value);
}

int64_t Exporter::GetEstimateAudioSize(int bitrate, int64_t durationMs) {
  // Widening first keeps the product in 64 bits: 64000 bit/s over 10000 ms gives 80000 bytes.
  return static_cast<int64_t>(bitrate) * durationMs / 8000;
}

int64_t Exporter::GetEstimateVideoSize(int bitrate, int64_t durationMs) {
  return static_cast<int64_t>(static_cast<double>(GetEstimateAudioSize(bitrate, durationMs)) * 1.1);
}

}  // namespace tav
