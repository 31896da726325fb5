// Kept apart and small: the compiler's date and time change this file's
// object at every build, so the cache never serves it.
#include "widgets/dialogs/about_zelvo.h"

#include "ui_about_zelvo.h"
#include "utilities/build_info.h"

namespace zelvo {

AboutZelvo::AboutZelvo(QWidget* parent) : QDialog(parent), form_(new Ui_aboutZelvo) {
  // The product name's own style rule keeps the form's font over the
  // application style sheet's size for every widget.
  form_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  form_->versionLabel->setText(QString::fromUtf8(version_label));
  form_->commitLabel->setText(QString::fromUtf8(commit_id));
  // __DATE__ is "Mmm dd yyyy" with the day padded by a blank.
  form_->buildTimeLabel->setText(tr("Build at: %1 %2").arg(QStringLiteral(__DATE__), QStringLiteral(__TIME__)));
}

AboutZelvo::~AboutZelvo() { delete form_; }

}  // namespace zelvo
