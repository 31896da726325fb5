// The player's mode and projection switcher over generated files: which
// files may enter capture mode, the projection menu and its stored choice,
// the bullet-time view boxes with their wheel steps, and the return to
// panorama mode.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>
#include <vector>

#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/project_settings.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/tests/player_test_files.h"

namespace zelvo::test {
namespace player_switcher_test {

using namespace player_files;

// Drives a real PlayerSwitcher with clicks, menu choices and wheel notches and compares its
// buttons, signals and stored values with fixed expectations. The active file, previewerMode and
// the stored projection live outside the switcher and outlast it, so the fixture sets the
// projection before each test and puts the mode back after it. A typical case makes a file active,
// shows the switcher, calls enableUIStates and, for the projection menu, enableProjectionSwitcher
// with the file's metadata, then acts and reads the result. Signals are collected in vectors,
// which checks both their values and their number.
constexpr char kSelected[] = "background: #2E2E2E; border: 1px solid #303030;border-radius: 2px;";
// Both strings are compared with styleSheet() as a whole, so spacing counts too: kSelected has no
// blank before "border-radius", and adding one on one side alone would fail the tests.
constexpr char kNotSelected[] = "background: transparent; border: none; border-radius: 0px";

class PlayerSwitcherTest : public PanelsTest {
 protected:
  // The base call comes first because it creates the application on first use. A new switcher
  // takes its starting image from the stored projection, so a choice left by an earlier test would
  // otherwise show through.
  void SetUp() override {
    PanelsTest::SetUp();
    WorkspaceSettings::singleton()->setLastPreviewPanoViewMode(kPanoEquirectangular);
  }
  // Tests set capture mode on the shared application object. This also runs when an ASSERT ends a
  // test early, so the next test still starts in panorama mode.
  void TearDown() override {
    PanelsApp()->previewerMode = PANO_MODE;
    PanelsTest::TearDown();
  }
  // The document asked for is that of the current source, so the path has to be set first. Callers
  // that need just the active file drop the result; the one that edits the document asserts that
  // it is not null.
  std::shared_ptr<ProjectSettings> Activate(const QString& path) {
    PanelsApp()->setCurrentSource(path);
    return PanelsApp()->getActiveProject();
  }
};

// A wheel notch over `widget`, up or down, as the mouse sends it.
void WheelNotch(QWidget* widget, bool up) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  // Qt counts wheel angles in eighths of a degree, and 120 is one notch of a common mouse. The
  // pixel delta stays empty, so the angle alone carries the movement.
  QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // sendEvent delivers before it returns and does not take ownership, so the event may live on the
  // stack and the caller can read the new value at once.
  QApplication::sendEvent(widget, &event);
}

TEST_F(PlayerSwitcherTest, CaptureModeOnlyForFilesThatAllowIt) {
  PlayerSwitcher switcher(nullptr);
  ASSERT_TRUE(ShowAt(switcher, QSize(900, 50)));
  // Gathers over the whole test and is not cleared between the steps, so each later comparison
  // also proves that the steps before it sent nothing extra.
  std::vector<PreviewerMode> emitted;
  QObject::connect(&switcher, &PlayerSwitcher::previewerModeChanged,
                   [&](PreviewerMode m) { emitted.push_back(m); });

  // No active file: the click is ignored, without a box.
  {
    MessageBoxResponder responder;
    QTest::mouseClick(switcher.captureModeButton, Qt::LeftButton);
    EXPECT_TRUE(responder.seen().isEmpty());
  }
  // Each file fails for a different reason: a photo is no video, the bullet-time clip is excluded
  // by its kind, and the plain video has no lens offset. The same text must appear for the three.
  for (const QString& path : {CameraPhoto(), BulletTimeVideo(), PlainVideo()}) {
    SCOPED_TRACE(path.toStdString());
    Activate(path);
    switcher.enableUIStates(true, path);
    MessageBoxResponder responder;
    // The answer is registered before the click so that it is in place when the box opens.
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    QTest::mouseClick(switcher.captureModeButton, Qt::LeftButton);
    // ASSERT rather than EXPECT, because the next lines index the first box and would read past
    // the end of an empty list.
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text,
              "Screen capture doesn't support images, bullet time videos and non panoramic videos");
    EXPECT_EQ(responder.seen()[0].title, "Zelvo");
    EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(PanelsApp()->previewerMode, PANO_MODE);
  }
  EXPECT_TRUE(emitted.empty());

  Activate(PanoramicVideo());
  switcher.enableUIStates(true, PanoramicVideo());
  EXPECT_EQ(switcher.panoModeButton->styleSheet(), kSelected);
  MessageBoxResponder responder;
  QTest::mouseClick(switcher.captureModeButton, Qt::LeftButton);
  EXPECT_TRUE(responder.seen().isEmpty());
  EXPECT_EQ(emitted, std::vector<PreviewerMode>{CAPTURE_MODE});
  EXPECT_EQ(PanelsApp()->previewerMode, CAPTURE_MODE);
  EXPECT_EQ(switcher.captureModeButton->styleSheet(), kSelected);
  EXPECT_EQ(switcher.panoModeButton->styleSheet(), kNotSelected);
  EXPECT_FALSE(switcher.projectionButton->isVisible());
  EXPECT_TRUE(switcher.exportButton->isEnabled());

  // Capture mode gates export on capture support, panorama mode on the offset.
  Activate(BulletTimeVideo());
  // The mode is passed as an argument and the buttons follow it. The bullet-time file has an
  // offset but no capture support, so export goes from disabled to enabled between the two calls;
  // the plain video has no offset and stays disabled even in panorama mode.
  switcher.updateSwitcherButtons(CAPTURE_MODE);
  EXPECT_FALSE(switcher.exportButton->isEnabled());
  switcher.updateSwitcherButtons(PANO_MODE);
  EXPECT_TRUE(switcher.exportButton->isEnabled());
  Activate(PlainVideo());
  switcher.updateSwitcherButtons(PANO_MODE);
  EXPECT_FALSE(switcher.exportButton->isEnabled());

  // Pano mode is announced even when already active.
  Activate(PanoramicVideo());
  QTest::mouseClick(switcher.panoModeButton, Qt::LeftButton);
  QTest::mouseClick(switcher.panoModeButton, Qt::LeftButton);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(emitted, (std::vector<PreviewerMode>{CAPTURE_MODE, PANO_MODE, PANO_MODE}));
  EXPECT_TRUE(switcher.projectionButton->isVisible());
}

// The warning about capture mode on a photo sits over the window that holds
// the switcher (here well inside it, off the window's origin) and wholly on
// the screen, also when the window is a thin strip at the screen's top.
TEST_F(PlayerSwitcherTest, CaptureWarningSitsOverItsWindowOnTheScreen) {
  Activate(CameraPhoto());
  {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The margins put the switcher 60 pixels in and 120 down from the window's corner, so a box
    // placed by the switcher's own geometry instead of the window's lands elsewhere. Moving the
    // window off the screen's origin does the same for coordinates that were not mapped to the
    // screen.
    layout->setContentsMargins(60, 120, 60, 0);
    auto* switcher = new PlayerSwitcher(&window);
    layout->addWidget(switcher);
    layout->addStretch(1);
    window.move(420, 260);
    ASSERT_TRUE(ShowAt(window, QSize(1000, 560)));
    switcher->enableUIStates(true, CameraPhoto());
    QImage screen;
    MessageBoxResponder responder;
    // The picture has to be taken while the box is open, since after the click returns it has been
    // answered. The image is declared outside the callback so that it can be saved afterwards.
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) { screen = GrabScreen(box); });
    QTest::mouseClick(switcher->captureModeButton, Qt::LeftButton);
    ASSERT_EQ(responder.seen().size(), 1);
    // PlacementFault gives a text, and comparing it with the empty string prints the fault itself
    // when the check fails.
    EXPECT_EQ(PlacementFault(responder.seen()[0].frame, &window).toStdString(), "");
    EXPECT_FALSE(SaveScreenshot(screen, "capture_warning_over_window").isEmpty());
  }
  // The switcher alone as a window at the screen's top edge: the box is
  // taller than the window, so it keeps to the screen and to the window's
  // middle column.
  PlayerSwitcher strip(nullptr);
  strip.move(300, 0);
  ASSERT_TRUE(ShowAt(strip, QSize(900, 50)));
  strip.enableUIStates(true, CameraPhoto());
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  QTest::mouseClick(strip.captureModeButton, Qt::LeftButton);
  ASSERT_EQ(responder.seen().size(), 1);
  const QRect box = responder.seen()[0].frame;
  EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(box)) << box.x() << "," << box.y();
  // QRect's centre is the mean of left and right. With no window frame, a strip from x 300 to 1199
  // has its centre at 749, so a box centred anywhere from 746 to 752 passes.
  EXPECT_LE(std::abs(box.center().x() - strip.frameGeometry().center().x()), 3) << box.x();
}

// Each projection entry shows its whole text in both languages, with the
// installed fonts: the room left for it by the switch menus' padding and
// the icon column holds it.
TEST_F(PlayerSwitcherTest, ProjectionEntriesFitTheirTextInBothLanguages) {
  // Has to agree with the padding in the style sheet: a smaller value here would overstate the
  // room and let cut-off texts pass.
  constexpr int kItemPadding = 10;  // each side, the switch menus' style sheet
  Activate(PanoramicVideo());
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    // Installed before the switcher is built, so that the action texts are created in this
    // language, and destroyed after it because locals go in reverse order.
    ScopedLanguage translation(language);
    ASSERT_TRUE(translation.loaded()) << translation.file().toStdString();
    PlayerSwitcher switcher(nullptr);
    ASSERT_TRUE(ShowAt(switcher, QSize(900, 50)));
    switcher.enableUIStates(true, PanoramicVideo());
    switcher.enableProjectionSwitcher(MetadataCache::singleton()->resolveMetadata(PanoramicVideo()));
    QMenu* menu = switcher.projectionMenu();
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    if (QString(language) == "zh") {
      EXPECT_EQ(actions[4]->text(), QString::fromUtf8("等距柱状"));
    }
    QImage shot;
    // The entries are measured while the menu is open and laid out. The picture is a copy, so it
    // can be saved once the menu has closed.
    WithMenuOpen(switcher.projectionButton, menu, [&] {
      shot = GrabWidget(menu);
      const int icon = menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu) + 4;
      for (QAction* action : actions) {
        // With an entry 160 pixels wide and a small icon of 16, the room is 160 - 2 * 10 - (16 +
        // 4) = 120: a text of 120 pixels passes and one of 121 fails.
        const int room = menu->actionGeometry(action).width() - 2 * kItemPadding - icon;
        EXPECT_LE(menu->fontMetrics().horizontalAdvance(action->text()), room) << action->text().toStdString();
      }
    });
    EXPECT_FALSE(SaveScreenshot(shot, QString("projection_menu_") + language).isEmpty());
  }
}

// The first switcher of each round is destroyed before the second is built, so the stored setting
// is what carries the choice over. Each row also differs from the one before it, and the first
// from the value set in SetUp, so a click that stores nothing is noticed.
TEST_F(PlayerSwitcherTest, ProjectionMenuStoresTheChoiceAcrossRestarts) {
  const struct {
    int row;  // in the menu
    const char* text;
    // The action's number is the row plus one. The switcher translates it into a PanoViewMode,
    // which is why number and mode are checked separately.
    int data;
    PanoViewMode mode;
    const char* image;
  } rows[] = {
      {0, "Asteroid", 1, kPanoAsteroid, ":/player/asteroid"},
      {1, "Crystal View", 2, kPanoCrystalBall, ":/player/crystalball"},
      {2, "Fisheye", 3, kPanoFisheye, ":/player/fisheye"},
      {3, "Perspective", 4, kPanoPerspective, ":/player/perspective"},
      {4, "Equirectangular", 5, kPanoEquirectangular, ":/player/singlelen"},
  };
  Activate(PanoramicVideo());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    {
      PlayerSwitcher switcher(nullptr);
      ASSERT_TRUE(ShowAt(switcher, QSize(900, 50)));
      switcher.enableUIStates(true, PanoramicVideo());
      switcher.enableProjectionSwitcher(MetadataCache::singleton()->resolveMetadata(PanoramicVideo()));
      // value() returns null for a row that does not exist, which the next line reports, where
      // operator[] would be out of range.
      QAction* action = switcher.projectionMenu()->actions().value(row.row);
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->text(), row.text);
      EXPECT_EQ(action->data().toInt(), row.data);
      std::vector<int> emitted;
      QObject::connect(&switcher, &PlayerSwitcher::projectionModeChanged,
                       [&](PanoViewMode m) { emitted.push_back(m); });
      ClickMenuEntry(switcher.projectionButton, action);
      EXPECT_EQ(emitted, std::vector<int>{row.mode});
      EXPECT_EQ(WorkspaceSettings::singleton()->lastPreviewPanoVewMode(), row.mode);
      EXPECT_EQ(switcher.projectionButton->imagePath, row.image);
      EXPECT_TRUE(switcher.projectionButton->isEnabled());
    }
    // The next start: a panoramic file shows the stored choice, another the
    // equirectangular image.
    PlayerSwitcher restarted(nullptr);
    // The image is already right after construction, before any metadata arrives.
    EXPECT_EQ(restarted.projectionButton->imagePath, row.image);
    restarted.enableProjectionSwitcher(MetadataCache::singleton()->resolveMetadata(PanoramicVideo()));
    EXPECT_EQ(restarted.projectionButton->imagePath, row.image);
    restarted.enableProjectionSwitcher(MetadataCache::singleton()->resolveMetadata(PlainVideo()));
    EXPECT_EQ(restarted.projectionButton->imagePath, ":/player/singlelen");
  }
  // Data outside the menu's numbers choose the flat panorama and keep the image.
  PlayerSwitcher switcher(nullptr);
  // The menu uses 1 to 5, so 9 reaches the fallback.
  switcher.fisheyeAction->setData(9);
  std::vector<int> emitted;
  QObject::connect(&switcher, &PlayerSwitcher::projectionModeChanged, [&](PanoViewMode m) { emitted.push_back(m); });
  WorkspaceSettings::singleton()->setLastPreviewPanoViewMode(kPanoAsteroid);
  // Brings the asteroid image onto the button first, so that an unchanged image can be told from
  // one set by the fallback. The signal is already connected here, so the single value expected
  // below also shows that this call announces nothing.
  switcher.updateProjectionsButton(true);
  switcher.fisheyeAction->trigger();
  EXPECT_EQ(emitted, std::vector<int>{kPanoEquirectangular});
  EXPECT_EQ(WorkspaceSettings::singleton()->lastPreviewPanoVewMode(), kPanoEquirectangular);
  EXPECT_EQ(switcher.projectionButton->imagePath, ":/player/asteroid");
}

TEST_F(PlayerSwitcherTest, BulletTimeViewBoxesLoadStoreAndStep) {
  // The window must be registered, since the switcher marks the main window as modified, not its
  // own parent by chance. Setting the switcher as the central widget hands its ownership to the
  // window.
  RegisteredWindow main;
  auto* switcher = new PlayerSwitcher(nullptr);
  main.window.setCentralWidget(switcher);
  ASSERT_TRUE(ShowAt(main.window, QSize(900, 100)));
  const TavroMetadata md = MetadataCache::singleton()->resolveMetadata(BulletTimeVideo());
  ASSERT_TRUE(md.bulletTime);

  // Without a document: the defaults, and the view still follows.
  std::vector<float> fovs, distances;
  QObject::connect(switcher, &PlayerSwitcher::fovChanged, [&](float v) { fovs.push_back(v); });
  QObject::connect(switcher, &PlayerSwitcher::distanceChanged, [&](float v) { distances.push_back(v); });
  switcher->enableUIStates(true, BulletTimeVideo());
  EXPECT_DOUBLE_EQ(switcher->fovSpinBox->value(), 59.71);
  EXPECT_DOUBLE_EQ(switcher->distanceSpinBox->value(), 0.81);  // 0.8125 at two decimals
  ASSERT_EQ(fovs.size(), 1u);
  // The boxes show degrees, while the signal and the key frame hold radians: 59.71 * pi / 180 is
  // about 1.0421.
  EXPECT_FLOAT_EQ(fovs[0], static_cast<float>(59.71 * 0.017453292519943295));

  // With a document: loaded from "point0" and written back there.
  const auto document = Activate(BulletTimeVideo());
  ASSERT_TRUE(document);
  // The result is a copy, but its keyframe member points at the document's own key frame. Writing
  // through it changes what the next enableUIStates loads, here 90 degrees and 0.5.
  TransitionKeyFrame point = document->timeline.recording.findKeyframe("point0");
  ASSERT_EQ(point.id, "point0");
  point.keyframe->fov = static_cast<float>(90.0 * 0.017453292519943295);
  point.keyframe->distance = 0.5f;
  switcher->enableUIStates(true, BulletTimeVideo());
  switcher->enableProjectionSwitcher(md);
  EXPECT_DOUBLE_EQ(switcher->fovSpinBox->value(), 90.0);
  EXPECT_DOUBLE_EQ(switcher->distanceSpinBox->value(), 0.5);
  // The element type is spelled out because spin boxes and labels are different pointer types,
  // from which a bare braced list cannot deduce one.
  for (QWidget* w : std::initializer_list<QWidget*>{switcher->fovSpinBox, switcher->fovLabel,
                                                    switcher->distanceSpinBox, switcher->distanceLabel}) {
    EXPECT_TRUE(w->isVisible());
  }
  EXPECT_FALSE(switcher->projectionButton->isVisible());
  // The stored projection is still equirectangular, so the fisheye image comes from the
  // bullet-time metadata, which also leaves fisheye as the one enabled choice.
  EXPECT_EQ(switcher->projectionButton->imagePath, ":/player/fisheye");
  EXPECT_TRUE(switcher->fisheyeAction->isEnabled());
  for (QAction* a : {switcher->asteroidAction, switcher->crystalViewAction, switcher->perspectiveAction,
                     switcher->equirectangularAction}) {
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  }

  // Wheel notches: consumed, one step each, the window marked modified even
  // when the value stays at the range's end.
  const struct {
    QDoubleSpinBox* box;
    double start;
    bool up;
    double value;
    // False at the upper ends, 179 and 1.8, where the value cannot change and no signal follows.
    // Elsewhere a notch moves the angle by 0.5 and the distance by 0.01.
    bool emits;
  } notches[] = {
      {switcher->fovSpinBox, 90.0, true, 90.5, true},       {switcher->fovSpinBox, 90.0, false, 89.5, true},
      {switcher->fovSpinBox, 179.0, true, 179.0, false},    {switcher->distanceSpinBox, 0.5, true, 0.51, true},
      {switcher->distanceSpinBox, 0.5, false, 0.49, true},  {switcher->distanceSpinBox, 1.8, true, 1.8, false},
  };
  for (const auto& n : notches) {
    SCOPED_TRACE(n.value);
    n.box->setValue(n.start);
    // setValue can itself send signals and mark the window, so the mark and the vectors are
    // cleared after it and before the notch.
    main.window.setWindowModified(false);
    fovs.clear();
    distances.clear();
    WheelNotch(n.box, n.up);
    EXPECT_DOUBLE_EQ(n.box->value(), n.value);
    EXPECT_EQ((n.box == switcher->fovSpinBox ? fovs : distances).size(), n.emits ? 1u : 0u);
    EXPECT_TRUE(main.window.isWindowModified());
  }
  // Looked up afresh, so this reads what the document holds now and not a value kept from before
  // the notches.
  EXPECT_FLOAT_EQ(document->timeline.recording.findKeyframe("point0").keyframe->distance, 1.8f);
  switcher->fovSpinBox->setValue(45.0);
  EXPECT_FLOAT_EQ(document->timeline.recording.findKeyframe("point0").keyframe->fov,
                  static_cast<float>(45.0 * 0.017453292519943295));
  ASSERT_FALSE(fovs.empty());
  EXPECT_FLOAT_EQ(fovs.back(), static_cast<float>(45.0 * 0.017453292519943295));

  // A release on the box's arrows marks the window modified.
  main.window.setWindowModified(false);
  // The distance box still holds 1.8, the end of its range, from the last notch, so a step up has
  // no room and the mark must come from the release.
  QTest::mouseClick(switcher->distanceSpinBox, Qt::LeftButton, Qt::NoModifier,
                    QPoint(switcher->distanceSpinBox->width() - 4, 4));
  EXPECT_TRUE(main.window.isWindowModified());

  // Panorama mode always shows the projection button; every enableUIStates
  // returns to panorama mode.
  QTest::mouseClick(switcher->panoModeButton, Qt::LeftButton);
  EXPECT_TRUE(switcher->projectionButton->isVisible());
  // Set directly, without a click, so that the return to panorama mode has something to undo;
  // otherwise the check would pass without the call doing anything.
  PanelsApp()->previewerMode = CAPTURE_MODE;
  switcher->enableUIStates(true, BulletTimeVideo());
  EXPECT_EQ(PanelsApp()->previewerMode, PANO_MODE);
  PanelsApp()->previewerMode = CAPTURE_MODE;
  switcher->enableUIStates(false, QString());
  EXPECT_EQ(PanelsApp()->previewerMode, PANO_MODE);
  EXPECT_FALSE(switcher->fovSpinBox->isVisible());
  EXPECT_FALSE(switcher->panoModeButton->isEnabled());
  EXPECT_FALSE(switcher->captureModeButton->isEnabled());
}

TEST_F(PlayerSwitcherTest, ControlsScreenshot) {
  Activate(PanoramicVideo());
  QWidget panel;
  panel.setObjectName("playerWidget");
  auto* layout = new QVBoxLayout(&panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* switcher = new PlayerSwitcher(&panel);
  auto* bar = new PlayerToolBar(&panel);
  layout->addWidget(switcher);
  layout->addStretch(1);
  layout->addWidget(bar);
  ASSERT_TRUE(ShowAt(panel, QSize(900, 160)));
  bar->enableUIStates(true, PanoramicVideo());
  switcher->enableUIStates(true, PanoramicVideo());
  // Setting the member tells nobody, so the tool bar and the switcher are each informed by hand.
  // Capture mode is chosen because it shows the aspect-ratio button and enables the keyframe
  // button for this file.
  PanelsApp()->previewerMode = CAPTURE_MODE;
  bar->onPreviewerModeChanged();
  switcher->updateSwitcherButtons(CAPTURE_MODE);
  // Lets pending layout and paint work finish before the panel is grabbed.
  QCoreApplication::processEvents();
  const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(shot.save("player_controls.png"));
  EXPECT_GT(CountColours(shot), 8);
  // At a height of 160, y 80 falls in the stretch between the switcher at the top and the tool bar
  // at the bottom, so this pixel is plain panel. A control counts as drawn when one pixel in its
  // area differs from it.
  const QRgb background = shot.pixel(shot.width() / 2, 80);
  for (QWidget* w : std::initializer_list<QWidget*>{switcher->panoModeButton, switcher->captureModeButton,
                                                    switcher->exportButton, switcher->progressButton,
                                                    bar->playButton, bar->aspectRatioButton, bar->timeLabel,
                                                    bar->keyframeButton, bar->fullScreenButton}) {
    EXPECT_TRUE(ShowsSomething(shot, &panel, w, background)) << w->metaObject()->className();
  }
}

}  // namespace player_switcher_test
}  // namespace zelvo::test
