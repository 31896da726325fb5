// The batch export dialog driven as a user would: rows, combo entries,
// radio buttons, typed fields, check boxes, sliders and buttons, with the
// message boxes and choosers answered by the auto-responder and a temporary
// settings file.
#include "widgets/dialogs/batch_export_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <memory>

#include "app/workspace_settings.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/message_box_responder.h"
#include "testsupport/testsupport.h"
#include "utilities/path_resolver.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/small_windows_support.h"

namespace batch_export_dialog_test {

using zelvo::BatchExportDialog;
using zelvo::BatchExportParams;
using zelvo::WorkspaceSettings;
using zelvo::test::MessageBoxResponder;

// Indexes in the stacked widget, not rows of the list. The two agree when both rows are there, but
// with images alone the image row is row 0 while its page is still 1.
constexpr int kVideoPage = 0;
constexpr int kImagePage = 1;

// One settings object serves the whole process, so what one test stores is still there for the
// next unless SetUp overwrites it.
WorkspaceSettings* Settings() { return WorkspaceSettings::singleton(); }
QString Default(const char* language) { return zelvo::util::PathResolver::getDefaultLogoPath(language); }

// Every key of the settings file with its value, as written.
QMap<QString, QString> IniValues() {
  // Pending changes have to reach the file first, since the values are then read through a second
  // QSettings opened on that file.
  Settings()->sync();
  QSettings ini(Settings()->fileName(), QSettings::IniFormat);
  QMap<QString, QString> values;
  for (const QString& key : ini.allKeys()) values[key] = ini.value(key).toString();
  return values;
}

// Public helpers: the case tables' functions drive the dialog through them.
class BatchExportDialogTest : public ::testing::Test {
 public:
  // Puts each setting these tests rely on back to a known value: English, stabilisation on, lock
  // direction and both watermarks off, logos at 30 per cent with the default picture. A test
  // changes what it needs before calling Open, because the dialog takes its starting state from
  // here.
  void SetUp() override {
    zelvo::test::DialogsApp();
    last_ = QString::fromStdString(dir_.File("last"));
    QDir().mkpath(last_);
    WorkspaceSettings* s = Settings();
    s->setLanguage("en");
    s->setLastVisitedDir(last_);
    s->setEnableBatchVideoStab(true);
    s->setEnableBatchVideoDirectionalStab(false);
    s->setEnableBatchVideoLogo(false);
    s->setBatchVideoExportLogoSize(0.3f);
    s->setBatchVideoLogoPath(Default("en"));
    s->setEnableBatchImageStab(true);
    s->setEnableBatchImageLogo(false);
    s->setBatchImageExportLogoSize(0.3f);
    s->setBatchImageLogoPath(Default("en"));
    s->sync();
  }
  // Destroys the dialog while the temporary folder and the other members still exist.
  void TearDown() override { dialog_.reset(); }

  // Builds a fresh dialog from the current settings, shows it and waits for both logo previews. A
  // second call in the same test destroys the previous dialog, so widget pointers and the
  // reference from Accepted must be fetched again afterwards.
  BatchExportDialog& Open(bool images = true, bool videos = true) {
    dialog_ = std::make_unique<BatchExportDialog>(images, videos, nullptr);
    // Shown without modality: the responder answers the dialog's own boxes.
    dialog_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get(), zelvo::test::kHangLimitMs));
    LogoShown("videoLogoImage");
    LogoShown("imageLogoImage");
    return *dialog_;
  }
  // Until the preview shows the last logo it was asked for, decoded off the
  // window's thread.
  void LogoShown(const char* name) {
    // The label carries two properties, the logo last asked for and the logo last shown, and the
    // wait ends when they are equal. qWaitFor keeps processing events meanwhile, so a result from
    // the decoding thread can be delivered. Call it after any click that changes a logo and before
    // looking at the pixmap.
    QLabel* label = F<QLabel>(name);
    EXPECT_TRUE(QTest::qWaitFor(
        [label] {
          return label->property(BatchExportDialog::kLogoShown) == label->property(BatchExportDialog::kLogoAsked);
        },
        zelvo::test::kHangLimitMs))
        << name;
  }
  template <typename T = QWidget>
  T* F(const char* name) {
    // A wrong name is reported here together with the name, but the null pointer is still
    // returned, so the caller's next use of it fails. Without a template argument the child is
    // found as a plain QWidget, enough for checks of visibility, enabled state and size.
    T* child = dialog_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QLineEdit* Edit(const char* name) { return F<QLineEdit>(name); }
  void Click(const char* name) { zelvo::test::ClickButton(F<QWidget>(name)); }
  // An ASSERT returns from this helper, not from the test that called it, so the test goes on
  // after a failed row click. The same holds for Pick.
  void ShowPage(int row) { ASSERT_TRUE(zelvo::test::ClickRow(F<QListWidget>("batchPageListWidget"), row)); }
  int Page() { return F<QStackedWidget>("stackedWidget")->currentIndex(); }
  void Pick(const char* combo, int index) { ASSERT_TRUE(zelvo::test::PickComboEntry(F<QComboBox>(combo), index)); }
  // Empties a field with the keyboard, then types `text`. The keys go to the
  // field without moving the focus, so pressing a button afterwards does not
  // make the folder fields restore their default on losing it, whether or
  // not the shared display has activated the window.
  void Type(const char* name, const QString& text) {
    QLineEdit* edit = Edit(name);
    // Ctrl+A and Backspace empty the field as a user would. With an empty `text` nothing is typed
    // afterwards, which is how the tests clear a field.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }
  // Presses "OK" and answers whatever message comes; returns their texts.
  QStringList PressOk() {
    // The answer is queued before the click because a message box runs its own event loop inside
    // Click, and nothing after that line runs until the box is closed. Only one answer is queued,
    // and it stays unused when no box comes. An empty result thus means that OK met no objection.
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    Click("batchOkButton");
    QStringList texts;
    // Whatever the text, a refusal must have the application's name as title, the warning icon and
    // a single OK button.
    for (const auto& box : responder.seen()) {
      EXPECT_EQ(box.title, QCoreApplication::applicationName());
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      EXPECT_EQ(box.buttons, QStringList{"OK"});
      texts << box.text;
    }
    EXPECT_EQ(responder.unexpected(), 0);
    return texts;
  }
  // Meant for use after PressOk returned an empty list. The reference points at parameters reached
  // through the dialog, so it must not be kept past the next Open.
  const BatchExportParams& Accepted() {
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog_->isVisible());
    return *dialog_->params();
  }

  zelvo::test::TempDir dir_;
  // The last visited folder, which the dialog offers as the default in both destination fields. It
  // is created in SetUp.
  QString last_;
  std::unique_ptr<BatchExportDialog> dialog_;
};

TEST_F(BatchExportDialogTest, RowsAndPageBySelection) {
  // `page` is the stacked page expected for the first row, and `data` is the value each row
  // carries under Qt::UserRole, independent of the displayed text.
  const struct {
    bool images, videos;
    QStringList rows;
    QStringList data;
    int page;
  } cases[] = {
      {true, true, {"Panoramic Videos", "Panoramic Images"}, {"video", "image"}, kVideoPage},
      {false, true, {"Panoramic Videos"}, {"video"}, kVideoPage},
      {true, false, {"Panoramic Images"}, {"image"}, kImagePage},
  };
  for (const auto& c : cases) {
    Open(c.images, c.videos);
    auto* list = F<QListWidget>("batchPageListWidget");
    QStringList rows, data;
    for (int i = 0; i < list->count(); ++i) {
      rows << list->item(i)->text();
      data << list->item(i)->data(Qt::UserRole).toString();
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(data, c.data);
    // The first row is current in all three cases, yet with images alone it has to show page 1. A
    // page taken straight from the row number would fail there.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(Page(), c.page);
    EXPECT_EQ(dialog_->windowTitle(), "Batch Exporting Settings");
    EXPECT_FALSE(dialog_->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog_->height(), 450);
    // Everything fits the 640 x 450 window: nothing is clipped.
    EXPECT_LE(dialog_->layout()->minimumSize().width(), 640);
    EXPECT_LE(dialog_->layout()->minimumSize().height(), 450);
    // Both pages are measured, including the one that isn't showing, so a page that is too wide is
    // noticed even when its row is missing.
    for (const char* page : {"videoStackedPage", "imageStackedPage"}) {
      QWidget* widget = F(page);
      EXPECT_LE(widget->minimumSizeHint().width(), F("stackedWidget")->width()) << page;
    }
  }
}

TEST_F(BatchExportDialogTest, PressSwitchesPagesArrowKeysDoNot) {
  Open();
  auto* list = F<QListWidget>("batchPageListWidget");
  ShowPage(1);
  EXPECT_EQ(Page(), kImagePage);
  ShowPage(0);
  EXPECT_EQ(Page(), kVideoPage);
  // The key moves the current row to 1 while page 0 stays up, so the page follows the mouse press
  // and not the list's current row.
  zelvo::test::PressKeys(list, {Qt::Key_Down});
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(Page(), kVideoPage);
  // Row 1 is already current after the Down key, so this press changes no row. The page must
  // switch all the same, as the last check of the test shows: a handler tied to a change of row
  // would leave the video page up.
  ShowPage(1);
  zelvo::test::PressKeys(list, {Qt::Key_Up});
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(Page(), kImagePage);
}

TEST_F(BatchExportDialogTest, CustomEntriesShowTheirFieldsAndKeepTheText) {
  Open();
  QWidget* size = F("customResContainer");
  QWidget* bitrate = F("customBitrate");
  EXPECT_FALSE(size->isVisible());
  EXPECT_FALSE(bitrate->isVisible());
  // Entry 3 is the custom resolution, and further down entry 4 of the bit rate box is the custom
  // one. Only these entries reveal their input fields.
  Pick("videoResCombobox", 3);
  EXPECT_TRUE(size->isVisible());
  Type("customVideoWidth", "1024");
  // Leaving the custom entry hides the field but must not clear it, so that a user who comes back
  // finds the 1024 typed before.
  Pick("videoResCombobox", 1);
  EXPECT_FALSE(size->isVisible());
  Pick("videoResCombobox", 3);
  EXPECT_TRUE(size->isVisible());
  EXPECT_EQ(Edit("customVideoWidth")->text(), "1024");

  Pick("targetBitrate", 4);
  EXPECT_TRUE(bitrate->isVisible());
  Type("customBitrate", "250");
  Pick("targetBitrate", 2);
  EXPECT_FALSE(bitrate->isVisible());
  Pick("targetBitrate", 4);
  EXPECT_EQ(Edit("customBitrate")->text(), "250");

  ShowPage(1);
  QWidget* image = F("customImageResContainer");
  EXPECT_FALSE(image->isVisible());
  Click("radioButtonCustom");
  EXPECT_TRUE(image->isVisible());
  Type("customImageWidth", "3000");
  Click("radioButton2k");
  EXPECT_FALSE(image->isVisible());
  Click("radioButtonCustom");
  EXPECT_EQ(Edit("customImageWidth")->text(), "3000");
}

TEST_F(BatchExportDialogTest, CustomVideoWidthFollowsAndDividesBySixteen) {
  Open();
  Pick("videoResCombobox", 3);
  // The height is filled in as half the width, and both must be multiples of 8, so the width has
  // to be a multiple of 16. 1000 is 125 x 8, but its height 500 is 62.5 x 8, hence the refusal.
  // 1024 gives 512, which is 64 x 8, and passes.
  Type("customVideoWidth", "1000");
  EXPECT_EQ(Edit("customVideoHeight")->text(), "500");
  // Only the first failing check is reported.
  Pick("targetBitrate", 4);
  EXPECT_EQ(PressOk(), QStringList{"Width and height should be divisble by 8!"});
  EXPECT_TRUE(dialog_->isVisible());
  // The refused dialog is still open, so the two mistakes are corrected in place and OK is pressed
  // again.
  Type("customBitrate", "30");
  Type("customVideoWidth", "1024");
  EXPECT_EQ(Edit("customVideoHeight")->text(), "512");
  EXPECT_EQ(PressOk(), QStringList{});
  const BatchExportParams& p = Accepted();
  EXPECT_EQ(p.videoWidth, 1024);
  EXPECT_EQ(p.videoHeight, 512);
}

TEST_F(BatchExportDialogTest, HiddenCustomWidthStillChecked) {
  Open();
  Pick("videoResCombobox", 3);
  Type("customVideoWidth", "1000");
  // Entry 1 is a fixed size and hides the custom fields, but the 1000 x 500 left in them is still
  // checked on OK and refused.
  Pick("videoResCombobox", 1);
  EXPECT_FALSE(F("customResContainer")->isVisible());
  EXPECT_EQ(PressOk(), QStringList{"Width and height should be divisble by 8!"});
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(BatchExportDialogTest, ClearingTheWidthLeavesTheHeight) {
  Open();
  Pick("videoResCombobox", 3);
  Type("customVideoWidth", "1024");
  // The height follows the width while there is a number to halve. An empty width leaves the last
  // result, 512 here and 1500 on the image page, so an empty width next to a filled height is a
  // state that the OK handler can meet.
  Type("customVideoWidth", "");
  EXPECT_EQ(Edit("customVideoWidth")->text(), "");
  EXPECT_EQ(Edit("customVideoHeight")->text(), "512");
  ShowPage(1);
  Click("radioButtonCustom");
  Type("customImageWidth", "3000");
  Type("customImageWidth", "");
  EXPECT_EQ(Edit("customImageHeight")->text(), "1500");
}

TEST_F(BatchExportDialogTest, EmptyCustomFieldsAndFoldersWarnInOrder) {
  // Each `setup` brings a new dialog into one refused state through the fixture's public helpers.
  // It takes the fixture as an argument because the lambdas in the table capture nothing.
  const struct {
    const char* name;
    std::function<void(BatchExportDialogTest&)> setup;
    const char* warning;
  } cases[] = {
      {"video size", [](BatchExportDialogTest& t) { t.Pick("videoResCombobox", 3); },
       "Custom video resolution can't be empty!"},
      {"bit rate", [](BatchExportDialogTest& t) { t.Pick("targetBitrate", 4); },
       "Custom video bitrate can't be empty!"},
      {"image size",
       [](BatchExportDialogTest& t) {
         t.ShowPage(1);
         t.Click("radioButtonCustom");
       },
       "Custom image resolution can't be empty!"},
      {"video folder", [](BatchExportDialogTest& t) { t.Type("videoDestDir", ""); },
       "Destination directory can't be empty!"},
      {"image folder",
       [](BatchExportDialogTest& t) {
         t.ShowPage(1);
         t.Type("imageDestDir", "");
       },
       "Destination directory can't be empty!"},
      {"bit rate before image size",
       [](BatchExportDialogTest& t) {
         // Three mistakes at once: no bit rate, no image size and no image folder. The bit rate
         // has to win, though the image page is the one showing.
         t.Pick("targetBitrate", 4);
         t.ShowPage(1);
         t.Click("radioButtonCustom");
         t.Type("imageDestDir", "");
       },
       "Custom video bitrate can't be empty!"},
  };
  for (const auto& c : cases) {
    Open();
    c.setup(*this);
    // The comparison is with a list of one text, so a second warning after the first would fail
    // the case too.
    EXPECT_EQ(PressOk(), QStringList{c.warning}) << c.name;
    EXPECT_TRUE(dialog_->isVisible()) << c.name;
  }
}

TEST_F(BatchExportDialogTest, CustomChoicesCountWhicheverPageShows) {
  // The video choices are made first and OK is pressed with the image page up. The result must
  // still hold 2048 x 1024, and the typed 250 must arrive as 250,000,000, since the field counts
  // in millions of bits per second.
  Open();
  Pick("videoResCombobox", 3);
  Type("customVideoWidth", "2048");
  Pick("targetBitrate", 4);
  Type("customBitrate", "250");
  ShowPage(1);
  ASSERT_EQ(Page(), kImagePage);
  EXPECT_EQ(PressOk(), QStringList{});
  const BatchExportParams& p = Accepted();
  EXPECT_EQ(p.videoWidth, 2048);
  EXPECT_EQ(p.videoHeight, 1024);
  EXPECT_EQ(p.videoBitrate, 250000000);
}

TEST_F(BatchExportDialogTest, BitRates) {
  const struct {
    int entry;
    const char* typed;
    // 64 bits are needed: 5000 typed gives 5,000,000,000, beyond the 2,147,483,647 that a 32-bit
    // int holds.
    int64_t bitrate;
  } cases[] = {{0, "", 0},
               {1, "", 150000000},
               {2, "", 75000000},
               {3, "", 30000000},
               {4, "250", 250000000},
               // Typed past the field's range (the validator lets four digits
               // through): taken as is, in 64 bits.
               {4, "5000", int64_t(5000) * 1000000},
               {4, "50", 50000000}};
  for (const auto& c : cases) {
    Open();
    // Entry 0 is current when the dialog opens and yields 0, meaning that no rate was chosen. It
    // is left alone, so the case covers a user who never touches the box.
    if (c.entry != 0) Pick("targetBitrate", c.entry);
    if (*c.typed) Type("customBitrate", c.typed);
    EXPECT_EQ(Edit("customBitrate")->text(), c.typed);
    EXPECT_EQ(PressOk(), QStringList{}) << c.entry << c.typed;
    EXPECT_EQ(Accepted().videoBitrate, c.bitrate) << c.entry << c.typed;
  }
}

TEST_F(BatchExportDialogTest, ImageAndVideoSizes) {
  // The sizes have a 2:1 shape, and 0 x 0 stands for a choice that names no size. The image and
  // video choices are paired so that each must reach its own fields. The 3001 case shows that the
  // image width needn't be a multiple of 16 and that its half is rounded down: 3001 / 2 gives
  // 1500.
  const struct {
    const char* radio;
    const char* typed;
    int imageWidth, imageHeight;
    int videoEntry;
    int videoWidth, videoHeight;
  } cases[] = {{"radioButtonOriginal", "", 0, 0, 0, 0, 0},         {"radioButton4k", "", 3840, 1920, 1, 3840, 1920},
               {"radioButton3k", "", 2880, 1440, 2, 2880, 1440},   {"radioButton2k", "", 1920, 960, 0, 0, 0},
               {"radioButtonCustom", "3000", 3000, 1500, 0, 0, 0}, {"radioButtonCustom", "3001", 3001, 1500, 0, 0, 0}};
  for (const auto& c : cases) {
    Open();
    if (c.videoEntry != 0) Pick("videoResCombobox", c.videoEntry);
    ShowPage(1);
    Click(c.radio);
    if (*c.typed) Type("customImageWidth", c.typed);
    EXPECT_EQ(PressOk(), QStringList{}) << c.radio << c.typed;
    const BatchExportParams& p = Accepted();
    EXPECT_EQ(p.imageWidth, c.imageWidth) << c.radio << c.typed;
    EXPECT_EQ(p.imageHeight, c.imageHeight) << c.radio << c.typed;
    EXPECT_EQ(p.videoWidth, c.videoWidth) << c.radio;
    EXPECT_EQ(p.videoHeight, c.videoHeight) << c.radio;
    // The dialog is never asked for optical flow here, so both flags have to stay off whatever
    // size was picked.
    EXPECT_FALSE(p.videoOpticalFlow);
    EXPECT_FALSE(p.imageOpticalFlow);
  }
}

// A custom width the validator lets through with the most digits it takes
// gives a picture that does not open again: refused on OK with the largest
// named (also on the fields), which is accepted.
TEST_F(BatchExportDialogTest, CustomSizesAreBoundByWhatOpensAgain) {
  // `largest` is the limit named in the hint and in the refusal, and the row after each refused
  // width types that same limit, which must be accepted. 99984 is 6249 x 16, the largest
  // five-digit multiple of 16, so it passes the check for multiples of 8 and reaches the one on
  // size.
  const struct {
    bool video;
    const char* typed;
    int width, height;
    const char* largest;
    bool accepted;
  } cases[] = {
      {true, "99984", 99984, 49992, "14464 x 7232", false},
      {true, "14464", 14464, 7232, "14464 x 7232", true},
      {false, "99998", 99998, 49999, "16376 x 8188", false},
      {false, "16376", 16376, 8188, "16376 x 8188", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Open();
    const char* field = c.video ? "customVideoWidth" : "customImageWidth";
    if (c.video) {
      Pick("videoResCombobox", 3);
    } else {
      ShowPage(kImagePage);
      Click("radioButtonCustom");
    }
    // The hint is compared before anything is typed: the limit is on both the width and the height
    // field from the start, not just after a refusal.
    const QString hint =
        QString("At most %1 at this aspect ratio: a larger export would not open again.").arg(c.largest);
    EXPECT_EQ(Edit(field)->toolTip(), hint);
    EXPECT_EQ(Edit(c.video ? "customVideoHeight" : "customImageHeight")->toolTip(), hint);
    Type(field, c.typed);
    if (c.accepted) {
      // At exactly the limit OK succeeds and the typed size arrives unchanged, so the bound is
      // inclusive.
      EXPECT_EQ(PressOk(), QStringList{});
      const BatchExportParams& p = Accepted();
      EXPECT_EQ(c.video ? p.videoWidth : p.imageWidth, c.width);
      EXPECT_EQ(c.video ? p.videoHeight : p.imageHeight, c.height);
      continue;
    }
    EXPECT_EQ(PressOk(), QStringList{QString("%1 x %2 is larger than the editor can open again.\n"
                                             "At this aspect ratio the largest size is %3.")
                                         .arg(c.width)
                                         .arg(c.height)
                                         .arg(c.largest)});
    EXPECT_TRUE(dialog_->isVisible());
  }
}

TEST_F(BatchExportDialogTest, BothFoldersRequiredAndCreated) {
  // A selection of videos only still needs, and creates, both folders.
  Open(false, true);
  EXPECT_EQ(Edit("videoDestDir")->text(), last_);
  EXPECT_EQ(Edit("imageDestDir")->text(), last_);
  const QString chosen = QString::fromStdString(dir_.File("out/videos/day1"));
  // The folder has to exist while the chooser is open, so that it can be selected. It is deleted
  // again further down.
  ASSERT_TRUE(QDir().mkpath(chosen));
  {
    // The inner block ends this responder before PressOk creates its own, so just one is at work
    // at a time.
    MessageBoxResponder responder;
    responder.then(MessageBoxResponder::ChooseFolder(chosen));
    Click("changeVideoDir");
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].title, "Select Save Destination");
  }
  EXPECT_EQ(Edit("videoDestDir")->text(), chosen);
  // Both folders went away while the dialog was open.
  ASSERT_TRUE(QDir(QString::fromStdString(dir_.File("out"))).removeRecursively());
  // With "out" gone, its subfolders "videos" and "day1" are missing too, so OK has to create a
  // whole chain of folders and not just the last one.
  ASSERT_TRUE(QDir(last_).removeRecursively());
  EXPECT_EQ(PressOk(), QStringList{});
  const BatchExportParams& p = Accepted();
  EXPECT_EQ(p.videoOutputDir, chosen);
  EXPECT_EQ(p.imageOutputDir, last_);
  EXPECT_TRUE(QFileInfo(chosen).isDir());
  EXPECT_TRUE(QFileInfo(last_).isDir());
}

TEST_F(BatchExportDialogTest, CancelledFolderChooserKeepsTheField) {
  Open();
  ShowPage(1);
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Escape());
  // Escape closes the chooser without a choice. The field must keep its folder instead of taking
  // the chooser's empty result.
  Click("changeImageDir");
  EXPECT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(Edit("imageDestDir")->text(), last_);
}

TEST_F(BatchExportDialogTest, WatermarkMessageAtEachSwitchOn) {
  Settings()->setEnableBatchImageLogo(true);
  // Made before Open, so that a message raised while the stored "on" state is loaded into the
  // check box would be recorded. processEvents gives a delayed one the chance to appear.
  MessageBoxResponder responder;
  Open();
  QCoreApplication::processEvents();
  EXPECT_TRUE(responder.seen().isEmpty());  // none on opening
  ShowPage(1);
  auto* box = F<QCheckBox>("useImageWatermark");
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(F("imageLogoSlider")->isEnabled());
  // This click switches the watermark off. No answer is queued yet, because no message is expected
  // when switching off.
  Click("useImageWatermark");
  EXPECT_FALSE(Settings()->enableBatchImageLogo());
  EXPECT_FALSE(F("imageLogoSlider")->isEnabled());
  EXPECT_FALSE(F("changeImageLogo")->isEnabled());
  EXPECT_FALSE(F("resetImageLogo")->isEnabled());
  // Two answers for the two times the box is switched on below. Of the four clicks on it in this
  // test, the first and third switch off and the second and fourth switch on, so exactly two
  // messages are counted.
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).then(MessageBoxResponder::Click(QMessageBox::Ok));
  Click("useImageWatermark");
  EXPECT_TRUE(Settings()->enableBatchImageLogo());
  EXPECT_TRUE(F("imageLogoSlider")->isEnabled());
  Click("useImageWatermark");
  Click("useImageWatermark");
  ASSERT_EQ(responder.seen().size(), 2);
  for (const auto& seen : responder.seen()) {
    EXPECT_EQ(seen.text, "Bottom logo will only apply on jpeg file. Raw file won't be affected!");
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.title, QCoreApplication::applicationName());
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
  }
  EXPECT_EQ(responder.unexpected(), 0);
  // The video watermark stores and enables its controls without a message.
  ShowPage(0);
  Click("useVideoWatermark");
  EXPECT_TRUE(Settings()->enableBatchVideoLogo());
  EXPECT_TRUE(F("videoLogoSlider")->isEnabled());
  // The count is still 2 after the video watermark was switched on, which shows that the note
  // belongs to images alone.
  EXPECT_EQ(responder.seen().size(), 2);
}

TEST_F(BatchExportDialogTest, StabilisationDrivesLockDirection) {
  Open();
  auto* lock = F<QCheckBox>("videoLockDirection");
  EXPECT_TRUE(lock->isEnabled());
  Click("videoLockDirection");
  EXPECT_TRUE(Settings()->enableBatchVideoDirectionalStab());
  // Switching stabilisation off also unchecks the lock, disables it and stores it as off.
  // Switching it on again enables the lock but doesn't bring the check mark back, so the user has
  // to set it anew.
  Click("useVideoStabilization");
  EXPECT_FALSE(Settings()->enableBatchVideoStab());
  EXPECT_FALSE(lock->isChecked());
  EXPECT_FALSE(lock->isEnabled());
  EXPECT_FALSE(Settings()->enableBatchVideoDirectionalStab());
  Click("useVideoStabilization");
  EXPECT_TRUE(Settings()->enableBatchVideoStab());
  EXPECT_TRUE(lock->isEnabled());
  EXPECT_FALSE(lock->isChecked());

  // Opening with stabilisation off: unchecked and disabled whatever is stored.
  Settings()->setEnableBatchVideoStab(false);
  // A stored pair that clicking can't produce: lock on, stabilisation off. The dialog shows the
  // lock as off, but the stored value must survive, because opening is not meant to rewrite
  // choices.
  Settings()->setEnableBatchVideoDirectionalStab(true);
  Open();
  EXPECT_FALSE(F<QCheckBox>("useVideoStabilization")->isChecked());
  EXPECT_FALSE(F<QCheckBox>("videoLockDirection")->isChecked());
  EXPECT_FALSE(F<QCheckBox>("videoLockDirection")->isEnabled());
  EXPECT_TRUE(Settings()->enableBatchVideoDirectionalStab());

  ShowPage(1);
  Click("useImageStabilization");
  EXPECT_FALSE(Settings()->enableBatchImageStab());
}

TEST_F(BatchExportDialogTest, ResetTakesTheLanguagesLogo) {
  // A language without a logo of its own, "de" here, gets the English one.
  const struct {
    const char* language;
    const char* file;
  } cases[] = {{"zh", "zh_logo.png"}, {"en", "en_logo.png"}, {"de", "en_logo.png"}};
  const QString custom = QString::fromStdString(dir_.File("custom.png"));
  // The custom logo must be a real file: opening replaces a stored path whose file is missing with
  // the default, and the reset button would then have nothing to change.
  QImage(8, 8, QImage::Format_RGB32).save(custom);
  for (const auto& c : cases) {
    Settings()->setLanguage(c.language);
    Settings()->setEnableBatchVideoLogo(true);
    Settings()->setEnableBatchImageLogo(true);
    Settings()->setBatchVideoLogoPath(custom);
    Settings()->setBatchImageLogoPath(custom);
    Open();
    Click("resetVideoLogo");
    EXPECT_TRUE(Settings()->batchVideoLogoPath().endsWith(c.file)) << c.language;
    LogoShown("videoLogoImage");
    EXPECT_FALSE(F<QLabel>("videoLogoImage")->pixmap(Qt::ReturnByValue).isNull());
    ShowPage(1);
    Click("resetImageLogo");
    EXPECT_TRUE(Settings()->batchImageLogoPath().endsWith(c.file)) << c.language;
    // OK after the two resets shows that the parameters handed on carry the new paths, not the
    // custom ones that were stored when the dialog opened.
    EXPECT_EQ(PressOk(), QStringList{});
    EXPECT_TRUE(Accepted().imageLogoPath.endsWith(c.file));
    EXPECT_TRUE(dialog_->params()->videoLogoPath.endsWith(c.file));
  }
}

// Each page's "Change..." stores the file chosen in the real file dialog and
// shows it through the still checks: files of a few bytes that Qt took for
// pictures of up to 400 megapixels are stored but show nothing, with the W
// line saying why; a real logo shows.
TEST_F(BatchExportDialogTest, ChangeLogoStoresTheChosenImage) {
  const QString logo = QString::fromStdString(dir_.File("mine.png"));
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(logo));
  const std::vector<zelvo::test::NamedStill> hostile = zelvo::test::HostileStillFiles();
  for (const zelvo::test::NamedStill& still : hostile) zelvo::test::WriteFileText(dir_.File(still.name), still.bytes);
  Settings()->setEnableBatchVideoLogo(true);
  Settings()->setEnableBatchImageLogo(true);
  Open();
  MessageBoxResponder responder;
  QString chosen;
  // The callback sees each box that comes up and, for a file chooser, selects whatever `chosen`
  // holds at that moment. It captures by reference, so setting `chosen` before a click is enough
  // to steer the next chooser.
  responder.inspect([&](QWidget* box) {
    if (auto* chooser = qobject_cast<QFileDialog*>(box)) chooser->selectFile(chosen);
  });
  const struct {
    const char* button;
    const char* thumbnail;
    // Pointer to the getter of the page's logo path, so that one loop body can check both pages
    // against their own setting.
    QString (WorkspaceSettings::*stored)();
  } pages[] = {{"changeVideoLogo", "videoLogoImage", &WorkspaceSettings::batchVideoLogoPath},
               {"changeImageLogo", "imageLogoImage", &WorkspaceSettings::batchImageLogoPath}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.button);
    // Compares the pointers, not the texts, which works because `page` refers to the array element
    // itself. The first round needs no switch, as the video page is up on opening.
    if (page.button == pages[1].button) ShowPage(kImagePage);
    QLabel* thumbnail = F<QLabel>(page.thumbnail);
    chosen = logo;
    responder.then(MessageBoxResponder::ClickText("Open"));
    // The responder keeps its list over the whole test, so the count is taken before the click and
    // must then grow by one. last() is thereby the chooser of this very click.
    const int asked = responder.seen().size();
    Click(page.button);
    ASSERT_EQ(responder.seen().size(), asked + 1);
    EXPECT_EQ(responder.seen().last().title, "Select Logo Image");
    EXPECT_EQ((Settings()->*page.stored)(), logo);
    LogoShown(page.thumbnail);
    const QImage shown = thumbnail->pixmap(Qt::ReturnByValue).toImage();
    // The 40 x 20 picture is shown at its own size, so (20, 10) is its middle and must have the
    // red it was filled with.
    ASSERT_EQ(shown.size(), QSize(40, 20));
    EXPECT_EQ(shown.pixel(20, 10), QColor(Qt::red).rgb());
    const QImage shot = zelvo::test::GrabWidget(dialog_.get());
    EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, QString("batch_export_logo_") + page.thumbnail).isEmpty());
    for (const zelvo::test::NamedStill& still : hostile) {
      SCOPED_TRACE(still.name);
      chosen = QString::fromStdString(dir_.File(still.name));
      responder.then(MessageBoxResponder::ClickText("Open"));
      // Captures file descriptor 2, standard error, from before the click. LogoShown has to come
      // before Stop, because decoding happens on another thread and the line may be written after
      // Click has returned.
      zelvo::test::FdCapture err(2);
      Click(page.button);
      LogoShown(page.thumbnail);
      const std::string log = err.Stop();
      // The path is stored even though the picture is refused. What the refusal affects is the
      // preview, which goes empty and doesn't keep the previous logo.
      EXPECT_EQ((Settings()->*page.stored)(), chosen);
      EXPECT_TRUE(thumbnail->pixmap(Qt::ReturnByValue).isNull());
      EXPECT_NE(log.find("refusing to decode: "), std::string::npos) << log;
    }
    // A cancelled chooser changes nothing.
    responder.then(MessageBoxResponder::Escape());
    Click(page.button);
    // `chosen` still names the last refused file, so a cancelled chooser must leave that path as
    // it was.
    EXPECT_EQ((Settings()->*page.stored)(), chosen);
  }
  const QImage refused = zelvo::test::GrabWidget(dialog_.get());
  EXPECT_FALSE(zelvo::test::SaveScreenshot(refused, "batch_export_refused_logo").isEmpty());
}

TEST_F(BatchExportDialogTest, LogoSliderShowsAndStoresPerCent) {
  Settings()->setEnableBatchVideoLogo(true);
  Settings()->setBatchImageExportLogoSize(0.75f);
  Open();
  auto* slider = F<QSlider>("videoLogoSlider");
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 100);
  // The settings hold fractions and the fields show whole per cents: the 0.3 from SetUp reads
  // "30%" and 0.75 reads "75%".
  EXPECT_EQ(Edit("videoLogoSize")->text(), "30%");
  EXPECT_EQ(Edit("imageLogoSize")->text(), "75%");
  // A page step is 10 and an arrow step is 1. Two page steps take 30 to 50, stored as 0.5, and
  // five arrow steps take it to 55, stored as 0.55. The image logo's 0.75 must not move along.
  zelvo::test::PressKeys(slider, {Qt::Key_PageUp, Qt::Key_PageUp});
  EXPECT_FLOAT_EQ(Settings()->batchVideoExportLogoSize(), 0.5f);
  zelvo::test::PressKeys(slider, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right});
  EXPECT_EQ(Edit("videoLogoSize")->text(), "55%");
  EXPECT_FLOAT_EQ(Settings()->batchVideoExportLogoSize(), 0.55f);
  EXPECT_FLOAT_EQ(Settings()->batchImageExportLogoSize(), 0.75f);
}

TEST_F(BatchExportDialogTest, CancelKeepsStoredChoicesPerRunOnesStartOver) {
  Open();
  // The choices made here are of two kinds. Check boxes write to the settings at the click, so
  // Cancel doesn't take them back. Resolution, bit rate, image size and folders live in the dialog
  // alone and are back at their defaults when it is next opened.
  Click("useVideoWatermark");
  Click("videoLockDirection");
  Pick("videoResCombobox", 2);
  Pick("targetBitrate", 1);
  ShowPage(1);
  Click("useImageStabilization");
  Click("radioButton4k");
  Type("imageDestDir", "/elsewhere");
  Click("batchCancelButton");
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_TRUE(Settings()->enableBatchVideoLogo());
  EXPECT_TRUE(Settings()->enableBatchVideoDirectionalStab());
  EXPECT_FALSE(Settings()->enableBatchImageStab());

  Open();
  EXPECT_TRUE(F<QCheckBox>("useVideoWatermark")->isChecked());
  EXPECT_TRUE(F<QCheckBox>("videoLockDirection")->isChecked());
  EXPECT_FALSE(F<QCheckBox>("useImageStabilization")->isChecked());
  EXPECT_EQ(F<QComboBox>("videoResCombobox")->currentIndex(), 0);
  EXPECT_EQ(F<QComboBox>("targetBitrate")->currentIndex(), 0);
  EXPECT_TRUE(F<QRadioButton>("radioButtonOriginal")->isChecked());
  // The "/elsewhere" typed before the cancel is gone and the last visited folder is offered again.
  EXPECT_EQ(Edit("imageDestDir")->text(), last_);
  EXPECT_EQ(Edit("videoDestDir")->text(), last_);
  // Escape rejects as well.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

TEST_F(BatchExportDialogTest, OpeningWritesNothingButAMissingLogoPath) {
  Settings()->setEnableBatchVideoLogo(true);
  Settings()->setEnableBatchImageLogo(true);
  Settings()->setBatchImageExportLogoSize(0.42f);
  // Taken before the dialog is built and compared as text, so a value that the dialog merely loads
  // and writes back in another form would show up, such as the 0.42 that passes through the
  // slider.
  const QMap<QString, QString> before = IniValues();
  {
    MessageBoxResponder responder;
    Open();
    ShowPage(1);
    // Cancel and not OK, so what is compared is the effect of opening and closing alone.
    Click("batchCancelButton");
    EXPECT_TRUE(responder.seen().isEmpty());
  }
  EXPECT_EQ(IniValues(), before);

  // A stored logo whose file is gone: the default is shown and stored, and
  // that is all opening writes.
  const QString gone = QString::fromStdString(dir_.File("gone.png"));
  Settings()->setBatchVideoLogoPath(gone);
  Settings()->setLanguage("zh");
  // The snapshot comes after both the missing path and the language were set, so the only
  // difference allowed afterwards is the video logo path. It must become the default of the
  // language now set, Chinese.
  QMap<QString, QString> expected = IniValues();
  Open();
  Click("batchCancelButton");
  expected["logo/batch_video_logo_path"] = Default("zh");
  EXPECT_EQ(IniValues(), expected);
  // The cancelled dialog is hidden but still exists until the next Open or TearDown, so its
  // preview can be examined here.
  EXPECT_FALSE(F<QLabel>("videoLogoImage")->pixmap(Qt::ReturnByValue).isNull());
}

// Every text the dialog shows, by where it shows it.
QMap<QString, QString> ShownTexts(QWidget* dialog) {
  // Texts are keyed by object name, with the entry's index added for combo boxes and lists. Two
  // languages can then be compared key by key. Empty texts are left out, which also skips labels
  // that show just a picture.
  QMap<QString, QString> texts{{"window title", dialog->windowTitle()}};
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts[label->objectName()] = label->text();
  }
  // QAbstractButton is the common base of push buttons, radio buttons and check boxes, so one
  // search finds the three kinds.
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    if (!button->text().isEmpty()) texts[button->objectName()] = button->text();
  }
  for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
    for (int i = 0; i < combo->count(); ++i) texts[combo->objectName() + " " + QString::number(i)] = combo->itemText(i);
  }
  for (QListWidget* list : dialog->findChildren<QListWidget*>()) {
    for (int i = 0; i < list->count(); ++i) texts[list->objectName() + " " + QString::number(i)] = list->item(i)->text();
  }
  return texts;
}

// In Chinese every text of the dialog and of its messages is Chinese but
// the few that read the same (sizes, the "X" between width and height);
// in both languages no text is cut off.
TEST_F(BatchExportDialogTest, EveryTextInChineseAndWholeInBothLanguages) {
  const QStringList same = {"X", "4K", "3K", "2K"};
  QMap<QString, QString> english;
  // English has to come first: its texts are the reference that the Chinese round is compared
  // with.
  for (const QString language : {"en", "zh"}) {
    SCOPED_TRACE(language.toStdString());
    // Placed before Open because the dialog takes its texts while it is being built. The object
    // lives until the end of the round.
    zelvo::test::ScopedLanguage translation(language);
    ASSERT_TRUE(translation.loaded()) << translation.file().toStdString();
    Open();
    // The custom entries are picked so that their otherwise hidden fields are on show when clipped
    // texts are looked for.
    Pick("videoResCombobox", 3);
    Pick("targetBitrate", 4);
    EXPECT_EQ(zelvo::test::ClippedTexts(dialog_.get()), QStringList());
    EXPECT_FALSE(
        zelvo::test::SaveScreenshot(zelvo::test::GrabWidget(dialog_.get()), "batch_export_dialog_videos_" + language)
            .isEmpty());
    ShowPage(1);
    Click("radioButtonCustom");
    EXPECT_EQ(zelvo::test::ClippedTexts(dialog_.get()), QStringList());
    EXPECT_FALSE(
        zelvo::test::SaveScreenshot(zelvo::test::GrabWidget(dialog_.get()), "batch_export_dialog_images_" + language)
            .isEmpty());
    const QMap<QString, QString> shown = ShownTexts(dialog_.get());
    if (language == "en") {
      english = shown;
      EXPECT_EQ(english["window title"], "Batch Exporting Settings");
      continue;
    }
    // Equal keys mean that both rounds found the same set of texts, so a text that is empty in one
    // language is noticed before the values are compared.
    EXPECT_EQ(shown.keys(), english.keys());
    for (auto text = english.cbegin(); text != english.cend(); ++text) {
      if (same.contains(text.value())) {
        EXPECT_EQ(shown[text.key()], text.value()) << text.key().toStdString();
      } else {
        EXPECT_NE(shown[text.key()], text.value()) << text.key().toStdString();
      }
    }

    // Its messages: the refusal of the custom size left empty and the note
    // on the image watermark.
    MessageBoxResponder responder;
    // One answer for the refusal on OK and one for the note on the watermark. The custom video
    // size picked above was left empty, so its warning comes although the image page is up, and
    // the watermark is off from SetUp, so the click switches it on.
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).then(MessageBoxResponder::Click(QMessageBox::Ok));
    Click("batchOkButton");
    Click("useImageWatermark");
    ASSERT_EQ(responder.seen().size(), 2);
    const char* const messages[] = {"Custom video resolution can't be empty!",
                                    "Bottom logo will only apply on jpeg file. Raw file won't be affected!"};
    for (int i = 0; i < 2; ++i) {
      // translate() returns its source text when no translation is found, so the inequality below
      // proves that one exists. The text shown in the box is then compared with it.
      const QString chinese = QCoreApplication::translate("zelvo::BatchExportDialog", messages[i]);
      EXPECT_NE(chinese, messages[i]);
      EXPECT_EQ(responder.seen()[i].text, chinese);
      EXPECT_EQ(responder.seen()[i].buttons, QStringList{QString::fromUtf8("确定")});
    }
  }
}

TEST_F(BatchExportDialogTest, ScreenshotsOfBothPages) {
  Settings()->setEnableBatchVideoLogo(true);
  Open();
  // Picking the custom entry brings up the customBitrate field, which is among the parts looked
  // for in the picture.
  Pick("targetBitrate", 4);
  Type("customBitrate", "250");
  const QImage video = zelvo::test::GrabWidget(dialog_.get());
  EXPECT_FALSE(zelvo::test::LooksBlank(video));
  for (const char* name :
       {"batchPageListWidget", "videoResCombobox", "targetBitrate", "customBitrate", "useVideoStabilization",
        "videoLogoImage", "videoLogoSlider", "videoDestDir", "batchOkButton", "batchCancelButton"}) {
    // A grab that isn't blank could still lack single controls, so each one is looked for at its
    // own place in the picture.
    EXPECT_TRUE(zelvo::test::PartShows(video, dialog_.get(), F(name))) << name;
  }
  EXPECT_FALSE(zelvo::test::SaveScreenshot(video, "batch_export_dialog_videos").isEmpty());

  ShowPage(1);
  // Without this choice customImageResContainer stays hidden and would be missing from the parts
  // checked below.
  Click("radioButtonCustom");
  Type("customImageWidth", "3000");
  const QImage image = zelvo::test::GrabWidget(dialog_.get());
  EXPECT_FALSE(zelvo::test::LooksBlank(image));
  for (const char* name : {"batchPageListWidget", "radioButton4k", "radioButton2k", "radioButtonOriginal",
                           "customImageResContainer", "imageLogoImage", "imageDestDir"}) {
    EXPECT_TRUE(zelvo::test::PartShows(image, dialog_.get(), F(name))) << name;
  }
  EXPECT_FALSE(zelvo::test::SaveScreenshot(image, "batch_export_dialog_images").isEmpty());
}

}  // namespace batch_export_dialog_test
