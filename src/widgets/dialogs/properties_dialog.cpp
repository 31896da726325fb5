#include "widgets/dialogs/properties_dialog.h"

#include <mutex>

#include <QDateTime>
#include <QFileInfo>

#include "jobweaver/start_thread.h"
#include "ui_properties_dialog.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"

namespace zelvo {

struct BitrateRead {
  std::mutex mutex;
  PropertiesDialog* dialog = nullptr;  // null once it is gone
};

namespace {

// Megabytes held in single precision, as the file size helper gives them.
QString SizeText(qint64 bytes) {
  const auto megabytes = static_cast<float>(static_cast<double>(bytes) / 1024 / 1024);
  if (megabytes > 1024) return QString::asprintf("%.2fGB", static_cast<double>(megabytes / 1024));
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
  if (file.exists()) {
    form_->fileName->setText(file.fileName());
    form_->fileSize->setText(SizeText(file.size()));
    form_->creationTime->setText(file.lastModified().toString("yyyy-MM-dd hh:mm:ss"));
  }

  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  if (metadata.isVideo) {
    form_->frameRate->setText(QString::number(static_cast<double>(metadata.frameRate), 'g', 6));
    readBitrate(path);
    const int width = util::PathResolver::isDualFile(path) ? metadata.width * 2 : metadata.width;
    form_->fileResolution->setText(metadata.bulletTime ? QStringLiteral("1920x1080")
                                                       : QString("%1x%2").arg(width).arg(metadata.height));
  } else {
    // A raw photo stored upright gives its longer side first.
    const bool swap = metadata.isDng && metadata.height > metadata.width;
    form_->fileResolution->setText(
        QString("%1x%2").arg(swap ? metadata.height : metadata.width).arg(swap ? metadata.width : metadata.height));
  }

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

PropertiesDialog::~PropertiesDialog() {
  if (read_) {
    std::lock_guard<std::mutex> lock(read_->mutex);
    read_->dialog = nullptr;
  }
  delete form_;
}

// The container is read afresh at every opening (a file replaced under its
// name has its own rate), on a thread of its own: a day-long recording's
// index takes seconds, and a read that stalls (a share that does not answer)
// is left to itself, never waited for, not even at exit.
void PropertiesDialog::readBitrate(const QString& path) {
  form_->bitrate->clear();
  read_ = std::make_shared<BitrateRead>();
  read_->dialog = this;
  knife::StartThread([read = read_, path] {
    const int64_t bitsPerSecond = util::Helpers::getFileBitrate(path);
    std::lock_guard<std::mutex> lock(read->mutex);
    PropertiesDialog* dialog = read->dialog;
    // Posted under the lock, so the dialog cannot go first; an answer still
    // queued when it goes goes with it.
    if (dialog) {
      QMetaObject::invokeMethod(dialog, [dialog, bitsPerSecond] { dialog->showBitrate(bitsPerSecond); },
                                Qt::QueuedConnection);
    }
  }).detach();
}

void PropertiesDialog::showBitrate(int64_t bitsPerSecond) {
  const double megabits = static_cast<double>(bitsPerSecond) / 1000 / 1000;
  form_->bitrate->setText(QString("%1Mbps").arg(QString::asprintf("%.2f", megabits)));
  form_->bitrate->setCursorPosition(0);
}

}  // namespace zelvo
