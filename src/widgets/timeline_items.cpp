/*
 * Draws two items for the QML timeline with QPainter: a plain triangle and an outline built from a
 * list of sound levels. The waveform's setters ignore an unchanged value and emit a signal
 * otherwise; its constructor ties propertyChanged to update(), so new levels or a new colour
 * schedule a repaint. QML can create either item only after registerTimelineItems() has run.
 */
#include "widgets/timeline_items.h"

#include <QPainter>
#include <QPainterPath>
#include <QtQml>

#include <algorithm>
#include <cmath>

namespace zelvo {

TimelinePlayhead::TimelinePlayhead(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void TimelinePlayhead::paint(QPainter* painter) {
  const qreal w = width();
  const qreal h = height();
  QPainterPath triangle;
  triangle.moveTo(w, 0);
  triangle.lineTo(w / 2, h);
  triangle.lineTo(0, 0);
  triangle.closeSubpath();
  painter->fillPath(triangle, QColor("#707070"));
}

TimelineWaveform::TimelineWaveform(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &TimelineWaveform::propertyChanged, this, [this] { update(); });
}

void TimelineWaveform::setLevels(const QVariant& levels) {
  if (levels_ == levels) return;
  levels_ = levels;
  emit propertyChanged();
}

void TimelineWaveform::setFillColor(const QColor& color) {
  if (fillColor_ == color) return;
  fillColor_ = color;
  emit propertyChanged();
}

void TimelineWaveform::setInPoint(int frame) {
  if (inPoint_ == frame) return;
  inPoint_ = frame;
  emit inPointChanged();
}

void TimelineWaveform::setOutPoint(int frame) {
  if (outPoint_ == frame) return;
  outPoint_ = frame;
  emit outPointChanged();
}

// Each pixel column looks up one pair of neighbouring levels and takes the louder. With in point
// 0, out point 300 and a width of 100, the range is levels 0 to 10 and the step 0.1, so column 25
// reads levels 2 and 3.
void TimelineWaveform::paint(QPainter* painter) {
  const QVariantList levels = levels_.toList();
  if (levels.isEmpty()) return;
  const int count = levels.size();
  const qreal w = width();
  const qreal h = height();
  const int first = int(std::lround(inPoint_ / 30.0));
  const int last = int(std::lround(outPoint_ / 30.0));
  const double step = double(last - first) / w;

  QPainterPath path;
  path.moveTo(-1, h);
  int x = 0;
  for (; x < w; ++x) {
    const int index = first + int(step * x);
    // With the out point before the in point the step is negative: stop on
    // any index outside the levels, not only past the end.
    if (index < 0 || index + 1 >= count) break;
    const double level = std::max(levels[index].toDouble(), levels[index + 1].toDouble());
    path.lineTo(x, h - level / 256.0 * h);
  }
  // Drops back to the base line where the loop ended, which is before the right edge if the levels
  // ran out.
  path.lineTo(x, h);
  painter->fillPath(path, fillColor_.lighter(150));
  QPen pen = painter->pen();
  pen.setColor(fillColor_.darker(200));
  painter->strokePath(path, pen);
}

void registerTimelineItems() {
  qmlRegisterType<TimelinePlayhead>("Zelvo.Timeline", 1, 0, "TimelinePlayhead");
  qmlRegisterType<TimelineWaveform>("Zelvo.Timeline", 1, 0, "TimelineWaveform");
}

}  // namespace zelvo
