#pragma once
// The painted items of the QML timeline's module "Zelvo.Timeline".
#include <QColor>
#include <QQuickPaintedItem>
#include <QVariant>

namespace zelvo {

// The playhead: a triangle pointing down, as wide and high as the item.
class TimelinePlayhead : public QQuickPaintedItem {
  Q_OBJECT

 public:
  explicit TimelinePlayhead(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

// The sound levels of a clip between two frames, as a filled outline.
class TimelineWaveform : public QQuickPaintedItem {
  Q_OBJECT
  // Level values, 256 the full height, one per 30 frames.
  Q_PROPERTY(QVariant levels READ levels WRITE setLevels NOTIFY propertyChanged)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY propertyChanged)
  Q_PROPERTY(int inPoint READ inPoint WRITE setInPoint NOTIFY inPointChanged)
  Q_PROPERTY(int outPoint READ outPoint WRITE setOutPoint NOTIFY outPointChanged)

 public:
  explicit TimelineWaveform(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QVariant levels() const { return levels_; }
  QColor fillColor() const { return fillColor_; }
  int inPoint() const { return inPoint_; }
  int outPoint() const { return outPoint_; }
  void setLevels(const QVariant& levels);
  void setFillColor(const QColor& color);
  void setInPoint(int frame);
  void setOutPoint(int frame);

 signals:
  void propertyChanged();
  void inPointChanged();
  void outPointChanged();

 private:
  QVariant levels_;
  QColor fillColor_;
  int inPoint_ = 0;
  int outPoint_ = 0;
};

// Registers both under the QML module "Zelvo.Timeline" 1.0.
void registerTimelineItems();

}  // namespace zelvo
