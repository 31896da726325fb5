#pragma once
// A panel that shows every common control, for the gallery program and the
// screenshot test.
class QWidget;

namespace zelvo {

// Children carry object names the style sheet knows ("startExport",
// "progressButton", "exportTasksTable", ...) or "gallery*" names of their own.
QWidget* buildControlsGallery(QWidget* parent);

}  // namespace zelvo
