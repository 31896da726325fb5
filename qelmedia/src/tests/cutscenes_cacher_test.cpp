// The transition cache store: opening and repairing its folder, the index
// format, eviction, lookup, and that it never deletes or reads anything but
// its own files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "audio_test_util.h"
#include "editor2/preview2/cutscenes/cutscenes_cacher.h"
#include "knife/knifebase/file_util.h"
#include "knife/knifebase/uuid.h"

namespace tav {
namespace {

using audiotest::LogCapture;
using Json = nlohmann::json;
using zelvo::test::TempDir;

// Spelled out here because several tests have to fill the folder before the store is first opened.
std::string Folder(const TempDir& root) { return root.File("cscache"); }

// A frame file of `bytes` (sparse: no disk used) named like the preloader's.
std::string FrameFile(const std::string& folder, int64_t bytes = 10, const std::string& name = knife::GenerateUUID()) {
  const std::string path = folder + "/" + name;
  zelvo::test::WriteFileText(path, "");
  EXPECT_EQ(::truncate(path.c_str(), bytes), 0);
  return path;
}

// Builds one entry as it stands in the index. Groups get source times 500 ms apart from `start`,
// so two groups from 0 lie at 0 and 500. `access` serves as both creation and last access time,
// and `bytes` is written as given, whether or not it matches the files on disk.
Json IndexItem(const std::vector<std::string>& uris, int64_t start, int64_t end, int64_t access, int64_t bytes,
               const std::vector<std::vector<std::string>>& groups) {
  Json list = Json::array();
  int64_t t = start;
  for (const auto& paths : groups) {
    list.push_back({{"srcTimeMs", t}, {"rotate", 0.0}, {"pathList", paths}});
    t += 500;
  }
  return {{"uriGroup", uris},       {"srcStartTimeMs", start}, {"srcEndTimeMs", end},       {"createTime", access},
          {"lastAccessTime", access}, {"totalBytes", bytes},   {"sampleGroupList", list}};
}

// Has to run before the store is opened on this root, since opening is what reads the index.
// Version 5 is the one the store accepts; the test below shows 4 being refused.
void WriteIndex(const TempDir& root, const Json& items, int version = 5) {
  ::mkdir(Folder(root).c_str(), 0700);
  zelvo::test::WriteFileText(Folder(root) + "/database.json", Json{{"version", version}, {"items", items}}.dump(2));
}

// Makes both entries to add and queries for LockItem; a query leaves `times` and `paths` empty.
// Each group gets at most one path, and times beyond the end of `paths` get an empty path list.
std::shared_ptr<CacheItem> NewItem(const std::vector<std::string>& uris, int64_t start, int64_t end,
                                   const std::vector<int64_t>& times, const std::vector<std::string>& paths) {
  auto item = std::make_shared<CacheItem>();
  item->uriGroup = uris;
  item->srcStartTimeMs = start;
  item->srcEndTimeMs = end;
  for (size_t i = 0; i < times.size(); ++i) {
    CacheSampleGroupMeta group;
    group.srcTimeMs = times[i];
    if (i < paths.size()) group.pathList = {paths[i]};
    item->sampleGroupList.push_back(group);
  }
  return item;
}

// Whatever the index held, a store that cannot use it deletes its own files
// only: a user's file and a subfolder stay.
TEST(CutscenesCacher, UnusableIndexCleansOnlyItsOwnFiles) {
  // In order: no index at all, another version, JSON cut off in the middle, a version of the wrong
  // type, and an item that lacks most of its fields.
  const char* indexes[] = {nullptr, R"({"version": 4, "items": []})", "{\"version\": 5, \"items\": [",
                           R"({"version": "5"})", R"({"version": 5, "items": [{"uriGroup": ["a"]}]})"};
  for (const char* index : indexes) {
    SCOPED_TRACE(index ? index : "no index");
    TempDir root;
    ::mkdir(Folder(root).c_str(), 0700);
    if (index) zelvo::test::WriteFileText(Folder(root) + "/database.json", index);
    const std::string frame = FrameFile(Folder(root));
    const std::string temp = FrameFile(Folder(root), 5, knife::GenerateUUID() + ".temp");
    zelvo::test::WriteFileText(Folder(root) + "/notes.txt", "mine");
    ::mkdir((Folder(root) + "/sub").c_str(), 0700);
    // This name would pass as a frame file, so its survival shows that cleaning does not descend
    // into subfolders.
    const std::string nested = FrameFile(Folder(root) + "/sub");
    LogCapture logs;
    // Opening the store does the cleaning. Each round has a new root, so it gets a store that has
    // not yet looked at its folder.
    CutscenesCacher* store = CutscenesCacher::Instance(root.path());
    const std::string text = logs.Stop();
    EXPECT_NE(text.find("clean all cache"), std::string::npos) << text;
    EXPECT_FALSE(knife::IsFile(frame));
    EXPECT_FALSE(knife::IsFile(temp));
    EXPECT_FALSE(knife::IsFile(Folder(root) + "/database.json"));
    EXPECT_TRUE(knife::IsFile(Folder(root) + "/notes.txt"));
    EXPECT_TRUE(knife::IsFile(nested));
    EXPECT_TRUE(store->Items().empty());
    EXPECT_EQ(store->GetCacheFileDiretory(), Folder(root));
  }
}

TEST(CutscenesCacher, ScanDropsBrokenItemsAndStrays) {
  TempDir root;
  ::mkdir(Folder(root).c_str(), 0700);
  // Both files of the first item exist, while the second item pairs b1 with a name that has no
  // file.
  const std::string a1 = FrameFile(Folder(root)), a2 = FrameFile(Folder(root)), b1 = FrameFile(Folder(root));
  const std::string missing = knife::GenerateUUID();
  auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  WriteIndex(root, {IndexItem({"/media/a.tavv"}, 0, 1000, 100, 20, {{name(a1)}, {name(a2)}}),
                    IndexItem({"/media/b.tavv"}, 0, 1000, 100, 20, {{name(b1)}, {missing}})});
  // These have valid frame file names, but no index entry lists them, so the scan must treat them
  // as leftovers.
  const std::string stray = FrameFile(Folder(root)), strayTemp = FrameFile(Folder(root), 3, knife::GenerateUUID() + ".temp");
  zelvo::test::WriteFileText(Folder(root) + "/notes.txt", "mine");
  LogCapture logs;
  CutscenesCacher* store = CutscenesCacher::Instance(root.path());
  const std::string text = logs.Stop();
  const auto items = store->Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].uriGroup[0], "/media/a.tavv");
  EXPECT_EQ(items[0].sampleGroupList[1].pathList[0], a2);  // full paths in memory
  EXPECT_FALSE(items[0].inUse);
  EXPECT_TRUE(knife::IsFile(a1) && knife::IsFile(a2));
  // One missing file costs the whole item, so b1 goes too although it was present and listed.
  EXPECT_FALSE(knife::IsFile(b1));
  EXPECT_FALSE(knife::IsFile(stray) || knife::IsFile(strayTemp));
  EXPECT_TRUE(knife::IsFile(Folder(root) + "/notes.txt"));
  EXPECT_NE(text.find("bad cache file: " + Folder(root) + "/" + missing), std::string::npos) << text;
  EXPECT_NE(text.find("delete untracked cache file: " + stray), std::string::npos) << text;
}

TEST(CutscenesCacher, IndexFormatAndPathForms) {
  TempDir root;
  CutscenesCacher* store = CutscenesCacher::Instance(root.path());
  const std::string folder = store->GetCacheFileDiretory();
  const std::string f1 = FrameFile(folder, 100), f2 = FrameFile(folder, 200), f3 = FrameFile(folder, 300);
  // Built without paths because NewItem gives a group at most one, while this item needs two per
  // group, one for each of its two sources.
  auto item = NewItem({"/media/a_00.tavv", "/media/a_10.tavv"}, 0, 1000, {0, 500}, {});
  item->sampleGroupList[0].pathList = {f1, f2};
  item->sampleGroupList[1].pathList = {f3, f3};
  item->sampleGroupList[1].rotate = 90;
  store->AddItem(item);
  // Sizes are summed per listed path and not per distinct file: f3 is listed twice and counts
  // twice, which gives 900.
  EXPECT_EQ(item->totalBytes, 100 + 200 + 300 + 300);
  // An added item is in use from the start, without a separate LockItem call.
  EXPECT_TRUE(item->inUse);
  // The index is on disk when this returns, so it can be read straight away.
  store->SyncWrite();

  const std::string text = zelvo::test::ReadFileText(folder + "/database.json");
  const Json index = Json::parse(text);
  EXPECT_EQ(index.dump(2), text);  // indent 2, keys sorted
  EXPECT_EQ(index["version"], 5);
  const Json& group = index["items"][0]["sampleGroupList"][1];
  // The rotation was set to a whole 90 but must be stored as a floating-point number, as must the
  // untouched rotation of the first group further down.
  EXPECT_TRUE(group["rotate"].is_number_float());
  EXPECT_EQ(group["pathList"][0], f3.substr(folder.size() + 1));
  EXPECT_EQ(index["items"][0]["uriGroup"][1], "/media/a_10.tavv");
  // The in-use mark lives in memory only; items loaded from an index start with it off.
  EXPECT_FALSE(index["items"][0].contains("inUse"));
  EXPECT_TRUE(index["items"][0]["sampleGroupList"][0]["rotate"].is_number_float());

  // Stored forms: bare names inside the folder, anything else unchanged.
  const std::vector<std::string> paths = {f1, folder + "//" + "x", "/elsewhere/y"};
  // A doubled slash after the folder is tolerated and does not survive the round trip: folder//x
  // is stored as x and comes back as folder/x.
  const auto stored = store->SimplyfyPathList(paths);
  EXPECT_EQ(stored, (std::vector<std::string>{f1.substr(folder.size() + 1), "x", "/elsewhere/y"}));
  EXPECT_EQ(store->MakeFullPathList(stored), (std::vector<std::string>{f1, folder + "/x", "/elsewhere/y"}));
}

// Sparse frame files give sizes without disk use; access times come from an
// index the test writes.
TEST(CutscenesCacher, EvictsOldestUnusedAboveTheLimit) {
  // 500 * 1024 * 1024 bytes, the same figure the warning at the end of this test prints as the
  // clean hint size.
  constexpr int64_t kLimit = 524288000;
  struct Case {
    int64_t added;          // bytes of the added item
    bool lockOldest;        // the oldest item is in use
    std::vector<bool> kept;  // items old, middle, new (from the index), added
  };
  // The index always holds three items of 100000000 bytes. Filling up to exactly the limit evicts
  // nothing, and one byte more costs the oldest item. At 150000000 over, one item is not enough,
  // so two go. With the oldest in use, the middle one goes in its place.
  const Case cases[] = {
      {kLimit - 300000000, false, {true, true, true, true}},   // exactly the limit
      {kLimit - 300000000 + 1, false, {false, true, true, true}},
      {kLimit - 300000000 + 150000000, false, {false, false, true, true}},
      {kLimit - 300000000 + 1, true, {true, false, true, true}},
  };
  for (const Case& c : cases) {
    TempDir root;
    ::mkdir(Folder(root).c_str(), 0700);
    std::vector<std::string> files;
    Json items = Json::array();
    // Rising access times make item 0 the oldest, so it is the first candidate for eviction.
    const int64_t access[] = {1000, 2000, 3000};
    for (int i = 0; i < 3; ++i) {
      files.push_back(FrameFile(Folder(root), 100000000));
      items.push_back(IndexItem({"/media/" + std::to_string(i) + ".tavv"}, 0, 1000, access[i], 100000000,
                                {{files.back().substr(Folder(root).size() + 1)}}));
    }
    WriteIndex(root, items);
    CutscenesCacher* store = CutscenesCacher::Instance(root.path());
    if (c.lockOldest) {
      // Locking marks the item as in use, and eviction then has to pass over it although it is the
      // oldest.
      ASSERT_TRUE(store->LockItem(NewItem({"/media/0.tavv"}, 0, 1000, {}, {})));
    }
    files.push_back(FrameFile(Folder(root), c.added));
    LogCapture logs;
    // Adding is what triggers eviction. The new item is itself in use, so it is never the one to
    // go here.
    store->AddItem(NewItem({"/media/new.tavv"}, 0, 1000, {0}, {files.back()}));
    logs.Stop();
    int64_t total = 0;
    for (const auto& item : store->Items()) total += item.totalBytes;
    EXPECT_LE(total, kLimit);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(knife::IsFile(files[i]), c.kept[i]) << c.added << " item " << i;
  }

  // Nothing left that may go: the warning, and everything stays.
  TempDir root;
  CutscenesCacher* store = CutscenesCacher::Instance(root.path());
  const std::string big = FrameFile(store->GetCacheFileDiretory(), kLimit);
  // Added items stay in use, so neither of the two may be evicted. Together they are 524288000 + 1
  // bytes, and the store prefers to stay 1 byte over the limit rather than delete one.
  store->AddItem(NewItem({"/media/big.tavv"}, 0, 1000, {0}, {big}));
  const std::string more = FrameFile(store->GetCacheFileDiretory(), 1);
  LogCapture logs;
  store->AddItem(NewItem({"/media/more.tavv"}, 0, 1000, {0}, {more}));
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("can't clean cache now, all item are in use, clean hint size: 524288000, current cache size: "
                      "524288001, delta: 1"),
            std::string::npos)
      << text;
  EXPECT_TRUE(knife::IsFile(big) && knife::IsFile(more));
}

TEST(CutscenesCacher, LockFindsCoveringSpans) {
  TempDir root, media;
  CutscenesCacher* store = CutscenesCacher::Instance(root.path());
  const std::string folder = store->GetCacheFileDiretory();
  const std::string source = media.File("clip.tavv");
  // The source has to exist on disk because the last step of this test changes its modification
  // time.
  zelvo::test::WriteFileText(source, "video");
  ::mkdir(media.File("other").c_str(), 0700);
  std::vector<int64_t> times;
  std::vector<std::string> paths;
  // Eleven groups, from 0 to 5000 with both ends included.
  for (int64_t t = 0; t <= 5000; t += 500) {
    times.push_back(t);
    paths.push_back(FrameFile(folder));
  }
  store->AddItem(NewItem({source}, 0, 5000, times, paths));
  auto late = media.File("late.tavv");
  zelvo::test::WriteFileText(late, "video");
  // The span claims 0 to 5000, but the first picture is at 3000, so a query can fall inside the
  // span and still lie before every group.
  store->AddItem(NewItem({late}, 0, 5000, {3000, 3500}, {FrameFile(folder), FrameFile(folder)}));
  LogCapture logs;
  store->AddItem(NewItem({media.File("empty.tavv")}, 0, 5000, {}, {}));
  EXPECT_NE(logs.Stop().find("add an empty cache item, uri: " + media.File("empty.tavv")), std::string::npos);
  // The entry without groups was refused with a warning and not stored, so only the first two
  // count.
  EXPECT_EQ(store->Items().size(), 2u);

  struct Case {
    std::string uri;
    int64_t start, end;
    bool found;
    std::vector<int64_t> got;
  };
  // A hit returns the groups from the item's first one up to, but not including, the query's end:
  // 1000 to 3000 gives 0 to 2500. The late item has nothing before 3000, so its first group comes
  // back alone. An end of 5001 lies past the stored 5000 and misses.
  const Case cases[] = {
      {source, 1000, 3000, true, {0, 500, 1000, 1500, 2000, 2500}},
      {source, 0, 5000, true, {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500}},
      {source, 4000, 5001, false, {}},
      {late, 1000, 3000, true, {3000}},
      // Same file name, another folder: another recording.
      {media.File("other/clip.tavv"), 1000, 3000, false, {}},
  };
  for (const Case& c : cases) {
    // The query doubles as the result: LockItem fills in its group list on a hit and leaves it
    // empty on a miss.
    auto query = NewItem({c.uri}, c.start, c.end, {}, {});
    EXPECT_EQ(store->LockItem(query), c.found) << c.uri << " " << c.start;
    std::vector<int64_t> got;
    for (const auto& group : query->sampleGroupList) got.push_back(group.srcTimeMs);
    EXPECT_EQ(got, c.got) << c.uri << " " << c.start;
  }
  // A source replaced after it was cached no longer matches.
  const timespec times2[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
  // Only the modification time moves; the access time is kept and the content is unchanged. Ten
  // seconds ahead is clearly later than the moment of caching, whatever the resolution of file
  // times. The query that follows is the one that matched above.
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times2, 0), 0);
  EXPECT_FALSE(store->LockItem(NewItem({source}, 1000, 3000, {}, {})));
}

// Entries naming anything outside the folder are dropped: nothing they name
// is read or deleted, at start or by eviction.
TEST(CutscenesCacher, IndexPathsNeverLeaveTheFolder) {
  TempDir root;
  const std::string outside = root.File("victim");        // "../victim" from the folder
  const std::string absolute = root.File("victim2");
  zelvo::test::WriteFileText(outside, "keep");
  zelvo::test::WriteFileText(absolute, "keep");
  ::mkdir(Folder(root).c_str(), 0700);
  // A proper frame file listed next to an outside path. The item is dropped as a whole, so this
  // file ends up listed by nobody.
  const std::string own = FrameFile(Folder(root));
  const std::string ownName = own.substr(Folder(root).size() + 1);
  // Each entry claims 600000000 bytes, more than the limit, and a very old access time. Had any of
  // them been kept, it would be first in line for eviction.
  WriteIndex(root, {IndexItem({"/media/x.tavv"}, 0, 1000, 1, 600000000, {{"../victim"}}),
                    IndexItem({"/media/y.tavv"}, 0, 1000, 1, 600000000, {{ownName}, {absolute}}),
                    IndexItem({"/media/z.tavv"}, 0, 1000, 1, 600000000, {{".."}})});
  LogCapture logs;
  CutscenesCacher* store = CutscenesCacher::Instance(root.path());
  const std::string text = logs.Stop();
  EXPECT_NE(text.find("drop cache item naming a file outside the cache folder: ../victim"), std::string::npos) << text;
  EXPECT_NE(text.find("drop cache item naming a file outside the cache folder: " + absolute), std::string::npos);
  EXPECT_TRUE(store->Items().empty());
  EXPECT_FALSE(knife::IsFile(own));  // its own file went with the untracked sweep
  // One byte over the limit, so adding it starts an eviction round, the second occasion on which
  // an outside file could be deleted.
  const std::string big = FrameFile(store->GetCacheFileDiretory(), 524288001);
  store->AddItem(NewItem({"/media/big.tavv"}, 0, 1000, {0}, {big}));
  EXPECT_TRUE(knife::IsFile(outside));
  EXPECT_TRUE(knife::IsFile(absolute));
}

// An empty root is the user's cache folder, never the working directory.
TEST(CutscenesCacher, EmptyRootIsTheUserCacheFolder) {
  TempDir xdg, cwd;
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  // Points the user's cache folder at a temporary one, so the test does not touch the real one.
  setenv("XDG_CACHE_HOME", xdg.path().c_str(), 1);
  const std::string savedCwd = knife::Pwd();
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  ::mkdir(cwd.File("cscache").c_str(), 0700);
  // A decoy: if the empty root were taken as relative, opening the store would find this folder
  // without an index and delete the file.
  const std::string mine = FrameFile(cwd.File("cscache"));

  CutscenesCacher* store = CutscenesCacher::Instance("");
  const std::string expected = xdg.path() + "/Tavrolux/Zelvo/cscache";
  EXPECT_EQ(store->GetCacheFileDiretory(), expected);
  struct stat st;
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  // The store creates the folder with access for its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(knife::IsFile(mine));
  // Stores are shared per resolved root, so the empty root and the full path it stands for give
  // the same object.
  EXPECT_EQ(CutscenesCacher::Instance(xdg.path() + "/Tavrolux/Zelvo"), store);

  // The working directory and the environment belong to the whole process, so both are put back
  // for the tests that run after this one.
  ASSERT_EQ(::chdir(savedCwd.c_str()), 0);
  if (oldXdg) {
    setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
  } else {
    // An unset variable is not the same as an empty one, so it is removed again and not set to an
    // empty value.
    unsetenv("XDG_CACHE_HOME");
  }
}

TEST(CutscenesCacher, FrameFileNames) {
  const std::string uuid = knife::GenerateUUID();
  // The last name has capital hex digits, which are accepted too.
  for (const std::string& name : {uuid, uuid + ".temp", std::string("0123abcd-0000-4000-8000-00000000ABCD")}) {
    EXPECT_TRUE(CutscenesCacher::IsFrameFileName(name)) << name;
  }
  // The near misses are a suffix other than .temp, a UUID one character short, and 36 hex digits
  // without hyphens, which has the right length but the wrong shape.
  for (const std::string& name : {std::string("database.json"), std::string("notes.txt"), uuid + ".jpg",
                                  uuid.substr(1), std::string(36, 'a'), std::string("..")}) {
    EXPECT_FALSE(CutscenesCacher::IsFrameFileName(name)) << name;
  }
}

// Two preloaders adding, locking and writing at once.
TEST(CutscenesCacher, ConcurrentUse) {
  TempDir root;
  CutscenesCacher* store = CutscenesCacher::Instance(root.path());
  const std::string folder = store->GetCacheFileDiretory();
  LogCapture logs;
  // Each thread uses its own source names, so every item is distinct. All files together come to
  // 40 * 2 * 10 = 800 bytes, far below the limit, so eviction cannot lower the count.
  auto work = [&](int who) {
    for (int i = 0; i < 20; ++i) {
      const std::string uri = "/media/" + std::to_string(who) + "_" + std::to_string(i) + ".tavv";
      store->AddItem(NewItem({uri}, 0, 1000, {0, 500}, {FrameFile(folder), FrameFile(folder)}));
      // The item is already in use from being added, and locking it must still succeed: the mark
      // guards against eviction and does not shut out other users.
      EXPECT_TRUE(store->LockItem(NewItem({uri}, 0, 1000, {}, {})));
      store->SyncWrite();
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  logs.Stop();
  EXPECT_EQ(store->Items().size(), 40u);
  // Nothing is written after the joins, so the last SyncWrite of either thread must already have
  // put all 40 items on disk. An older list written over a newer one would show here as a smaller
  // count.
  EXPECT_EQ(Json::parse(zelvo::test::ReadFileText(folder + "/database.json"))["items"].size(), 40u);
}

}  // namespace
}  // namespace tav
