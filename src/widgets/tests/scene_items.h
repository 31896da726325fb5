#pragma once
// The items of a QML scene shown in a QQuickWidget, found by object name,
// and the points a user's hand aims at on them.
#include <QCoreApplication>
#include <QPoint>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QString>

namespace zelvo::test {

// The scene item with this object name, searched through the visual tree
// (items a repeater makes have no object parent).
inline QQuickItem* FindItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = FindItem(child, name)) return found;
  }
  return nullptr;
}
inline QQuickItem* SceneItem(QQuickWidget* widget, const QString& name) {
  QQuickItem* found = FindItem(widget->rootObject(), name);
  // Popups live on the window's overlay.
  return found ? found : FindItem(widget->quickWindow()->contentItem(), name);
}

// How many items lie under `item`, all the way down.
inline int ItemsUnder(QQuickItem* item) {
  int count = 0;
  for (QQuickItem* child : item->childItems()) count += 1 + ItemsUnder(child);
  return count;
}

// Runs what the last change set going in the scene: the posted events, then
// a frame, in which items lay themselves out.
inline void Settle(QQuickWidget* widget) {
  QCoreApplication::processEvents();
  widget->grabFramebuffer();
}

// An item's centre in the quick widget's coordinates.
inline QPoint CentreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace zelvo::test
