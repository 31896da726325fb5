/*
 * Checks the range as QIntValidator does, but fixup() drops whatever was typed: with a range of 2
 * to 9, both an empty text and "50" become "2".
 */
#include "widgets/custom_int_validator.h"

namespace zelvo {

CustomIntValidator::CustomIntValidator(int bottom, int top, QObject* parent)
    : QIntValidator(bottom, top, parent) {}

QValidator::State CustomIntValidator::validate(QString& input, int& pos) const {
  return QIntValidator::validate(input, pos);
}

void CustomIntValidator::fixup(QString& input) const { input = QString("%1").arg(bottom()); }

void CustomIntValidator::setRange(int bottom, int top) { QIntValidator::setRange(bottom, top); }

}  // namespace zelvo
