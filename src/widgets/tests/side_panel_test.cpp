// The side panel and its three sections over generated camera files: what
// each file offers, what each click stores, and the change records sent to
// the preview.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/tavrolux_zelvo.h"
#include "app/window_manager.h"
#include "app/workspace_settings.h"
#include "models/project_manager.h"
#include "testsupport/camera_clip.h"
#include "testsupport/camera_file.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/progressive_jpegs.h"
#include "testsupport/testsupport.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/calib_dock.h"
#include "widgets/logo_dock.h"
#include "widgets/stitching_dock.h"
#include "widgets/stitching_options.h"
#include "widgets/stitching_preference_panel.h"
#include "widgets/tests/panels_test_app.h"
#include "testsupport/hang_limit.h"

namespace zelvo::test {
namespace side_panel_test {

// Two lenses of a 3040 x 1520 frame (first lens type 2).
constexpr char kTwoLenses[] = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";

// Bytes of a small 2:1 H.264 video, made once.
const std::string& VideoBytes() {
  // The lambda runs on the first call only. Later calls return a reference to the same static
  // string, so each .tavv file the tests write carries identical video bytes and the encoder runs
  // once per process.
  static const std::string bytes = [] {
    static TempDir* const dir = new TempDir();
    MediaFixtureSpec spec;
    spec.width = 128;
    spec.height = 64;
    spec.seconds = 0.4;
    spec.gop = 1;
    spec.audio = false;
    return ReadFileText(MakeMediaFixture(dir->path(), "video", spec));
  }();
  return bytes;
}

// The tests fill this by position, so the order of the fields matters: {"VID_10.tavv", "Tavrolux
// ORVEX", true, false, 1} means an offset, no gyro data and the folded mode. A new field belongs
// at the end with a default, or the existing lists shift their meaning.
struct FileSpec {
  std::string name;
  std::string camera;  // the trailer's camera type; empty for none
  // When true the metadata gets kTwoLenses as its offset. Without it the tests expect the four
  // shell choices and both calibration buttons to be grey.
  bool offset = true;
  bool gyro = false;
  int orvexMode = 0;  // 1: the folded 180-degree 3D recording
};

QString WriteFile(const TempDir& dir, const FileSpec& file) {
  CameraFileSpec spec;
  const bool video = QString::fromStdString(file.name).endsWith(".tavv");
  spec.media = video ? VideoBytes() : StillJpegBytes();
  spec.metadata.camera_type = file.camera;
  if (file.offset) spec.metadata.offset = kTwoLenses;
  spec.metadata.orvex_status_mode = file.orvexMode;
  if (file.gyro) spec.gyro = MakeMotionSamples(400, 0, 0.0, 0.0, 0.5);
  WriteCameraFile(dir.File(file.name), spec);
  return QPath(dir.File(file.name));
}

// Returns the first descendant whose text equals `text` exactly, or null. Most callers use the
// result without a check, so a changed label in a dock, even in its brackets or spacing, ends the
// test in a crash and not in a failed expectation.
template <typename T>
T* ChildWithText(QWidget& root, const QString& text) {
  for (T* child : root.findChildren<T*>()) {
    if (child->text() == text) return child;
  }
  return nullptr;
}

// Clicks a check box or radio on its indicator: a button wider than its
// text takes no click in its empty part.
void ClickBox(QAbstractButton* box) {
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

// Finds the box by ruling out the others, because its own text changes with the file: "Use
// glydra", "Use gyroscopic stabilization" or "Automatic horizontal correction". A further check
// box under `root` would have to be ruled out here too, or it could be returned in its place.
QCheckBox* StabilizationBox(QWidget& root) {
  for (QCheckBox* box : root.findChildren<QCheckBox*>()) {
    if (box->text() != "Directional Stabilization" && box->text() != "Use Bottom Logo") return box;
  }
  return nullptr;
}

// A main window registered with the window manager, so "modified" shows.
class SideWindow {
 public:
  // The tests declare this before the dock or panel they exercise. Locals go in reverse order, so
  // the window is still registered while those widgets are destroyed.
  SideWindow() { WindowManager::singleton()->setMainWindowRef(&window); }
  // The body of a destructor runs before the members are destroyed, so the manager lets go of the
  // window while it still exists.
  ~SideWindow() { WindowManager::singleton()->setMainWindowRef(nullptr); }
  TavroluxZelvo window;
};

class SidePanelTest : public PanelsTest {
 protected:
  // The base runs first, so the values set here are the ones a test starts from. The logo size of
  // 0.3 is what the logo dock later shows as 30 on its slider and as "30%" beside it.
  void SetUp() override {
    PanelsTest::SetUp();
    WorkspaceSettings* settings = WorkspaceSettings::singleton();
    settings->setEnableDefaultLogo(false);
    settings->setDefaultLogoSize(0.3f);
    settings->setLanguage("en");
  }
  void TearDown() override {
    // The logo test installs a chooser that captures its own local variables by reference. Those
    // are gone once the test body returns, so the chooser must not outlive it; TearDown also runs
    // when an ASSERT has ended the test early.
    setLogoFileChooser(nullptr);
    PanelsTest::TearDown();
  }
  // Makes `path` the active file with a fresh document.
  std::shared_ptr<ProjectSettings> Activate(const QString& path) {
    // The source is set first because the document returned below is that of the active file.
    // Tests that store preferences change this document before they call enableUIStates, which is
    // when the dock takes them over.
    PanelsApp()->setCurrentSource(path);
    return PanelsApp()->getActiveProject();
  }
  TempDir dir_;
};

// The box's text depends on media, camera and gyro data together: VID_3 and VID_5 are both Yenda2
// videos, but only VID_3 has gyro samples, so it reads "Use glydra" and VID_5 "Use gyroscopic
// stabilization". The shell choices do not depend on the gyro data: both files offer all four.
TEST_F(SidePanelTest, StitchingDockOffersWhatTheFileAllows) {
  const struct {
    FileSpec file;
    const char* text;
    bool stabilization;
    // Enabled: "Normal", "Waterproof Case", "Diving Shell(Above water)", "Diving Shell(Under water)".
    std::vector<bool> radios;
  } cases[] = {
      {{"IMG_1.tavp", "Tavrolux YENDA"}, "Automatic horizontal correction", false, {true, true, false, false}},
      {{"VID_2.tavv", "Tavrolux YENDA", true, true}, "Use glydra", true, {true, true, false, false}},
      {{"VID_3.tavv", "Tavrolux Yenda2", true, true}, "Use glydra", true, {true, true, true, true}},
      {{"VID_4.tavv", "Tavrolux Quadrel", true, true}, "Use gyroscopic stabilization", true,
       {true, false, false, false}},
      {{"VID_5.tavv", "Tavrolux Yenda2"}, "Use gyroscopic stabilization", false, {true, true, true, true}},
      {{"VID_6.tavv", "Tavrolux YENDA", false}, "Use gyroscopic stabilization", false,
       {false, false, false, false}},
  };
  StitchingDock dock;
  // One dock goes through the files in turn, so a state left over from the file before shows up as
  // a failure. VID_4 follows a file with four open choices and must close three of them again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    const QString path = WriteFile(dir_, c.file);
    Activate(path);
    dock.enableUIStates(true, path);
    QCheckBox* box = StabilizationBox(dock);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), c.text);
    EXPECT_EQ(box->isEnabled(), c.stabilization);
    const char* names[] = {"Normal", "Waterproof Case", "Diving Shell(Above water)", "Diving Shell(Under water)"};
    for (int i = 0; i < 4; ++i) {
      // The index ties three lists together: radios[i] belongs to names[i], so each case needs
      // exactly four values in the order of `names`.
      EXPECT_EQ(ChildWithText<QRadioButton>(dock, names[i])->isEnabled(), c.radios[i]) << names[i];
    }
    // This holds for VID_6 as well, where "Normal" is disabled: it stays the chosen shell although
    // it cannot be clicked.
    EXPECT_TRUE(ChildWithText<QRadioButton>(dock, "Normal")->isChecked());
  }
  dock.enableUIStates(false, QString());
  EXPECT_FALSE(StabilizationBox(dock)->isEnabled());
  EXPECT_FALSE(ChildWithText<QRadioButton>(dock, "Normal")->isEnabled());
}

// The two files share folder and base name and differ in their suffix. The raw file is shown once
// before its twin exists and once after, so an earlier "no stabilisation" for the same path must
// not stick.
TEST_F(SidePanelTest, YendaXRawTakesStabilisationFromItsPhotoTwin) {
  const QString raw = WriteFile(dir_, {"IMG_20260101_120000_00_001.dng", "Tavrolux Yenda2"});
  StitchingDock dock;
  Activate(raw);
  dock.enableUIStates(true, raw);
  EXPECT_FALSE(StabilizationBox(dock)->isEnabled());

  const QString twin = WriteFile(dir_, {"IMG_20260101_120000_00_001.tavp", "Tavrolux Yenda2", true, true});
  // These two checks pin down where the answer comes from: the twin has gyro data and the raw file
  // still has none of its own, so the box can only be enabled below through the twin.
  ASSERT_TRUE(MetadataCache::singleton()->resolveMetadata(twin).gyroAvailable);
  ASSERT_FALSE(MetadataCache::singleton()->resolveMetadata(raw).gyroAvailable);
  dock.enableUIStates(true, raw);
  EXPECT_TRUE(StabilizationBox(dock)->isEnabled());
  EXPECT_EQ(StabilizationBox(dock)->text(), "Automatic horizontal correction");
}

TEST_F(SidePanelTest, RestoringShowsTheDocumentAndDropsWhatTheFileCannotDo) {
  SideWindow shell;
  StitchingDock dock;
  // The spies are attached before the first enableUIStates, so a signal sent while a document is
  // being restored would be counted too.
  QSignalSpy stabilization(&dock, &StitchingDock::useStabilizationToggled);
  QSignalSpy lock(&dock, &StitchingDock::useLockDirectionToggled);
  QSignalSpy shellChanged(&dock, &StitchingDock::optimizationTypeChanged);

  // Despite the variable's name this is a video. What matters is that it has no gyro data, while
  // its camera allows the diving shells.
  const QString still = WriteFile(dir_, {"VID_7.tavv", "Tavrolux Yenda2"});
  auto document = Activate(still);
  document->prefs.stabilization = true;
  document->prefs.directionalLock = true;
  document->prefs.shellType = kShellDivingWater;
  dock.enableUIStates(true, still);
  EXPECT_FALSE(document->prefs.stabilization);  // no gyro data: the flag goes
  EXPECT_TRUE(document->prefs.directionalLock);  // kept, but not shown
  EXPECT_FALSE(StabilizationBox(dock)->isChecked());
  auto* directional = ChildWithText<QCheckBox>(dock, "Directional Stabilization");
  EXPECT_FALSE(directional->isEnabled());
  EXPECT_FALSE(directional->isChecked());
  EXPECT_TRUE(ChildWithText<QRadioButton>(dock, "Diving Shell(Under water)")->isChecked());

  const QString moving = WriteFile(dir_, {"VID_8.tavv", "Tavrolux YENDA", true, true});
  document = Activate(moving);
  document->prefs.stabilization = true;
  document->prefs.directionalLock = true;
  document->prefs.shellType = kShellWaterproofCase;
  dock.enableUIStates(true, moving);
  EXPECT_TRUE(StabilizationBox(dock)->isChecked());
  EXPECT_TRUE(directional->isEnabled());
  EXPECT_TRUE(directional->isChecked());
  EXPECT_TRUE(ChildWithText<QRadioButton>(dock, "Waterproof Case")->isChecked());
  // Restoring two documents, and even clearing a flag the first file cannot support, must look
  // like no edit at all: no signal goes out and the window is not marked as modified. Otherwise
  // just opening a file would count as a change.
  EXPECT_EQ(stabilization.count() + lock.count() + shellChanged.count(), 0);
  EXPECT_FALSE(shell.window.isWindowModified());

  // Stabilisation off takes the lock with it, without a lock signal.
  dock.show();
  // Showing the dock also lays it out. ClickBox aims at half of a box's height, so the boxes need
  // their real sizes before the first click.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock, zelvo::test::kHangLimitMs));
  ClickBox(StabilizationBox(dock));
  EXPECT_FALSE(document->prefs.stabilization);
  EXPECT_FALSE(document->prefs.directionalLock);
  EXPECT_FALSE(directional->isChecked());
  EXPECT_FALSE(directional->isEnabled());
  ASSERT_EQ(stabilization.count(), 1);
  EXPECT_FALSE(stabilization.at(0).at(0).toBool());
  EXPECT_EQ(lock.count(), 0);
  EXPECT_TRUE(shell.window.isWindowModified());

  // Switching stabilisation back on makes the lock available again but does not bring back its old
  // value, so it takes a click of its own to set it. Were the old value restored, that click would
  // clear it and the next expectation would fail.
  ClickBox(StabilizationBox(dock));
  EXPECT_TRUE(document->prefs.stabilization);
  EXPECT_TRUE(directional->isEnabled());
  ClickBox(directional);
  EXPECT_TRUE(document->prefs.directionalLock);
  ASSERT_EQ(lock.count(), 1);
  EXPECT_TRUE(lock.at(0).at(0).toBool());
  ClickBox(ChildWithText<QRadioButton>(dock, "Normal"));
  EXPECT_EQ(document->prefs.shellType, kShellNone);
  // Choosing another radio button changes two of them, one going off and one coming on. A count of
  // one means that a change of shell is still reported only once.
  EXPECT_EQ(shellChanged.count(), 1);
}

TEST_F(SidePanelTest, WithoutADocumentAClickChangesTheControlOnly) {
  SideWindow shell;
  const QString path = WriteFile(dir_, {"VID_9.tavv", "Tavrolux Yenda2", true, true});
  StitchingDock dock;
  // The dock enables its controls from the path alone, so they can be clicked although there is no
  // document to store into. The test separates the two: the boxes change, but no signal is sent
  // and nothing is marked as modified.
  dock.enableUIStates(true, path);  // no active file
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock, zelvo::test::kHangLimitMs));
  QSignalSpy stabilization(&dock, &StitchingDock::useStabilizationToggled);
  QSignalSpy lock(&dock, &StitchingDock::useLockDirectionToggled);
  QSignalSpy shellChanged(&dock, &StitchingDock::optimizationTypeChanged);
  QCheckBox* box = StabilizationBox(dock);
  ASSERT_TRUE(box->isEnabled());
  ClickBox(box);
  EXPECT_TRUE(box->isChecked());
  auto* diving = ChildWithText<QRadioButton>(dock, "Diving Shell(Above water)");
  ClickBox(diving);
  EXPECT_TRUE(diving->isChecked());
  EXPECT_EQ(stabilization.count() + lock.count() + shellChanged.count(), 0);
  EXPECT_FALSE(shell.window.isWindowModified());
  // The project is fetched by path because none is active. It still has the default shell, so the
  // click on the diving shell did not reach the file's document by another way.
  EXPECT_EQ(PanelsApp()->projectManager->getProject(path)->prefs.shellType, kShellNone);
}

TEST_F(SidePanelTest, LayoutListOnlyForFoldedStereoFiles) {
  SideWindow shell;
  const QString folded = WriteFile(dir_, {"VID_10.tavv", "Tavrolux ORVEX", true, false, 1});
  const QString sphere = WriteFile(dir_, {"VID_11.tavv", "Tavrolux ORVEX"});
  ASSERT_EQ(MetadataCache::singleton()->resolveMetadata(folded).sphereMode, 0);
  StitchingDock dock;
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock, zelvo::test::kHangLimitMs));
  // The list's parent widget is what the dock shows or hides. isVisible is false for any child of
  // a hidden window, so the dock has to be shown before this can tell the two files apart.
  auto* group = dock.findChild<QComboBox*>()->parentWidget();
  auto document = Activate(sphere);
  dock.enableUIStates(true, sphere);
  EXPECT_FALSE(group->isVisible());

  document = Activate(folded);
  // Stored before enableUIStates so that the list has something other than a default to show: the
  // text below must be the name of this layout.
  document->prefs.projectionLayout = kLayoutVerticalLR;
  dock.enableUIStates(true, folded);
  ASSERT_TRUE(group->isVisible());
  QComboBox* combo = dock.findChild<QComboBox*>();
  EXPECT_EQ(combo->lineEdit()->text(), "Vertical VR180 3D(LR)");
  EXPECT_TRUE(combo->lineEdit()->isReadOnly());

  // A click on the text opens the list of layouts.
  QSignalSpy changed(&dock, &StitchingDock::projectionTypeChanged);
  QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
  auto* list = qobject_cast<QListWidget*>(combo->view());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kHangLimitMs));
  QStringList names;
  for (int i = 0; i < list->count(); ++i) {
    // The names are shown by label widgets placed on the rows, so they are read from those labels
    // and not from the items' own text.
    names << qobject_cast<QLabel*>(list->itemWidget(list->item(i)))->text();
  }
  EXPECT_EQ(names, (QStringList{"Horizontal VR180 3D(LR)", "Horizontal VR180 3D(RL)", "Vertical VR180 3D(LR)",
                                "Vertical VR180 3D(RL)", "VR360 3D(LR)", "VR360 3D(RL)"}));
  // Row 2 is "Vertical VR180 3D(LR)", the layout the document already holds. Choosing it again
  // must neither send a signal nor mark the window as modified.
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(2)).center());
  EXPECT_EQ(changed.count(), 0);  // the layout already shown
  EXPECT_FALSE(shell.window.isWindowModified());
  // Row 5 is the last name, "VR360 3D(RL)", and has to be stored as kLayout360RL, which ties the
  // order of the rows to the stored values. Only a press is sent: the choice is made without
  // waiting for the release.
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(5)).center());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(document->prefs.projectionLayout, static_cast<unsigned>(kLayout360RL));
  EXPECT_EQ(combo->lineEdit()->text(), "VR360 3D(RL)");
  EXPECT_TRUE(shell.window.isWindowModified());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, kHangLimitMs));
}

TEST_F(SidePanelTest, CalibrationButtons) {
  const QString plain = WriteFile(dir_, {"VID_12.tavv", "Tavrolux YENDA", false});
  const QString camera = WriteFile(dir_, {"VID_13.tavv", "Tavrolux YENDA"});
  const QString calibrated = WriteFile(dir_, {"VID_14.tavv", "Tavrolux YENDA"});
  MetadataCache::singleton()->resolveMetadata(calibrated);
  // This file matches `camera` except for its optimized offset, which is what lets the reset
  // button be enabled in the table below.
  MetadataCache::singleton()->setOptimizedOffset(calibrated, kTwoLenses);
  CalibDock dock;
  auto* start = dock.findChild<QPushButton*>("startCalibButton");
  auto* reset = dock.findChild<QPushButton*>("resetCalibButton");
  ASSERT_TRUE(start && reset);
  // Reset needs a calibrated offset and start needs a camera offset, but an empty path with
  // `enable` set opens both. With `enable` false both are grey whatever the path is.
  const struct {
    bool enable;
    QString path;
    bool start, reset;
  } cases[] = {{true, plain, false, false},  {true, camera, true, false}, {true, calibrated, true, true},
               {false, camera, false, false}, {true, QString(), true, true}, {false, QString(), false, false}};
  for (const auto& c : cases) {
    dock.enableUIStates(c.enable, c.path);
    EXPECT_EQ(start->isEnabled(), c.start) << c.path.toStdString() << " " << c.enable;
    EXPECT_EQ(reset->isEnabled(), c.reset) << c.path.toStdString() << " " << c.enable;
  }
  // The last row of the table left both buttons grey. This brings back the state in which start
  // can be clicked and reset cannot, so the clicks below show how one button switches the other.
  dock.enableUIStates(true, camera);
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock, zelvo::test::kHangLimitMs));
  QSignalSpy started(&dock, &CalibDock::calibrationClicked);
  QSignalSpy reseted(&dock, &CalibDock::resetClicked);
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(reset->isEnabled());  // before any calibrated offset exists
  EXPECT_EQ(started.count(), 1);
  QTest::mouseClick(reset, Qt::LeftButton);
  EXPECT_FALSE(reset->isEnabled());
  EXPECT_EQ(reseted.count(), 1);
}

// The sample clip the editor opens without a file (shorter here, same
// camera and gyro motion): its camera is one the catalogue knows, so its
// gyro samples offer stabilisation, on by default, and the waterproof case.
TEST_F(SidePanelTest, SampleClipOffersStabilisation) {
  CameraClipSpec spec = SampleClipSpec();
  spec.width = 480;
  spec.frames = 30;
  spec.audio = false;
  const QString path = QPath(MakeCameraClip(dir_.path(), spec).Path());
  Activate(path);
  StitchingDock dock;
  ASSERT_TRUE(ShowAt(dock, QSize(300, 520)));
  dock.enableUIStates(true, path);
  QCheckBox* box = StabilizationBox(dock);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Use glydra");
  EXPECT_TRUE(box->isEnabled());
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(ChildWithText<QRadioButton>(dock, "Waterproof Case")->isEnabled());
  QApplication::processEvents();
  EXPECT_FALSE(SaveScreenshot(GrabWidget(&dock), "sample_clip_stitching_dock").isEmpty());
}

TEST_F(SidePanelTest, LogoSettingsAreWrittenAtOnce) {
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  settings->setEnableDefaultLogo(true);
  LogoDock dock;
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock, zelvo::test::kHangLimitMs));
  auto* box = dock.findChild<QCheckBox*>();
  auto* slider = dock.findChild<QSlider*>();
  auto* text = dock.findChild<QLineEdit*>();
  auto* change = dock.findChild<QPushButton*>("changeLogoButton");
  auto* reset = dock.findChild<QPushButton*>("resetChangeButton");
  ASSERT_TRUE(box && slider && text && change && reset);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(slider->value(), 30);
  EXPECT_EQ(text->text(), "30%");

  QSignalSpy sized(&dock, &LogoDock::logoSizeChanged);
  // Setting 44 sends the first size signal and the right arrow key, one step up to 45, sends the
  // second. That makes the two signals counted below and the stored size of 0.45.
  slider->setValue(44);
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(slider->value(), 45);
  EXPECT_EQ(text->text(), "45%");
  EXPECT_FLOAT_EQ(settings->defaultLogoSize(), 0.45f);
  EXPECT_EQ(sized.count(), 2);

  // The dialog, cancelled and then answered.
  QSignalSpy pathChanged(&dock, &LogoDock::logoPathChanged);
  const QString before = settings->defaultLogoPath();
  QStringList asked;
  QString answer;
  // Each call adds four strings to `asked`: caption, directory, filter and whether the options
  // match. The directory of the second call is therefore at 4 + 1 = 5. `answer` is captured by
  // reference, so assigning to it changes what the next click gets; while it is empty the dialog
  // counts as cancelled.
  setLogoFileChooser([&](QWidget*, const QString& caption, const QString& directory, const QString& filter,
                         QFileDialog::Options options) {
    asked << caption << directory << filter
          << QString::number(options == (QFileDialog::DontResolveSymlinks | QFileDialog::DontUseCustomDirectoryIcons));
    return answer;
  });
  // The chooser starts on the desktop; a home folder without one (the
  // test's fresh home) starts it in the home folder itself.
  const QString desktop = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).first();
  // The folder is deleted with its contents further down, so the test first makes sure that it
  // lies inside the home folder and stops if it does not.
  ASSERT_TRUE(desktop.startsWith(QDir::homePath() + "/")) << desktop.toStdString();
  if (QFileInfo::exists(desktop)) {
    ASSERT_TRUE(QDir(desktop).removeRecursively());
  }
  QTest::mouseClick(change, Qt::LeftButton);
  EXPECT_EQ(pathChanged.count(), 0);
  EXPECT_EQ(settings->defaultLogoPath(), before);
  ASSERT_EQ(asked.size(), 4);
  EXPECT_EQ(asked[0], "Select Logo Image");
  EXPECT_EQ(asked[1], QDir::homePath());
  EXPECT_EQ(asked[2], "Images (*.png *.jpg)");
  EXPECT_EQ(asked[3], "1");
  // With the folder in place the second, again cancelled, dialog has to start there. It is removed
  // right after the click, before the checks, so that a failed one does not leave it behind.
  ASSERT_TRUE(QDir().mkpath(desktop));
  QTest::mouseClick(change, Qt::LeftButton);
  ASSERT_TRUE(QDir(desktop).removeRecursively());
  ASSERT_EQ(asked.size(), 8);
  EXPECT_EQ(asked[5], desktop);
  EXPECT_EQ(pathChanged.count(), 0);
  const QString chosen = QPath(dir_.File("mine.png"));
  QImage logo(50, 50, QImage::Format_RGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(logo.save(chosen));
  answer = chosen;
  QTest::mouseClick(change, Qt::LeftButton);
  EXPECT_EQ(pathChanged.count(), 1);
  EXPECT_EQ(settings->defaultLogoPath(), chosen);
  // The thumbnail shows it through the still checks, scaled into the label.
  QLabel* thumbnail = nullptr;
  for (QLabel* label : dock.findChildren<QLabel*>()) {
    // The thumbnail is recognised by its maximum size of 72 x 72. Changing that size in the dock
    // means changing it here and in the expected picture sizes below.
    if (label->maximumSize() == QSize(72, 72)) thumbnail = label;
  }
  ASSERT_NE(thumbnail, nullptr);
  const QImage shown = thumbnail->pixmap(Qt::ReturnByValue).toImage();
  // The logo is 50 x 50, smaller than the label, so this size shows that small pictures are scaled
  // up as well.
  ASSERT_EQ(shown.size(), QSize(72, 72));
  EXPECT_EQ(shown.pixel(36, 36), QColor(Qt::red).rgb());
  EXPECT_FALSE(SaveScreenshot(GrabWidget(&dock), "logo_dock_chosen_logo").isEmpty());
  // Progressive JPEGs of the common encoders show as they are.
  const std::vector<zelvo::test::ProgressiveJpeg> progressive =
      zelvo::test::MakeProgressiveJpegs(dir_.path(), 144, 72);
  for (const zelvo::test::ProgressiveJpeg& jpeg : progressive) {
    SCOPED_TRACE(jpeg.name);
    answer = QPath(jpeg.path);
    QTest::mouseClick(change, Qt::LeftButton);
    EXPECT_EQ(settings->defaultLogoPath(), answer);
    const QImage logoShown = thumbnail->pixmap(Qt::ReturnByValue).toImage();
    // A picture of 144 x 72 fits the 72 x 72 label at half size, which gives 72 x 36: the
    // proportions are kept and the label is not filled.
    ASSERT_EQ(logoShown.size(), QSize(72, 36));
    for (int q = 0; q < 4; ++q) {
      // The table holds blue, green, red in OpenCV's order, so index 2 is red. A grey file is
      // compared with the weighted brightness of the same colour.
      const cv::Vec3b bgr = zelvo::test::kProgressiveQuadrants[q];
      const int grey = int(std::lround(0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0]));
      const QColor expected = jpeg.grey ? QColor(grey, grey, grey) : QColor(bgr[2], bgr[1], bgr[0]);
      // Takes the middle of each quarter of the 72 x 36 picture, away from the edges where scaling
      // mixes colours. For q = 3 this is (18 + 36, 9 + 18) = (54, 27), the bottom right quarter.
      const QColor got = logoShown.pixelColor(18 + q % 2 * 36, 9 + q / 2 * 18);
      // The differences of the three channels are added up and may reach 12 together, which leaves
      // room for the losses of JPEG and of scaling but not for a wrong colour.
      EXPECT_LE(std::abs(got.red() - expected.red()) + std::abs(got.green() - expected.green()) +
                    std::abs(got.blue() - expected.blue()),
                12)
          << q << ": " << got.name().toStdString() << " for " << expected.name().toStdString();
    }
    if (jpeg.name == "optimised_scans_colour") {
      EXPECT_FALSE(SaveScreenshot(GrabWidget(&dock), "logo_dock_progressive_logo").isEmpty());
    }
  }
  // One for mine.png and one for each progressive JPEG. The signal counts below build on this
  // number, so another successful choice added above has to be counted here.
  const int logosChosen = 1 + int(progressive.size());
  // Files of a few bytes that Qt took for pictures of up to 400 megapixels,
  // or decoded for seconds (a progressive JPEG of 1000 empty scans), are
  // stored but show nothing, with the W line saying why.
  for (const zelvo::test::NamedStill& hostile : zelvo::test::HostileStillFiles()) {
    SCOPED_TRACE(hostile.name);
    answer = QPath(dir_.File(hostile.name));
    zelvo::test::WriteFileText(dir_.File(hostile.name), hostile.bytes);
    // Descriptor 2 is standard error. The capture spans a single click and stops before the
    // checks, so the message found in it belongs to this file and not to the one before.
    zelvo::test::FdCapture err(2);
    QTest::mouseClick(change, Qt::LeftButton);
    const std::string log = err.Stop();
    EXPECT_EQ(settings->defaultLogoPath(), answer);
    // The previous logo must disappear: a thumbnail left standing would show a picture that is no
    // longer the stored one.
    EXPECT_TRUE(thumbnail->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_NE(log.find("refusing to decode: "), std::string::npos) << log;
  }
  EXPECT_EQ(pathChanged.count(), logosChosen + int(zelvo::test::HostileStillFiles().size()));
  EXPECT_FALSE(SaveScreenshot(GrabWidget(&dock), "logo_dock_refused_logo").isEmpty());

  // Reset takes the logo of the language.
  for (const char* language : {"zh", "en"}) {
    // The language is set before the click because reset looks it up at that moment. The first
    // round also shows that the thumbnail returns after the refused files had left it empty.
    settings->setLanguage(language);
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(settings->defaultLogoPath(), util::PathResolver::getDefaultLogoPath(language));
    EXPECT_TRUE(settings->defaultLogoPath().endsWith(QString(language) + "_logo.png"));
    EXPECT_FALSE(thumbnail->pixmap(Qt::ReturnByValue).isNull());
  }
  // The 2 stands for the two resets of the loop above, each of which reports a new path like a
  // chosen file does.
  EXPECT_EQ(pathChanged.count(), logosChosen + 2 + int(zelvo::test::HostileStillFiles().size()));

  // Off: the slider and both buttons go grey.
  QSignalSpy switched(&dock, &LogoDock::logoEnabled);
  ClickBox(box);
  EXPECT_FALSE(settings->enableDefaultLogo());
  EXPECT_FALSE(slider->isEnabled() || change->isEnabled() || reset->isEnabled());
  ASSERT_EQ(switched.count(), 1);
  EXPECT_FALSE(switched.at(0).at(0).toBool());
}

TEST_F(SidePanelTest, RawPhotoSwitchesTheLogoOffForGood) {
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  settings->setEnableDefaultLogo(true);
  const QString raw = WriteFile(dir_, {"IMG_15.dng", "Tavrolux Yenda2"});
  const QString video = WriteFile(dir_, {"VID_16.tavv", "Tavrolux Yenda2"});
  LogoDock dock;
  auto* box = dock.findChild<QCheckBox*>();
  auto* slider = dock.findChild<QSlider*>();
  QSignalSpy switched(&dock, &LogoDock::logoEnabled);
  // Showing a raw photo changes the stored setting and not just the box, and it reports this with
  // one signal, as a click would.
  dock.enableUIStates(true, raw);
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(settings->enableDefaultLogo());
  ASSERT_EQ(switched.count(), 1);
  EXPECT_FALSE(switched.at(0).at(0).toBool());
  EXPECT_FALSE(dock.findChild<QPushButton*>("changeLogoButton")->isEnabled());

  // A video makes the box usable again but does not tick it, since the setting was cleared. The
  // slider stays grey with the box unticked, while both buttons are enabled.
  dock.enableUIStates(true, video);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(settings->enableDefaultLogo());
  EXPECT_TRUE(dock.findChild<QPushButton*>("changeLogoButton")->isEnabled());
  EXPECT_TRUE(dock.findChild<QPushButton*>("resetChangeButton")->isEnabled());
  EXPECT_FALSE(slider->isEnabled());
  // Still the one signal from the raw photo: enabling the box again for the video does not report
  // a change.
  EXPECT_EQ(switched.count(), 1);

  dock.enableUIStates(false, video);
  EXPECT_FALSE(box->isEnabled());
}

class PanelRecords {
 public:
  explicit PanelRecords(StitchingPreferencePanel& panel) {
    // The lambda holds `this` and the connection has no receiver object, so it lasts as long as
    // the panel does. The recorder has to stay where it is for as long as the panel may still send
    // options.
    QObject::connect(&panel, &StitchingPreferencePanel::stitchingOptionsChanged,
                     [this](const QVariant& options) { records.push_back(StitchingOptionsFromVariant(options)); });
  }
  std::vector<_StitchingOptions> records;
};

TEST_F(SidePanelTest, PreferencePanelAccumulatesEveryChange) {
  SideWindow shell;
  const QString path = WriteFile(dir_, {"VID_17.tavv", "Tavrolux YENDA", true, true});
  Activate(path);
  StitchingPreferencePanel panel;
  ASSERT_TRUE(ShowAt(panel, QSize(280, 900)));
  panel.enableUIStates(true, path);
  // Attached after enableUIStates, so the list starts with the first click and the indexes below
  // can follow the clicks one by one.
  PanelRecords sent(panel);
  QSignalSpy offsetUpdate(&panel, &StitchingPreferencePanel::offsetNeedUpdate);
  QSignalSpy offsetReset(&panel, &StitchingPreferencePanel::offsetReset);

  ClickBox(ChildWithText<QCheckBox>(panel, "Use Bottom Logo"));
  ASSERT_EQ(sent.records.size(), 1u);
  // This refers to an element of the vector, which may move when the next record is appended. It
  // is therefore read in full before the next click, and the same goes for `second`.
  const _StitchingOptions& first = sent.records[0];
  EXPECT_TRUE(first.logoEnabledChanged && first.logoEnabled);
  EXPECT_FALSE(first.stabilizationChanged || first.directionalLockChanged || first.logoPathChanged ||
               first.logoSizeChanged || first.fovChanged || first.distanceChanged || first.offsetChanged);

  QCheckBox* stabilization = StabilizationBox(*panel.stitchingDock());
  ASSERT_TRUE(stabilization->isChecked());  // the document's default for a file with gyro data
  ClickBox(stabilization);
  ASSERT_EQ(sent.records.size(), 2u);
  // Each record repeats the earlier changes and adds the new one. The "changed" flag is separate
  // from the value: stabilisation is marked as changed and is false, while the lock is not marked
  // although stabilisation went off.
  const _StitchingOptions& second = sent.records[1];
  EXPECT_TRUE(second.logoEnabledChanged && second.logoEnabled);
  EXPECT_TRUE(second.stabilizationChanged);
  EXPECT_FALSE(second.stabilization);
  EXPECT_FALSE(second.directionalLockChanged || second.logoSizeChanged);

  // The slider stands at 30 from the fixture's size, so 50 is a real change. QSlider sends nothing
  // when it is set to the value it already has, and the third record would then be missing.
  panel.logoDock()->findChild<QSlider*>()->setValue(50);
  ASSERT_EQ(sent.records.size(), 3u);
  EXPECT_TRUE(sent.records[2].logoSizeChanged);
  EXPECT_TRUE(sent.records[2].stabilizationChanged && sent.records[2].logoEnabledChanged);

  QTest::mouseClick(panel.logoDock()->findChild<QPushButton*>("resetChangeButton"), Qt::LeftButton);
  ASSERT_EQ(sent.records.size(), 4u);
  EXPECT_TRUE(sent.records[3].logoPathChanged);
  // The record carries the path in the local 8-bit encoding, so the setting is converted in the
  // same way before the two are compared.
  EXPECT_EQ(sent.records[3].logoPath,
            WorkspaceSettings::singleton()->defaultLogoPath().toLocal8Bit().toStdString());

  // A shell choice asks for the offset only; the calibration buttons ask for
  // a calibration and a reset.
  ClickBox(ChildWithText<QRadioButton>(*panel.stitchingDock(), "Waterproof Case"));
  ASSERT_EQ(offsetUpdate.count(), 1);
  // The signal's argument tells the two requests apart: false after a choice of shell, true after
  // the start button.
  EXPECT_FALSE(offsetUpdate.at(0).at(0).toBool());
  EXPECT_EQ(sent.records.size(), 4u);
  // The order of these two clicks matters. The file has no calibrated offset, so reset is grey
  // until start has been clicked, and a disabled button would ignore its click.
  QTest::mouseClick(panel.findChild<QPushButton*>("startCalibButton"), Qt::LeftButton);
  QTest::mouseClick(panel.findChild<QPushButton*>("resetCalibButton"), Qt::LeftButton);
  ASSERT_EQ(offsetUpdate.count(), 2);
  EXPECT_TRUE(offsetUpdate.at(1).at(0).toBool());
  EXPECT_EQ(offsetReset.count(), 1);
  EXPECT_EQ(sent.records.size(), 4u);
}

TEST_F(SidePanelTest, SectionsCollapseToTheirTabs) {
  StitchingPreferencePanel panel;
  ASSERT_TRUE(ShowAt(panel, QSize(280, 900)));
  for (const char* title : {"Application", "Calibration", "Logo Settings"}) {
    SCOPED_TRACE(title);
    QTabWidget* section = nullptr;
    for (QTabWidget* tabs : panel.findChildren<QTabWidget*>()) {
      if (tabs->tabText(0) == title) section = tabs;
    }
    ASSERT_NE(section, nullptr);
    // Measured while the section is open, because the height after the click is compared with it.
    const int open = section->height();
    const QPoint tab = section->tabBar()->tabRect(0).center();
    QTest::mouseClick(section->tabBar(), Qt::LeftButton, Qt::NoModifier, tab);
    QCoreApplication::processEvents();
    // Collapsing works by limiting the section's maximum height to that of its tab bar, so the tab
    // stays in view and can be clicked to open it again.
    EXPECT_EQ(section->maximumHeight(), section->tabBar()->height());
    EXPECT_LE(section->height(), section->tabBar()->height());
    EXPECT_LT(section->height(), open);
    QTest::mouseClick(section->tabBar(), Qt::LeftButton, Qt::NoModifier, tab);
    QCoreApplication::processEvents();
    // An opened section gets this large limit and not its earlier height back, which leaves its
    // size to the layout. The next check therefore asks only for more than the tab bar's height.
    EXPECT_EQ(section->maximumHeight(), 1000000);
    EXPECT_GT(section->height(), section->tabBar()->height());
  }
}

TEST_F(SidePanelTest, ScreenshotForACameraVideo) {
  const QString path = WriteFile(dir_, {"VID_20260101_120000_00_001.tavv", "Tavrolux YENDA", true, true});
  Activate(path);
  // The fixture switches the logo off. It is switched on before the panel is built, so the panel
  // starts out with it enabled.
  WorkspaceSettings::singleton()->setEnableDefaultLogo(true);
  StitchingPreferencePanel panel;
  ASSERT_TRUE(ShowAt(panel, QSize(280, 860)));
  panel.enableUIStates(true, path);
  QCoreApplication::processEvents();
  const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(shot.save("side_panel.png"));
  EXPECT_GT(CountColours(shot), 8);
  // Taken from the lower left corner, two pixels in, as the colour of the bare panel.
  // ShowsSomething is given this colour for each widget, so nothing may be drawn at that spot.
  const QRgb background = shot.pixel(2, shot.height() - 3);
  for (QTabWidget* section : panel.findChildren<QTabWidget*>()) {
    EXPECT_TRUE(ShowsSomething(shot, &panel, section->tabBar(), background)) << section->tabText(0).toStdString();
  }
  for (const char* name : {"startCalibButton", "resetCalibButton", "changeLogoButton", "resetChangeButton"}) {
    EXPECT_TRUE(ShowsSomething(shot, &panel, panel.findChild<QWidget*>(name), background)) << name;
  }
  EXPECT_TRUE(ShowsSomething(shot, &panel, StabilizationBox(*panel.stitchingDock()), background));
}

// With a photo open the stabilisation box reads "Automatic horizontal
// correction": at the panel's narrowest and widest, in both languages, every
// text shows whole and the panel needs no sideways scrolling.
TEST_F(SidePanelTest, PhotoPanelFitsItsWidthInBothLanguages) {
  const QString path = WriteFile(dir_, {"IMG_20260101_120000_00_001.tavp", "Tavrolux YENDA"});
  Activate(path);
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    // Declared outside the loop over the widths, so the translation is in place before a panel is
    // built and outlives it.
    ScopedLanguage translation(language);
    ASSERT_TRUE(translation.loaded()) << translation.file().toStdString();
    for (int width : {240, 280}) {
      SCOPED_TRACE(width);
      StitchingPreferencePanel panel;
      ASSERT_TRUE(ShowAt(panel, QSize(width, 860)));
      panel.enableUIStates(true, path);
      QCoreApplication::processEvents();
      // The expected text is looked up at run time under the dock's class name, so the same
      // comparison serves both languages. For the translated one it depends on the file having
      // loaded, which is asserted above.
      EXPECT_EQ(StabilizationBox(*panel.stitchingDock())->text(),
                QCoreApplication::translate("zelvo::StitchingDock", "Automatic horizontal correction"));
      auto* area = panel.findChild<QScrollArea*>();
      ASSERT_NE(area, nullptr);
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
      // A hidden scroll bar alone would not prove that the content fits, so its width is compared
      // with the visible area as well.
      EXPECT_LE(area->widget()->width(), area->viewport()->width());
      EXPECT_EQ(ClippedTexts(&panel), QStringList());
      EXPECT_FALSE(SaveScreenshot(GrabWidget(&panel), QString("side_panel_photo_%1_%2").arg(language).arg(width))
                       .isEmpty());
    }
  }
}

}  // namespace side_panel_test
}  // namespace zelvo::test
