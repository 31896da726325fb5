#include "widgets/dialogs/import_progress_dialog.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QTimer>

namespace zelvo {

ImportProgressDialog::ImportProgressDialog(const QString& labelText, const QString& cancelButtonText, int minimum,
                                           int maximum, QWidget* parent, Qt::WindowFlags flags)
    : QProgressDialog(labelText, cancelButtonText, minimum, maximum, parent, flags) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // The dialog takes ownership of the bar.
  auto* bar = new QProgressBar();
  bar->setTextVisible(false);
  bar->setFixedHeight(5);
  // The application's style sheet lets progress bars grow to 6 pixels; the
  // bar's own rule wins over it.
  bar->setStyleSheet("QProgressBar { min-height: 5px; max-height: 5px; }");
  bar->setRange(minimum, maximum);
  setBar(bar);
  setWindowTitle(tr("Processing"));
  setWindowModality(Qt::WindowModal);
  setMinimumDuration(1000);
}

bool ImportProgressDialog::pause(int ms) {
  if (wasCanceled()) return false;
  QEventLoop loop;
  QTimer::singleShot(qBound(0, ms, 200), &loop, &QEventLoop::quit);
  connect(this, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
  loop.exec();
  return !wasCanceled();
}

void ImportProgressDialog::resizeEvent(QResizeEvent* event) {
  QProgressDialog::resizeEvent(event);
  emit resized();
}

}  // namespace zelvo
