#include "project/model/stabilizer_factory.h"

#include <algorithm>
#include <vector>

#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Source/Source.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "llog/llog.h"

namespace zelvo {

namespace {

using qelrender::TavroCamera;

// Trailer, gyro and the other trailer records.
constexpr int kTimingKeyOption = 0x1d;

struct GyroTiming {
  float sweepTime = 0;
  float gyroDelay = 0;
};

GyroTiming YendaXFixedTiming(double fps) {
  if (fps > 97) return {7.27f, 14};
  if (fps > 57) return {16.33f, 7};
  if (fps > 48) return {16.88f, 23};
  return {23.51f, 34};
}

GyroTiming TimingFor(qelrender::Asset* asset, double fps) {
  const TavroCamera* camera = asset->CaptureCamera();
  if (camera == TavroCamera::YendaX) {
    if (asset->HasMetadata("gyro_delay_time", kTimingKeyOption) &&
        asset->HasMetadata("sweep_time", kTimingKeyOption)) {
      // Stored values may be shorter or longer than a double: the first up
      // to 8 bytes count, missing ones as zero.
      double sweep = 0, delay = 0;
      asset->ReadDouble("sweep_time", &sweep);
      asset->ReadDouble("gyro_delay_time", &delay);
      return {static_cast<float>(sweep), static_cast<float>(delay)};
    }
    LLOGI << "Use fixed delay time";
    return YendaXFixedTiming(fps);
  }
  if (camera == TavroCamera::Yenda) return {fps > 40 ? 15.5f : 31.0f, 3};
  return {};
}

}  // namespace

StabilizerFactory* StabilizerFactory::singleton() {
  // Never destroyed: export and render threads may still ask at exit.
  static StabilizerFactory* const instance = new StabilizerFactory();
  return instance;
}

std::shared_ptr<qelrender::Stabilizer> StabilizerFactory::Resolve(qelrender::Asset* asset) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!asset) return nullptr;
  auto hit = entries.find(asset->Path());
  if (hit != entries.end()) {
    hit->second.lastAccess = std::chrono::system_clock::now();
    return hit->second.stabilizer;
  }
  if (!asset->CaptureCamera()) return nullptr;

  std::shared_ptr<qelrender::Stabilizer> stabilizer;
  auto sequence = qelrender::Source::ResolveSequenceStabilizer(asset, false);
  if (sequence) {
    if (asset->IsVideo()) {
      auto* va = dynamic_cast<qelrender::VideoAsset*>(asset);
      LLOG_CHECK(va != nullptr);
      const GyroTiming timing = TimingFor(asset, va->VideoFramerate());
      sequence->sweepTime = timing.sweepTime;
      sequence->gyroDelayTime = timing.gyroDelay;
    }
    stabilizer = sequence;
  } else if (!asset->IsVideo()) {
    stabilizer = qelrender::Source::ResolveSingleGyroStabilizer(asset, qelrender::ResolveGyroOptions());
  }
  if (!stabilizer) return nullptr;

  if (static_cast<int>(entries.size()) >= capacity) RemoveLRU();
  entries[asset->Path()] = Entry{std::chrono::system_clock::now(), stabilizer};
  return stabilizer;
}

void StabilizerFactory::RemoveLRU() {
  std::vector<std::map<std::string, Entry>::iterator> order;
  order.reserve(entries.size());
  for (auto it = entries.begin(); it != entries.end(); ++it) order.push_back(it);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a->second.lastAccess < b->second.lastAccess;
  });
  for (auto it : order) {
    if (static_cast<int>(entries.size()) < capacity) break;
    entries.erase(it);
  }
}

size_t StabilizerFactory::CachedCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return entries.size();
}

bool StabilizerFactory::IsCached(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  return entries.count(path) != 0;
}

}  // namespace zelvo
