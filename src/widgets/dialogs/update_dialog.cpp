/*
 * Fills the update form from the version and note it is given and reports the user's choice as the
 * dialog's result. The startup checkbox stands apart from that result: a toggle goes straight to
 * the workspace settings, so rejecting the dialog does not undo it.
 */
#include "widgets/dialogs/update_dialog.h"

#include <QTextDocument>

#include "app/workspace_settings.h"
#include "ui_update_dialog.h"
#include "utilities/build_info.h"

namespace zelvo {

UpdateDialog::UpdateDialog(const QString& version, const QString& note, QWidget* parent)
    : QDialog(parent), form_(new Ui_updateNote) {
  form_->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // The form shows both versions as plain text, character for character.
  form_->currentVersionLabel->setText(QString::fromUtf8(version_num));
  form_->latestVersionlLabel->setText(version);
  // A note without markup goes in as plain text, since HTML layout would collapse its line breaks.
  if (Qt::mightBeRichText(note)) {
    form_->udpateNotes->setHtml(note);
  } else {
    form_->udpateNotes->setPlainText(note);
  }
  form_->checkOnStartup->setChecked(WorkspaceSettings::singleton()->checkUpdatesOnStartup());

  // Connected after loading, so opening stores nothing.
  connect(form_->laterButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(form_->downloadButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(form_->checkOnStartup, &QCheckBox::toggled, this,
          [](bool on) { WorkspaceSettings::singleton()->setCheckUpdatesOnStartup(on); });
}

UpdateDialog::~UpdateDialog() { delete form_; }

}  // namespace zelvo
