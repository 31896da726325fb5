/*
 * Hosts the QML scene and connects it with the player and the two models. The constructor creates
 * the models, publishes them and the widget itself in a context of the scene's own, and only then
 * loads the scene. From there the scene calls the slots and properties here, the player's time
 * comes in through onTimeCodeChanged(), and changes go out as signals. Positions are in the tracks
 * model's units and are converted to milliseconds by that model. The models have no parent, so the
 * destructor frees them, after the scene.
 */
#include "widgets/timeline_widget.h"

#include <QHBoxLayout>
#include <QDebug>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QWheelEvent>

#include <cmath>

#include "Core/GLSerial.h"
#include "Gfx/LumenWidget.h"
#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "models/keyframe_model.h"
#include "models/timeline_tracks_model.h"
#include "utilities/qml_utilities.h"
#include "widgets/qml_view.h"
#include "widgets/styled_background.h"
#include "widgets/time_code.h"

namespace zelvo {

namespace {

const QUrl kTimelineSource("qrc:/script/qml/timeline.qml");

}  // namespace

TimelineQuickWidget::TimelineQuickWidget(QQmlEngine* engine, QWidget* parent)
    : QQuickWidget(engine, parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The scene is drawn with GL on the GUI thread, beside the player's threads.
bool TimelineQuickWidget::event(QEvent* event) {
  // The scope lasts until the base handler returns, so the whole event is handled inside it; other
  // event types bypass it.
  if (!Lumen::LumenWidget::HandlesWithGL(event->type())) return QQuickWidget::event(event);
  Lumen::GLSerial::Scope gl;
  return QQuickWidget::event(event);
}

// Qt gives angles in eighths of a degree, so a usual wheel notch of 120 becomes 15. Movement that
// rounds to zero on both axes, such as a delta of 3, sends nothing. A purely horizontal movement
// still requests a scroll, with an angle of 0 and the pixel delta.
void TimelineQuickWidget::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  const int horizontal = int(std::lround(angle.x() / 8.0));
  const int vertical = int(std::lround(angle.y() / 8.0));
  event->ignore();
  if (horizontal == 0 && vertical == 0) return;
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if (modifiers == Qt::NoModifier) {
    emit shouldScrollTimeline(vertical, event->pixelDelta());
  } else if (modifiers == Qt::ControlModifier) {
    emit shouldScaleTimeline(vertical);
  }
}

TimelineWidget::TimelineWidget(QWidget* parent)
    : QWidget(parent),
      keyframeModel_(new KeyframeModel()),
      tracksModel_(new TimelineTracksModel()),
      quickWidget_(new TimelineQuickWidget(QmlUtilities::sharedEngine(), this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setObjectName("timelineWidget");

  QQmlEngine* engine = quickWidget_->engine();
  engine->addImportPath(QmlUtilities::qmlDir().path());
  QmlUtilities::registerCommonTypes();
  QmlUtilities::setCommonProperties(quickWidget_->rootContext());
  // The engine is shared: set on its root context, a second timeline's
  // models would replace the first's under the first's scene, which then
  // reads them after they are gone. Each scene gets a context of its own.
  context_ = new QQmlContext(engine->rootContext(), this);
  context_->setContextProperty("view", new QmlView(quickWidget_));
  context_->setContextProperty("TimelineWidget", this);
  context_->setContextProperty("TimelineModel", tracksModel_);
  context_->setContextProperty("KeyframeModel", keyframeModel_);

  quickWidget_->setResizeMode(QQuickWidget::SizeRootObjectToView);
  quickWidget_->setClearColor(palette().color(QPalette::Window));
  quickWidget_->setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(quickWidget_);

  // Creates the scene at once, so the context properties above must be set by now: its bindings
  // look them up by name.
  onVisibilityChanged(true);

  connect(quickWidget_, &TimelineQuickWidget::shouldScaleTimeline, this, &TimelineWidget::shouldScaleTimeline);
  connect(quickWidget_, &TimelineQuickWidget::shouldScrollTimeline, this,
          &TimelineWidget::shouldScrollTimeline);
}

TimelineWidget::~TimelineWidget() {
  // The scene goes first: its bindings read the models to the end.
  delete quickWidget_;
  quickWidget_ = nullptr;
  delete keyframeModel_;
  delete tracksModel_;
}

// Can be called repeatedly: the unique connections keep one click from being handled twice. The
// signals are declared in QML and have no C++ member to point to, hence the string form. The root
// is null if the scene could not be created.
void TimelineWidget::onVisibilityChanged(bool visible) {
  if (visible) load(false);
  if (QQuickItem* root = quickWidget_->rootObject()) {
    connect(root, SIGNAL(clipClicked()), this, SLOT(onClipClicked()), Qt::UniqueConnection);
    connect(root, SIGNAL(cursorDragged()), this, SLOT(onClipClicked()), Qt::UniqueConnection);
  }
}

// The first unforced call only creates the scene; later unforced calls only reload the tracks. A
// forced call does both, replacing the scene.
void TimelineWidget::load(bool force) {
  if (force || quickWidget_->source().isEmpty()) {
    // Read before setContent(), which sets the source and would make this false.
    const bool first = quickWidget_->source().isEmpty();
    auto* component = new QQmlComponent(quickWidget_->engine(), kTimelineSource, quickWidget_);
    // The scene is created by hand because setSource() would build it in the engine's root context
    // instead of context_.
    QObject* scene = component->create(context_);
    if (!scene) qWarning() << "Timeline scene failed:" << component->errors();
    delete quickWidget_->rootObject();
    quickWidget_->setContent(kTimelineSource, component, scene);
    if (first && !force) return;
  }
  tracksModel_->reload();
}

// With a tracks length of 500, a position of 800 becomes 500. The signal carries the time in
// milliseconds, not the position.
void TimelineWidget::setPosition(qint64 position) {
  position_ = std::min<qint64>(position, tracksModel_->tracksAreaLength());
  emit positionChanged(tracksModel_->position2TimeMs(position_));
}

void TimelineWidget::setCurrentTrack(int track) {
  if (track != 0 && track != 1) return;
  currentTrack_ = track;
  emit currentTrackChanged();
}

void TimelineWidget::setSelection(int selection) {
  selection_ = selection;
  emit selectionChanged();
}

// Follows the player's clock, except while the playhead is dragged, when the player's time would
// pull the cursor away from the mouse. The trim points are in seconds: with a trim from 2 to 10, a
// time above 10000 ms during playback asks for a jump to 2000 ms. A trim out of 0 turns looping
// off. The jump sets position_ directly, so it is announced by loopPlayback and not by
// positionChanged.
void TimelineWidget::onTimeCodeChanged(int64_t currentTimeMs) {
  if (draggingPlayHead_) return;
  currentTime_ = currentTimeMs;
  const double trimIn = tracksModel_->trimIn();
  const double trimOut = tracksModel_->trimOut();
  if (trimOut > 0 && currentTimeMs > trimOut * 1000 && WindowManager::singleton()->isPlayerPlaying()) {
    const qint64 start = qint64(trimIn * 1000);
    position_ = tracksModel_->timeMs2Position(start);
    emit loopPlayback(start);
  }
  emit updateTimelineCursor(double(tracksModel_->timeMs2Position(currentTimeMs)));
}

// Levels up to 3 narrow the tick interval at a time factor of 1: level 1 gives 50, level 2 gives
// 40, level 3 gives 30. From level 4 the interval stays at 30 and the factor shrinks instead;
// level 6 takes kFactors[2], 0.125. A value above 8 must not index the table, so it keeps the last
// factor.
void TimelineWidget::onTimelineZoomed(int value) {
  static constexpr double kFactors[] = {0.5, 0.25, 0.125, 0.05, 0.025};  // levels 4 to 8
  if (value <= 3) {
    tracksModel_->setTickTimeFactor(1.0);
    tracksModel_->setTickInterval(60 - 10 * value);
  } else {
    if (value <= 8) tracksModel_->setTickTimeFactor(kFactors[value - 4]);
    tracksModel_->setTickInterval(30);
  }
  zoomLevel_ = value;
}

// The fraction of a second is cut off: 75 frames at a rate of 30 read as 00:00:02.
QString TimelineWidget::timecode(int frames) {
  return timeCodeOfSeconds(int64_t(frames / tracksModel_->referenceFrameRate()));
}

// The new clip replaces all others. Only the tracks model is emptied, so the playhead position and
// the keyframe nodes survive, unlike in removeAllClips(). A negative track means the current one.
void TimelineWidget::addClip(int trackIndex, const QString& url) {
  if (trackIndex < 0) trackIndex = currentTrack_;
  tracksModel_->removeAllClips();
  tracksModel_->appendClip(trackIndex, url);
}

void TimelineWidget::copyClip(int trackIndex) {
  if (trackIndex < 0) trackIndex = currentTrack_;
  tracksModel_->copyClip(trackIndex, selection_);
}

void TimelineWidget::cutClip(int, int) {}

// If either index is negative, both are looked up from the playhead, and without a clip there
// nothing happens. The cut is made at the playhead even when both indexes are given.
void TimelineWidget::splitClip(int trackIndex, int clipIndex) {
  if (trackIndex < 0 || clipIndex < 0) chooseClipAtPosition(int(position_), trackIndex, clipIndex);
  if (trackIndex < 0 || clipIndex < 0) return;
  setCurrentTrack(trackIndex);
  tracksModel_->splitClip(trackIndex, clipIndex, int(position_));
}

void TimelineWidget::removeClip(int trackIndex, int clipIndex) {
  if (trackIndex < 0 || clipIndex < 0) return;
  tracksModel_->removeClip(trackIndex, clipIndex);
}

// The indexes are results as well as inputs: a call with track 1 and a clip of track 0 under the
// position comes back with track 0.
void TimelineWidget::chooseClipAtPosition(int position, int& trackIndex, int& clipIndex) {
  clipIndex = -1;
  if (trackIndex == 0) clipIndex = tracksModel_->getClipIndexAt(0, position);
  if (clipIndex < 0 && currentTrack_ == 0) {
    trackIndex = 0;
    clipIndex = tracksModel_->getClipIndexAt(0, position);
  }
  if (clipIndex < 0 && currentTrack_ != 0) {
    trackIndex = 0;
    clipIndex = tracksModel_->getClipIndexAt(0, position);
  }
  if (clipIndex < 0) trackIndex = -1;
}

// The reset position is announced while the clips are still in the model; clips and keyframe nodes
// go afterwards.
void TimelineWidget::removeAllClips() {
  position_ = 0;
  emit positionChanged(tracksModel_->position2TimeMs(0));
  tracksModel_->removeAllClips();
  keyframeModel_->removeAllKeyframeNodes();
}

// Also runs when the cursor is dragged in the scene; the empty name deselects the keyframe.
void TimelineWidget::onClipClicked() { keyframeModel_->setSelectedKeyframe(QString()); }

void TimelineWidget::onPreviewerModeChanged() {
  ZelvoApplication* app = ZelvoApplication::instance();
  if (app && app->previewerMode == CAPTURE_MODE) {
    keyframeModel_->restoreFromProject();
  } else {
    keyframeModel_->removeAllKeyframeNodes();
  }
}

void TimelineWidget::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
