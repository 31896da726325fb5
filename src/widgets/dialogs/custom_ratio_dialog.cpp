/*
 * Accepts a typed width and height once they pass three checks on OK: not empty, within range, and
 * divisible. A refused OK shows a message and leaves the dialog open and `ratio` unchanged.
 */
#include "widgets/dialogs/custom_ratio_dialog.h"

#include <QCoreApplication>
#include <QIntValidator>

#include "ui_custom_ratio_dialog.h"
#include "widgets/custom_message_box.h"

namespace zelvo {
namespace {

// The division rule narrows these limits: the smallest width to pass is 112 and the smallest
// height 104, while 8192 passes for both.
constexpr int kPartMin = 100;
constexpr int kPartMax = 8192;

}  // namespace

CustomRatioDialog::CustomRatioDialog(QWidget* parent) : QDialog(parent), ui(new Ui_aspectRatioDialog) {
  ui->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  ui->widthEdit->setValidator(new QIntValidator(kPartMin, kPartMax, this));
  ui->heightEdit->setValidator(new QIntValidator(kPartMin, kPartMax, this));
  connect(ui->aspectRatioDialogCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui->aspectRatioDialogOk, &QPushButton::clicked, this, &CustomRatioDialog::onOkClicked);
}

CustomRatioDialog::~CustomRatioDialog() { delete ui; }

void CustomRatioDialog::onOkClicked() {
  const QString title = QCoreApplication::applicationName();
  const QString widthText = ui->widthEdit->text();
  const QString heightText = ui->heightEdit->text();
  // Tested first, as an empty field would read as 0 and get the range message instead.
  if (widthText.isEmpty() || heightText.isEmpty()) {
    CustomMessageBox::warning(this, title, tr("Width or height is empty!"), QMessageBox::Ok, QMessageBox::NoButton);
    return;
  }
  const int w = widthText.toInt();
  const int h = heightText.toInt();
  // The validators pass numbers outside their range as intermediate input
  // (below 100, or four digits above 8192); the pair is later divided by and
  // encoded as an output size, so neither may pass.
  if (w < kPartMin || h < kPartMin || w > kPartMax || h > kPartMax) {
    CustomMessageBox::warning(this, title, tr("Width and height should be between 100 and 8192!"),
                              QMessageBox::Ok, QMessageBox::NoButton);
    return;
  }
  // The order of the pair matters: 1920 by 1080 passes, but 1080 by 1920 is refused, because 1080
  // leaves 8 over when divided by 16.
  if (w % 16 != 0 || h % 8 != 0) {
    CustomMessageBox::warning(this, title, tr("Width should be divisible by 16,\nHeight should be divisble by 8."),
                              QMessageBox::Ok, QMessageBox::NoButton);
    return;
  }
  ratio = {w, h};
  accept();
}

}  // namespace zelvo
