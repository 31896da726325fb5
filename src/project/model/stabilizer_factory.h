#pragma once
// The process-wide cache of gyro stabilisers, one per media file path, the
// least recently used dropped beyond 32. Shared by the metadata cache (whose
// record, made on an import worker, builds a file's stabiliser first), both
// render delegates and the still exports. The lock covers the lookups and
// the insertions only: a new stabiliser (which reads the file's gyro data,
// tens of seconds for hours of it) is built outside it, so that askers of
// other files go on meanwhile. A path's build in flight is marked, and
// askers of that path wait for it: a file's gyro data is read once while it
// stays cached.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qelrender {
class Asset;
class Stabilizer;
}  // namespace qelrender

namespace zelvo {

class StabilizerFactory {
 public:
  struct Entry {
    std::chrono::system_clock::time_point lastAccess;
    std::shared_ptr<qelrender::Stabilizer> stabilizer;
    // Which file under the path it was built from, when its asker said.
    std::string stamp;
  };

  // Made by the first call, from whichever thread; lives until the process
  // ends.
  static StabilizerFactory* singleton();

  // Empty when the file has no usable gyro data; empty results are not kept.
  // `stamp` names the file now under the asset's path (its identity on
  // disk), when the asker knows it: a stabiliser built from another file
  // under the same name is built again. An empty stamp takes any.
  std::shared_ptr<qelrender::Stabilizer> Resolve(qelrender::Asset* asset, const std::string& stamp = std::string());

  // What the cache holds now.
  size_t CachedCount();
  bool IsCached(const std::string& path);

  // Tests: called on the building thread, outside the lock, as a stabiliser
  // starts to be built for `path`. Empty for none.
  static void SetBuildHookForTesting(std::function<void(const std::string& path)> hook);

 private:
  // A build in flight, which askers of its path wait for.
  struct Building {
    std::string stamp;
    bool ended = false;     // built, failed, or given up by an exception
    bool finished = false;  // `result` is the build's answer
    std::shared_ptr<qelrender::Stabilizer> result;
  };

  StabilizerFactory() = default;
  // Drops the least recently used entries (equal times in key order) until
  // fewer than `capacity` remain; the caller holds the lock.
  void RemoveLRU();
  void EndBuild(const std::string& path, const std::shared_ptr<Building>& build,
                const std::shared_ptr<qelrender::Stabilizer>* result);

  std::mutex mutex;
  std::condition_variable buildEnded;
  int capacity = 32;
  std::map<std::string, Entry> entries;
  std::map<std::string, std::shared_ptr<Building>> building;
};

}  // namespace zelvo
