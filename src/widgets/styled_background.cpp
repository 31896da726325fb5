/*
 * Draws the style's PE_Widget for the widget's current state; it belongs inside that widget's
 * paintEvent(), where Qt allows painting.
 */
#include "widgets/styled_background.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace zelvo {

void paintStyledBackground(QWidget* widget) {
  QStyleOption option;
  option.initFrom(widget);
  QPainter painter(widget);
  widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

}  // namespace zelvo
