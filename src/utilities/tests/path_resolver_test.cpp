/*
 * Checks the rules that turn a media path into related paths: its kind, project file, log and
 * screenshot names, the partner of a dual-stream recording, and unique or canonical output names.
 * Many cases are pure string rules; the others create real files in temporary folders, because the
 * answer depends on what exists. Names containing the current time are bracketed by clock
 * readings. Some state belongs to the whole process, namely the metadata cache and the current
 * folder, and the tests that touch it put it back.
 */
#include "utilities/path_resolver.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include "utilities/tests/fixtures.h"
#include "utilities/tests/test_app.h"
#include "utilities/metadata_cache.h"

namespace zelvo::test {
namespace {

using util::PathResolver;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Creates an empty file. A failed ASSERT in a helper returns only from the helper, so the calling
// test records the failure and goes on.
void Touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Kinds are 0 for photos, 1 for videos, 2 for projects and 3 for everything else. The last
// extension decides, so "a.dng.txt" is 3. Both string overloads must agree.
TEST(PathResolverTest, MediaKindsByExtension) {
  const struct {
    const char* path;
    int kind;
  } kinds[] = {{"/m/X.TAVV", 1}, {"x.DNG", 0}, {"x.Jpg", 0},  {"x.tavp", 0}, {"x.TAVPRJ", 2},
               {"x.txt", 3},     {"", 3},      {"x.MP4", 1},  {"a.dng.txt", 3}};
  for (const auto& k : kinds) {
    EXPECT_EQ(PathResolver::getFileMediaType(QString(k.path)), k.kind) << k.path;
    EXPECT_EQ(PathResolver::getFileMediaType(std::string(k.path)), k.kind) << k.path;
    EXPECT_EQ(PathResolver::isVideo(QString(k.path)), k.kind == 1) << k.path;
  }
  EXPECT_TRUE(PathResolver::isDng(QString("x.dng")));
  EXPECT_TRUE(PathResolver::isDng(std::string("x.DNG")));
  // The DNG check accepts all-lower and all-upper case only, while the media kind also accepts a
  // mixed form such as "x.Jpg".
  EXPECT_FALSE(PathResolver::isDng(QString("x.Dng")));
  EXPECT_FALSE(PathResolver::isDng(QString()));
  EXPECT_FALSE(PathResolver::isVideo(QString("x.tavp")));
}

TEST(PathResolverTest, FoldersAndNamesUnderTestModePaths) {
  // The application object comes first, because the standard data folder depends on the
  // application's identity.
  TestApp();
  const QString data = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).first();
  EXPECT_EQ(PathResolver::appDataLocation(), data);
  EXPECT_EQ(PathResolver::getAppDataDir("app", "startup.ini"), data + "/app/startup.ini");

  const QString docs = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).first();
  const QString projects = docs + "/Tavrolux/Zelvo/Project";
  EXPECT_EQ(PathResolver::getProjectFolder(), projects);
  // Asking for the folder also creates it, as it does for the log and crash folders below.
  EXPECT_TRUE(QDir(projects).exists());
  EXPECT_EQ(PathResolver::getProjectFilePath("/m/a_b_c_00_d.tavv"),
            projects + "/a_b_c_00_d.tavv.tavprj");
  EXPECT_EQ(PathResolver::getTempProjectFile(projects + "/a_b_c_00_d.tavv.tavprj"),
            projects + "/a_b_c_00_d.tavv.tavprj.temp");
  EXPECT_EQ(PathResolver::getProjectFilePath(""), "");
  EXPECT_EQ(PathResolver::getTempProjectFile(""), "");

  // A second may roll over during the call.
  const QDate dayBefore = QDate::currentDate();
  const QString log = PathResolver::logFilePath();
  const QDate dayAfter = QDate::currentDate();
  EXPECT_TRUE(log == data + "/log/" + dayBefore.toString("yyyy_MM_dd") + ".log" ||
              log == data + "/log/" + dayAfter.toString("yyyy_MM_dd") + ".log")
      << log.toStdString();
  EXPECT_TRUE(QDir(data + "/log").exists());

  // The name holds a time to the second, so the clock is read on both sides of the call and either
  // reading is accepted.
  const QDateTime before = QDateTime::currentDateTime();
  const QString crash = PathResolver::getCrashReportName();
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_TRUE(QDir(data + "/crashes").exists());
  EXPECT_EQ(PathResolver::getCrashReportFolder(), data + "/crashes");
  EXPECT_TRUE(crash == data + "/crashes/" + before.toString("yyyy-MM-dd_HH-mm-ss") + ".crash" ||
              crash == data + "/crashes/" + after.toString("yyyy-MM-dd_HH-mm-ss") + ".crash")
      << crash.toStdString();

  const QDateTime shotBefore = QDateTime::currentDateTime();
  const QString shot = PathResolver::getScreenshotName("/m/a_b_c_00_d.tavv", ".jpg");
  const QDateTime shotAfter = QDateTime::currentDateTime();
  // The pattern fixes the shape and shows that the picture stays beside its source with the old
  // extension removed; the check after it fixes the actual time.
  EXPECT_TRUE(QRegularExpression("^/m/a_b_c_00_d_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_screenshot\\.jpg$")
                  .match(shot)
                  .hasMatch())
      << shot.toStdString();
  EXPECT_TRUE(shot.contains(shotBefore.toString("yyyy-MM-dd_HH-mm-ss")) ||
              shot.contains(shotAfter.toString("yyyy-MM-dd_HH-mm-ss")));
  EXPECT_TRUE(PathResolver::getScreenshotName("/m/noext", ".jpg").startsWith("/m/noext_"));
  EXPECT_EQ(PathResolver::getScreenshotName("", ".jpg"), "");

  const QString resources = QCoreApplication::applicationDirPath() + "/../Resources/";
  EXPECT_EQ(PathResolver::getDefaultLogoPath("zh"), resources + "zh_logo.png");
  // Only the exact code "zh" selects the Chinese logo; a regional form or an empty code falls back
  // to English.
  EXPECT_EQ(PathResolver::getDefaultLogoPath("zh_CN"), resources + "en_logo.png");
  EXPECT_EQ(PathResolver::getDefaultLogoPath(""), resources + "en_logo.png");
}

TEST(PathResolverTest, ProjectFilesOnlyForExistingNonJpegFiles) {
  TempDir dir;
  const QString jpg = Q(dir.File("a.JPG")), video = Q(dir.File("a.tavv"));
  Touch(jpg);
  Touch(video);
  // The file exists, so the refusal comes from the extension, which is matched in upper case too.
  EXPECT_FALSE(PathResolver::hasProjectFile(jpg));
  EXPECT_FALSE(PathResolver::hasProjectFile(Q(dir.File("missing.tavv"))));
  EXPECT_TRUE(PathResolver::hasProjectFile(video));
  EXPECT_FALSE(PathResolver::hasProjectFile(""));
}

// Stream 10 names its pair even if the first file is missing, and then logs an error; stream 00
// names its partner only if that file exists. Lower-case jpg and mp4 are never paired, yet "JPG"
// is, so that exclusion depends on case. Field "0a" is ten in hexadecimal, neither 0 nor
// hexadecimal 10, and stays alone.
TEST(PathResolverTest, DualStreamFileSets) {
  const struct {
    const char* name;
    std::vector<const char*> existing;
    std::vector<const char*> expected;
    bool errorLine;
  } cases[] = {
      {"/a_b_c_10_d.tavv", {}, {"/a_b_c_00_d.tavv", "/a_b_c_10_d.tavv"}, true},
      {"/a_b_c_10_d.tavv", {"/a_b_c_00_d.tavv"}, {"/a_b_c_00_d.tavv", "/a_b_c_10_d.tavv"}, false},
      {"/a_b_c_00_d.tavv", {}, {"/a_b_c_00_d.tavv"}, false},
      {"/a_b_c_00_d.tavv", {"/a_b_c_10_d.tavv"}, {"/a_b_c_00_d.tavv", "/a_b_c_10_d.tavv"}, false},
      {"/a_b_c_00_d.jpg", {"/a_b_c_10_d.jpg"}, {"/a_b_c_00_d.jpg"}, false},
      {"/a_b_c_00_d.mp4", {"/a_b_c_10_d.mp4"}, {"/a_b_c_00_d.mp4"}, false},
      {"/a_b_c_00_d.JPG", {"/a_b_c_10_d.JPG"}, {"/a_b_c_00_d.JPG", "/a_b_c_10_d.JPG"}, false},
      {"/a_b_c_01_d.tavv", {"/a_b_c_10_d.tavv"}, {"/a_b_c_01_d.tavv"}, false},
      {"/a_b_c_0a_d.tavv", {"/a_b_c_10_d.tavv"}, {"/a_b_c_0a_d.tavv"}, false},
      // Not hexadecimal: counts as the first stream.
      {"/a_b_c_zz_d.tavv", {"/a_b_c_10_d.tavv"}, {"/a_b_c_zz_d.tavv", "/a_b_c_10_d.tavv"}, false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps files made for one row from completing the pair of
    // another.
    TempDir caseDir;
    // The underscore in the folder name adds a field to the split path, so the stream field has to
    // be found from the end and not from the start.
    const QString base = Q(caseDir.path()) + "/m_x";
    QDir().mkpath(base);
    for (const char* e : c.existing) Touch(base + e);
    FdCapture err(2);
    const std::vector<QString> files = PathResolver::resolveInputFileNames(base + c.name);
    const std::string log = err.Stop();
    std::vector<QString> expected;
    for (const char* e : c.expected) expected.push_back(base + e);
    EXPECT_EQ(files, expected) << c.name;
    EXPECT_EQ(log.find("Missing anther stream file for 5.7k") != std::string::npos, c.errorLine)
        << c.name << ": " << log;
    // Being dual follows from the number of names returned, so it holds for the first row although
    // neither file exists.
    EXPECT_EQ(PathResolver::isDualFile(base + c.name), expected.size() == 2) << c.name;
  }
  // The whole path is split: fewer than five fields in all, and a folder's
  // underscore making up the fifth.
  EXPECT_EQ(PathResolver::resolveInputFileNames("/a_10_d.tavv"),
            std::vector<QString>{"/a_10_d.tavv"});
  // Splitting at underscores gives "/m", "x/y/a", "b", "10" and "d.tavv": five fields, with the
  // stream next to last. The path before it has only three and is returned as it is.
  EXPECT_EQ(PathResolver::resolveInputFileNames("/m_x/y/a_b_10_d.tavv"),
            (std::vector<QString>{"/m_x/y/a_b_00_d.tavv", "/m_x/y/a_b_10_d.tavv"}));
}

// A square video with an offset holds one lens, so without its partner it is neither a single file
// nor complete. A plain clip is both.
TEST(PathResolverTest, SingleAndCompleteFiles) {
  TestApp();
  TempDir dir;
  CameraMetadata camera;
  camera.offset = kOffset;
  camera.camera_type = "Yenda";
  // One stream of a square pair, its partner missing.
  const QString square = Q(WriteCamera(dir.File("a_b_c_00_d.tavv"), ClipBytes(320, 320), camera));
  const QString flat = Q(MakeMediaFixture(dir.path(), "plain", MediaFixtureSpec{}));
  EXPECT_FALSE(PathResolver::isSingleFile(square));
  EXPECT_FALSE(PathResolver::isFileComplete(square));
  EXPECT_TRUE(PathResolver::isSingleFile(flat));
  EXPECT_TRUE(PathResolver::isFileComplete(flat));
  // An empty path counts as single but not as complete, since completeness needs the file to
  // exist.
  EXPECT_TRUE(PathResolver::isSingleFile(""));
  EXPECT_TRUE(PathResolver::isSingleFile("/m/a.jpg"));
  EXPECT_FALSE(PathResolver::isFileComplete(""));
  EXPECT_FALSE(PathResolver::isFileComplete(Q(dir.File("gone.jpg"))));

  // A square video without an offset is a file of its own.
  const QString bare = Q(WriteCamera(dir.File("e_f_g_00_h.tavv"), ClipBytes(320, 320), {}));
  EXPECT_TRUE(PathResolver::isSingleFile(bare));

  // With its partner the set is complete; the second stream alone is not.
  const QString second = Q(WriteCamera(dir.File("a_b_c_10_d.tavv"), ClipBytes(320, 320), camera));
  EXPECT_TRUE(PathResolver::isDualFile(square));
  EXPECT_FALSE(PathResolver::isSingleFile(square));
  EXPECT_TRUE(PathResolver::isFileComplete(square));
  // Either stream may be the one asked about; the answer covers the whole set.
  EXPECT_TRUE(PathResolver::isFileComplete(second));
  // Removing the first stream shows that completeness is read from the disk again and not
  // remembered from the calls above.
  QFile::remove(square);
  EXPECT_FALSE(PathResolver::isFileComplete(second));
  // The cache is shared by the process and may hold entries for files in this temporary folder,
  // which later tests should not meet.
  MetadataCache::singleton()->clearAll();
}

TEST(PathResolverTest, UniqueNames) {
  TempDir dir;
  const QString out = Q(dir.path());
  EXPECT_EQ(PathResolver::renameIfExists(out, "a.mp4"), "a.mp4");
  Touch(out + "/a.mp4");
  Touch(out + "/a(1).mp4");
  // Both "a.mp4" and "a(1).mp4" are taken, so counting continues to 2.
  EXPECT_EQ(PathResolver::renameIfExists(out, "a.mp4"), "a(2).mp4");
  EXPECT_EQ(PathResolver::renameIfExists("", "a.mp4"), "a.mp4");
  EXPECT_EQ(PathResolver::renameIfExists(out, ""), "");

  // Random sets of taken names: the answer is always free.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    TempDir taken;
    const QString folder = Q(taken.path());
    std::set<int> numbers;
    // In about a quarter of the rounds the plain name is left free, so the case without renaming
    // is covered as well.
    if (random() % 4 != 0) Touch(folder + "/v.tar.gz");
    for (int i = 0; i < 8; ++i) {
      // Eight draws from 1 to 10 leave gaps and repeats, so the taken numbers are seldom a plain
      // run from 1.
      const int n = 1 + static_cast<int>(random() % 10);
      numbers.insert(n);
      Touch(folder + "/v(" + QString::number(n) + ").tar.gz");
    }
    const QString name = PathResolver::renameIfExists(folder, "v.tar.gz");
    EXPECT_FALSE(QFile::exists(folder + "/" + name)) << name.toStdString();
    EXPECT_FALSE(name.contains('/'));
  }

  // This form works on the text alone: the number goes before the first dot of the name, keeping
  // "tar.gz" whole. An existing "(1)" is not counted up but gets a second number.
  EXPECT_EQ(PathResolver::renameIncremental("/out/a.tar.gz"), "/out/a(1).tar.gz");
  EXPECT_EQ(PathResolver::renameIncremental("/out/a"), "/out/a(1).");
  EXPECT_EQ(PathResolver::renameIncremental("/out/a(1).mp4"), "/out/a(1)(1).mp4");
  EXPECT_EQ(PathResolver::renameIncremental(""), "");

  EXPECT_EQ(PathResolver::changeFileExtension("/m/a_b_c_00_d.dng", "tavp"), "/m/a_b_c_00_d.tavp");
  EXPECT_EQ(PathResolver::changeFileExtension("/m/a.tavp", "tavp"), "/m/a.tavp");
  EXPECT_EQ(PathResolver::changeFileExtension("/m/noext", "tavp"), "tavp");
}

// Every spelling of one output file gives one path, so the task table and the
// queue see one task.
TEST(PathResolverTest, CanonicalOutputPathNamesOneFileOnce) {
  TempDir root;
  // A folder behind a link: its canonical form is the one without links.
  const QString real = QDir(Q(root.path())).canonicalPath() + "/out";
  ASSERT_TRUE(QDir().mkpath(real + "/H"));
  // Makes "linked" point to the real output folder, giving the same file a second spelling.
  ASSERT_TRUE(QFile::link(real, Q(root.path()) + "/linked"));
  const QString base = Q(root.path());
  // Built from the canonical root, because the temporary folder may itself be reached through a
  // link on some systems.
  const QString expected = real + "/H/clip.mp4";
  const struct {
    QString path;
    QString canonical;
  } cases[] = {
      {base + "/out/H/clip.mp4", expected},
      {base + "/out/./H/clip.mp4", expected},
      {base + "/out/H/../H//clip.mp4", expected},
      {base + "/linked/H/clip.mp4", expected},
      // Folders not made yet keep their names after the deepest one there.
      {base + "/linked/new/./deeper/clip.mp4", real + "/new/deeper/clip.mp4"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathResolver::canonicalOutputPath(c.path), c.canonical) << c.path.toStdString();
  }
  // A relative path is taken from the working folder.
  const QString before = QDir::currentPath();
  // The current folder belongs to the whole process, so it is saved before and restored after.
  // Entering through the link checks that relative paths are resolved to the real folder too.
  ASSERT_TRUE(QDir::setCurrent(base + "/linked"));
  EXPECT_EQ(PathResolver::canonicalOutputPath("./H/clip.mp4"), expected);
  QDir::setCurrent(before);
}

}  // namespace
}  // namespace zelvo::test
