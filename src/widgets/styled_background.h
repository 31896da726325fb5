#pragma once
// Widgets the style sheet styles by object name paint their background
// through the style, so that the rule for their name applies.
class QWidget;

namespace zelvo {

void paintStyledBackground(QWidget* widget);

}  // namespace zelvo
