#include "widgets/caption_column.h"

#include <algorithm>

#include <QLabel>

namespace zelvo {

void fitCaptionColumn(std::initializer_list<QLabel*> captions) {
  int width = 0;
  for (QLabel* caption : captions) {
    // The style sheet's font applies at polish; measure with that one.
    caption->ensurePolished();
    const QMargins margins = caption->contentsMargins();
    const int text = caption->fontMetrics().horizontalAdvance(caption->text()) + margins.left() +
                     margins.right() + 2 * caption->margin() + std::max(caption->indent(), 0);
    width = std::max({width, caption->minimumWidth(), text});
  }
  for (QLabel* caption : captions) caption->setFixedWidth(width);
}

}  // namespace zelvo
