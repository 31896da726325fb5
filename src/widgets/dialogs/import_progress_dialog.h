#pragma once
// The progress window of a file import: a thin bar without text, a label the
// importer rewrites per file, and a cancel button. Window-modal; it shows
// itself only when the import takes longer than a second.
#include <QProgressDialog>

class QResizeEvent;

namespace zelvo {

class ImportProgressDialog : public QProgressDialog {
  Q_OBJECT

 public:
  ImportProgressDialog(const QString& labelText, const QString& cancelButtonText, int minimum, int maximum,
                       QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  // A pause in a wait the dialog shows: runs the events for up to `ms`
  // milliseconds, at most a fifth of a second, and ends early at Cancel.
  // False once cancelled.
  bool pause(int ms);

 signals:
  // After every resize, once the base class has laid the dialog out.
  void resized();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace zelvo
