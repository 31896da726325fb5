/*
 * Tests the file helpers against real files in temporary folders. The DeletePath tests share a
 * fixture that builds a tree with links leading out of it, so that they can check both what goes
 * and what must stay. The other tests each make their own folder and mostly run tables of cases;
 * output variables often start with stale content, to show that a call replaces or clears it.
 */
#include "knifebase/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using zelvo::test::ReadFileText;
using zelvo::test::TempDir;
using zelvo::test::WriteFileText;

// lstat looks at the link itself, so a dangling link still counts as existing; stat would report
// it missing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// root/ with files and two levels of folders, plus links that lead outside.
class DeletePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.File("root");
    outside_ = tmp_.File("outside");
    // mkdir makes one level at a time, so parents come before their children. A failed ASSERT in
    // SetUp keeps the test body from running on half a tree.
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/a/b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/c").c_str(), 0700), 0);
    WriteFileText(root_ + "/top.txt", "1");
    WriteFileText(root_ + "/a/mid.txt", "2");
    WriteFileText(root_ + "/a/b/deep.txt", "3");
    ASSERT_EQ(mkdir(outside_.c_str(), 0700), 0);
    WriteFileText(outside_ + "/keep.txt", "keep");
    // Three kinds of link: to a folder that is not empty, to a file, and to nothing. Following
    // either of the first two while deleting could harm keep.txt.
    ASSERT_EQ(symlink(outside_.c_str(), (root_ + "/a/to_outside").c_str()), 0);
    ASSERT_EQ(symlink((outside_ + "/keep.txt").c_str(), (root_ + "/file_link").c_str()), 0);
    ASSERT_EQ(symlink(tmp_.File("nowhere").c_str(), (root_ + "/c/dangling").c_str()), 0);
  }

  void ExpectOutsideIntact() {
    EXPECT_EQ(ReadFileText(outside_ + "/keep.txt"), "keep");
  }

  TempDir tmp_;
  std::string root_;
  std::string outside_;
};

TEST_F(DeletePathTest, GonePathsCountAsDeleted) {
  EXPECT_TRUE(knife::DeletePath(tmp_.File("missing"), false));
  EXPECT_TRUE(knife::DeletePath(tmp_.File("missing"), true));
  // A part of the path is a file (not-a-directory).
  EXPECT_TRUE(knife::DeletePath(root_ + "/top.txt/x", true));
  // The call above returned true because the path below the file does not exist; the file named in
  // the middle of it must survive.
  EXPECT_TRUE(Exists(root_ + "/top.txt"));
}

TEST_F(DeletePathTest, NonRecursiveRefusesNonEmptyFolder) {
  EXPECT_FALSE(knife::DeletePath(root_, false));
  // The refusal must come before anything is removed: files both deep in the tree and at its top
  // are still there.
  EXPECT_TRUE(Exists(root_ + "/a/b/deep.txt"));
  EXPECT_TRUE(Exists(root_ + "/top.txt"));
  // Without recursion a tree can still be taken down from the bottom: once its only file is gone,
  // the folder b is empty and can be deleted.
  ASSERT_TRUE(knife::DeletePath(root_ + "/a/b/deep.txt", false));
  EXPECT_TRUE(knife::DeletePath(root_ + "/a/b", false));
  EXPECT_FALSE(Exists(root_ + "/a/b"));
}

TEST_F(DeletePathTest, RecursiveRemovesTreeButNotLinkTargets) {
  EXPECT_TRUE(knife::DeletePath(root_, true));
  EXPECT_FALSE(Exists(root_));
  ExpectOutsideIntact();
}

// A link is removed as a link however it is named, also with a trailing "/"
// (which would otherwise make the walk follow it and empty the target).
TEST_F(DeletePathTest, LinkToFolderRemovesOnlyTheLink) {
  for (const char* suffix : {"", "/", "//"}) {
    SCOPED_TRACE(suffix);
    const std::string link = tmp_.File("link");
    // Each round makes the link anew under the same name, so this also fails if the round before
    // left it behind.
    ASSERT_EQ(symlink(outside_.c_str(), link.c_str()), 0);
    for (bool recursive : {false, true}) {
      if (!Exists(link)) break;
      EXPECT_TRUE(knife::DeletePath(link + suffix, recursive));
    }
    EXPECT_FALSE(Exists(link));
    ExpectOutsideIntact();
  }
  // A link without a target is still there to delete; it must not be mistaken for a path that is
  // already gone.
  EXPECT_TRUE(knife::DeletePath(root_ + "/c/dangling", false));
  EXPECT_FALSE(Exists(root_ + "/c/dangling"));
}

TEST(FileUtilTest, AppendPath) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  };
  // An empty left part adds no separator, and one that already ends in a separator gets no second.
  // A "/" that starts the right part is kept, so "a" and "/x" give "a//x".
  const Case cases[] = {
      {"", "x", "x"},       {"a/", "x", "a/x"},        {"a", "x", "a/x"},
      {"c:\\a", "x", "c:\\a\\x"}, {"c:\\a\\", "x", "c:\\a\\x"}, {"a", "/x", "a//x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(knife::AppendPath(c.left, c.right), c.joined) << c.left << " + " << c.right;
  }
}

TEST(FileUtilTest, CreateDirectory) {
  TempDir tmp;
  // None of the three levels exists yet, so the call has to make the parents too.
  const std::string deep = tmp.File("a/b/c");
  EXPECT_TRUE(knife::CreateDirectory(deep));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits from st_mode, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(knife::CreateDirectory(deep));  // already there
  // An existing folder named with a trailing "/" is a success as well.
  EXPECT_TRUE(knife::CreateDirectory(tmp.path() + "/"));

  WriteFileText(tmp.File("plain"), "x");
  // A plain file can neither serve as a parent nor pass for the folder asked for.
  EXPECT_FALSE(knife::CreateDirectory(tmp.File("plain/sub")));
  EXPECT_FALSE(knife::CreateDirectory(tmp.File("plain")));

  // A relative path is made from the current folder.
  const std::string saved = knife::Pwd();
  // Without a known folder to go back to, the test must not leave this one.
  ASSERT_FALSE(saved.empty());
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(knife::Pwd(), tmp.path());
  EXPECT_TRUE(knife::CreateDirectory("rel/x"));
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  // The checks since the first chdir are EXPECTs, which do not return early and skip this step.
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_TRUE(knife::IsFile(tmp.File("plain")));
  // Looked up by its full path from the old folder, which shows that "rel/x" was made under the
  // temporary one.
  EXPECT_EQ(stat(tmp.File("rel/x").c_str(), &st), 0);
}

TEST(FileUtilTest, ReadWholeFiles) {
  TempDir tmp;
  struct Case {
    const char* name;
    size_t size;
  };
  // Sizes around the 65536-byte chunk of ReadFile. A file of exactly one chunk needs a second read
  // that returns 0 bytes before the loop ends; the last case is two full chunks and 5 bytes more.
  const Case cases[] = {{"empty", 0}, {"one", 1}, {"chunk", 65536}, {"chunks", 2 * 65536 + 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    // The pattern includes zero bytes, the first at i = 219 (219 * 7 + 3 = 1536 = 6 * 256), so
    // code that took the content for a C string would be caught.
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    const std::string path = tmp.File(c.name);
    ASSERT_TRUE(knife::WriteFile(path, bytes.data(), static_cast<int64_t>(bytes.size())));
    std::string text = "stale";
    EXPECT_TRUE(knife::ReadFileToString(path, &text));
    EXPECT_EQ(text, bytes);
    std::vector<uint8_t> vec;
    EXPECT_TRUE(knife::ReadFile(path, &vec));
    EXPECT_EQ(std::string(vec.begin(), vec.end()), bytes);
    // Starts at 1 so that the empty file shows the size being written as 0, not left alone.
    uint64_t size = 1;
    EXPECT_TRUE(knife::GetFileSize(path, &size));
    EXPECT_EQ(size, c.size);
  }

  std::string text = "stale";
  EXPECT_FALSE(knife::ReadFileToString(tmp.File("missing"), &text));
  EXPECT_TRUE(text.empty());
  // A folder opens but cannot be read: a read error, not an empty file.
  text = "stale";
  EXPECT_FALSE(knife::ReadFileToString(tmp.path(), &text));
  EXPECT_TRUE(text.empty());
}

TEST(FileUtilTest, ReadFileToVectorStopsAtLimit) {
  TempDir tmp;
  std::string bytes(100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  WriteFileText(tmp.File("f"), bytes);
  struct Case {
    int64_t limit;
    size_t expected;
  };
  // Limits below, at and above the 100 bytes of the file, and zero. A limit past the end is no
  // error: it gives the whole file.
  for (const Case& c : {Case{10, 10}, Case{100, 100}, Case{1000, 100}, Case{0, 0}}) {
    // The two old bytes must go even when the limit is 0 and nothing is read.
    std::vector<uint8_t> out{9, 9};
    EXPECT_TRUE(knife::ReadFileToVector(tmp.File("f"), c.limit, &out)) << c.limit;
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes.substr(0, c.expected)) << c.limit;
  }
  std::vector<uint8_t> out{9};
  EXPECT_FALSE(knife::ReadFileToVector(tmp.File("missing"), 10, &out));
  EXPECT_TRUE(out.empty());
}

TEST(FileUtilTest, WriteFileTruncatesAndReportsLostBytes) {
  TempDir tmp;
  const std::string path = tmp.File("w");
  // Longer than the new content, so a write that did not truncate would leave a visible tail.
  WriteFileText(path, "a much longer previous content");
  EXPECT_TRUE(knife::WriteFile(path, "new", 3));
  EXPECT_EQ(ReadFileText(path), "new");
  // WriteFile does not create missing parent folders.
  EXPECT_FALSE(knife::WriteFile(tmp.File("no/such/folder"), "x", 1));
  // The bytes fit the stdio buffer and only fail when flushed at close: that
  // is a failed write too.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(knife::WriteFile("/dev/full", "x", 1));
  }
}

TEST(FileUtilTest, KindAndSizeFollowLinks) {
  TempDir tmp;
  WriteFileText(tmp.File("f"), "12345");
  ASSERT_EQ(symlink(tmp.File("f").c_str(), tmp.File("l").c_str()), 0);
  ASSERT_EQ(symlink(tmp.File("gone").c_str(), tmp.File("dangling").c_str()), 0);
  EXPECT_TRUE(knife::IsFile(tmp.File("f")));
  EXPECT_TRUE(knife::IsFile(tmp.File("l")));
  EXPECT_FALSE(knife::IsFile(tmp.path()));
  // Following this link leads to nothing, so there is no file to report.
  EXPECT_FALSE(knife::IsFile(tmp.File("dangling")));
  uint64_t size = 0;
  EXPECT_TRUE(knife::GetFileSize(tmp.File("l"), &size));
  // The 5 bytes of the target, not the size of the link itself, which is the length of the path it
  // holds.
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(knife::GetFileSize(tmp.File("dangling"), &size));
  // Closing a null file is accepted and reports success.
  EXPECT_EQ(knife::CloseFile(nullptr), 0);
}

}  // namespace
