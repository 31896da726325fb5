#pragma once
// One QApplication per widget test process, with the compiled-in resources,
// the application's style proxy and, on request, its style sheet.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QStandardPaths>

#include "utilities/helpers.h"
#include "testsupport/hang_limit.h"
#include "widgets/custom_style_proxy.h"

inline void ZelvoWidgetsInitResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

namespace zelvo::test {

inline QApplication* WidgetsApp() {
  static QApplication* const app = [] {
    ZelvoWidgetsInitResources();
    QStandardPaths::setTestModeEnabled(true);
    static int argc = 1;
    static char name[] = "zelvo_widgets_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QApplication::setStyle(new zelvo::CustomStyleProxy(nullptr));
    QCoreApplication::setOrganizationName("Tavrolux");
    QCoreApplication::setApplicationName("Tavrolux Zelvo for YENDA X");
    return a;
  }();
  return app;
}

// The application with the dark style sheet applied the way the program does.
inline QApplication* StyledApp() {
  QApplication* app = WidgetsApp();
  if (app->styleSheet().isEmpty()) zelvo::util::Helpers::setCustomStyles(":/style/default");
  return app;
}

// Colours equal within `tolerance` per channel (antialiased edges, scaling).
inline bool NearColor(QRgb a, const QColor& b, int tolerance = 6) {
  return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
         std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// A fully opaque pixel of an image (its glyph), or (-1, -1).
inline QPoint OpaquePixel(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  const QPoint centre = argb.rect().center();
  QPoint best(-1, -1);
  int bestDistance = 1 << 30;
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(argb.pixel(x, y)) != 255) continue;
      const int d = (x - centre.x()) * (x - centre.x()) + (y - centre.y()) * (y - centre.y());
      if (d < bestDistance) {
        bestDistance = d;
        best = QPoint(x, y);
      }
    }
  }
  return best;
}

}  // namespace zelvo::test
