#pragma once
// Handed to QML so that it can ask where its host widget sits on the screen.
#include <QObject>
#include <QPoint>

class QWidget;

namespace zelvo {

class QmlView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QPoint pos READ pos)

 public:
  explicit QmlView(QWidget* view);

  // The host's top-left corner in screen coordinates.
  QPoint pos() const;

 private:
  QWidget* view_;
};

}  // namespace zelvo
