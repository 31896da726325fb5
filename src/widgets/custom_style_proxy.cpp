/*
 * Answers the small icon size itself, whatever the option or widget, and leaves every other metric
 * to the base style.
 */
#include "widgets/custom_style_proxy.h"

namespace zelvo {

CustomStyleProxy::CustomStyleProxy(QStyle* base) : QProxyStyle(base) {}

int CustomStyleProxy::pixelMetric(QStyle::PixelMetric metric, const QStyleOption* option,
                                  const QWidget* widget) const {
  if (metric == QStyle::PM_SmallIconSize) return 20;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

}  // namespace zelvo
