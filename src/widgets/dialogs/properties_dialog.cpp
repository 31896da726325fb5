/*
 * Fills the property form once, in the constructor, from the file system and the metadata cache.
 * The bit rate alone comes later: readBitrate starts the read for a video and its callback hands
 * the figure to showBitrate. A photo starts no such read.
 */
#include "widgets/dialogs/properties_dialog.h"

#include <QDateTime>
#include <QFileInfo>

#include "ui_properties_dialog.h"
#include "utilities/off_thread_read.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"

namespace zelvo {

namespace {

// Megabytes held in single precision, as the file size helper gives them.
QString SizeText(qint64 bytes) {
  const auto megabytes = static_cast<float>(static_cast<double>(bytes) / 1024 / 1024);
  // The comparison is strict, so exactly 1024 megabytes still reads "1024.00MB", while 1536 reads
  // "1.50GB".
  if (megabytes > 1024) return QString::asprintf("%.2fGB", static_cast<double>(megabytes / 1024));
  // 524288 bytes are 0.5 megabytes and read "512.00KB"; an empty file reads "0.00KB".
  if (megabytes < 1) return QString::asprintf("%.2fKB", static_cast<double>(megabytes * 1024));
  return QString::asprintf("%.2fMB", static_cast<double>(megabytes));
}

QString OrUnknown(const std::string& text) {
  return text.empty() ? PropertiesDialog::tr("Unknown") : QString::fromStdString(text);
}

}  // namespace

PropertiesDialog::PropertiesDialog(const QString& path, QWidget* parent)
    : QDialog(parent), form_(new Ui_propertiesDialog) {
  form_->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFixedHeight(230);
  setMinimumWidth(340);

  const QFileInfo file(path);
  // For a missing file these three fields keep the form's own text, but the metadata is still
  // looked up below.
  if (file.exists()) {
    form_->fileName->setText(file.fileName());
    form_->fileSize->setText(SizeText(file.size()));
    form_->creationTime->setText(file.lastModified().toString("yyyy-MM-dd hh:mm:ss"));
  }

  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  if (metadata.isVideo) {
    // Six significant digits without trailing zeros: 29.97 stays "29.97" and 30 shows as "30".
    form_->frameRate->setText(QString::number(static_cast<double>(metadata.frameRate), 'g', 6));
    readBitrate(path);
    // A dual file counts its width twice, so metadata of 2880x2880 shows as 5760x2880. Bullet time
    // shows a fixed size instead.
    const int width = util::PathResolver::isDualFile(path) ? metadata.width * 2 : metadata.width;
    form_->fileResolution->setText(metadata.bulletTime ? QStringLiteral("1920x1080")
                                                       : QString("%1x%2").arg(width).arg(metadata.height));
  } else {
    // A raw photo stored upright gives its longer side first.
    const bool swap = metadata.isDng && metadata.height > metadata.width;
    form_->fileResolution->setText(
        QString("%1x%2").arg(swap ? metadata.height : metadata.width).arg(swap ? metadata.width : metadata.height));
  }

  // The name decides first: while it is empty, the camera type is not looked at.
  if (metadata.cameraName.empty()) {
    form_->cameraModel->setText(tr("Unknown"));
  } else {
    form_->cameraModel->setText(metadata.cameraType == YendaX ? QStringLiteral("Tavrolux YENDA X")
                                                              : QString::fromStdString(metadata.cameraName));
  }
  form_->serialNumber->setText(OrUnknown(metadata.serialNumber));
  form_->firmware->setText(OrUnknown(metadata.firmwareVersion));

  // Long texts show their beginning.
  for (QLineEdit* field : findChildren<QLineEdit*>()) field->setCursorPosition(0);

  connect(form_->propertiesOk, &QPushButton::clicked, this, &QDialog::accept);
}

// The form is a plain object outside Qt's parent ownership, so it needs its own delete.
PropertiesDialog::~PropertiesDialog() { delete form_; }

// The container is read afresh at every opening (a file replaced under its
// name has its own rate), off the window's thread.
void PropertiesDialog::readBitrate(const QString& path) {
  // Keeps the field blank until the callback delivers a figure.
  form_->bitrate->clear();
  util::readFileBitrates(this, {path}, [this](const QString&, int64_t bitsPerSecond) { showBitrate(bitsPerSecond); });
}

void PropertiesDialog::showBitrate(int64_t bitsPerSecond) {
  // Decimal steps, unlike the 1024 steps of SizeText: 60000000 bit/s reads "60.00Mbps".
  const double megabits = static_cast<double>(bitsPerSecond) / 1000 / 1000;
  form_->bitrate->setText(QString("%1Mbps").arg(QString::asprintf("%.2f", megabits)));
  // setText leaves the cursor at the end, and the constructor's pass over the fields may be over
  // by now.
  form_->bitrate->setCursorPosition(0);
}

}  // namespace zelvo
