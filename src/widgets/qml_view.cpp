/*
 * Maps the host widget's origin to screen coordinates at each read.
 */
#include "widgets/qml_view.h"

#include <QWidget>

namespace zelvo {

QmlView::QmlView(QWidget* view) : QObject(view), view_(view) {}

QPoint QmlView::pos() const { return view_->mapToGlobal(QPoint(0, 0)); }

}  // namespace zelvo
