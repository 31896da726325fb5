#pragma once
// The painted items of the QML timeline. Stand-ins until the editor widgets
// build them: they register and paint nothing.
#include <QQuickPaintedItem>

namespace zelvo {

class TimelinePlayhead : public QQuickPaintedItem {
  Q_OBJECT

 public:
  explicit TimelinePlayhead(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}
  void paint(QPainter*) override {}
};

class TimelineWaveform : public QQuickPaintedItem {
  Q_OBJECT

 public:
  explicit TimelineWaveform(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}
  void paint(QPainter*) override {}
};

// Registers both under the QML module "Zelvo.Timeline" 1.0.
void registerTimelineItems();

}  // namespace zelvo
