// The player's tool bar and volume pop-up, driven as a user would over
// generated files: the enable table per kind of file and mode, the time
// codes, the volume, the aspect-ratio menu with its custom entry, and where
// the pop-ups open.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <vector>

#include "app/zelvo_application.h"
#include "models/persistent_export_param.h"
#include "models/project_settings.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/hang_limit.h"
#include "widgets/custom_button.h"
#include "widgets/dialogs/custom_ratio_dialog.h"
#include "widgets/dialogs/video_export_settings.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/tests/player_test_files.h"

namespace zelvo::test {
namespace player_tool_bar_test {

using namespace player_files;

// Feeds a PlayerToolBar the calls its owners would make and checks its enabled states, texts,
// images and signals, mostly against tables. Activate makes a file current and writes an aspect
// ratio into its document; Open comes after it, because the bar picks up the document's ratio
// while being enabled. A mode change takes two steps: previewerMode is set on the application,
// then onPreviewerModeChanged, which has no argument, makes the bar follow. Tests of the modified
// mark put the bar in a registered main window. The custom ratio is also followed through its
// dialog and into the export settings.
class PlayerToolBarTest : public PanelsTest {
 protected:
  // The state table and the pop-up test end in capture mode, and the mode belongs to the shared
  // application, so without this the next test would start in it.
  void TearDown() override {
    PanelsApp()->previewerMode = PANO_MODE;
    PanelsTest::TearDown();
  }
  // The active file with a fresh document holding `ratio`.
  std::shared_ptr<ProjectSettings> Activate(const QString& path, PanoAspectRatio ratio) {
    PanelsApp()->setCurrentSource(path);
    std::shared_ptr<ProjectSettings> document = PanelsApp()->getActiveProject();
    // Written straight into the timeline, without a signal, so a bar that is already open does not
    // learn of it until it is opened or updated again.
    if (document) document->timeline.aspectRatio = ratio;
    return document;
  }
  // What the main window and the player widget call when a file becomes
  // active (or none is left).
  static void Open(PlayerToolBar& bar, bool enable, const QString& path) {
    bar.enableUIStates(enable, path);
    // With no file there is nothing to reset or preview, and returning here keeps the empty path
    // from being resolved for metadata.
    if (!enable) return;
    bar.onResetStates();
    // Image preview is the opposite of isVideo, so among these files it is switched on for the
    // camera photo alone.
    bar.prepareForImagePreview(!MetadataCache::singleton()->resolveMetadata(path).isVideo);
  }
};

TEST_F(PlayerToolBarTest, StateTableFollowsTheFileAndTheMode) {
  enum Kind { kNone, kPanoramic, kPlain, kBulletTime, kPhoto, kCapture };
  const struct {
    Kind kind;
    bool play, snapshot, keyframe, volume, aspectShown;
    // Null where the button is hidden, because the image is then not compared.
    const char* aspectImage;  // checked when shown
    bool timeTransparent;
  } rows[] = {
      {kNone, false, false, false, false, false, nullptr, false},
      {kPanoramic, true, true, false, true, false, nullptr, false},
      {kPlain, true, true, false, true, false, nullptr, false},
      {kBulletTime, true, true, false, false, true, ":/player/ratio9", false},
      {kPhoto, false, true, false, false, false, nullptr, true},
      {kCapture, true, true, true, true, true, ":/player/ratio4", false},
  };
  // Each row gets a new bar, but previewerMode carries over from row to row. The capture row comes
  // last for that reason: a row placed after it would start in capture mode.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    PlayerToolBar bar(nullptr);
    ASSERT_TRUE(ShowAt(bar, QSize(900, 50)));
    QString path;
    switch (row.kind) {
      case kNone: break;
      case kPanoramic: path = PanoramicVideo(); break;
      case kPlain: path = PlainVideo(); break;
      case kBulletTime: path = BulletTimeVideo(); break;
      case kPhoto: path = CameraPhoto(); break;
      case kCapture: path = PanoramicVideo(); break;
    }
    // The capture row uses the same video as the panoramic row, whose document was given 9:16
    // before. Writing 4:3 makes the expected image prove that the ratio is read anew.
    if (!path.isEmpty()) Activate(path, row.kind == kCapture ? PanoAspectRatio{4, 3} : PanoAspectRatio{9, 16});
    Open(bar, !path.isEmpty(), path);
    if (row.kind == kCapture) {
      PanelsApp()->previewerMode = CAPTURE_MODE;
      bar.onPreviewerModeChanged();
    }
    for (CustomButton* b : {bar.playButton, bar.trimBeginButton, bar.trimEndButton, bar.trimLeftButton,
                            bar.trimRightButton}) {
      EXPECT_EQ(b->isEnabled(), row.play) << b->toolTip().toStdString();
    }
    EXPECT_EQ(bar.snapshotButton->isEnabled(), row.snapshot);
    EXPECT_EQ(bar.keyframeButton->isEnabled(), row.keyframe);
    EXPECT_EQ(bar.volumeButton->isEnabled(), row.volume);
    EXPECT_TRUE(bar.fullScreenButton->isEnabled());
    EXPECT_EQ(bar.aspectRatioButton->isVisible(), row.aspectShown);
    // A hidden button may still be enabled, so the row without a file checks both.
    if (row.kind == kNone) {
      EXPECT_FALSE(bar.aspectRatioButton->isEnabled());
    }
    if (row.aspectShown) {
      EXPECT_EQ(bar.aspectRatioButton->imagePath, row.aspectImage);
    }
    // For a photo the label is made transparent and not hidden; its text stays at zero, as the
    // next line checks for each row.
    EXPECT_EQ(bar.timeLabel->styleSheet().contains("transparent"), row.timeTransparent);
    EXPECT_EQ(bar.timeLabel->text(), "00:00:00/00:00:00");

    // A click on the play button, disabled or not, as the player's pause does.
    int clicks = 0;
    QObject::connect(&bar, &PlayerToolBar::playClicked, [&] { ++clicks; });
    // Goes through the button, so a disabled one swallows it: the rows without a file and with a
    // photo count 0 clicks, the others 1.
    bar.onFakePlayClicked();
    EXPECT_EQ(clicks, row.play ? 1 : 0);
  }
}

// Whole seconds, and past a day the hours go on: a recording of a day and
// more reads 25:13:07, not 01:13:07.
TEST_F(PlayerToolBarTest, TimeCodesShowWholeSecondsAndHoursPastADay) {
  const struct {
    // Fractions of a second are dropped, not rounded: 999 ms reads 00:00:00. In the fourth row 25
    // * 3600 + 13 * 60 + 7 = 90787 seconds plus 999 ms still reads 25:13:07, and 250 hours simply
    // take a third digit.
    int64_t ms;
    const char* text;
  } rows[] = {{(3600 + 2 * 60 + 5) * 1000LL, "01:02:05"},
              {999, "00:00:00"},
              {25 * 3600 * 1000LL, "25:00:00"},
              {(25 * 3600 + 13 * 60 + 7) * 1000LL + 999, "25:13:07"},
              {(24 * 3600 - 1) * 1000LL, "23:59:59"},
              {250 * 3600 * 1000LL, "250:00:00"}};
  PlayerToolBar bar(nullptr);
  for (const auto& row : rows) {
    EXPECT_EQ(playerTimeCode(row.ms), row.text);
    // The second argument is the total: 200000 ms are 200 seconds, 00:03:20.
    bar.onSetTimeCode(row.ms, 200000);
    EXPECT_EQ(bar.timeLabel->text(), QString(row.text) + "/00:03:20");
    // Here the value is the total and the position goes back to zero, replacing both halves that
    // onSetTimeCode wrote. True as the second argument gives the pause image.
    bar.onPlayerPrepared(row.ms, true);
    EXPECT_EQ(bar.timeLabel->text(), QString("00:00:00/") + row.text);
    EXPECT_EQ(bar.playButton->imagePath, ":/player/pause");
  }
  bar.onPlayerPreviewerRecreated();
  EXPECT_EQ(bar.timeLabel->text(), "00:00:00/00:00:00");
  // The play image comes back through this call; the loop before left the button at pause.
  bar.onResetStates();
  EXPECT_EQ(bar.playButton->imagePath, ":/player/play");
}

TEST_F(PlayerToolBarTest, VolumePopUpSliderMuteAndSteps) {
  RegisteredWindow main;
  PlayerToolBar bar(nullptr);
  // The window becomes the parent of a bar that lives on the stack. That works because the bar is
  // declared after the window and so is destroyed first, detaching itself; in the other order the
  // window would delete an object it did not allocate.
  main.window.setCentralWidget(&bar);
  ASSERT_TRUE(ShowAt(main.window, QSize(900, 200)));
  Open(bar, true, PanoramicVideo());
  VolumeControl* control = bar.volumeControl;
  EXPECT_EQ(control->slider->value(), 40);
  EXPECT_EQ(control->label->text(), "40%");
  std::vector<int> emitted;
  QObject::connect(&bar, &PlayerToolBar::volumeChanged, [&](int v) { emitted.push_back(v); });

  // The user drags the slider down to 0 in the pop-up.
  WithMenuOpen(bar.volumeButton, bar.volumeMenu(), [&] {
    // Home moves a slider to its minimum in one step, so a single value is sent, where a real drag
    // could send several.
    QTest::keyClick(control->slider, Qt::Key_Home);
    EXPECT_EQ(control->slider->value(), 0);
  });
  EXPECT_EQ(emitted, std::vector<int>{0});
  // Slider changes write the bare number, while the starting text and updateVolume write a percent
  // sign: "60" here, but "1%" below.
  EXPECT_EQ(control->label->text(), "0");
  EXPECT_EQ(control->muteButton->imagePath, ":/player/mute");
  EXPECT_EQ(bar.volumeButton->imagePath, ":/player/mute");

  // Mute button at 60: to 0 and back to 60; at 0 it stays at 0.
  control->slider->setValue(60);
  EXPECT_EQ(control->label->text(), "60");
  EXPECT_EQ(bar.volumeButton->imagePath, ":/player/volume");
  WithMenuOpen(bar.volumeButton, bar.volumeMenu(), [&] {
    QTest::mouseClick(control->muteButton, Qt::LeftButton);
    EXPECT_EQ(control->slider->value(), 0);
    // The second click restores the 60 that the first one muted. A slider set to 0 by hand leaves
    // nothing to restore, so the later click on mute changes nothing.
    QTest::mouseClick(control->muteButton, Qt::LeftButton);
    EXPECT_EQ(control->slider->value(), 60);
  });
  control->slider->setValue(0);
  QTest::mouseClick(control->muteButton, Qt::LeftButton);
  EXPECT_EQ(control->slider->value(), 0);
  // In order: Home gives 0, setValue 60, mute 0, unmute 60, setValue 0. The last mute click adds
  // no entry.
  EXPECT_EQ(emitted, (std::vector<int>{0, 60, 0, 60, 0}));

  // The menu's volume keys: a step shows the percent form; nothing past the ends.
  bar.updateVolume(1);
  EXPECT_EQ(control->slider->value(), 1);
  EXPECT_EQ(control->label->text(), "1%");
  control->setCurrentVol(100);
  // Cleared after setCurrentVol, whose own signal is not of interest. The single 0 expected below
  // then shows that the two attempts to pass 100 sent nothing.
  emitted.clear();
  bar.updateVolume(1);
  control->increaseVolume();
  EXPECT_EQ(control->slider->value(), 100);
  bar.updateVolume(0);
  EXPECT_EQ(control->label->text(), "0%");
  EXPECT_EQ(emitted, std::vector<int>{0});
  emitted.clear();
  bar.updateVolume(-1);
  control->decreaseVolume();
  EXPECT_EQ(control->slider->value(), 0);
  EXPECT_TRUE(emitted.empty());
}

TEST_F(PlayerToolBarTest, AspectRatioEntriesWriteTheDocumentOnce) {
  RegisteredWindow main;
  PlayerToolBar bar(nullptr);
  main.window.setCentralWidget(&bar);
  ASSERT_TRUE(ShowAt(main.window, QSize(900, 200)));
  // 2:1 is none of the menu's fixed ratios, so already the first entry is a real change, and each
  // later one differs from the entry before it.
  const auto document = Activate(BulletTimeVideo(), {2, 1});
  ASSERT_TRUE(document);
  Open(bar, true, BulletTimeVideo());
  const QList<QAction*> actions = bar.aspectRatioMenu()->actions();
  // Five fixed ratios and the custom entry at index 5, which opens a dialog and has its own test.
  ASSERT_EQ(actions.size(), 6);
  const struct {
    const char* text;
    // A key and not a ratio: 9 stands for 9:16 and 16 for 16:9, while 235 becomes the whole-number
    // pair 235:100.
    int data;
    PanoAspectRatio ratio;
    const char* image;
  } rows[] = {{"Ratio 1:1", 1, {1, 1}, ":/player/ratio1"},         {"Ratio 4:3", 4, {4, 3}, ":/player/ratio4"},
              {"Ratio 9:16", 9, {9, 16}, ":/player/ratio9"},       {"Ratio 16:9", 16, {16, 9}, ":/player/ratio16"},
              {"Ratio 2.35:1", 235, {235, 100}, ":/player/ratio235"}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(rows[i].text);
    EXPECT_EQ(actions[i]->text(), rows[i].text);
    EXPECT_EQ(actions[i]->data().toInt(), rows[i].data);
    main.window.setWindowModified(false);
    std::vector<PanoAspectRatio> emitted;
    // The lambda refers to a vector that ends with this round. Without the disconnect below, the
    // next entry's signal would also call this lambda and write to a destroyed vector.
    auto connection = QObject::connect(&bar, &PlayerToolBar::aspectRatioChanged,
                                       [&](PanoAspectRatio r) { emitted.push_back(r); });
    ClickMenuEntry(bar.aspectRatioButton, actions[i]);
    QObject::disconnect(connection);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], rows[i].ratio);
    EXPECT_EQ(document->timeline.aspectRatio, rows[i].ratio);
    EXPECT_EQ(bar.aspectRatio, rows[i].ratio);
    EXPECT_EQ(bar.aspectRatioButton->imagePath, rows[i].image);
    EXPECT_TRUE(bar.aspectRatioButton->isEnabled());
    EXPECT_TRUE(main.window.isWindowModified());
  }
}

TEST_F(PlayerToolBarTest, AspectRatioImageByModeAndDocument) {
  PlayerToolBar bar(nullptr);
  ASSERT_TRUE(ShowAt(bar, QSize(900, 50)));
  // A bullet-time file shows its document's ratio once enabled, the 16:9
  // image after a return to panorama mode whatever the document holds.
  auto document = Activate(BulletTimeVideo(), {235, 100});
  Open(bar, true, BulletTimeVideo());
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/ratio235");
  PanelsApp()->previewerMode = CAPTURE_MODE;
  bar.onPreviewerModeChanged();
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/ratio235");
  PanelsApp()->previewerMode = PANO_MODE;
  bar.onPreviewerModeChanged();
  EXPECT_TRUE(bar.aspectRatioButton->isVisible());
  // The document still holds 235:100, so this image is set by the mode change and not read from
  // the document.
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/ratio16");
  EXPECT_FALSE(bar.keyframeButton->isEnabled());

  // Capture mode of a panoramic video: the document's ratio; 2:1 is custom.
  document = Activate(PanoramicVideo(), {2, 1});
  Open(bar, true, PanoramicVideo());
  EXPECT_FALSE(bar.aspectRatioButton->isVisible());
  PanelsApp()->previewerMode = CAPTURE_MODE;
  bar.onPreviewerModeChanged();
  EXPECT_TRUE(bar.aspectRatioButton->isVisible());
  // 2:1 matches none of the fixed ratios, so the custom image is the fallback for whatever pair
  // the document holds beyond those.
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/custom_ratio");
  PanelsApp()->previewerMode = PANO_MODE;
  bar.onPreviewerModeChanged();
  EXPECT_FALSE(bar.aspectRatioButton->isVisible());

  // Without a document: 16:9.
  PanelsApp()->setCurrentSource(QString());
  // The earlier document still exists, but with the source cleared there is no active one, and the
  // button falls back to 16:9.
  bar.updateAspectRatioButton();
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/ratio16");
}

TEST_F(PlayerToolBarTest, CustomEntryRunsTheRatioDialog) {
  RegisteredWindow main;
  PlayerToolBar bar(nullptr);
  main.window.setCentralWidget(&bar);
  ASSERT_TRUE(ShowAt(main.window, QSize(900, 200)));
  const auto document = Activate(BulletTimeVideo(), {16, 9});
  Open(bar, true, BulletTimeVideo());
  QAction* custom = bar.aspectRatioMenu()->actions().value(5);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->text(), "Custom...");
  // No fixed entry uses 0, so it tells the custom entry apart.
  EXPECT_EQ(custom->data().toInt(), 0);
  EXPECT_FALSE(custom->icon().isNull());
  std::vector<PanoAspectRatio> emitted;
  QObject::connect(&bar, &PlayerToolBar::aspectRatioChanged, [&](PanoAspectRatio r) { emitted.push_back(r); });
  auto type = [](const char* width, const char* height) {
    // Captures the two pointers by value because the inner lambda runs after type() has returned;
    // references to its parameters would dangle. The string literals themselves last for the whole
    // program.
    return [=](QWidget* box) {
      QTest::keyClicks(box->findChild<QLineEdit*>("widthEdit"), width);
      QTest::keyClicks(box->findChild<QLineEdit*>("heightEdit"), height);
    };
  };

  // Cancel changes nothing.
  {
    MessageBoxResponder responder;
    // The callback types into the open dialog before the button is clicked, so Cancel has to
    // discard a pair that would have been accepted.
    responder.inspect(type("1920", "1088")).then(MessageBoxResponder::ClickText("Cancel"));
    ClickMenuEntry(bar.aspectRatioButton, custom);
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].title, "Customize Aspect Ratio");
  }
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(document->timeline.aspectRatio, (PanoAspectRatio{16, 9}));
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/ratio16");
  EXPECT_FALSE(main.window.isWindowModified());

  // 1920 x 1088 accepted: stored unreduced and shown with the custom image.
  {
    MessageBoxResponder responder;
    responder.inspect(type("1920", "1088")).then(MessageBoxResponder::ClickText("OK"));
    ClickMenuEntry(bar.aspectRatioButton, custom);
    // Together these two show that the dialog was answered and that no warning box came up besides
    // it. 1920 / 16 = 120 and 1088 / 8 = 136, so the size rules hold.
    EXPECT_TRUE(responder.allAnswered());
    EXPECT_EQ(responder.unexpected(), 0);
  }
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], (PanoAspectRatio{1920, 1088}));
  // Reduced by 64 the pair would be 30:17, the same shape but no longer a size; the export dialog
  // below fills its width and height from it.
  EXPECT_EQ(document->timeline.aspectRatio, (PanoAspectRatio{1920, 1088}));
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/custom_ratio");
  EXPECT_TRUE(main.window.isWindowModified());
  // Works out the image again from the document, so the custom image does not depend on the menu
  // click just made.
  bar.updateAspectRatioButton();
  EXPECT_EQ(bar.aspectRatioButton->imagePath, ":/player/custom_ratio");

  // The video export of this bullet-time clip then offers the pair as its size.
  VideoExportSettings exportDialog(BulletTimeVideo(), 0, 0.4f, nullptr);
  EXPECT_EQ(exportDialog.exportParam->aspectRatio, (PanoAspectRatio{1920, 1088}));
  EXPECT_EQ(exportDialog.findChild<QLineEdit*>("outWidth")->text(), "1920");
  EXPECT_EQ(exportDialog.findChild<QLineEdit*>("outHeight")->text(), "1088");
}

TEST_F(PlayerToolBarTest, RatioDialogRefusesWhatCannotBeAnOutputSize) {
  const struct {
    const char* width;
    const char* height;
    // Each row reaches one check. 1000 / 16 = 62.5 and 1084 / 8 = 135.5 fail the division. 0 and
    // 9008 = 16 * 563 pass it and so get as far as the range. 3840 and 1600 pass both.
    const char* warning;  // null: accepted
  } rows[] = {
      {"1920", "", "Width or height is empty!"},
      {"1000", "1000", "Width should be divisible by 16,\nHeight should be divisble by 8."},
      {"1920", "1084", "Width should be divisible by 16,\nHeight should be divisble by 8."},
      {"0", "1088", "Width and height should be between 100 and 8192!"},
      {"9008", "1088", "Width and height should be between 100 and 8192!"},
      {"3840", "1600", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.width) + " x " + row.height);
    CustomRatioDialog dialog(nullptr);
    EXPECT_EQ(dialog.ratio, (PanoAspectRatio{2, 1}));
    QTest::keyClicks(dialog.findChild<QLineEdit*>("widthEdit"), row.width);
    QTest::keyClicks(dialog.findChild<QLineEdit*>("heightEdit"), row.height);
    MessageBoxResponder responder;
    // The accepted row registers no answer, since no box is expected there.
    if (row.warning) responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    QTest::mouseClick(dialog.findChild<QPushButton*>("aspectRatioDialogOk"), Qt::LeftButton);
    if (row.warning) {
      ASSERT_EQ(responder.seen().size(), 1);
      EXPECT_EQ(responder.seen()[0].text, row.warning);
      // Rejected is also the result of a QDialog that was never closed, so this says that OK did
      // not accept; the untouched 2:1 says that nothing was stored either.
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
      EXPECT_EQ(dialog.ratio, (PanoAspectRatio{2, 1}));
    } else {
      EXPECT_TRUE(responder.seen().isEmpty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.ratio, (PanoAspectRatio{3840, 1600}));
    }
  }
  // Letters never reach the fields.
  CustomRatioDialog dialog(nullptr);
  QTest::keyClicks(dialog.findChild<QLineEdit*>("widthEdit"), "19x2");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("widthEdit")->text(), "192");

  ASSERT_TRUE(ShowAt(dialog, dialog.size()));
  const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(shot.save("custom_ratio_dialog.png"));
  EXPECT_GT(CountColours(shot), 8);
  // A pixel just inside the corner, clear of the fields and buttons, serves as the plain
  // background for the comparison.
  const QRgb background = shot.pixel(1, 1);
  for (const char* name : {"widthEdit", "heightEdit", "aspectRatioDialogOk", "aspectRatioDialogCancel", "label"}) {
    EXPECT_TRUE(ShowsSomething(shot, &dialog, dialog.findChild<QWidget*>(name), background)) << name;
  }
}

TEST_F(PlayerToolBarTest, PopUpsOpenAboveTheirButtonUnlessFullScreen) {
  // Records where Qt put the menu, before the tool bar's filter moves it:
  // installed later, it sees the show event first.
  struct QtPlace : QObject {
    QPoint pos;
    bool eventFilter(QObject* watched, QEvent* event) override {
      // Reads the position at the moment of showing. The filter returns false so that the event
      // goes on to the tool bar's filter, which does the moving under test.
      if (event->type() == QEvent::Show) pos = static_cast<QWidget*>(watched)->pos();
      return false;
    }
  };
  RegisteredWindow main;
  auto* bar = new PlayerToolBar(nullptr);
  main.window.setCentralWidget(bar);
  ASSERT_TRUE(ShowAt(main.window, QSize(900, 400)));
  // Capture mode of a panoramic video: both buttons enabled and shown.
  Activate(PanoramicVideo(), {16, 9});
  Open(*bar, true, PanoramicVideo());
  PanelsApp()->previewerMode = CAPTURE_MODE;
  bar->onPreviewerModeChanged();
  ASSERT_TRUE(bar->aspectRatioButton->isVisible());
  ASSERT_TRUE(bar->volumeButton->isEnabled());
  // The window case has to run first, because nothing takes the window out of full screen again.
  for (bool fullScreen : {false, true}) {
    if (fullScreen) {
      main.window.showFullScreen();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&main.window, zelvo::test::kHangLimitMs));
      ASSERT_TRUE(main.window.isFullScreen());
    }
    for (QPushButton* button : {static_cast<QPushButton*>(bar->volumeButton),
                                static_cast<QPushButton*>(bar->aspectRatioButton)}) {
      SCOPED_TRACE(std::string(fullScreen ? "full screen " : "window ") + button->toolTip().toStdString());
      QMenu* menu = button->menu();
      QtPlace place;
      // Installed anew for each menu, since Qt calls the latest filter first, and removed before
      // place goes out of scope.
      menu->installEventFilter(&place);
      QPoint shown;
      // The position is read while the menu is open, after the filters have run.
      WithMenuOpen(button, menu, [&] { shown = menu->pos(); });
      menu->removeEventFilter(&place);
      // If Qt puts a 90 by 200 menu at (100, 500) under a 30 by 30 button, the bar moves it to x =
      // 100 + (30 - 90) / 2 = 70 and y = 500 - 200 - 30 = 270. It is then centred on the button
      // and ends at 470, the button's top. In full screen Qt's place is kept.
      const QPoint expected =
          fullScreen ? place.pos
                     : QPoint(place.pos.x() + (button->width() - menu->width()) / 2,
                              place.pos.y() - menu->height() - button->height());
      EXPECT_EQ(shown, expected);
      if (!fullScreen) {
        // Checked against the button itself as well, because the expected point rests on where Qt
        // first put the menu. Touching the button's top edge is allowed.
        EXPECT_LE(shown.y() + menu->height(), button->mapToGlobal(QPoint(0, 0)).y());
      }
    }
  }
}

}  // namespace player_tool_bar_test
}  // namespace zelvo::test
