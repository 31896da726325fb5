// How long the editor's HTTP readers wait on a server: one rule for every
// transfer, whichever library makes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace knife {

struct NetworkLimits {
  // The longest wait for a connection, an answer or the next bytes.
  std::chrono::milliseconds wait{20000};
  // A transfer slower than this for `lowSpeedTime` of waiting ends, however
  // often its bytes come: a server dripping a byte at a time holds no reader.
  // Zero: no such bound.
  int64_t lowSpeedBytesPerSecond = 4096;
  std::chrono::milliseconds lowSpeedTime{30000};
  // How many times a transfer that waited past `wait` is asked again, from
  // where it stood, before it fails: a server stalled once costs one wait.
  int retries = 1;
};

// The limits the readers start their transfers with: the defaults above
// unless set (a test sets short ones).
NetworkLimits CurrentNetworkLimits();
void SetNetworkLimits(const NetworkLimits& limits);

// One transfer (a reader's requests over its life) against its limits. Only
// the time its reader waits counts: a reader that stops reading for a while
// has not made the link slow.
class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { kGoing, kStalled, kTooSlow };

  explicit TransferWatch(const NetworkLimits& limits = CurrentNetworkLimits(), Clock::time_point (*now)() = &Clock::now);

  // A wait begins, and ends when the bytes it waited for came (or it failed).
  void Waiting();
  void Came(uint64_t bytes);
  void Idle();
  // Polled while waiting: kStalled once a wait has seen no byte for `wait`,
  // kTooSlow once the window has waited `lowSpeedTime` without its bytes.
  // The first verdict other than kGoing stays until a retry.
  Verdict Check();
  Verdict verdict() const { return verdict_; }
  // A wait ran out by another timer (a connection's own bound).
  void Stalled();
  // After a stall, while retries are left: takes one, and the transfer goes
  // on as a new one. False otherwise.
  bool Retry();
  // What ended the transfer, for a log line.
  std::string Why() const;
  const NetworkLimits& limits() const { return limits_; }

 private:
  void Restart(Clock::time_point now);

  const NetworkLimits limits_;
  Clock::time_point (*const now_)();
  int retriesLeft_;
  Verdict verdict_ = Verdict::kGoing;
  bool waiting_ = false;
  Clock::time_point lastCame_;     // the wait's start or its last bytes
  Clock::time_point windowFrom_;   // where the window's time runs from in this wait
  Clock::duration windowWaited_{}; // waited in the window before this wait
  uint64_t windowBytes_ = 0;
};

}  // namespace knife
