/*
 * Fills the fields and a task record from the source picture's metadata and its project, and
 * completes the record on OK. The constructor settles the source path, layout, aspect ratio and
 * job type; onOkClicked() adds the destination, the settings and the size, and accepts only after
 * its last check. The height is derived: each edit of the width rewrites it at the record's ratio.
 * An OK that is turned down late leaves the record partly filled, so it counts only after
 * acceptance.
 */
#include "widgets/dialogs/image_export_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "models/persistent_export_param.h"
#include "models/project_manager.h"
#include "ui_image_export_dialog.h"
#include "utilities/file_path_validator.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "utilities/still_image.h"
#include "widgets/caption_column.h"
#include "widgets/custom_int_validator.h"
#include "widgets/custom_message_box.h"
#include "widgets/dialogs/export_destination.h"
#include "widgets/dialogs/export_size_bound.h"

namespace zelvo {
namespace {

// Tested with a bitwise and: a layout in this mask is exported at 1:1, others at 2:1.
constexpr unsigned kStackedLayouts = kLayoutVerticalLR | kLayoutVerticalRL | kLayout360LR | kLayout360RL;

// Null without an application, a project manager or a project for the path; the callers then use
// fixed defaults.
std::shared_ptr<ProjectSettings> DocumentOf(const QString& path) {
  const ZelvoApplication* app = ZelvoApplication::instance();
  return app && app->projectManager ? app->projectManager->getProject(path) : nullptr;
}

// The height the width field links to `width` at `ratio` (2:1 or 1:1).
int LinkedHeight(PanoAspectRatio ratio, int width) { return width * ratio.height / ratio.width; }

// The sizes a still may take at `ratio`: even widths, the height following.
ExportSizeBound SizeBound(PanoAspectRatio ratio) {
  // The ratio is captured by value because the bound keeps the function after this call returns.
  // An even width halves exactly at 2:1, so 4002 gives 2001 and a height step of 1 is enough.
  return ExportSizeBound(ExportSizeBound::kStill, [ratio](int width) { return LinkedHeight(ratio, width); }, 2, 1);
}

}  // namespace

ImageExportDialog::ImageExportDialog(const QString& path, QWidget* parent)
    : QDialog(parent), ui(new Ui_exportImage), exportParam(std::make_shared<PersistentExportParam>()) {
  ui->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setWindowTitle(tr("Image Export Settings"));
  for (QLineEdit* edit : {ui->outWidth, ui->fileName, ui->filePath}) {
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  }
  fitCaptionColumn({ui->label_2, ui->label_3, ui->label_4});

  PersistentExportParam& record = *exportParam;
  record.sourcePath = path;
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  record.offset = QString::fromStdString(metadata.renderingOffset);

  int width = metadata.width;
  int height = metadata.height;
  // The longer side becomes the width, as neither ratio is taller than wide: 3000 x 6000 is taken
  // as 6000 x 3000. Both lines read the metadata, so the first assignment can't affect the second.
  if (width != 0 && height != 0) {
    width = std::max(metadata.width, metadata.height);
    height = std::min(metadata.width, metadata.height);
  } else {
    // The header's size alone, of a still the checks pass: a file of a few
    // bytes can declare gigapixels, and a reader picked by content may decode
    // the whole file to find its size.
    const QSize size = util::CheckedStillSize(path);
    if (size.isValid()) {
      width = size.width();
      height = size.height();
    }
  }

  record.aspectRatio = {2, 1};
  if (const std::shared_ptr<ProjectSettings> document = DocumentOf(path)) {
    record.projectionLayout = document->prefs.projectionLayout;
    if (record.projectionLayout & kStackedLayouts) {
      record.aspectRatio = {1, 1};
      // A square output takes the width for both sides: 8000 x 4000 is offered as 8000 x 8000.
      height = width;
    }
  } else {
    record.projectionLayout = kLayoutHorizontalLR;
  }

  // A QLineEdit validator restrains typing but not setText(), so the width filled in below can lie
  // outside this range; onOkClicked() checks the size itself.
  ui->outWidth->setValidator(new CustomIntValidator(100, 10000, this));
  ui->outHeight->setText(QString::number(height));
  ui->outWidth->setText(QString::number(width));
  SizeBound(record.aspectRatio).hintOn({ui->outWidth, ui->outHeight});

  const QString folder = WorkspaceSettings::singleton()->lastVisitedDir();
  ui->filePath->setText(folder);
  ui->filePath->setValidator(new FilePathValidator(folder, this));

  // Only the last suffix is dropped: pano.v2.jpg gives pano.v2.
  const QString base = QFileInfo(path).completeBaseName();
  QString name;
  // A DNG source stays DNG and anything else becomes JPEG. The job type has to match the
  // extension, which onOkClicked() derives again with the same test.
  if (util::PathResolver::isDng(path)) {
    name = base + ".dng";
    record.jobType = 2;
  } else {
    name = base + ".jpg";
    record.jobType = 0;
  }
  // Needs the folder field filled first, since the name is checked against that folder.
  ui->fileName->setText(util::PathResolver::renameIfExists(ui->filePath->text(), name));

  // Connected after the fields are filled: their first texts change nothing.
  ui->imageOkButton->setDefault(true);
  connect(ui->imageOkButton, &QPushButton::clicked, this, &ImageExportDialog::onOkClicked);
  connect(ui->imageCancelButton, &QPushButton::clicked, this, &ImageExportDialog::onCancelClicked);
  connect(ui->changeImageDirectory, &QPushButton::clicked, this, &ImageExportDialog::onChangeDirectory);
  connect(ui->outWidth, &QLineEdit::textChanged, this, &ImageExportDialog::onWidthChanged);
}

ImageExportDialog::~ImageExportDialog() { delete ui; }

void ImageExportDialog::onOkClicked() {
  const QString title = QCoreApplication::applicationName();
  QString name = ui->fileName->text();
  const QString folder = ui->filePath->text();
  if (name.isEmpty() || folder.isEmpty()) {
    CustomMessageBox::warning(this, title, tr("File name or path can't be empty!"), QMessageBox::Ok,
                              QMessageBox::NoButton);
    return;
  }
  PersistentExportParam& record = *exportParam;
  // Lets a side below 1 through, text that is no number included, as toInt() gives 0 for it; the
  // width check further down refuses that.
  if (!SizeBound(record.aspectRatio).accept(this, ui->outWidth->text().toInt(), ui->outHeight->text().toInt())) {
    return;
  }
  // The extension comes before the overwrite question, so that it is asked
  // about the file the export will write.
  const QString extension = util::PathResolver::isDng(record.sourcePath) ? ".dng" : ".jpg";
  // So pano becomes pano.jpg and pano.png becomes pano.png.jpg, while a name that already ends in
  // the extension stays.
  if (!name.endsWith(extension)) name += extension;
  const QString outputPath = ExportOutputPath(folder, name);
  // Stays empty unless the confirmation fills it; the record carries it on as replaceAgreed.
  std::optional<util::FileIdentity> agreed;
  if (!ConfirmExportDestination(
          this, outputPath, QMessageBox::Warning,
          {tr("The file alreay exists, continue to overwrite?"),
           tr("Failed to create destination folder,\nplease make sure you have right to access!")},
          &agreed)) {
    return;
  }

  record.isVideo = false;
  record.fileName = name;
  record.outputDir = folder;
  record.outputPath = outputPath;
  record.replaceAgreed = agreed;
  // Looked up again because the project may have changed or closed while the dialog was open. The
  // layout and ratio remain those the constructor read.
  if (const std::shared_ptr<ProjectSettings> document = DocumentOf(record.sourcePath)) {
    record.stabilization = document->prefs.stabilization;
    record.shellType = static_cast<CameraShellType>(document->prefs.shellType);
  } else {
    record.stabilization = false;
    record.shellType = kShellNone;
  }
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  record.opticalFlow = settings->useOpticalFlow();
  record.logoEnabled = settings->enableDefaultLogo();
  record.logoPath = settings->defaultLogoPath();
  // Scales the setting by half of pi: 0.4 becomes about 0.628.
  record.logoSize = settings->defaultLogoSize() * 3.1415927f * 0.5f;

  const int width = ui->outWidth->text().toInt();
  // The size bound does not test for even widths, so an odd one such as 4001 can pass it and is
  // stopped here. The dialog stays open, and the next OK fills the record afresh.
  if (width < 1 || width % 2 != 0) {
    CustomMessageBox::warning(this, title, tr("Target resolution is invalid!"), QMessageBox::Ok,
                              QMessageBox::NoButton);
    return;
  }
  record.width = width;
  record.height = ui->outHeight->text().toInt();
  accept();
}

void ImageExportDialog::onCancelClicked() { reject(); }

void ImageExportDialog::onSocialNetworkChanged(const QString&) {}

void ImageExportDialog::onChangeDirectory() {
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  const QString folder =
      QFileDialog::getExistingDirectory(this, tr("Select Save Destination"),
                                        util::PathResolver::existingFolder(settings->lastVisitedDir()),
                                        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  // An empty result means the folder choice was cancelled, and nothing changes.
  if (folder.isEmpty()) return;
  // Remembered at once, even if the export dialog is cancelled later. The file name is kept as it
  // is, and the destination is confirmed on OK.
  settings->setLastVisitedDir(folder);
  ui->filePath->setText(folder);
}

void ImageExportDialog::onWidthChanged(const QString& text) {
  const PanoAspectRatio ratio = exportParam->aspectRatio;
  // LinkedHeight() divides by the ratio's width, so a zero must not reach it.
  if (ratio.width == 0) return;
  // At 2:1 a width of 4000 sets 2000. An emptied field counts as 0 and sets the height to 0.
  ui->outHeight->setText(QString::number(LinkedHeight(ratio, text.toInt())));
}

}  // namespace zelvo
