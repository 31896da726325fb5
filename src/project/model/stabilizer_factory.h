#pragma once
// The process-wide cache of gyro stabilisers, one per media file path, the
// least recently used dropped beyond 32. Shared by the metadata cache (whose
// record, made on an import worker, builds a file's stabiliser first), both
// render delegates and the still exports; every call runs under one lock,
// the creation of a new stabiliser (which reads the file's gyro data)
// included, so a file's gyro data is read once while it stays cached.
#include <chrono>
#include <cstddef>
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
  };

  // Made by the first call, from whichever thread; lives until the process
  // ends.
  static StabilizerFactory* singleton();

  // Empty when the file has no usable gyro data; empty results are not kept.
  std::shared_ptr<qelrender::Stabilizer> Resolve(qelrender::Asset* asset);

  // What the cache holds now.
  size_t CachedCount();
  bool IsCached(const std::string& path);

 private:
  StabilizerFactory() = default;
  // Drops the least recently used entries (equal times in key order) until
  // fewer than `capacity` remain; the caller holds the lock.
  void RemoveLRU();

  std::mutex mutex;
  int capacity = 32;
  std::map<std::string, Entry> entries;
};

}  // namespace zelvo
