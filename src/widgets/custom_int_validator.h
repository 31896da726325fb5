#pragma once
// Integer validator of the export dialogs: a field left out of range or empty
// shows the smallest allowed value.
#include <QIntValidator>

namespace zelvo {

class CustomIntValidator : public QIntValidator {
  Q_OBJECT

 public:
  CustomIntValidator(int bottom, int top, QObject* parent);

  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  void setRange(int bottom, int top) override;
};

}  // namespace zelvo
