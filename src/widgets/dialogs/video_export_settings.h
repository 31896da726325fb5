#pragma once
// The "Video Export Settings" dialog: output size (linked through the aspect
// ratio), bit rate with a size estimate, file name and folder of one video
// export, checked on OK and filled into a video task record.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

#include "models/project_settings.h"

class PersistentExportParam;
class QListWidget;
class QListWidgetItem;
class Ui_exportVideo;

namespace zelvo {

class ExportSizeBound;

class VideoExportSettings : public QDialog {
  Q_OBJECT

 public:
  // `trimStart` and `trimEnd`: the exported range in seconds.
  VideoExportSettings(const QString& path, float trimStart, float trimEnd, QWidget* parent);
  ~VideoExportSettings() override;

  Ui_exportVideo* ui;
  // Complete once exec() returned Accepted; the caller shares it.
  std::shared_ptr<PersistentExportParam> exportParam;

 private slots:
  void onCancelClicked();
  void onOkClicked();
  void onBitrateChanged(QListWidgetItem* item);
  void onSocialNetworkChanged(QListWidgetItem* item);
  void onOutputWidthChanged();
  void onOutputHeightChanged();
  void onChangeDirectory();
  void needUpdateExpectSize();

 private:
  // The output size proposed for a ratio (2:1 is the source's own size).
  QSize defaultSize(const PanoAspectRatio& ratio) const;
  // The height the record's ratio links to `width` (parts not zero).
  int linkedHeight(int width) const;
  // The sizes an export may take at the record's ratio.
  ExportSizeBound sizeBound() const;
  // The file's own rate, once read: its preset's figure, and what follows
  // from it where that preset or an untouched custom field is chosen.
  void showOwnBitrate(int64_t bitsPerSecond);
  // The estimate at `fileBitrate` over the range.
  void showOwnEstimate();

  QListWidget* bitrateList = nullptr;
  int64_t durationSec = 0;
  int64_t fileBitrate = 0;  // bit/s
  float bitrateMbps = 0;
  PanoAspectRatio aspectRatio{2, 1};
  // The chosen preset's id; whether `fileBitrate` holds the file's own rate
  // yet (the form's text for an unknown size shows until then).
  int chosenId = 1;
  bool ownBitrateRead = false;
  QString unknownSize;
};

}  // namespace zelvo
