/*
 * Keeps the process-wide limits behind a mutex and judges one transfer against its own copy of
 * them, so a later SetNetworkLimits does not reach a watch already made. A reader calls Waiting
 * before it blocks, Came as bytes arrive, Check while it polls and Idle when the wait ends. Two
 * measures run side by side: the time since the last bytes, and the waiting time summed over a
 * window that restarts once enough bytes are in.
 */
#include "knifebase/network_limits.h"

#include <mutex>

namespace knife {

namespace {

std::mutex limitsMutex;
NetworkLimits currentLimits;

long long Ms(std::chrono::milliseconds d) { return static_cast<long long>(d.count()); }

}  // namespace

NetworkLimits CurrentNetworkLimits() {
  std::lock_guard<std::mutex> lock(limitsMutex);
  return currentLimits;
}

void SetNetworkLimits(const NetworkLimits& limits) {
  std::lock_guard<std::mutex> lock(limitsMutex);
  currentLimits = limits;
}

TransferWatch::TransferWatch(const NetworkLimits& limits, Clock::time_point (*now)())
    : limits_(limits), now_(now), retriesLeft_(limits.retries) {}

void TransferWatch::Waiting() {
  const Clock::time_point now = now_();
  waiting_ = true;
  lastCame_ = windowFrom_ = now;
}

void TransferWatch::Came(uint64_t bytes) {
  if (bytes == 0) return;
  const Clock::time_point now = now_();
  lastCame_ = now;
  // With the default limits the quota is 4096 * 30000 / 1000 = 122880 bytes; smaller amounts add
  // up across waits until they reach it.
  windowBytes_ += bytes;
  // Its bytes in: the window has shown the low speed, and a new one starts.
  const auto quota = static_cast<uint64_t>(limits_.lowSpeedBytesPerSecond) *
                     static_cast<uint64_t>(limits_.lowSpeedTime.count()) / 1000;
  if (windowBytes_ >= quota) Restart(now);
}

void TransferWatch::Idle() {
  if (!waiting_) return;
  // Banks this wait's time: a 10 s wait, a pause of any length and a 20 s wait make 30 s in the
  // window.
  windowWaited_ += now_() - windowFrom_;
  waiting_ = false;
}

TransferWatch::Verdict TransferWatch::Check() {
  if (verdict_ != Verdict::kGoing || !waiting_) return verdict_;
  const Clock::time_point now = now_();
  // Tested first, so that when both bounds have passed the verdict is the one Retry accepts.
  if (now - lastCame_ >= limits_.wait) {
    verdict_ = Verdict::kStalled;
  } else if (limits_.lowSpeedBytesPerSecond > 0 && windowWaited_ + (now - windowFrom_) >= limits_.lowSpeedTime) {
    verdict_ = Verdict::kTooSlow;
  }
  return verdict_;
}

void TransferWatch::Stalled() {
  // A kTooSlow verdict is kept, so Retry goes on refusing that transfer.
  if (verdict_ == Verdict::kGoing) verdict_ = Verdict::kStalled;
}

bool TransferWatch::Retry() {
  if (verdict_ != Verdict::kStalled || retriesLeft_ <= 0) return false;
  --retriesLeft_;
  verdict_ = Verdict::kGoing;
  const Clock::time_point now = now_();
  // Without a new window, the time waited before the stall would count against the retried
  // transfer.
  Restart(now);
  lastCame_ = now;
  return true;
}

std::string TransferWatch::Why() const {
  switch (verdict_) {
    case Verdict::kStalled: return "no bytes came for " + std::to_string(Ms(limits_.wait)) + " ms";
    case Verdict::kTooSlow:
      return "fewer than " + std::to_string(limits_.lowSpeedBytesPerSecond) + " bytes a second came for " +
             std::to_string(Ms(limits_.lowSpeedTime)) + " ms";
    default: return "";
  }
}

void TransferWatch::Restart(Clock::time_point now) {
  windowBytes_ = 0;
  windowWaited_ = Clock::duration::zero();
  windowFrom_ = now;
}

}  // namespace knife
