/*
 * Loads the stored batch choices into the form, reacts to the user's changes, and on OK turns the
 * controls into one BatchExportParams. The constructor fills the controls first and calls
 * connectHandlers last; from then on the toggles, sliders and logo buttons write to the settings
 * singleton, while sizes, bit rate and folders live only in their controls. onOkClicked runs its
 * checks in order, stops at the first failure with a message, and otherwise fills the shared
 * result and accepts. Logo previews take a path of their own: ShowLogo decodes on another thread
 * and posts the picture back to its label.
 */
#include "widgets/dialogs/batch_export_dialog.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QIntValidator>
#include <QLabel>
#include <QPixmap>

#include "app/workspace_settings.h"
#include "ui_batch_export_dialog.h"
#include "utilities/file_path_validator.h"
#include "utilities/off_thread_read.h"
#include "utilities/path_resolver.h"
#include "utilities/still_image.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/export_size_bound.h"
#include "widgets/footage_delegate.h"

namespace zelvo {
namespace {

constexpr int kVideoPage = 0;
constexpr int kImagePage = 1;
// Rows of the two combo boxes, so they must follow the order of the addItem calls in the
// constructor: "Customize" is the fourth size, row 3, and the fifth bit rate, row 4.
constexpr int kCustomVideoSize = 3;
constexpr int kCustomBitrate = 4;
constexpr int kMinCustomSize = 100;
constexpr int kMaxCustomSize = 10000;
constexpr int kMinCustomMbps = 100;
constexpr int kMaxCustomMbps = 1000;

WorkspaceSettings* Settings() { return WorkspaceSettings::singleton(); }

// The logo slider's value for a stored fraction, truncated toward zero.
int SliderValue(float fraction) { return static_cast<int>(fraction * 100); }

QString Percent(int value) { return QString::number(value) + "%"; }

// The logo is decoded off the window's thread (a user's picture may be large,
// or on a share that does not answer) and shown once decoded, unless another
// was asked for since. The label counts what it was asked for and what it
// shows.
void ShowLogo(QLabel* label, const QString& path) {
  // A label without the property reads as 0, so its first request is number 1. If request 2
  // finishes before request 1, picture 2 is shown, and picture 1 is dropped on arrival because the
  // label then holds 2.
  const int asked = label->property(BatchExportDialog::kLogoAsked).toInt() + 1;
  label->setProperty(BatchExportDialog::kLogoAsked, asked);
  // The worker touches only its copies of the path and number. The label and the QPixmap belong to
  // the window's thread, so both wait for the posted part; a QImage may be made on any thread.
  util::runOffThread(label, [label, path, asked](const util::ReceiverLink& link) {
    const QImage image = util::DecodeCheckedStill(path);
    link.post([label, image, asked] {
      if (label->property(BatchExportDialog::kLogoAsked).toInt() != asked) return;
      label->setPixmap(QPixmap::fromImage(image));
      // Set for a null image too, which leaves the label blank, so equal counts mean that the
      // latest request has been dealt with, not that a picture is visible.
      label->setProperty(BatchExportDialog::kLogoShown, asked);
    });
  });
}

// The height of a custom size: a batch exports 2:1.
int LinkedHeight(int width) { return width / 2; }

// The linked height in a custom size field's companion; nothing for an empty
// or zero width.
void FollowWidth(const QString& text, QLineEdit* height) {
  // Text that is no number reads as 0 and is skipped as well, so the height keeps its last value:
  // clearing a width of 3840 leaves 1920 standing.
  const int width = text.toInt();
  if (!text.isEmpty() && width != 0) height->setText(QString::number(LinkedHeight(width)));
}

// The custom sizes a batch may take: 2:1, a video's width a multiple of 16
// and its height of 8.
ExportSizeBound VideoSizeBound() {
  // The two steps agree: a width of 16n gives a height of 8n, as 1936 gives 968, so a width that
  // fits brings a height that fits.
  return ExportSizeBound(ExportSizeBound::kVideo, LinkedHeight, 16, 8);
}
// With steps of 1 an odd width can occur; the integer division then rounds the height down, 4097
// giving 2048.
ExportSizeBound ImageSizeBound() {
  return ExportSizeBound(ExportSizeBound::kStill, LinkedHeight, 1, 1);
}

}  // namespace

// The result object is made here, so params() is never null; until an OK passes it holds the zero
// and false defaults.
BatchExportDialog::BatchExportDialog(bool hasImages, bool hasVideos, QWidget* parent)
    : QDialog(parent),
      form_(new Ui_exportInBatch),
      params_(std::make_shared<BatchExportParams>()),
      resolutionGroup_(new QButtonGroup(this)) {
  form_->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  QListWidget* pages = form_->batchPageListWidget;
  pages->setAttribute(Qt::WA_MacShowFocusRect, false);
  pages->setItemDelegate(new FootageDelegate(pages));
  // onPageChanged goes by these tags rather than by row, because the image entry moves up to row 0
  // when the video entry is removed.
  pages->item(0)->setData(Qt::UserRole, "video");
  pages->item(1)->setData(Qt::UserRole, "image");
  pages->setCurrentRow(0);
  form_->stackedWidget->setCurrentIndex(kVideoPage);
  // Row 1 goes before row 0, while both numbers still name the entries they were given. takeItem
  // hands the item to the caller, hence the delete. With both flags false the list ends up empty
  // and the image page shows.
  if (!hasImages) delete pages->takeItem(1);
  if (!hasVideos) {
    delete pages->takeItem(0);
    pages->setCurrentRow(0);
    form_->stackedWidget->setCurrentIndex(kImagePage);
  }
  for (QLineEdit* edit : {form_->customVideoWidth, form_->customVideoHeight, form_->customImageWidth,
                          form_->customImageHeight, form_->videoDestDir, form_->imageDestDir}) {
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  }

  // Each entry's data is its rate in Mbit/s, with 0 for the source's own. The 0 of "Customize" is
  // not used: onOkClicked reads the typed rate for that row.
  form_->targetBitrate->addItem(tr("Original Bitrate"), 0);
  form_->targetBitrate->addItem(tr("Superb(150Mbps)"), 150);
  form_->targetBitrate->addItem(tr("Medium(75Mbps)"), 75);
  form_->targetBitrate->addItem(tr("Low Quality(30Mbps)"), 30);
  form_->targetBitrate->addItem(tr("Customize"), 0);
  form_->targetBitrate->setCurrentIndex(0);
  // The combo box handlers are not connected yet, so the custom fields are hidden by hand to match
  // the first row, here and for the sizes below.
  form_->customBitrate->hide();
  form_->customBitrate->setValidator(new QIntValidator(kMinCustomMbps, kMaxCustomMbps, form_->customBitrate));
  // onOkClicked chooses the size by row, not by this data, so a new entry in the middle would
  // shift its cases and kCustomVideoSize.
  form_->videoResCombobox->addItem(tr("Original"), 0);
  form_->videoResCombobox->addItem(tr("4K"), 1);
  form_->videoResCombobox->addItem(tr("3K"), 2);
  form_->videoResCombobox->addItem(tr("Customize"), 3);
  form_->videoResCombobox->setCurrentIndex(0);
  form_->customResContainer->hide();

  WorkspaceSettings* settings = Settings();
  const QString lastDir = settings->lastVisitedDir();
  form_->videoDestDir->setText(lastDir);
  form_->videoDestDir->setValidator(new FilePathValidator(lastDir, form_->videoDestDir));

  const bool videoStab = settings->enableBatchVideoStab();
  form_->useVideoWatermark->setChecked(settings->enableBatchVideoLogo());
  form_->useVideoStabilization->setChecked(videoStab);
  // The lock depends on stabilisation. A stored lock with stabilisation off loads as unchecked and
  // disabled, and the stored value is left alone.
  form_->videoLockDirection->setChecked(videoStab && settings->enableBatchVideoDirectionalStab());
  form_->videoLockDirection->setEnabled(videoStab);

  form_->customVideoWidth->setValidator(new QIntValidator(kMinCustomSize, kMaxCustomSize, form_->customVideoWidth));
  VideoSizeBound().hintOn({form_->customVideoWidth, form_->customVideoHeight});
  // The range comes before the value: a slider's default range ends at 99 and would clamp a stored
  // 1.0, which gives 100. A stored 0.155 shows as 15, and one below 0.01 is raised to 1. The label
  // reads the slider, so it shows the clamped value.
  form_->imageLogoSlider->setRange(1, 100);
  form_->imageLogoSlider->setValue(SliderValue(settings->batchImageExportLogoSize()));
  form_->imageLogoSize->setText(Percent(form_->imageLogoSlider->value()));

  // The getter puts the default logo in place of a missing file, and stores it.
  ShowLogo(form_->videoLogoImage, settings->batchVideoLogoPath());
  const bool videoLogo = form_->useVideoWatermark->isChecked();
  // The casts give the braced list a single element type, without which the loop could not deduce
  // it.
  for (QWidget* control : {static_cast<QWidget*>(form_->resetVideoLogo), static_cast<QWidget*>(form_->changeVideoLogo),
                           static_cast<QWidget*>(form_->videoLogoSlider)}) {
    control->setEnabled(videoLogo);
  }

  form_->customImageResContainer->hide();
  form_->imageDestDir->setText(lastDir);
  form_->imageDestDir->setValidator(new FilePathValidator(lastDir, form_->imageDestDir));
  form_->useImageWatermark->setChecked(settings->enableBatchImageLogo());
  form_->useImageStabilization->setChecked(settings->enableBatchImageStab());
  form_->customImageWidth->setValidator(new QIntValidator(kMinCustomSize, kMaxCustomSize, form_->customImageWidth));
  ImageSizeBound().hintOn({form_->customImageWidth, form_->customImageHeight});
  // One exclusive group lets onOkClicked find the choice with checkedButton(), wherever the
  // buttons sit in the form.
  for (QAbstractButton* button : {form_->radioButton2k, form_->radioButton3k, form_->radioButton4k,
                                  form_->radioButtonOriginal, form_->radioButtonCustom}) {
    resolutionGroup_->addButton(button);
  }

  form_->videoLogoSlider->setRange(1, 100);
  form_->videoLogoSlider->setValue(SliderValue(settings->batchVideoExportLogoSize()));
  form_->videoLogoSize->setText(Percent(form_->videoLogoSlider->value()));
  const bool imageLogo = form_->useImageWatermark->isChecked();
  for (QWidget* control : {static_cast<QWidget*>(form_->resetImageLogo), static_cast<QWidget*>(form_->changeImageLogo),
                           static_cast<QWidget*>(form_->imageLogoSlider)}) {
    control->setEnabled(imageLogo);
  }
  ShowLogo(form_->imageLogoImage, settings->batchImageLogoPath());

  // Only now, so that loading the controls writes nothing and shows no message.
  connectHandlers();
}

// This frees only the struct of pointers; the widgets it names are children of the dialog and go
// with it.
BatchExportDialog::~BatchExportDialog() { delete form_; }

// To be called once, after loading: a second call would connect the lambdas again, and each change
// would then be handled twice.
void BatchExportDialog::connectHandlers() {
  // A local copy, since a member can't be captured without `this`; many of the handlers need only
  // the form.
  Ui_exportInBatch* f = form_;
  connect(f->batchPageListWidget, &QListWidget::itemPressed, this, &BatchExportDialog::onPageChanged);
  // buttonClicked comes from a click, not from setChecked, so the custom size fields follow the
  // user's choices only.
  connect(resolutionGroup_, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
          &BatchExportDialog::onRadioButtonChanged);
  connect(f->videoResCombobox, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [f](int index) { f->customResContainer->setVisible(index == kCustomVideoSize); });
  connect(f->targetBitrate, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [f](int index) { f->customBitrate->setVisible(index == kCustomBitrate); });
  connect(f->customVideoWidth, &QLineEdit::textChanged, this,
          [f](const QString& text) { FollowWidth(text, f->customVideoHeight); });
  connect(f->customImageWidth, &QLineEdit::textChanged, this,
          [f](const QString& text) { FollowWidth(text, f->customImageHeight); });

  connect(f->useVideoStabilization, &QCheckBox::toggled, this, [f](bool on) {
    Settings()->setEnableBatchVideoStab(on);
    if (!on) {
      // This fires the lock's own handler only if the box was checked; the direct store below
      // makes the setting false in either case.
      f->videoLockDirection->setChecked(false);
      Settings()->setEnableBatchVideoDirectionalStab(false);
    }
    f->videoLockDirection->setEnabled(on);
  });
  connect(f->videoLockDirection, &QCheckBox::toggled, this,
          [](bool on) { Settings()->setEnableBatchVideoDirectionalStab(on); });
  connect(f->useVideoWatermark, &QCheckBox::toggled, this, [f](bool on) {
    Settings()->setEnableBatchVideoLogo(on);
    f->resetVideoLogo->setEnabled(on);
    f->changeVideoLogo->setEnabled(on);
    f->videoLogoSlider->setEnabled(on);
  });
  connect(f->useImageStabilization, &QCheckBox::toggled, this,
          [](bool on) { Settings()->setEnableBatchImageStab(on); });
  connect(f->useImageWatermark, &QCheckBox::toggled, this, [this, f](bool on) {
    // The box is only a notice: its answer is not read, and the logo stays on however it is
    // closed.
    if (on) {
      CustomMessageBox::information(this, QCoreApplication::applicationName(),
                                    tr("Bottom logo will only apply on jpeg file. Raw file won't be affected!"),
                                    QMessageBox::Ok, QMessageBox::NoButton);
    }
    Settings()->setEnableBatchImageLogo(on);
    f->resetImageLogo->setEnabled(on);
    f->changeImageLogo->setEnabled(on);
    f->imageLogoSlider->setEnabled(on);
  });
  connect(f->videoLogoSlider, &QSlider::valueChanged, this, [f](int value) {
    f->videoLogoSize->setText(Percent(value));
    // Stored as a fraction, the inverse of SliderValue: 25 becomes 0.25 and loads as 25 again.
    Settings()->setBatchVideoExportLogoSize(static_cast<float>(value) / 100);
  });
  connect(f->imageLogoSlider, &QSlider::valueChanged, this, [f](int value) {
    f->imageLogoSize->setText(Percent(value));
    Settings()->setBatchImageExportLogoSize(static_cast<float>(value) / 100);
  });

  connect(f->changeVideoLogo, &QPushButton::clicked, this, [this, f] {
    const QString path = getLogoPath();
    // Empty means the chooser was cancelled; the stored logo and its preview stay as they are.
    if (path.isEmpty()) return;
    Settings()->setBatchVideoLogoPath(path);
    ShowLogo(f->videoLogoImage, path);
  });
  connect(f->changeImageLogo, &QPushButton::clicked, this, [this, f] {
    const QString path = getLogoPath();
    if (path.isEmpty()) return;
    Settings()->setBatchImageLogoPath(path);
    ShowLogo(f->imageLogoImage, path);
  });
  // The default for the current language is stored as an ordinary path, just like a picture the
  // user chose.
  connect(f->resetVideoLogo, &QPushButton::clicked, this, [f] {
    const QString path = util::PathResolver::getDefaultLogoPath(Settings()->language());
    Settings()->setBatchVideoLogoPath(path);
    ShowLogo(f->videoLogoImage, path);
  });
  connect(f->resetImageLogo, &QPushButton::clicked, this, [f] {
    const QString path = util::PathResolver::getDefaultLogoPath(Settings()->language());
    Settings()->setBatchImageLogoPath(path);
    ShowLogo(f->imageLogoImage, path);
  });
  // The folder goes only into the field; the last visited folder in the settings is not changed
  // here.
  connect(f->changeVideoDir, &QPushButton::clicked, this, [this, f] {
    const QString path = getSavePath();
    if (!path.isEmpty()) f->videoDestDir->setText(path);
  });
  connect(f->changeImageDir, &QPushButton::clicked, this, [this, f] {
    const QString path = getSavePath();
    if (!path.isEmpty()) f->imageDestDir->setText(path);
  });
  connect(f->batchCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(f->batchOkButton, &QPushButton::clicked, this, &BatchExportDialog::onOkClicked);
}

// Callers return right after this, which keeps the dialog open with its entries for the user to
// correct.
void BatchExportDialog::warn(const QString& text) {
  CustomMessageBox::warning(this, QCoreApplication::applicationName(), text, QMessageBox::Ok, QMessageBox::NoButton);
}

// No field of the result is written until every check has passed, so a refused OK leaves it as it
// was. The object is filled in place, and a pointer copied from params() earlier sees the new
// values.
void BatchExportDialog::onOkClicked() {
  // A custom entry counts whichever page shows.
  const bool customVideoSize = form_->videoResCombobox->currentIndex() == kCustomVideoSize;
  const bool customBitrate = form_->targetBitrate->currentIndex() == kCustomBitrate;
  const bool customImageSize = resolutionGroup_->checkedButton() == form_->radioButtonCustom;

  // Emptiness has to be tested on the text: an empty width reads as 0, which passes the division
  // test below.
  if (customVideoSize && form_->customVideoWidth->text().isEmpty()) {
    warn(tr("Custom video resolution can't be empty!"));
    return;
  }
  // Read whatever size entry is chosen; the width must divide by 16.
  const int videoWidth = form_->customVideoWidth->text().toInt();
  const int videoHeight = form_->customVideoHeight->text().toInt();
  // A width of 1000 leaves 8 over and is refused; 1008 with its height of 504 passes. Empty fields
  // read as 0 and pass, so an unused custom size does not block the OK.
  if (videoWidth % 16 != 0 || videoHeight % 8 != 0) {
    warn(tr("Width and height should be divisble by 8!"));
    return;
  }
  // The width's validator lets any five digits through, 99984 too.
  if (customVideoSize && !VideoSizeBound().accept(this, videoWidth, videoHeight)) return;
  // An empty rate would read as 0, which in the result means the source's own bit rate.
  if (customBitrate && form_->customBitrate->text().isEmpty()) {
    warn(tr("Custom video bitrate can't be empty!"));
    return;
  }
  if (customImageSize && form_->customImageWidth->text().isEmpty()) {
    warn(tr("Custom image resolution can't be empty!"));
    return;
  }
  // The image height is worked out from the width, here and in the result; the height field only
  // displays it.
  const int imageWidth = form_->customImageWidth->text().toInt();
  if (customImageSize && !ImageSizeBound().accept(this, imageWidth, LinkedHeight(imageWidth))) return;
  // Both folders, even when the selection has no file of one kind.
  if (form_->imageDestDir->text().isEmpty() || form_->videoDestDir->text().isEmpty()) {
    warn(tr("Destination directory can't be empty!"));
    return;
  }
  QDir().mkpath(form_->imageDestDir->text());
  QDir().mkpath(form_->videoDestDir->text());

  BatchExportParams& p = *params_;
  p.videoStabilization = form_->useVideoStabilization->isChecked();
  p.videoLogoEnabled = form_->useVideoWatermark->isChecked();
  p.imageStabilization = form_->useImageStabilization->isChecked();
  p.imageLogoEnabled = form_->useImageWatermark->isChecked();
  // No control of this dialog governs optical flow, so both flags are false after each OK.
  p.videoOpticalFlow = false;
  p.imageOpticalFlow = false;

  switch (form_->videoResCombobox->currentIndex()) {
    case 1:
      p.videoWidth = 3840;
      p.videoHeight = 1920;
      break;
    case 2:
      p.videoWidth = 2880;
      p.videoHeight = 1440;
      break;
    case kCustomVideoSize:
      p.videoWidth = videoWidth;
      p.videoHeight = videoHeight;
      break;
    // Row 0, "Original", ends here; a size of 0 by 0 stands for the source's own.
    default:
      p.videoWidth = 0;
      p.videoHeight = 0;
  }
  // 64 bits: a typed 5000 Mbit/s overflows an int.
  const int64_t megabits =
      customBitrate ? form_->customBitrate->text().toInt() : form_->targetBitrate->currentData().toInt();
  // The factor is widened to 64 bits with `megabits`: 150 gives 150000000, and the 0 of "Original
  // Bitrate" stays 0.
  p.videoBitrate = megabits * 1000000;

  QAbstractButton* resolution = resolutionGroup_->checkedButton();
  if (resolution == form_->radioButton4k) {
    p.imageWidth = 3840;
    p.imageHeight = 1920;
  } else if (resolution == form_->radioButton3k) {
    p.imageWidth = 2880;
    p.imageHeight = 1440;
  } else if (resolution == form_->radioButton2k) {
    p.imageWidth = 1920;
    p.imageHeight = 960;
  } else if (customImageSize) {
    p.imageWidth = form_->customImageWidth->text().toInt();
    p.imageHeight = LinkedHeight(p.imageWidth);
  } else {
    // Reached for "Original" and also when no button is checked, since checkedButton() is then
    // null and matches none of the above.
    p.imageWidth = 0;
    p.imageHeight = 0;
  }

  p.videoOutputDir = form_->videoDestDir->text();
  p.imageOutputDir = form_->imageDestDir->text();
  // The logo buttons store their choice at once and the dialog keeps no copy, so the settings hold
  // the current paths. They are filled in even when the logo is off.
  p.imageLogoPath = Settings()->batchImageLogoPath();
  p.videoLogoPath = Settings()->batchVideoLogoPath();
  // Comes last, so that the result is complete when the caller sees the dialog accepted.
  accept();
}

// Asks the group instead of using the argument, so the custom fields are shown or hidden rightly
// whichever button was clicked.
void BatchExportDialog::onRadioButtonChanged(QAbstractButton*) {
  form_->customImageResContainer->setVisible(resolutionGroup_->checkedButton() == form_->radioButtonCustom);
}

// Goes by the item's tag; an item with another tag or none leaves the current page in place.
void BatchExportDialog::onPageChanged(QListWidgetItem* item) {
  const QString page = item->data(Qt::UserRole).toString();
  if (page == "image") {
    form_->stackedWidget->setCurrentIndex(kImagePage);
  } else if (page == "video") {
    form_->stackedWidget->setCurrentIndex(kVideoPage);
  }
}

// Starts in the last visited folder. DontResolveSymlinks keeps a chosen link's own path instead of
// its target's.
QString BatchExportDialog::getSavePath() {
  return QFileDialog::getExistingDirectory(this, tr("Select Save Destination"),
                                           util::PathResolver::existingFolder(Settings()->lastVisitedDir()),
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString BatchExportDialog::getLogoPath() {
  return QFileDialog::getOpenFileName(this, tr("Select Logo Image"),
                                      util::PathResolver::existingFolder(Settings()->lastVisitedDir()),
                                      tr("Images (*.png *.jpg)"));
}

}  // namespace zelvo
