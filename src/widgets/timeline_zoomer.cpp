/*
 * Keeps the zoom level in the slider alone: the buttons and setLevel() change its value, and the
 * slider's own signal is passed on as sliderChanged. Any route to a new level is therefore
 * reported the same way, and setting the current level again reports nothing.
 */
#include "widgets/timeline_zoomer.h"

#include <QHBoxLayout>
#include <QSlider>

#include "utilities/metadata_cache.h"
#include "utilities/tavro_metadata.h"
#include "widgets/custom_button.h"
#include "widgets/styled_background.h"

namespace zelvo {

TimelineZoomer::TimelineZoomer(QWidget* parent)
    : QWidget(parent),
      zoomOut_(new CustomButton(tr("Zoom out timeline"), ":/timeline/zoomout", this)),
      zoomIn_(new CustomButton(tr("Zoom in timeline"), ":/timeline/zoomin", this)),
      slider_(new QSlider(Qt::Horizontal, this)) {
  setObjectName("timelineZoomer");
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(4);
  layout->setContentsMargins(0, 0, 0, 0);
  for (CustomButton* button : {zoomIn_, zoomOut_}) {
    button->setFixedSize(16, 16);
    button->setCursor(Qt::PointingHandCursor);
  }
  slider_->setRange(1, 8);
  slider_->setTickInterval(1);
  // With tracking on, the level is reported during a drag and not just on release.
  slider_->setTracking(true);
  layout->addWidget(zoomIn_);
  layout->addWidget(slider_);
  layout->addWidget(zoomOut_);
  connect(slider_, &QSlider::valueChanged, this, &TimelineZoomer::sliderChanged);
  connect(zoomIn_, &CustomButton::clicked, this, &TimelineZoomer::onZoomInClicked);
  connect(zoomOut_, &CustomButton::clicked, this, &TimelineZoomer::onZoomOutClicked);
}

// Zooming in lowers the level, which is why this button sits at the slider's low end; at level 1
// it does nothing.
void TimelineZoomer::onZoomInClicked() {
  if (slider_->value() >= 2) slider_->setValue(slider_->value() - 1);
}

void TimelineZoomer::onZoomOutClicked() {
  if (slider_->value() <= 7) slider_->setValue(slider_->value() + 1);
}

// The slider clamps to its range, so 0 becomes 1 and 12 becomes 8.
void TimelineZoomer::setLevel(int level) { slider_->setValue(level); }

int TimelineZoomer::level() const { return slider_->value(); }

// The buttons take the inverse flag, "disabled", unlike the slider.
void TimelineZoomer::enableUIStates(bool enable, const QString& path) {
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  const bool on = enable && metadata.isVideo;
  zoomIn_->disableButton(!on);
  zoomOut_->disableButton(!on);
  slider_->setEnabled(on);
}

void TimelineZoomer::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
