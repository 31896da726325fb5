/*
 * Shows the stored hardware codec flags and export task count, and writes each later change
 * straight back to the settings singleton. The constructor loads the controls before it connects
 * them, and the slots are plain setters apart from the one that turns pages. The OK button only
 * closes the dialog, since nothing is left to save by then.
 */
#include "widgets/dialogs/codec_setting_dialog.h"

#include "app/workspace_settings.h"
#include "ui_codec_setting_dialog.h"
#include "widgets/footage_delegate.h"

namespace zelvo {

CodecSettingDialog::CodecSettingDialog(SettingType type, QWidget* parent)
    : QDialog(parent), form_(new Ui_codecSettingDialog) {
  form_->setupUi(this);
  form_->stackedWidget->setCurrentIndex(0);
  form_->pageList->setAttribute(Qt::WA_MacShowFocusRect, false);
  // Owned by the dialog rather than left without a parent: the list does not
  // take its delegates.
  form_->pageList->setItemDelegate(new FootageDelegate(this));
  // Selecting the row does not turn the page: no handler is connected yet, and onPageChanged
  // listens for presses only. The page stack is therefore set to `type` separately below.
  form_->pageList->setCurrentRow(type);
  form_->pageList->item(kMediaCodec)->setData(Qt::UserRole, kMediaCodec);
  form_->pageList->item(kMisc)->setData(Qt::UserRole, kMisc);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  form_->stackedWidget->setCurrentIndex(type);

  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  form_->exporterHwDec->setChecked(settings->hardwareDecodingExport());
  form_->exporterHwEnc->setChecked(settings->hardwareEncodingExport());
  form_->playerHwDec->setChecked(settings->hardwareDecodingPreview());
  // No CUDA on this platform.
  form_->useCUDA->setChecked(false);
  // The box is cleared and disabled before its handler is connected, so opening the dialog leaves
  // the stored CUDA choice untouched.
  form_->useCUDA->setEnabled(false);
  // The spin box's range clamps a stored value outside 1 to 5 for display
  // only; nothing is stored until the user changes it.
  form_->exporterCountSpinBox->setValue(settings->maxExporterThread());
  form_->exporterCountSpinBox->setAttribute(Qt::WA_MacShowFocusRect, false);

  // Connected only now, so that loading the controls writes nothing.
  connect(form_->settingsOkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(form_->exporterCountSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
          [](int count) { WorkspaceSettings::singleton()->setMaxExporterThread(count); });
  connect(form_->exporterHwDec, &QCheckBox::toggled, this, &CodecSettingDialog::onExportUseHwDec);
  connect(form_->exporterHwEnc, &QCheckBox::toggled, this, &CodecSettingDialog::onExportUseHwEnc);
  connect(form_->playerHwDec, &QCheckBox::toggled, this, &CodecSettingDialog::onPlayerUseHwDec);
  connect(form_->useCUDA, &QCheckBox::toggled, this,
          [](bool on) { WorkspaceSettings::singleton()->setEnableCUDAAccel(on); });
  connect(form_->pageList, &QListWidget::itemPressed, this, &CodecSettingDialog::onPageChanged);
}

// Only the struct of pointers is freed here; the widgets are the dialog's children.
CodecSettingDialog::~CodecSettingDialog() { delete form_; }

// An item without a tag would read as 0, which is kMediaCodec, so each new row needs its own tag.
void CodecSettingDialog::onPageChanged(QListWidgetItem* item) {
  const int page = item->data(Qt::UserRole).toInt();
  if (page == kMediaCodec || page == kMisc) form_->stackedWidget->setCurrentIndex(page);
}

void CodecSettingDialog::onStartDetection() {}

// Affects the player only; decoding for export has its own setting.
void CodecSettingDialog::onPlayerUseHwDec(bool toggled) {
  WorkspaceSettings::singleton()->setHardwareDecodingPreview(toggled);
}

void CodecSettingDialog::onExportUseHwDec(bool toggled) {
  WorkspaceSettings::singleton()->setHardwareDecodingExport(toggled);
}

void CodecSettingDialog::onExportUseHwEnc(bool toggled) {
  WorkspaceSettings::singleton()->setHardwareEncodingExport(toggled);
}

}  // namespace zelvo
