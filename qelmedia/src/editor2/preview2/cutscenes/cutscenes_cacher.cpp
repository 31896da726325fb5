/*
 * Holds the list of cached spans in memory and mirrors it to a JSON index beside the frame files.
 * Opening a store loads the index, or wipes the store's files if that fails, and then reconciles
 * list and folder in both directions. After that, LockItem looks up a span, AddItem registers a
 * new one and may evict idle ones, and both mark their span as in use, which protects it from
 * eviction. The list changes under one mutex, and the changes reach the disk only when SyncWrite
 * is called.
 */
#include "editor2/preview2/cutscenes/cutscenes_cacher.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "knife/knifebase/file_util.h"
#include "llog/llog.h"

namespace tav {

namespace {

constexpr const char* kDatabaseName = "database.json";

// Wall-clock seconds, the same scale as a file's st_mtime, which ModifiedSince compares with the
// stored creation time.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An unset, empty or relative environment value is refused, so the cache never depends on the
// working directory.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// A stored frame-file entry must name a file directly in the cache folder.
bool IsBareName(const std::string& name) {
  // Separators of both kinds and the two dot names are refused, because MakeFullPathList keeps
  // absolute paths as they are and joins the others to the folder unchecked.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// Local path of a uri, or empty for a remote one.
std::string LocalPath(const std::string& uri) {
  if (uri.compare(0, 7, "file://") == 0) return uri.substr(7);
  if (uri.find("://") != std::string::npos) return std::string();
  return uri;
}

// A source replaced after the span was cached must not match it.
bool ModifiedSince(const std::string& uri, int64_t seconds) {
  const std::string path = LocalPath(uri);
  struct stat st;
  // A remote source, or one that cannot be examined, counts as unmodified, so its cached span can
  // still match.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  return static_cast<int64_t>(st.st_mtime) > seconds;
}

using Json = nlohmann::json;

// Readers of one typed value: a missing key or another JSON type throws,
// and the whole index is then treated like one that does not parse.
int64_t GetInt(const Json& object, const char* key) {
  const Json& value = object.at(key);
  // The explicit test is needed because get would quietly truncate a number such as 1.5.
  if (!value.is_number_integer()) throw Json::type_error::create(302, std::string(key) + " is not an integer", &value);
  return value.get<int64_t>();
}

std::vector<std::string> GetStrings(const Json& object, const char* key) {
  const Json& value = object.at(key);
  // Iterating over a plain JSON string yields the string itself, so without this test "a" would
  // pass as a list of one. An entry that is not a string throws in get.
  if (!value.is_array()) throw Json::type_error::create(302, std::string(key) + " is not an array", &value);
  std::vector<std::string> out;
  for (const Json& entry : value) out.push_back(entry.get<std::string>());
  return out;
}

}  // namespace

std::vector<std::string> GetFileListInDirectory(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    // lstat does not follow links, so a symbolic link is not listed, and neither are directories.
    if (::lstat(knife::AppendPath(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool CutscenesCacher::IsFrameFileName(const std::string& name) {
  std::string uuid = name;
  // A name still being written has 36 characters of UUID and 5 of suffix, 41 in all; cutting the
  // suffix leaves one form to check.
  if (uuid.size() == 41 && uuid.compare(36, 5, ".temp") == 0) uuid.resize(36);
  if (uuid.size() != 36) return false;
  for (size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Rejects both a missing dash at these four places and a dash anywhere else, which fixes the
    // 8-4-4-4-12 grouping.
    if (dash != (uuid[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(uuid[i]))) return false;
  }
  return true;
}

std::string CutscenesCacher::DefaultRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (IsAbsolute(xdg)) return knife::AppendPath(knife::AppendPath(xdg, "Tavrolux"), "Zelvo");
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return knife::AppendPath(knife::AppendPath(knife::AppendPath(home, ".cache"), "Tavrolux"), "Zelvo");
  // Neither names a folder: a private one for this process.
  static const std::string temporary = [] {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own
    // terminator. As the initializer of a static this runs once, and later calls get the same
    // folder.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(IsAbsolute(tmp) ? tmp : "/tmp") + "/zelvo-cache-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const std::string made = ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
    LLOGI << "no cache folder in the environment, using: " << made;
    return made;
  }();
  return temporary;
}

CutscenesCacher* CutscenesCacher::Instance(const std::string& root) {
  static std::mutex registryLock;
  static std::map<std::string, std::unique_ptr<CutscenesCacher>> registry;
  // Resolved before the lookup, so an empty root and the spelled-out default path share one store.
  const std::string resolved = root.empty() ? DefaultRoot() : root;
  std::lock_guard<std::mutex> lock(registryLock);
  std::unique_ptr<CutscenesCacher>& store = registry[resolved];
  // Built while the registry lock is held, so two threads asking for a new root at once get the
  // same store. Entries are not removed, which keeps the returned pointer valid.
  if (!store) store.reset(new CutscenesCacher(resolved));
  return store.get();
}

// Runs without mutex_, since no other thread can reach the store until Instance returns it. The
// members are initialized in declaration order, and databasePath_ relies on cacheDir_ coming
// before it.
CutscenesCacher::CutscenesCacher(const std::string& root)
    : rootDir_(root),
      cacheDir_(knife::AppendPath(root, "cscache")),
      databasePath_(knife::AppendPath(cacheDir_, kDatabaseName)) {
  LLOGI << "cache dir: " << cacheDir_ << ", database: " << databasePath_;
  bool parseFailed = false;
  // A missing index, another version and a parse failure all end here: without an index nothing
  // tells which span a frame file belongs to, so all of them go.
  if (!Deserialize(&parseFailed)) {
    LLOGI << "clean all cache";
    CleanStoreFiles();
    items_.clear();
  }
  ScanAndRemoveInvalidItems();
  if (!knife::CreateDirectory(cacheDir_)) {
    LLOGE << "failed create cache directory: " << cacheDir_ << ", err: " << std::strerror(errno);
  }
}

bool CutscenesCacher::DeleteOwnFile(const std::string& path) const {
  const std::string name = LastComponent(path);
  // Rebuilding the path from its last component catches detours: for a folder /c/cscache, the path
  // /c/cscache/../x is compared with /c/cscache/x and refused.
  if (path != knife::AppendPath(cacheDir_, name) || (name != kDatabaseName && !IsFrameFileName(name))) {
    LLOGE << "not deleting a file the cache does not own: " << path;
    return false;
  }
  return knife::DeletePath(path, false);
}

void CutscenesCacher::CleanStoreFiles() {
  for (const std::string& name : GetFileListInDirectory(cacheDir_)) {
    // Files with other names are left alone, even though they lie in the store's folder.
    if (IsFrameFileName(name)) DeleteOwnFile(knife::AppendPath(cacheDir_, name));
  }
  if (!knife::DeletePath(databasePath_, false)) {
    LLOGE << "!!!!! failed delete uselesss cache database file!";
  }
}

bool CutscenesCacher::Deserialize(bool* parseFailed) {
  PerformanceTrackingObj timer("Deserialize");
  std::string text;
  if (!knife::ReadFileToString(databasePath_, &text)) return false;
  try {
    const Json root = Json::parse(text);
    const int64_t version = GetInt(root, "version");
    // Spans written under another version are not converted; returning false makes the constructor
    // discard them.
    if (version != kVersion) {
      LLOGI << "cache version not match, expect: " << kVersion << ", current: " << version;
      return false;
    }
    // Collected in a local list and moved into items_ only at the end, so an exception halfway
    // leaves the member untouched.
    std::vector<std::shared_ptr<CacheItem>> items;
    // An index without this key is valid and simply describes an empty cache.
    if (root.contains("items")) {
      for (const Json& element : root.at("items")) {
        // inUse keeps its default of false, so a loaded span can be evicted until LockItem picks
        // it.
        auto item = std::make_shared<CacheItem>();
        item->uriGroup = GetStrings(element, "uriGroup");
        item->srcStartTimeMs = GetInt(element, "srcStartTimeMs");
        item->srcEndTimeMs = GetInt(element, "srcEndTimeMs");
        item->createTime = GetInt(element, "createTime");
        item->lastAccessTime = GetInt(element, "lastAccessTime");
        item->totalBytes = GetInt(element, "totalBytes");
        // One bad name drops the whole span but not the rest of the index. Names found only in a
        // dropped span are then untracked, and the scan that follows deletes such files from the
        // folder.
        bool inside = true;
        for (const Json& group : element.at("sampleGroupList")) {
          CacheSampleGroupMeta meta;
          meta.srcTimeMs = GetInt(group, "srcTimeMs");
          const Json& rotate = group.at("rotate");
          if (!rotate.is_number()) throw Json::type_error::create(302, "rotate is not a number", &rotate);
          meta.rotate = rotate.get<double>();
          const std::vector<std::string> stored = GetStrings(group, "pathList");
          for (const std::string& name : stored) {
            if (!IsBareName(name)) {
              LLOGE << "drop cache item naming a file outside the cache folder: " << name;
              inside = false;
            }
          }
          // Paths are absolute in memory and bare names on disk, so the index itself does not
          // record where the folder lies.
          meta.pathList = MakeFullPathList(stored);
          item->sampleGroupList.push_back(std::move(meta));
        }
        if (inside) items.push_back(item);
      }
    }
    items_ = std::move(items);
  } catch (const Json::exception& e) {
    *parseFailed = true;
    LLOGW << "load cache database, parse failed: " << e.id << ", desc: " << e.what();
    return false;
  }
  return true;
}

// Works in two passes: first files that no span lists are deleted, then spans with a listed file
// missing are dropped together with their remaining files.
void CutscenesCacher::ScanAndRemoveInvalidItems() {
  std::set<std::string> names = {kDatabaseName};
  for (const auto& item : items_) {
    for (const auto& group : item->sampleGroupList) {
      for (const auto& path : group.pathList) names.insert(LastComponent(path));
    }
  }
  for (const std::string& name : GetFileListInDirectory(cacheDir_)) {
    // This also clears temporary files left by an interrupted write, since their names pass
    // IsFrameFileName but the spans list the final names.
    if (names.count(name) || !IsFrameFileName(name)) continue;
    const std::string path = knife::AppendPath(cacheDir_, name);
    LLOGI << "delete untracked cache file: " << path;
    DeleteOwnFile(path);
  }
  for (auto it = items_.begin(); it != items_.end();) {
    bool broken = false;
    for (const auto& group : (*it)->sampleGroupList) {
      for (const auto& path : group.pathList) {
        if (!knife::IsFile(path)) {
          LLOGE << "bad cache file: " << path;
          broken = true;
          break;
        }
      }
      if (broken) break;
    }
    if (broken) {
      // A span is only kept whole, so one missing file costs it the others too. The files go
      // first, while the item still names them.
      DeleteItemFiles(**it);
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

// Deletes files only; taking the item off the list is left to the caller. Paths that are not the
// store's own are refused by DeleteOwnFile.
void CutscenesCacher::DeleteItemFiles(const CacheItem& item) {
  LLOGI << "delete cache item files, src: " << (item.uriGroup.empty() ? std::string() : item.uriGroup.front())
        << ", src time range: " << item.srcStartTimeMs << "~" << item.srcEndTimeMs;
  for (const auto& group : item.sampleGroupList) {
    for (const auto& path : group.pathList) DeleteOwnFile(path);
  }
}

// The frame files should already be complete, because their sizes are read here and decide what
// gets evicted. A span without groups is refused and leaves the list unchanged.
void CutscenesCacher::AddItem(const std::shared_ptr<CacheItem>& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (item->sampleGroupList.empty()) {
    LLOGE << "add an empty cache item, uri: " << (item->uriGroup.empty() ? std::string() : item->uriGroup.front());
    return;
  }
  // Summed afresh from the files, so a value set by the caller is ignored. A file whose size
  // cannot be read counts as zero bytes.
  item->totalBytes = 0;
  for (const auto& group : item->sampleGroupList) {
    for (const auto& path : group.pathList) {
      uint64_t size = 0;
      if (!knife::GetFileSize(path, &size)) {
        LLOGE << "failed get file size: " << path << ", resson: " << std::strerror(errno);
        size = 0;
      }
      item->totalBytes += static_cast<int64_t>(size);
    }
  }
  item->createTime = item->lastAccessTime = NowSeconds();
  // Marked before the eviction below, so a new span cannot be removed by its own arrival.
  item->inUse = true;
  items_.push_back(item);
  RemoveOutdatedItems();
}

// The caller must hold mutex_. Spans go from the oldest access on until the excess is covered: at
// a total of 530000000 the excess is 5712000, so idle spans of 4000000 and 3000000 bytes both go,
// and the loop stops with 7000000 freed.
void CutscenesCacher::RemoveOutdatedItems() {
  int64_t total = 0;
  for (const auto& item : items_) total += item->totalBytes;
  if (total <= kSizeLimit) return;
  const int64_t excess = total - kSizeLimit;
  // Sorting shares the items rather than copying them, and the sorted list without the evicted
  // spans replaces items_ below. After an eviction run the list is therefore in access order.
  std::vector<std::shared_ptr<CacheItem>> sorted = items_;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a->lastAccessTime < b->lastAccessTime; });
  int64_t freed = 0;
  auto it = sorted.begin();
  while (freed < excess) {
    // Spans in use are stepped over, so reaching the end means nothing more may go, and the cache
    // stays above the limit for now.
    if (it == sorted.end()) {
      LLOGW << "can't clean cache now, all item are in use, clean hint size: " << kSizeLimit
            << ", current cache size: " << (total - freed) << ", delta: " << (excess - freed);
      break;
    }
    if ((*it)->inUse) {
      ++it;
      continue;
    }
    DeleteItemFiles(**it);
    LLOGI << "delete one item, free storage size: " << (*it)->totalBytes;
    freed += (*it)->totalBytes;
    it = sorted.erase(it);
  }
  items_ = std::move(sorted);
}

bool CutscenesCacher::LockItem(const std::shared_ptr<CacheItem>& query) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& item : items_) {
    // Whole uri texts: recordings of the same name in other folders differ.
    if (item->uriGroup != query->uriGroup) continue;
    // The cached span must cover the whole request: 1000~4000 serves 1500~3000 but not 500~3000.
    if (item->srcStartTimeMs > query->srcStartTimeMs || query->srcEndTimeMs > item->srcEndTimeMs) continue;
    bool replaced = false;
    for (const auto& uri : item->uriGroup) replaced = replaced || ModifiedSince(uri, item->createTime);
    // A span with any replaced source is passed over, and the search goes on to later spans, which
    // may have been cached after the change.
    if (replaced) continue;
    for (const auto& group : item->sampleGroupList) {
      // Assumes the groups are in time order. With groups at 1000, 2000 and 3000 and a request
      // ending at 2500, the first two are copied. An empty query takes the first group whatever
      // its time, and groups before the requested start are copied as well.
      if (!query->sampleGroupList.empty() && group.srcTimeMs >= query->srcEndTimeMs) break;
      query->sampleGroupList.push_back(group);
    }
    // Moves the span to the late end of the eviction order. Nothing in this class clears the
    // in-use mark again.
    item->lastAccessTime = NowSeconds();
    item->inUse = true;
    return true;
  }
  return false;
}

// The lock is held through the file write, so the index shows one consistent state of the list.
void CutscenesCacher::SyncWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  Serialize();
}

void CutscenesCacher::Serialize() {
  LLOGI << "serialize to database";
  Json items = Json::array();
  for (const auto& item : items_) {
    Json groups = Json::array();
    for (const auto& group : item->sampleGroupList) {
      // nlohmann turns a braced list of pairs that all start with a string into an object, so
      // these braces build one object per group.
      groups.push_back({{"srcTimeMs", group.srcTimeMs},
                        {"rotate", Json(static_cast<double>(group.rotate))},
                        {"pathList", SimplyfyPathList(group.pathList)}});
    }
    items.push_back({{"uriGroup", item->uriGroup},
                     {"srcStartTimeMs", item->srcStartTimeMs},
                     {"srcEndTimeMs", item->srcEndTimeMs},
                     {"createTime", item->createTime},
                     {"lastAccessTime", item->lastAccessTime},
                     {"totalBytes", item->totalBytes},
                     {"sampleGroupList", groups}});
  }
  const Json root = {{"version", kVersion}, {"items", items}};
  const std::string text = root.dump(2);
  if (!knife::WriteFile(databasePath_, text.data(), static_cast<int64_t>(text.size()))) {
    LLOGE << "failed write database file: " << databasePath_;
  }
}

// Undoes MakeFullPathList for files in the store: with the folder /r/cscache, /r/cscache/ab
// becomes ab. A path that does not start with the folder is kept whole.
std::vector<std::string> CutscenesCacher::SimplyfyPathList(const std::vector<std::string>& paths) const {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    if (!cacheDir_.empty() && path.compare(0, cacheDir_.size(), cacheDir_) == 0) {
      size_t at = cacheDir_.size();
      while (at < path.size() && (path[at] == '/' || path[at] == '\\')) ++at;
      out.push_back(path.substr(at));
    } else {
      out.push_back(path);
    }
  }
  return out;
}

// Absolute paths, with a leading slash or a drive letter, are kept; others are joined with the
// separator the folder uses. C:\cache and a give C:\cache\a, while /r/cscache and a give
// /r/cscache/a.
std::vector<std::string> CutscenesCacher::MakeFullPathList(const std::vector<std::string>& paths) const {
  const std::string& dir = cacheDir_;
  const bool driveDir = dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\';
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    const bool drivePath = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (dir.empty() || (!path.empty() && path[0] == '/') || drivePath) {
      out.push_back(path);
    } else if (dir.back() == '/' || dir.back() == '\\') {
      out.push_back(dir + path);
    } else {
      out.push_back(dir + (driveDir ? "\\" : "/") + path);
    }
  }
  return out;
}

// Copies the items themselves and not just the pointers, so later changes in the store do not show
// in the result.
std::vector<CacheItem> CutscenesCacher::Items() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CacheItem> copy;
  for (const auto& item : items_) copy.push_back(*item);
  return copy;
}

}  // namespace tav
