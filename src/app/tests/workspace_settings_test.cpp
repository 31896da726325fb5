// The settings object over "startup.ini": defaults, relocation, the folder
// and logo rules, the file as other INI readers see it, and its use from
// several threads.
#include "app/workspace_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>
#include <thread>
#include <vector>

#include "app/tests/app_fixture.h"
#include "project/keyframe.h"
#include "testsupport/media_fixtures.h"
#include "utilities/path_resolver.h"

namespace zelvo::test {
namespace {

QString SettingsQ(const std::string& s) { return QString::fromStdString(s); }

// Works out the expected folder on the machine running the test; first() needs at least one
// desktop location.
QString Desktop() { return QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).first(); }

// Each test works on a startup.ini in a temporary folder of its own, through objects separate from
// the process-wide one, so neither the user's settings nor other tests are touched.
class WorkspaceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ShellTestApp(); }
  // Builds a new object for each call, owned by the caller. Opening the same folder again after
  // the first object is gone shows what was stored.
  std::unique_ptr<WorkspaceSettings> Open() { return WorkspaceSettings::relocated(SettingsQ(dir_.path())); }
  // The stored text of a key, as the settings library reads the file.
  QVariant Raw(const QString& key) {
    // An absent key gives an invalid value, which is how the tests tell "not stored" from "stored
    // with the default". Callers sync or destroy the settings object first.
    return QSettings(SettingsQ(dir_.File("startup.ini")), QSettings::IniFormat).value(key);
  }
  // Being a member, the folder outlives the settings objects local to a test, so the write in
  // their destructors still finds it.
  TempDir dir_;
};

TEST_F(WorkspaceSettingsTest, DefaultsWithoutAFile) {
  const std::unique_ptr<WorkspaceSettings> s = Open();
  EXPECT_EQ(s->fileName(), SettingsQ(dir_.File("startup.ini")));
  EXPECT_TRUE(s->loopPlayback());
  EXPECT_FALSE(s->hardwareDecodingPreview());
  EXPECT_FALSE(s->hardwareDecodingExport());
  EXPECT_FALSE(s->hardwareEncodingExport());
  EXPECT_TRUE(s->checkUpdatesOnStartup());
  EXPECT_EQ(s->maxExporterThread(), 1);
  EXPECT_EQ(s->language(), "en");
  EXPECT_EQ(s->lastVisitedDir(), Desktop());
  EXPECT_EQ(s->lastPreviewPanoVewMode(), kPanoEquirectangular);
  EXPECT_FALSE(s->enableDefaultLogo());
  EXPECT_FLOAT_EQ(s->defaultLogoSize(), 0.3f);
  EXPECT_FALSE(s->enableBatchVideoLogo());
  EXPECT_FLOAT_EQ(s->batchVideoExportLogoSize(), 0.3f);
  EXPECT_FLOAT_EQ(s->batchImageExportLogoSize(), 0.3f);
  EXPECT_FALSE(s->enableBatchImageLogo());
  EXPECT_TRUE(s->enableBatchVideoStab());
  EXPECT_TRUE(s->enableBatchImageStab());
  EXPECT_FALSE(s->enableBatchVideoDirectionalStab());
  EXPECT_FALSE(s->useOpticalFlow());
  EXPECT_TRUE(s->windowGeometry().isEmpty());
  EXPECT_TRUE(s->windowState().isEmpty());
  // Unlike the getters before it, this one stores the value it falls back to, as the raw lookups
  // below confirm.
  EXPECT_EQ(s->defaultLogoPath(), util::PathResolver::getDefaultLogoPath("en"));
  s->sync();
  // Only the logo getter wrote anything.
  EXPECT_EQ(Raw("logo/default_logo_path").toString(), util::PathResolver::getDefaultLogoPath("en"));
  EXPECT_FALSE(Raw("menu/loop_playback").isValid());

  // The process-wide instance is one object on the data folder's file.
  EXPECT_EQ(WorkspaceSettings::singleton(), WorkspaceSettings::singleton());
  EXPECT_EQ(WorkspaceSettings::singleton()->fileName(),
            util::PathResolver::appDataLocation() + "/startup.ini");
}

TEST_F(WorkspaceSettingsTest, ValuesPersistAndOtherIniReadersSeeTheKeys) {
  {
    // The inner scope destroys this object before the next Open(), so the values checked below
    // come through the file and not from the setters' object.
    const std::unique_ptr<WorkspaceSettings> s = Open();
    s->setLoopPlayback(false);
    s->setEnableCUDAAccel(true);
    s->setHardwareDecodingPreview(true);
    s->setHardwareDecodingExport(true);
    s->setHardwareEncodingExport(true);
    s->setCheckUpdatesOnStartup(false);
    s->setMaxExporterThread(3);
    s->setLanguage("zh");
    s->setLastVisitedDir(SettingsQ(dir_.path()));
    s->setLastPreviewPanoViewMode(kPanoAsteroid);
    s->setEnableDefaultLogo(true);
    s->setDefaultLogoSize(0.5f);
    s->setBatchVideoExportLogoSize(0.25f);
    s->setBatchImageExportLogoSize(0.75f);
    s->setEnableBatchVideoLogo(true);
    s->setEnableBatchImageLogo(true);
    s->setEnableBatchVideoStab(false);
    s->setEnableBatchImageStab(false);
    s->setEnableBatchVideoDirectionalStab(true);
    // The length is given because the data holds a zero byte, at which a plain string conversion
    // would stop: 1 + 1 + 8 characters make 10.
    s->setWindowGeometry(QByteArray("\x01\x00geometry", 10));
    s->setWindowState(QByteArray("state"));
    s->setRecentProjects({"/m/a.tavv", "/m/b c.tavp"});
    // This folder has no startup.ini, so the value is stored but does not relocate anything, and
    // the next Open() still reads this file.
    s->setAppDataLocation("/nowhere");
  }  // written when destroyed
  const std::unique_ptr<WorkspaceSettings> s = Open();
  EXPECT_FALSE(s->loopPlayback());
  EXPECT_TRUE(s->hardwareDecodingPreview());
  EXPECT_TRUE(s->hardwareDecodingExport());
  EXPECT_TRUE(s->hardwareEncodingExport());
  EXPECT_FALSE(s->checkUpdatesOnStartup());
  EXPECT_EQ(s->maxExporterThread(), 3);
  EXPECT_EQ(s->language(), "zh");
  EXPECT_EQ(s->lastVisitedDir(), SettingsQ(dir_.path()));
  EXPECT_EQ(s->lastPreviewPanoVewMode(), kPanoAsteroid);
  EXPECT_TRUE(s->enableDefaultLogo());
  EXPECT_FLOAT_EQ(s->defaultLogoSize(), 0.5f);
  EXPECT_FLOAT_EQ(s->batchVideoExportLogoSize(), 0.25f);
  EXPECT_FLOAT_EQ(s->batchImageExportLogoSize(), 0.75f);
  EXPECT_TRUE(s->enableBatchVideoLogo());
  EXPECT_TRUE(s->enableBatchImageLogo());
  EXPECT_FALSE(s->enableBatchVideoStab());
  EXPECT_FALSE(s->enableBatchImageStab());
  EXPECT_TRUE(s->enableBatchVideoDirectionalStab());
  EXPECT_EQ(s->windowGeometry(), QByteArray("\x01\x00geometry", 10));
  EXPECT_EQ(s->windowState(), QByteArray("state"));
  EXPECT_EQ(Raw("codec/cuda_accel").toBool(), true);
  // Array entries count from 1, so the second of the two projects is at index 2.
  EXPECT_EQ(Raw("preference/recent_files/2/filepath").toString(), "/m/b c.tavp");
  // Floats keep their type in the file.
  EXPECT_EQ(Raw("logo/default_logo_size").userType(), QMetaType::Float);

  // optionxform = str keeps the case of the keys, which the parser would otherwise turn to lower
  // case, and interpolation is off so that percent signs in values are left alone.
  const char* const script =
      "import configparser, sys\n"
      "p = configparser.ConfigParser(interpolation=None)\n"
      "p.optionxform = str\n"
      "p.read(sys.argv[1])\n"
      "for s in sorted(p.sections()):\n"
      "    for k in sorted(p[s]):\n"
      "        print(s + '/' + k + '=' + p[s][k])\n";
  // The skip comes this late so that the checks above still run where Python is missing.
  if (!ToolAvailable("python3")) GTEST_SKIP() << "python3 missing";
  std::string output;
  ASSERT_EQ(RunProcess({"python3", "-c", script, dir_.File("startup.ini")}, &output), 0) << output;
  // Qt writes a slash inside a key as a backslash, hence recent_files\\1\\filepath here. Entries
  // that end in an open bracket or an equals sign are beginnings of lines whose remaining text is
  // not fixed.
  for (const char* line :
       {"General/app=/nowhere", "menu/loop_playback=false", "codec/cuda_accel=true",
        "codec/hardware_decoding_preview=true", "codec/hardware_decoding_export=true",
        "codec/hardware_encoding_export=true", "preference/check_updates_on_startup=false",
        "preference/max_exporter_thread=3", "preference/lang=zh",
        "preference/last_preview_pano_mode=1", "preference/recent_files\\1\\filepath=/m/a.tavv",
        "preference/recent_files\\2\\filepath=/m/b c.tavp", "preference/recent_files\\size=2",
        "logo/default_logo_enabled=true", "logo/batch_video_logo_enabled=true",
        "logo/batch_image_logo_enabled=true", "stitching/batch_video_stab_enabled=false",
        "stitching/batch_image_stab_enabled=false",
        "stitching/batch_video_lock_direction_enabled=true", "ui/window_state=@ByteArray(state)",
        "logo/default_logo_size=@Variant(", "ui/geometry=@ByteArray(",
        "preference/last_visit_dir=" }) {
    // The newline in front ties each entry to the start of a line, and adding one to the output
    // lets the very first line match too. The end is left open so that the shortened entries fit.
    EXPECT_NE(("\n" + output).find(std::string("\n") + line), std::string::npos) << line << "\n" << output;
  }
}

TEST_F(WorkspaceSettingsTest, RelocationOnlyToAFolderWithItsOwnFile) {
  TempDir other;
  const QString otherFile = SettingsQ(other.File("startup.ini"));
  // The order matters: the first and last cases name the same folder, and its startup.ini is
  // written only when the last one is reached.
  const struct {
    const char* name;
    QString app;
    bool moves;
  } cases[] = {
      {"a folder without startup.ini", SettingsQ(other.path()), false},
      {"a file", SettingsQ(other.File("plain.txt")), false},
      {"a missing folder", SettingsQ(other.File("gone")), false},
      {"a folder with startup.ini", SettingsQ(other.path()), true},
  };
  WriteFileText(other.File("plain.txt"), "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.moves) WriteFileText(other.File("startup.ini"), "[preference]\nlang=zh\n");
    // The temporary object is destroyed at the end of this statement, which writes the new
    // location before the next Open() reads it.
    Open()->setAppDataLocation(c.app);
    const std::unique_ptr<WorkspaceSettings> s = Open();
    EXPECT_EQ(s->fileName(), c.moves ? otherFile : SettingsQ(dir_.File("startup.ini")));
    EXPECT_EQ(s->language(), c.moves ? "zh" : "en");
    if (c.moves) {
      s->setMaxExporterThread(4);
      s->sync();
      // After the move, changes go to the other folder's file, and the original file gets no copy.
      EXPECT_EQ(QSettings(otherFile, QSettings::IniFormat).value("preference/max_exporter_thread").toInt(), 4);
      EXPECT_FALSE(Raw("preference/max_exporter_thread").isValid());
    }
  }
}

TEST_F(WorkspaceSettingsTest, FolderAndLogoRules) {
  const std::unique_ptr<WorkspaceSettings> s = Open();
  const QString gone = SettingsQ(dir_.File("visited"));
  ASSERT_TRUE(QDir().mkpath(gone));
  s->setLastVisitedDir(gone);
  EXPECT_EQ(s->lastVisitedDir(), gone);
  // Removing the folder after it was stored makes the getter fall back to the desktop, while the
  // stored path stays as it was.
  QDir(gone).removeRecursively();
  EXPECT_EQ(s->lastVisitedDir(), Desktop());
  s->sync();
  EXPECT_EQ(Raw("preference/last_visit_dir").toString(), gone);  // kept as stored

  // A stored logo that is gone heals to the language's logo, stored at once;
  // each getter keeps its own key.
  const QString logo = SettingsQ(dir_.File("logo.png"));
  // The text is not a real image, yet the getter returns the path, so the rule looks at the file's
  // presence and not at its content.
  WriteFileText(logo.toStdString(), "png");
  s->setLanguage("zh");
  s->setDefaultLogoPath(logo);
  s->setBatchVideoLogoPath(logo);
  s->setBatchImageLogoPath(logo);
  EXPECT_EQ(s->defaultLogoPath(), logo);
  EXPECT_EQ(s->batchVideoLogoPath(), logo);
  QFile::remove(logo);
  const QString zh = util::PathResolver::getDefaultLogoPath("zh");
  EXPECT_EQ(s->defaultLogoPath(), zh);
  EXPECT_EQ(s->batchImageLogoPath(), zh);
  s->sync();
  EXPECT_EQ(Raw("logo/default_logo_path").toString(), zh);
  EXPECT_EQ(Raw("logo/batch_image_logo_path").toString(), zh);
  // The video getter has not been called since the file went, so its key still holds the old path;
  // the call below then returns the built-in logo.
  EXPECT_EQ(Raw("logo/batch_video_logo_path").toString(), logo);
  EXPECT_EQ(s->batchVideoLogoPath(), zh);

  // Sizes: absent 0.3, stored 0.5 as float; a wrong kind converts to 0.
  ASSERT_TRUE(QDir().mkpath(SettingsQ(dir_.File("kinds"))));
  // Written by hand as plain text. "big" reads as 0 and not as 0.3, because the default applies
  // only to an absent key, as with the image size below.
  WriteFileText(dir_.File("kinds/startup.ini"), "[logo]\ndefault_logo_size=0.5\nbatch_video_logo_size=big\n");
  const auto kinds = WorkspaceSettings::relocated(SettingsQ(dir_.File("kinds")));
  EXPECT_FLOAT_EQ(kinds->defaultLogoSize(), 0.5f);
  EXPECT_FLOAT_EQ(kinds->batchVideoExportLogoSize(), 0.0f);
  EXPECT_FLOAT_EQ(kinds->batchImageExportLogoSize(), 0.3f);

  // An empty recent-files list is an empty array.
  s->setRecentProjects({"/m/a.tavv"});
  // Starting from one entry shows that the stored size really drops from 1 to 0.
  s->setRecentProjects({});
  s->sync();
  EXPECT_EQ(Raw("preference/recent_files/size").toInt(), 0);
}

// The render thread and export jobs read while the GUI thread writes.
TEST_F(WorkspaceSettingsTest, ReadersRaceTheWriter) {
  const std::unique_ptr<WorkspaceSettings> s = Open();
  std::atomic<bool> done{false};
  // Counts values that were never written, such as a half-updated one. It is checked after the
  // threads are joined.
  std::atomic<int> strange{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        const float size = s->defaultLogoSize();
        // Exact comparison works because the size is kept as a float and comes back unchanged; 0.3
        // is also the default, so a read before the first write passes.
        if (size != 0.3f && size != 0.5f) ++strange;
        const PanoViewMode mode = s->lastPreviewPanoVewMode();
        if (mode != kPanoEquirectangular && mode != kPanoPerspective) ++strange;
        // The results of these three calls are ignored; they add concurrent reads of other keys.
        s->hardwareDecodingExport();
        s->hardwareEncodingExport();
        s->language();
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    s->setDefaultLogoSize(i % 2 ? 0.5f : 0.3f);
    s->setLastPreviewPanoViewMode(i % 2 ? kPanoPerspective : kPanoEquirectangular);
    s->setHardwareDecodingExport(i % 3 == 0);
    // Twenty syncs over the 2000 rounds, at 0, 100 and so on up to 1900, put file writing into the
    // race as well.
    if (i % 100 == 0) s->sync();
  }
  // Must be set before the joins, since the readers leave their loop on nothing else. Joining also
  // ends their use of s before it is destroyed.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(strange, 0);
}

}  // namespace
}  // namespace zelvo::test
