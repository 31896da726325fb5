#pragma once
// The settings of one batch export: a page for the selection's panoramic
// videos and one for its panoramic images. Stored choices (stabilisation,
// lock direction, watermark, logos and logo sizes) go to the settings the
// moment they change, so "Cancel" keeps them; per-run choices (sizes, bit
// rate, folders) start at their defaults at every opening and reach the
// result only through "OK".
#include <QDialog>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListWidgetItem;
class Ui_exportInBatch;

namespace zelvo {

// The accepted dialog's result, from which the main window builds one task
// per file. Sizes of 0 and a bit rate of 0 mean the source's own.
class BatchExportParams : public QObject {
 public:
  int imageWidth = 0;
  int imageHeight = 0;
  int videoWidth = 0;
  int videoHeight = 0;
  int64_t videoBitrate = 0;  // bits per second
  bool videoStabilization = false;
  bool videoOpticalFlow = false;
  bool videoLogoEnabled = false;
  bool imageStabilization = false;
  bool imageOpticalFlow = false;
  bool imageLogoEnabled = false;
  QString imageOutputDir;
  QString videoOutputDir;
  QString imageLogoPath;
  QString videoLogoPath;
};

class BatchExportDialog : public QDialog {
  Q_OBJECT

 public:
  // Without `hasImages` the image entry is left out; without `hasVideos` the
  // video entry is, and the image page shows.
  BatchExportDialog(bool hasImages, bool hasVideos, QWidget* parent);
  ~BatchExportDialog() override;

  // Filled by an accepted "OK"; copy the pointer to keep it past the dialog.
  std::shared_ptr<BatchExportParams> params() const { return params_; }

  // Properties of each logo preview, counting the pictures it was asked to
  // show and the one it shows: they are decoded off the window's thread.
  static constexpr const char* kLogoAsked = "logoAsked";
  static constexpr const char* kLogoShown = "logoShown";

  // A folder chosen in a folder chooser, or empty when cancelled.
  QString getSavePath();
  // An image chosen in a file chooser, or empty when cancelled.
  QString getLogoPath();

 public slots:
  void onOkClicked();
  void onRadioButtonChanged(QAbstractButton* button);
  void onPageChanged(QListWidgetItem* item);

 private:
  void connectHandlers();
  void warn(const QString& text);

  Ui_exportInBatch* form_;
  std::shared_ptr<BatchExportParams> params_;
  QButtonGroup* resolutionGroup_;
};

}  // namespace zelvo
