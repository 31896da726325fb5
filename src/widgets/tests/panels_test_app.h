#pragma once
// The one application object of the panels' test program: the shell's test
// application (the lists read the active file and the project manager from
// it) with the compiled-in resources, the style proxy and the dark style
// sheet.
#include <ostream>
#include <string>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/tests/app_fixture.h"
#include "app/zelvo_application.h"
#include "models/project_manager.h"
#include "testsupport/testsupport.h"
#include "utilities/metadata_cache.h"
#include "utilities/helpers.h"
#include "testsupport/hang_limit.h"
#include "widgets/custom_style_proxy.h"

inline void ZelvoPanelsInitResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

// Readable paths in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace zelvo::test {

inline ZelvoApplication* PanelsApp() {
  static ZelvoApplication* const app = [] {
    ZelvoPanelsInitResources();
    ZelvoApplication* a = ShellTestApp();
    QApplication::setStyle(new CustomStyleProxy(nullptr));
    util::Helpers::setCustomStyles(":/style/default");
    return a;
  }();
  return app;
}

// Each case starts and ends without an active file, documents or cached
// metadata.
class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override { PanelsApp(); }
  void TearDown() override {
    PanelsApp()->setCurrentSource(QString());
    PanelsApp()->projectManager->unloadAllProjects();
    MetadataCache::singleton()->clearAll();
  }
};

// Shows `widget` at `size` and waits until it is on screen.
inline bool ShowAt(QWidget& widget, QSize size) {
  widget.resize(size);
  widget.show();
  return QTest::qWaitForWindowExposed(&widget, zelvo::test::kHangLimitMs);
}

inline QString QPath(const std::string& path) { return QString::fromStdString(path); }

// Bytes of a small 2:1 JPEG still of one colour.
inline std::string StillJpegBytes() {
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(QColor(40, 80, 120));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

// A user's double click: the first click selects, the second opens.
inline void DoubleClickAt(QWidget* widget, QPoint position) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, position);
  QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, position);
}

// The number of distinct colours of an image, stopping at `limit`.
inline int CountColours(const QImage& image, int limit = 64) {
  QList<QRgb> seen;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb c = rgb.pixel(x, y);
      if (!seen.contains(c)) seen.append(c);
      if (seen.size() >= limit) return limit;
    }
  }
  return seen.size();
}

// Whether some pixel of `image` inside `widget`'s geometry (mapped into
// `root`, the grabbed widget) differs from `background`.
inline bool ShowsSomething(const QImage& image, const QWidget* root, const QWidget* widget,
                           QRgb background) {
  const QRect area = QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()).intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if ((image.pixel(x, y) & 0xffffff) != (background & 0xffffff)) return true;
    }
  }
  return false;
}

}  // namespace zelvo::test
