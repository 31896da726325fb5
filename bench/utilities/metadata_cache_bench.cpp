// A cached resolveMetadata (the render thread's per-frame lookup) on 1 and 8
// threads, beside the same lookup and copy in a bare std::unordered_map
// under one std::mutex.
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>

#include <QString>

#include "llog/llog.h"
#include "utilities/metadata_cache.h"

namespace {

const QString kPath = "/media/VID_20240101_120000_00_001.tavv";
const std::string kOffset = "2_760.500_760.250_760.125_0.000_0.000_0.000_760.500_2280.250_760.125_0.000_0.000_0.000_3040_1520_1028";

// A cached record as a camera file leaves it, and a few other paths beside it.
const zelvo::TavroMetadata& CachedRecord() {
  static const zelvo::TavroMetadata record = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
    zelvo::MetadataCache* cache = zelvo::MetadataCache::singleton();
    for (int i = 0; i < 16; ++i) cache->resolveMetadata(kPath + QString::number(i));
    cache->resolveMetadata(kPath);
    cache->setRenderingOffset(kPath, kOffset);
    cache->setOptimizedOffset(kPath, kOffset);
    return cache->resolveMetadata(kPath);
  }();
  return record;
}

void BM_MetadataCacheLookup(benchmark::State& state) {
  CachedRecord();
  zelvo::MetadataCache* cache = zelvo::MetadataCache::singleton();
  for (auto _ : state) {
    zelvo::TavroMetadata m = cache->resolveMetadata(kPath);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MetadataCacheLookup)->Threads(1)->Threads(8)->UseRealTime();

struct Anchor {
  std::mutex mutex;
  std::unordered_map<QString, zelvo::TavroMetadata> table;
};

Anchor& AnchorTable() {
  static Anchor* const anchor = [] {
    auto* a = new Anchor();
    for (int i = 0; i < 16; ++i) a->table[kPath + QString::number(i)] = zelvo::TavroMetadata();
    a->table[kPath] = CachedRecord();
    return a;
  }();
  return *anchor;
}

void BM_AnchorMapLookup(benchmark::State& state) {
  Anchor& anchor = AnchorTable();
  for (auto _ : state) {
    zelvo::TavroMetadata m;
    {
      std::lock_guard<std::mutex> lock(anchor.mutex);
      m = anchor.table.find(kPath)->second;
    }
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_AnchorMapLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
