#include "widgets/caption_column.h"

#include <algorithm>

#include <QLabel>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace zelvo {

namespace {

// The texts a field shows at the ends of its range, with its prefix,
// decimals and suffix.
QStringList rangeTexts(const QAbstractSpinBox& field) {
  QStringList texts;
  if (const auto* real = qobject_cast<const QDoubleSpinBox*>(&field)) {
    for (double value : {real->minimum(), real->maximum()}) {
      texts << real->prefix() + real->textFromValue(value) + real->suffix();
    }
  } else if (const auto* whole = qobject_cast<const QSpinBox*>(&field)) {
    // QSpinBox's own text of a value; it keeps the function to itself.
    for (int value : {whole->minimum(), whole->maximum()}) {
      QString number = whole->locale().toString(value);
      if (!whole->isGroupSeparatorShown()) number.remove(whole->locale().groupSeparator());
      texts << whole->prefix() + number + whole->suffix();
    }
  }
  if (!field.specialValueText().isEmpty()) texts << field.specialValueText();
  return texts;
}

}  // namespace

void fitCaptionColumn(std::initializer_list<QLabel*> captions) {
  int width = 0;
  for (QLabel* caption : captions) {
    // The style sheet's font applies at polish; measure with that one.
    caption->ensurePolished();
    const QMargins margins = caption->contentsMargins();
    const int text = caption->fontMetrics().horizontalAdvance(caption->text()) + margins.left() +
                     margins.right() + 2 * caption->margin() + std::max(caption->indent(), 0);
    width = std::max({width, caption->minimumWidth(), text});
  }
  for (QLabel* caption : captions) caption->setFixedWidth(width);
}

void fitValueFields(std::initializer_list<QAbstractSpinBox*> fields) {
  constexpr int kProbeWidth = 1000;
  // A line edit keeps two pixels on each side of its text, and one more for
  // the cursor after it.
  constexpr int kEditMargins = 5;
  for (QAbstractSpinBox* field : fields) {
    field->ensurePolished();
    // What the frame, the padding and the buttons leave to the text, as the
    // field's style lays it out.
    QStyleOptionSpinBox option;
    option.initFrom(field);
    option.frame = field->hasFrame();
    option.buttonSymbols = field->buttonSymbols();
    option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp |
                         QStyle::SC_SpinBoxDown;
    option.rect = QRect(0, 0, kProbeWidth, field->sizeHint().height());
    const QRect edit =
        field->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, field);
    int text = 0;
    for (const QString& shown : rangeTexts(*field)) text = std::max(text, field->fontMetrics().horizontalAdvance(shown));
    const int width = kProbeWidth - edit.width() + text + kEditMargins;
    field->setMinimumWidth(std::max(field->minimumWidth(), width));
    field->setMaximumWidth(std::max(field->maximumWidth(), width));
  }
}

}  // namespace zelvo
