// Shows every common control, a toast and a message box in the dark style.
// With --screenshot <png> it saves the screen once all show and quits.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "utilities/helpers.h"
#include "widgets/custom_message_box.h"
#include "widgets/custom_style_proxy.h"
#include "widgets/gallery/controls_gallery.h"
#include "widgets/toast_widget.h"

int main(int argc, char** argv) {
  Q_INIT_RESOURCE(tavroluxzelvo);
  QApplication app(argc, argv);
  QApplication::setStyle(new zelvo::CustomStyleProxy(nullptr));
  QCoreApplication::setApplicationName("Tavrolux Zelvo for YENDA X");
  zelvo::util::Helpers::setCustomStyles(":/style/default");

  const QStringList args = QCoreApplication::arguments();
  const int at = args.indexOf("--screenshot");
  const QString screenshot = at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();

  QWidget* window = zelvo::buildControlsGallery(nullptr);
  window->setWindowTitle("Zelvo controls");
  window->setGeometry(40, 40, 760, 620);
  window->show();

  QTimer::singleShot(200, window, [window] {
    (new zelvo::ToastWidget(window))->showToast("Screen shot saved successfully", 60000);
  });
  QTimer::singleShot(400, window, [screenshot] {
    if (!screenshot.isEmpty()) {
      QTimer::singleShot(1000, [screenshot] {
        const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(screenshot);
        std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "cannot save",
                     qPrintable(screenshot));
        QCoreApplication::exit(saved ? 0 : 1);
      });
    }
    // Without a parent the box sits at the screen's centre, beside the
    // gallery, so that the toast over the gallery stays in view.
    zelvo::CustomMessageBox::question(
        nullptr, "Zelvo", "The changes you made hasn't been saved.\nDo you want to save your changes?",
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
  });
  return app.exec();
}
