/*
 * Searches the widths downward from the longest image side until a width and its linked height
 * pass the editor's own reopen check, then words that size into tool tips and warnings. The height
 * comes from heightOf_ alone, so a dialog and its bound agree only while both use the same link.
 * hint() and refusal() each run the search anew; accept() reaches it only for a size it refuses.
 */
#include "widgets/dialogs/export_size_bound.h"

#include <QWidget>

#include <cstdint>
#include <utility>

#include "av_toolbox/export_limits.h"
#include "widgets/custom_message_box.h"

namespace zelvo {

ExportSizeBound::ExportSizeBound(Kind kind, std::function<int(int)> heightOf, int widthStep, int heightStep)
    : kind_(kind), heightOf_(std::move(heightOf)), widthStep_(widthStep), heightStep_(heightStep) {}

ExportSizeBound ExportSizeBound::atRatioOf(Kind kind, int width, int height) {
  const int step = kind == kVideo ? 2 : 1;
  const int64_t across = width, down = height;
  // The height at the ratio, to the nearest multiple of the step.
  auto heightOf = [across, down, step](int w) {
    // Doubling before the division and adding 1 before the halving rounds to the nearest step. At
    // 1920 x 1080 with step 2, w = 1000 gives 1125, then 562, then 281, so 562. The 64-bit sides
    // keep the product from overflowing an int.
    return across < 1 ? 0 : static_cast<int>((w * down * 2 / across / step + 1) / 2 * step);
  };
  return ExportSizeBound(kind, heightOf, step, step);
}

bool ExportSizeBound::allows(int width, int height) const {
  return kind_ == kVideo ? tav::ExportedVideoReopens(width, height) : tav::ExportedStillReopens(width, height);
}

QSize ExportSizeBound::largest() const {
  const int longest = tav::kMaxImageSide;
  // Starts at the greatest multiple of the step within the limit and goes down, so the first match
  // is the widest. Both steps must be above 0, as they divide here.
  for (int width = longest - longest % widthStep_; width >= widthStep_; width -= widthStep_) {
    const int height = heightOf_(width);
    if (height % heightStep_ == 0 && allows(width, height)) return QSize(width, height);
  }
  return QSize();
}

QString ExportSizeBound::hint() const {
  const QSize size = largest();
  return tr("At most %1 x %2 at this aspect ratio: a larger export would not open again.")
      .arg(size.width())
      .arg(size.height());
}

void ExportSizeBound::hintOn(std::initializer_list<QWidget*> sizeFields) const {
  const QString text = hint();
  for (QWidget* field : sizeFields) field->setToolTip(text);
}

QString ExportSizeBound::refusal(int width, int height) const {
  const QSize size = largest();
  return tr("%1 x %2 is larger than the editor can open again.\n"
            "At this aspect ratio the largest size is %3 x %4.")
      .arg(width)
      .arg(height)
      .arg(size.width())
      .arg(size.height());
}

bool ExportSizeBound::accept(QWidget* dialog, int width, int height) const {
  if (width < 1 || height < 1 || allows(width, height)) return true;
  CustomMessageBox::warning(dialog, QCoreApplication::applicationName(), refusal(width, height), QMessageBox::Ok,
                            QMessageBox::NoButton);
  return false;
}

}  // namespace zelvo
