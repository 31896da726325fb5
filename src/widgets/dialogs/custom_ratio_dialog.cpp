#include "widgets/dialogs/custom_ratio_dialog.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/custom_message_box.h"

namespace zelvo {
namespace {

constexpr int kPartMin = 100;
constexpr int kPartMax = 8192;

QString text(const char* source) { return QCoreApplication::translate("aspectRatioDialog", source); }

}  // namespace

CustomRatioDialog::CustomRatioDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("aspectRatioDialog");
  setWindowTitle(text("Customize Aspect Ratio"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  resize(247, 135);

  auto* frame = new QFrame(this);
  frame->setObjectName("frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  auto* grid = new QGridLayout(frame);
  grid->setVerticalSpacing(6);
  auto* label = new QLabel(text("Please enter aspect ratio in pixels"), frame);
  label->setObjectName("label");
  grid->addWidget(label, 0, 0, 1, 2);
  const struct {
    const char* labelName;
    const char* caption;
    const char* editName;
    const char* unitName;
  } rows[] = {{"label_2", "Target Width:", "widthEdit", "label_4"},
              {"label_3", "Target Height:", "heightEdit", "label_5"}};
  QLineEdit* edits[2];
  for (int i = 0; i < 2; ++i) {
    auto* caption = new QLabel(text(rows[i].caption), frame);
    caption->setObjectName(rows[i].labelName);
    edits[i] = new QLineEdit(frame);
    edits[i]->setObjectName(rows[i].editName);
    edits[i]->setValidator(new QIntValidator(kPartMin, kPartMax, edits[i]));
    auto* unit = new QLabel(text("Pixels"), frame);
    unit->setObjectName(rows[i].unitName);
    grid->addWidget(caption, i + 1, 0);
    grid->addWidget(edits[i], i + 1, 1);
    grid->addWidget(unit, i + 1, 2);
  }
  widthEdit_ = edits[0];
  heightEdit_ = edits[1];

  auto* buttons = new QFrame(this);
  buttons->setObjectName("aspectRatioDialogButtonsContainer");
  buttons->setFrameShape(QFrame::StyledPanel);
  buttons->setFrameShadow(QFrame::Raised);
  buttons->setMinimumHeight(45);
  auto* row = new QHBoxLayout(buttons);
  row->addStretch(1);
  auto* cancel = new QPushButton(text("Cancel"), buttons);
  cancel->setObjectName("aspectRatioDialogCancel");
  auto* ok = new QPushButton(text("OK"), buttons);
  ok->setObjectName("aspectRatioDialogOk");
  row->addWidget(cancel);
  row->addWidget(ok);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame);
  layout->addWidget(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok, &QPushButton::clicked, this, &CustomRatioDialog::onOkClicked);
}

void CustomRatioDialog::onOkClicked() {
  const QString title = QCoreApplication::applicationName();
  if (widthEdit_->text().isEmpty() || heightEdit_->text().isEmpty()) {
    CustomMessageBox::warning(this, title, text("Width or height is empty!"));
    return;
  }
  const int w = widthEdit_->text().toInt();
  const int h = heightEdit_->text().toInt();
  // The validators let numbers outside their range through as intermediate
  // input (below 100, or above 8192 with as many digits); a zero part would
  // later be divided by, a larger one exceeds what the export can encode.
  if (w < kPartMin || h < kPartMin || w > kPartMax || h > kPartMax) {
    CustomMessageBox::warning(this, title, text("Width and height should be between 100 and 8192 pixels."));
    return;
  }
  if (w % 16 != 0 || h % 8 != 0) {
    CustomMessageBox::warning(this, title,
                              text("Width should be divisible by 16,\nHeight should be divisble by 8."));
    return;
  }
  ratio = {w, h};
  accept();
}

}  // namespace zelvo
