#include "project/model/stabilizer_factory.h"

#include <algorithm>
#include <utility>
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

// Builds the file's stabiliser: reads its gyro data. Empty when it has none.
std::shared_ptr<qelrender::Stabilizer> Build(qelrender::Asset* asset) {
  auto sequence = qelrender::Source::ResolveSequenceStabilizer(asset, false);
  if (sequence) {
    if (asset->IsVideo()) {
      auto* va = dynamic_cast<qelrender::VideoAsset*>(asset);
      LLOG_CHECK(va != nullptr);
      const GyroTiming timing = TimingFor(asset, va->VideoFramerate());
      sequence->sweepTime = timing.sweepTime;
      sequence->gyroDelayTime = timing.gyroDelay;
    }
    return sequence;
  }
  if (asset->IsVideo()) return nullptr;
  return qelrender::Source::ResolveSingleGyroStabilizer(asset, qelrender::ResolveGyroOptions());
}

// Whether what was built for `have` serves an asker of `want`; an empty
// stamp is any file.
bool SameFile(const std::string& have, const std::string& want) {
  return have.empty() || want.empty() || have == want;
}

std::mutex hookMutex;

std::function<void(const std::string&)>& BuildHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

StabilizerFactory* StabilizerFactory::singleton() {
  // Never destroyed: export and render threads may still ask at exit.
  static StabilizerFactory* const instance = new StabilizerFactory();
  return instance;
}

void StabilizerFactory::SetBuildHookForTesting(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  BuildHook() = std::move(hook);
}

std::shared_ptr<qelrender::Stabilizer> StabilizerFactory::Resolve(qelrender::Asset* asset, const std::string& stamp) {
  if (!asset) return nullptr;
  const std::string path = asset->Path();
  const auto mine = std::make_shared<Building>();
  mine->stamp = stamp;
  {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      auto hit = entries.find(path);
      if (hit != entries.end() && SameFile(hit->second.stamp, stamp)) {
        hit->second.lastAccess = std::chrono::system_clock::now();
        return hit->second.stabilizer;
      }
      auto running = building.find(path);
      if (running == building.end()) break;
      const std::shared_ptr<Building> other = running->second;
      buildEnded.wait(lock, [&other] { return other->ended; });
      if (other->finished && SameFile(other->stamp, stamp)) return other->result;
      // Given up, or built from another file under the name: looked up again.
    }
    if (!asset->CaptureCamera()) return nullptr;
    building[path] = mine;
  }

  std::shared_ptr<qelrender::Stabilizer> stabilizer;
  try {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(hookMutex);
      hook = BuildHook();
    }
    if (hook) hook(path);
    stabilizer = Build(asset);
  } catch (...) {
    // The askers waiting for it look again; one of them builds.
    EndBuild(path, mine, nullptr);
    throw;
  }
  EndBuild(path, mine, &stabilizer);
  return stabilizer;
}

void StabilizerFactory::EndBuild(const std::string& path, const std::shared_ptr<Building>& build,
                                 const std::shared_ptr<qelrender::Stabilizer>* result) {
  std::lock_guard<std::mutex> lock(mutex);
  build->ended = true;
  if (result) {
    build->finished = true;
    build->result = *result;
    // An entry still under the path was built from another file: the file
    // there now replaces it, or leaves none when it has no gyro data.
    if (!*result) {
      entries.erase(path);
    } else {
      if (entries.count(path) == 0 && static_cast<int>(entries.size()) >= capacity) RemoveLRU();
      entries[path] = Entry{std::chrono::system_clock::now(), *result, build->stamp};
    }
  }
  auto it = building.find(path);
  if (it != building.end() && it->second == build) building.erase(it);
  buildEnded.notify_all();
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
