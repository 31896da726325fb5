// The transition cache store: under a cache folder of its own it keeps the
// frame files of cached clip spans and their index "database.json", finds
// and locks spans for the preloader, bounds the data to 500 MiB by evicting
// the least recently used spans, and repairs the folder when it opens. It
// only ever deletes its own files: the index and frame files named by UUID.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tav {

struct CacheSampleGroupMeta {
  int64_t srcTimeMs = std::numeric_limits<int64_t>::min();
  double rotate = 0.0;
  std::vector<std::string> pathList;  // absolute in memory, one per source file
};

struct CacheItem {
  std::vector<std::string> uriGroup;
  int64_t srcStartTimeMs = std::numeric_limits<int64_t>::min();
  int64_t srcEndTimeMs = std::numeric_limits<int64_t>::min();
  std::vector<CacheSampleGroupMeta> sampleGroupList;
  int64_t totalBytes = 0;
  int64_t createTime = 0;      // seconds since 1970
  int64_t lastAccessTime = 0;  // seconds since 1970
  bool inUse = false;          // not written to the index
};

// Names of the regular files directly inside `folder`; empty when it cannot be opened.
std::vector<std::string> GetFileListInDirectory(const std::string& folder);

class CutscenesCacher {
 public:
  static constexpr int kVersion = 5;
  static constexpr int64_t kSizeLimit = 524288000;

  // The store of a cache root; an empty root is the user's cache folder.
  // Valid for the life of the process.
  static CutscenesCacher* Instance(const std::string& root);

  void AddItem(const std::shared_ptr<CacheItem>& item);
  bool LockItem(const std::shared_ptr<CacheItem>& query);
  void SyncWrite();
  std::string GetCacheFileDiretory() const { return cacheDir_; }
  void DeleteItemFiles(const CacheItem& item);

  // The folder an empty root stands for: $XDG_CACHE_HOME/Tavrolux/Zelvo,
  // else $HOME/.cache/Tavrolux/Zelvo, else a private temporary folder.
  static std::string DefaultRoot();
  // Whether a name is one the store gives its frame files (a UUID text,
  // optionally with ".temp").
  static bool IsFrameFileName(const std::string& name);

  std::vector<std::string> SimplyfyPathList(const std::vector<std::string>& paths) const;
  std::vector<std::string> MakeFullPathList(const std::vector<std::string>& paths) const;

  // For tests: a copy of the items in list order.
  std::vector<CacheItem> Items();

 private:
  explicit CutscenesCacher(const std::string& root);
  bool Deserialize(bool* parseFailed);
  void Serialize();
  void CleanStoreFiles();
  void ScanAndRemoveInvalidItems();
  void RemoveOutdatedItems();
  // Deletes `path` when it is one of the store's own files in its folder.
  bool DeleteOwnFile(const std::string& path) const;

  std::mutex mutex_;
  std::vector<std::shared_ptr<CacheItem>> items_;
  std::string rootDir_;
  std::string cacheDir_;
  std::string databasePath_;
};

}  // namespace tav
