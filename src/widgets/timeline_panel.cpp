/*
 * Builds the panel and routes signals between the zoom control, the timeline, its keyframe model
 * and the settings dock. A slider change reaches both the timeline and the keyframe model; wheel
 * zoom requests from the timeline go the other way, through the zoomer's buttons, and come back as
 * a slider change. Selecting a keyframe opens the dock and may ask the player to seek. Whether the
 * dock's container is shown depends on the selection, the previewer mode and the clearing of the
 * timeline.
 */
#include "widgets/timeline_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "models/keyframe_model.h"
#include "models/project_settings.h"
#include "widgets/keyframe_settings_dock.h"
#include "widgets/styled_background.h"
#include "widgets/timeline_widget.h"
#include "widgets/timeline_zoomer.h"

namespace zelvo {

// The header and the settings container are parents of the zoomer and the dock, so they must be
// declared before them in the class: members are initialised in declaration order. The timeline
// starts without a parent and gets one when it is added to the frame's layout.
TimelinePanel::TimelinePanel(QWidget* parent)
    : QWidget(parent),
      header_(new QWidget(this)),
      settingsContainer_(new QWidget(this)),
      zoomer_(new TimelineZoomer(header_)),
      timeline_(new TimelineWidget()),
      dock_(new KeyFrameSettingsDock(settingsContainer_)),
      splitter_(new QSplitter(Qt::Horizontal, this)) {
  setObjectName("timelinePanel");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setFixedHeight(250);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  header_->setObjectName("timelineHeader");
  header_->setFixedHeight(32);
  auto* headerLayout = new QHBoxLayout(header_);
  headerLayout->setContentsMargins(8, 2, 0, 8);
  auto* title = new QLabel(tr("Composition"), header_);
  headerLayout->addWidget(title, 0, Qt::AlignLeft | Qt::AlignVCenter);
  headerLayout->addWidget(zoomer_, 0, Qt::AlignRight | Qt::AlignVCenter);

  auto* scrollArea = new QScrollArea();
  scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea->setWidgetResizable(true);
  auto* frame = new QFrame();
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frameLayout->setSpacing(0);
  frameLayout->addWidget(timeline_);
  timeline_->setEnabled(false);
  scrollArea->setWidget(frame);

  settingsContainer_->setObjectName("settingsContainer");
  settingsContainer_->setMinimumWidth(220);
  settingsContainer_->setMaximumWidth(230);
  auto* containerLayout = new QVBoxLayout(settingsContainer_);
  containerLayout->setContentsMargins(0, 0, 0, 0);
  containerLayout->addWidget(dock_);
  // Stays hidden until a keyframe is selected or the previewer enters capture mode.
  settingsContainer_->hide();

  splitter_->setHandleWidth(0);
  splitter_->setOpaqueResize(true);
  splitter_->addWidget(settingsContainer_);
  splitter_->addWidget(scrollArea);
  layout->addWidget(header_);
  layout->addWidget(splitter_);

  KeyframeModel* keyframes = timeline_->keyframeModel();
  connect(zoomer_, &TimelineZoomer::sliderChanged, timeline_, &TimelineWidget::onTimelineZoomed);
  connect(zoomer_, &TimelineZoomer::sliderChanged, keyframes, &KeyframeModel::timelineScaled);
  connect(keyframes, &KeyframeModel::keyframeSelected, this, &TimelinePanel::onKeyframeSelected);
  connect(keyframes, &KeyframeModel::keyframesChanged, this, &TimelinePanel::keyframeModelChanged);
  connect(dock_, &KeyFrameSettingsDock::panoModeChanged, this, &TimelinePanel::panoModeChanged);
  connect(dock_, &KeyFrameSettingsDock::keyframeMoved, keyframes, &KeyframeModel::onKeyframeMoved);
  connect(timeline_, &TimelineWidget::shouldScaleTimeline, this, &TimelinePanel::onScaleTimeline);
}

// An empty name means that nothing is selected: the tabs are hidden but the container stays open,
// so the splitter does not jump. With a name, the container is shown and the dock enabled before
// the node's settings are brought up. A name containing '-' opens its settings without moving the
// player.
void TimelinePanel::onKeyframeSelected(const QString& name, int64_t timeMs) {
  if (name.isEmpty()) {
    if (!settingsContainer_->isHidden()) dock_->hideAllTabs();
    return;
  }
  if (settingsContainer_->isHidden()) settingsContainer_->show();
  dock_->disableSettingsPanel(false);
  dock_->showKeyframeNodeSettings(name);
  if (!name.contains('-')) emit playerShouldSeek(timeMs);
}

// Goes through the zoomer's click handlers, so a wheel event moves the slider one level whatever
// its size: both 15 and 45 turn level 2 into 3. Zero does nothing.
void TimelinePanel::onScaleTimeline(int angleDelta) {
  if (angleDelta > 0) {
    zoomer_->onZoomOutClicked();
  } else if (angleDelta < 0) {
    zoomer_->onZoomInClicked();
  }
}

void TimelinePanel::setPreviewMode() {
  if (ZelvoApplication* app = ZelvoApplication::instance()) app->selectedKeyframe.clear();
  timeline_->keyframeModel()->setSelectedKeyframe(QString());
}

// The project's zoom level is applied before the clip is added; a changed level reaches the
// timeline through sliderChanged, so the tick settings are already in place when the clip arrives.
// Without an application or active project the current level is kept. The clip goes to track 0 and
// replaces those present.
void TimelinePanel::addClip(const QString& path) {
  if (path.isEmpty()) return;
  ZelvoApplication* app = ZelvoApplication::instance();
  if (const std::shared_ptr<ProjectSettings> project = app ? app->getActiveProject() : nullptr) {
    zoomer_->setLevel(project->timeline.scaleFactor);
  }
  timeline_->addClip(0, path);
}

void TimelinePanel::clearTimeline() {
  timeline_->removeAllClips();
  zoomer_->setLevel(1);
  if (!settingsContainer_->isHidden()) settingsContainer_->hide();
  WindowManager::singleton()->setWindowModified(false);
}

// Enabling leaves the zoom level as it is; disabling also returns it to 1.
void TimelinePanel::enableUIStates(bool enable, const QString& path) {
  zoomer_->enableUIStates(enable, path);
  if (!enable) zoomer_->setLevel(1);
}

// Capture mode opens the container with its tabs hidden, ready for a keyframe to be selected. In
// another mode, or without an application, it is closed. The timeline then restores or drops its
// keyframe nodes by the same test.
void TimelinePanel::previewerModeChanged() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (app && app->previewerMode == CAPTURE_MODE) {
    if (settingsContainer_->isHidden()) settingsContainer_->show();
    dock_->hideAllTabs();
  } else {
    settingsContainer_->hide();
  }
  timeline_->onPreviewerModeChanged();
}

// Unlike clearTimeline(), this keeps the zoom level and the window's modified state.
void TimelinePanel::onSwitchFile(const QString&) {
  timeline_->removeAllClips();
  if (!settingsContainer_->isHidden()) settingsContainer_->hide();
}

void TimelinePanel::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
