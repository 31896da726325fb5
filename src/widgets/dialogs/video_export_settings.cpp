/*
 * Prepares the record of one video export. The constructor fills it from the open project, the
 * metadata cache and the settings, and proposes a size, name and bit rate in the form. Width and
 * height edits rewrite each other through the record's aspect ratio, while the size estimate
 * follows the bit rate and the range's length. Outside capture mode the source's own rate arrives
 * later through showOwnBitrate, so the presets must cope with it being unknown. onOkClicked checks
 * the fields, copies them into the record and accepts.
 */
#include "widgets/dialogs/video_export_settings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <climits>

#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "ui_video_export_settings.h"
#include "utilities/off_thread_read.h"
#include "utilities/file_path_validator.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_int_validator.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/export_destination.h"
#include "widgets/dialogs/export_size_bound.h"
#include "widgets/footage_delegate.h"

namespace zelvo {
namespace {

// Each preset row carries its id and its rate as item data, so a press is handled without parsing
// the label.
constexpr int kIdRole = Qt::UserRole;        // 256
constexpr int kMbpsRole = Qt::UserRole + 1;  // 257
constexpr int kOriginalId = 1;
constexpr int kCustomizeId = 5;
constexpr int64_t kCaptureBitrate = 18000000;
// Tested with a bitwise and: a layout sharing a bit with this mask counts as stacked.
constexpr unsigned kStackedLayouts = kLayoutVerticalLR | kLayoutVerticalRL | kLayout360LR | kLayout360RL;

// Without an application object the answer is false, and the dialog offers the presets.
bool InCaptureMode() {
  const ZelvoApplication* app = ZelvoApplication::instance();
  return app && app->previewerMode == CAPTURE_MODE;
}

// Null without an application or a project manager; the constructor then falls back to fixed
// defaults.
std::shared_ptr<ProjectSettings> DocumentOf(const QString& path) {
  const ZelvoApplication* app = ZelvoApplication::instance();
  return app && app->projectManager ? app->projectManager->getProject(path) : nullptr;
}

// Bits to megabytes of 1024 * 1024 bytes; the factor 0.125 turns bits into bytes, so 8388608 bits
// make 1.
double Megabytes(double bits) { return bits * (1.0 / 1024) * (1.0 / 1024) * 0.125; }

// The first preset: the file's own rate, `rate` its figure when read.
QString OriginalText(const QString& rate) { return QObject::tr("Original%1").arg(rate); }

// The custom field's start: the file's own rate in Mbps.
QString CustomText(int64_t bitsPerSecond) { return QString::number(static_cast<double>(bitsPerSecond) / 1e6, 'g', 6); }

}  // namespace

VideoExportSettings::VideoExportSettings(const QString& path, float trimStart, float trimEnd, QWidget* parent)
    : QDialog(parent), ui(new Ui_exportVideo), exportParam(std::make_shared<PersistentExportParam>()) {
  aspectRatio = {2, 1};
  ui->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setWindowTitle(tr("Video Export Settings"));
  for (QLineEdit* edit : {ui->outWidth, ui->fileName, ui->filePath}) {
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  }

  PersistentExportParam& record = *exportParam;
  record.sourcePath = path;
  record.trimStart = trimStart;
  record.trimEnd = trimEnd;

  // An open project supplies these choices and the aspect ratio. Without one the record still gets
  // a definite value for each of them, and the ratio stays 2:1.
  if (const std::shared_ptr<ProjectSettings> document = DocumentOf(path)) {
    record.stabilization = document->prefs.stabilization;
    record.directionalLock = document->prefs.directionalLock;
    record.shellType = static_cast<CameraShellType>(document->prefs.shellType);
    record.projectionLayout = document->prefs.projectionLayout;
    aspectRatio = document->timeline.aspectRatio;
  } else {
    record.stabilization = false;
    record.directionalLock = false;
    record.shellType = kShellNone;
    record.projectionLayout = kLayoutHorizontalLR;
  }

  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  const bool capture = InCaptureMode();
  const bool framed = capture || metadata.bulletTime;
  const bool stacked = (record.projectionLayout & kStackedLayouts) != 0;
  // Capture mode and bullet time export a framed picture at the project's ratio. Otherwise the
  // layout decides: stacked views make a square, the others 2:1.
  if (framed) {
    record.aspectRatio = aspectRatio;
  } else {
    record.aspectRatio = stacked ? PanoAspectRatio{1, 1} : PanoAspectRatio{2, 1};
  }
  record.offset = QString::fromStdString(metadata.renderingOffset);

  // Every estimate rests on the range's length, with or without a known size.
  durationSec = static_cast<int64_t>(trimEnd - trimStart);
  // With an unknown side the block below is skipped: the fields show this size as it is, and the
  // record gets no source size, frame rate or logo from here.
  QSize output(metadata.width, metadata.height);
  if (metadata.width != 0 && metadata.height != 0) {
    // A square frame is one stream of a dual-stream recording.
    record.sourceWidth = metadata.width == metadata.height ? 2 * metadata.height : metadata.width;
    record.sourceHeight = metadata.height;
    record.frameRate = metadata.frameRate;
    record.spherical = metadata.sphereMode == 1;
    WorkspaceSettings* settings = WorkspaceSettings::singleton();
    record.logoEnabled = settings->enableDefaultLogo();
    record.logoPath = settings->defaultLogoPath();
    record.logoSize = settings->defaultLogoSize() * 3.1415927f * 0.5f;
    if (framed) {
      // Needs the source size set above, because defaultSize returns it for a 2:1 ratio.
      output = defaultSize(record.aspectRatio);
      if (metadata.bulletTime) {
        // Bullet time plays at a quarter of the recorded rate: 120 frames per second become 30.
        record.frameRate = metadata.frameRate * 0.25f;
        record.spherical = false;
      }
    } else {
      // Stacked views need a square output to match the 1:1 ratio: a 5760x2880 source proposes
      // 5760x5760.
      output = QSize(record.sourceWidth, stacked ? record.sourceWidth : record.sourceHeight);
    }
  }

  // QLineEdit applies a validator to typing, not to setText, so a width linked from the height can
  // leave this range; onOkClicked therefore asks sizeBound again.
  ui->outWidth->setValidator(new CustomIntValidator(100, 10000, this));
  ui->outWidth->setText(QString::number(output.width()));
  ui->outHeight->setText(QString::number(output.height()));
  sizeBound().hintOn({ui->outWidth, ui->outHeight});
  ui->customBitrate->setValidator(new CustomIntValidator(2, 100, this));

  const QString folder = WorkspaceSettings::singleton()->lastVisitedDir();
  ui->filePath->setText(folder);
  ui->filePath->setValidator(new FilePathValidator(folder, this));
  // The folder field is filled first because the free name is looked for in it. completeBaseName
  // cuts only the last suffix, so "a.b.mov" proposes "a.b.mp4".
  ui->fileName->setText(
      util::PathResolver::renameIfExists(ui->filePath->text(), QFileInfo(path).completeBaseName() + ".mp4"));

  // Kept before any estimate overwrites it; needUpdateExpectSize puts it back while the own rate
  // is unknown.
  unknownSize = ui->expectFileSize->text();
  if (!capture) {
    bitrateList = new QListWidget(this);
    bitrateList->setItemDelegate(new FootageDelegate(bitrateList));
    // The file's own rate comes from its container, read off this thread
    // (seconds for a day-long recording); its row and the estimate show it
    // once read.
    const struct {
      int id;
      double mbps;
      QString text;
    } rows[] = {
        {kOriginalId, 0, OriginalText(QString())},
        {2, 150, tr("Superb(150Mbps)")},
        {3, 75, tr("Medium(75Mbps)")},
        {4, 30, tr("Low Quality(30Mbps)")},
        {kCustomizeId, 0, tr("Customize")},
    };
    // The order matters: showOwnBitrate takes row 0 for the file's own rate, and the box starts
    // with the text of rows[0].
    for (const auto& row : rows) {
      auto* item = new QListWidgetItem(bitrateList);
      item->setData(kIdRole, row.id);
      item->setData(kMbpsRole, row.mbps);
      bitrateList->setItemWidget(item, new QLabel(row.text, bitrateList));
    }
    // The items have no text of their own, just label widgets, so the box shows its choice in a
    // read-only line edit that is filled by hand.
    ui->bitRate->setEditable(true);
    ui->bitRate->lineEdit()->setReadOnly(true);
    // Sharing the list's model makes a row number of the list valid as an index of the box, which
    // onBitrateChanged relies on.
    ui->bitRate->setModel(bitrateList->model());
    ui->bitRate->setView(bitrateList);
    // Must follow setModel, which picks a current row and rewrites the edit text with that item's
    // empty one.
    ui->bitRate->lineEdit()->setText(rows[0].text);
    ui->customBitrate->hide();
    connect(bitrateList, &QListWidget::itemPressed, this, &VideoExportSettings::onBitrateChanged);
    util::readFileBitrates(this, {path}, [this](const QString&, int64_t bitsPerSecond) {
      showOwnBitrate(bitsPerSecond);
    });
  } else {
    // No preset list is built here and bitrateList stays null. The two methods that use it,
    // showOwnBitrate and onBitrateChanged, are not connected in this branch.
    ui->bitRate->hide();
    // The same rate as kCaptureBitrate, in Mbps. The field is not connected yet, so
    // showOwnEstimate below has to write the first estimate.
    ui->customBitrate->setText("18");
    ui->customBitrate->setFixedWidth(180);
    ui->customBitrate->show();
    fileBitrate = kCaptureBitrate;
    ownBitrateRead = true;
    showOwnEstimate();
  }

  ui->videoOkButton->setDefault(true);
  connect(ui->videoOkButton, &QPushButton::clicked, this, &VideoExportSettings::onOkClicked);
  connect(ui->videoCancelButton, &QPushButton::clicked, this, &VideoExportSettings::onCancelClicked);
  // textChanged also fires for setText, so a rate filled in by code refreshes the estimate too.
  // editingFinished below does not, so the two size slots can rewrite each other's field without
  // calling each other in a loop.
  connect(ui->customBitrate, &QLineEdit::textChanged, this, &VideoExportSettings::needUpdateExpectSize);
  connect(ui->outWidth, &QLineEdit::editingFinished, this, &VideoExportSettings::onOutputWidthChanged);
  connect(ui->outHeight, &QLineEdit::editingFinished, this, &VideoExportSettings::onOutputHeightChanged);
  connect(ui->changeVideoDirectory, &QPushButton::clicked, this, &VideoExportSettings::onChangeDirectory);
}

VideoExportSettings::~VideoExportSettings() { delete ui; }

// Runs whenever the container has been read, whatever preset is chosen by then. The first row
// always gets its figure; the fields change just for the original preset or a custom field still
// empty, so a typed rate survives.
void VideoExportSettings::showOwnBitrate(int64_t bitsPerSecond) {
  fileBitrate = bitsPerSecond;
  ownBitrateRead = true;
  const double original = static_cast<double>(fileBitrate) / 1000.0 / 1000.0;
  QListWidgetItem* row = bitrateList->item(0);
  row->setData(kMbpsRole, original);
  // A rate of 59940000 bit/s gives "Original(59.94Mbps)".
  const QString text = OriginalText(QString::asprintf("(%.2fMbps)", original));
  if (auto* label = qobject_cast<QLabel*>(bitrateList->itemWidget(row))) label->setText(text);
  if (chosenId == kOriginalId) {
    bitrateMbps = static_cast<float>(original);
    ui->bitRate->setEditText(text);
    showOwnEstimate();
  } else if (chosenId == kCustomizeId && ui->customBitrate->text().isEmpty()) {
    // Chosen before the rate was read, and nothing typed since.
    ui->customBitrate->setText(CustomText(fileBitrate));
  }
}

// Multiplies in 64-bit integers: 60 seconds at 18000000 bit/s are 1080000000 bits, shown as
// "128.75MB".
void VideoExportSettings::showOwnEstimate() {
  ui->expectFileSize->setText(
      QString("%1MB").arg(QString::asprintf("%.2f", Megabytes(static_cast<double>(durationSec * fileBitrate)))));
}

QSize VideoExportSettings::defaultSize(const PanoAspectRatio& ratio) const {
  // Each side divides by 8, as onOkClicked demands. That is why 2.35:1 has 2544 and not 2538, the
  // exact width for a height of 1080.
  const struct {
    PanoAspectRatio ratio;
    QSize size;
  } presets[] = {
      {{1, 1}, {1440, 1440}}, {{4, 3}, {1440, 1080}},   {{9, 16}, {1008, 1792}},
      {{16, 9}, {1920, 1080}}, {{235, 100}, {2544, 1080}},
  };
  if (ratio == PanoAspectRatio{2, 1}) return QSize(exportParam->sourceWidth, exportParam->sourceHeight);
  for (const auto& preset : presets) {
    if (preset.ratio == ratio) return preset.size;
  }
  // A custom ratio is given in pixels: it is the size.
  return QSize(ratio.width, ratio.height);
}

// Divides by the ratio's width, so callers test the parts for zero first. The result is cut to a
// whole number: a width of 1000 at 16:9 gives 562.
int VideoExportSettings::linkedHeight(int width) const {
  const PanoAspectRatio ratio = exportParam->aspectRatio;
  // In 64 bits: a damaged document's ratio may have any parts.
  int64_t height = int64_t{width} * ratio.height / ratio.width;
  // Rounds down to a multiple of 8: a width of 2544 gives 1082, then 1080.
  if (ratio == PanoAspectRatio{235, 100}) height -= height % 8;
  // Limits an extreme height to the range of int before the narrowing.
  return static_cast<int>(std::clamp<int64_t>(height, INT_MIN, INT_MAX));
}

// Built anew from the record's ratio at each call. The function it passes holds `this`, so it may
// run only while the dialog lives.
ExportSizeBound VideoExportSettings::sizeBound() const {
  const PanoAspectRatio ratio = exportParam->aspectRatio;
  // A ratio with a zero part links nothing: its largest is told as a square's.
  auto heightOf = [this, ratio](int width) {
    return ratio.width != 0 && ratio.height != 0 ? linkedHeight(width) : width;
  };
  return ExportSizeBound(ExportSizeBound::kVideo, heightOf, 8, 8);
}

void VideoExportSettings::onCancelClicked() { reject(); }

// A failed check returns with the dialog still open and the fields as typed, so the user can
// correct them and press OK again.
void VideoExportSettings::onOkClicked() {
  const QString title = QCoreApplication::applicationName();
  const QString folder = ui->filePath->text();
  QString name = ui->fileName->text();
  if (folder.isEmpty() || name.isEmpty()) {
    CustomMessageBox::warning(this, title, tr("File name or path can't be empty!"), QMessageBox::Ok,
                              QMessageBox::NoButton);
    return;
  }
  const int width = ui->outWidth->text().toInt();
  const int height = ui->outHeight->text().toInt();
  // Linked sizes can fail here as well: 1000x562 at 16:9 is refused because 562 leaves a remainder
  // of 2.
  if (width % 8 != 0 || height % 8 != 0) {
    CustomMessageBox::warning(this, title, tr("Width and height should be divisble by 8!"), QMessageBox::Ok,
                              QMessageBox::NoButton);
    return;
  }
  if (!sizeBound().accept(this, width, height)) return;
  // The field's visibility tells which rate counts: it is shown for the custom preset and
  // throughout capture mode. isVisibleTo asks relative to the dialog, whether or not the dialog
  // itself is on screen.
  const bool custom = ui->customBitrate->isVisibleTo(this);
  if (custom && ui->customBitrate->text().isEmpty()) {
    CustomMessageBox::warning(this, title, tr("Custom bitrate shouldn't be empty!"), QMessageBox::Ok,
                              QMessageBox::NoButton);
    return;
  }
  // The extension comes before the overwrite question, so that it is asked
  // about the file the export will write.
  if (!name.endsWith(".mp4")) name += ".mp4";
  const QString outputPath = ExportOutputPath(folder, name);
  // Stays empty unless the confirmation fills it; the record carries it on as replaceAgreed.
  std::optional<util::FileIdentity> agreed;
  if (!ConfirmExportDestination(
          this, outputPath, QMessageBox::Question,
          {tr("The file alreay exists, continue to overwrite?"),
           tr("Failed to create destination folder,\nplease make sure you have right to access!")},
          &agreed)) {
    return;
  }

  PersistentExportParam& record = *exportParam;
  record.jobType = 3;
  record.isVideo = true;
  record.fileName = name;
  record.outputDir = folder;
  record.outputPath = outputPath;
  record.replaceAgreed = agreed;
  record.opticalFlow = WorkspaceSettings::singleton()->useOpticalFlow();
  record.captureMode = InCaptureMode();
  if (width < 1 || width % 2 != 0) {
    CustomMessageBox::warning(this, title, tr("Export resolution is invalid!"), QMessageBox::Ok,
                              QMessageBox::NoButton);
    return;
  }
  record.width = width;
  record.height = height;
  // "Original" before the file's own rate was read gives 0: the export
  // reads the rate itself, off the window's thread.
  const float mbps = custom ? ui->customBitrate->text().toFloat() : bitrateMbps;
  // Decimal Mbps to bit/s: 30 becomes 30000000.
  record.bitrate = static_cast<int64_t>(mbps * 1000.0f * 1000.0f);
  accept();
}

void VideoExportSettings::onBitrateChanged(QListWidgetItem* item) {
  if (!item) return;
  chosenId = item->data(kIdRole).toInt();
  if (chosenId == kCustomizeId) {
    // Before the own rate is read the field starts empty, which showOwnBitrate later recognizes
    // and fills.
    const QString text = ownBitrateRead ? CustomText(fileBitrate) : QString();
    // The textChanged raised here can arrive while the field is still hidden, and the estimate
    // then uses the previous rate. The call at the end of this method replaces it.
    ui->customBitrate->setText(text);
    ui->customBitrate->show();
    bitrateMbps = text.toFloat();
  } else {
    ui->customBitrate->hide();
    bitrateMbps = item->data(kMbpsRole).toFloat();
  }
  // Changing the index puts the item's empty text into the box, so the label's text has to be set
  // after it.
  ui->bitRate->setCurrentIndex(bitrateList->row(item));
  const auto* label = qobject_cast<QLabel*>(bitrateList->itemWidget(item));
  ui->bitRate->setEditText(label ? label->text() : QString());
  ui->bitRate->hidePopup();
  needUpdateExpectSize();
}

void VideoExportSettings::onSocialNetworkChanged(QListWidgetItem*) {}

void VideoExportSettings::onOutputWidthChanged() {
  const QString text = ui->outWidth->text();
  // An empty field changes nothing, while 0 or text that is no number brings back the proposed
  // size on both sides.
  if (text.isEmpty()) return;
  const PanoAspectRatio ratio = exportParam->aspectRatio;
  const int width = text.toInt();
  if (width != 0) {
    // A ratio with a zero part (a damaged document) leaves the other side.
    if (ratio.width != 0 && ratio.height != 0) ui->outHeight->setText(QString::number(linkedHeight(width)));
  } else {
    const QSize size = defaultSize(ratio);
    ui->outWidth->setText(QString::number(size.width()));
    ui->outHeight->setText(QString::number(size.height()));
  }
  needUpdateExpectSize();
}

void VideoExportSettings::onOutputHeightChanged() {
  const QString text = ui->outHeight->text();
  if (text.isEmpty()) return;
  const PanoAspectRatio ratio = exportParam->aspectRatio;
  const int height = text.toInt();
  if (height != 0) {
    if (ratio.width != 0 && ratio.height != 0) {
      int width = height * ratio.width / ratio.height;
      // Rounds up where linkedHeight rounds down, so the pair agrees: a height of 1080 gives 2538,
      // then 2544, and linkedHeight(2544) gives 1080 again.
      if (ratio == PanoAspectRatio{235, 100}) width = width - width % 8 + 8;
      ui->outWidth->setText(QString::number(width));
    }
  } else {
    const QSize size = defaultSize(ratio);
    ui->outWidth->setText(QString::number(size.width()));
    ui->outHeight->setText(QString::number(size.height()));
  }
  needUpdateExpectSize();
}

void VideoExportSettings::onChangeDirectory() {
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  const QString folder =
      QFileDialog::getExistingDirectory(this, tr("Select Save Destination"),
                                        util::PathResolver::existingFolder(settings->lastVisitedDir()),
                                        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  // Empty after a cancelled choice: the folder and the stored setting stay as they were.
  if (folder.isEmpty()) return;
  // Remembered at once, even if the export is cancelled later. The file name is not adapted to the
  // new folder; a clash there is left to the overwrite question on OK.
  settings->setLastVisitedDir(folder);
  ui->filePath->setText(folder);
}

void VideoExportSettings::needUpdateExpectSize() {
  const bool custom = ui->customBitrate->isVisibleTo(this);
  // Keeps bitrateMbps in step with the typed text; an empty field counts as 0 and estimates
  // "0.00MB".
  if (custom) bitrateMbps = ui->customBitrate->text().toFloat();
  // The rate is still 0 here, so an estimate would claim an empty file.
  if (!custom && chosenId == kOriginalId && !ownBitrateRead) {
    ui->expectFileSize->setText(unknownSize);
    return;
  }
  // Counts whole seconds, as durationSec has dropped the fraction: 60 seconds at 75 Mbps are
  // 4500000000 bits, shown as "536.44MB".
  const float bits = static_cast<float>(durationSec) * (bitrateMbps * 1000.0f * 1000.0f);
  ui->expectFileSize->setText(QString("%1MB").arg(QString::asprintf("%.2f", Megabytes(bits))));
}

}  // namespace zelvo
