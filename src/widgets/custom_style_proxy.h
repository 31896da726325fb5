#pragma once
// The application's style: the platform style with 20-pixel small icons.
#include <QProxyStyle>

namespace zelvo {

class CustomStyleProxy : public QProxyStyle {
  Q_OBJECT

 public:
  // Null takes the platform's default style.
  explicit CustomStyleProxy(QStyle* base);

  int pixelMetric(QStyle::PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
};

}  // namespace zelvo
