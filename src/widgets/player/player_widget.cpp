/*
 * Stacks the switcher, the canvas and the tool bar and wires them together, so that the two bars
 * don't have to know the canvas. PlayerResizer watches the canvas and derives its width from the
 * current ratio and the height the layout gives it. onPreviewFile sets up the controls and the
 * ratio before the canvas gets its path; onPreviewerModeChanged fits them to a new mode and goes
 * back to the trim start. A timer refreshes the time code during playback, and a finished seek
 * refreshes it too.
 */
#include "widgets/player/player_widget.h"

#include <algorithm>
#include <cstdint>

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "Gfx/Platform.h"
#include "models/project_manager.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/player/player_canvas.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/stitching_options.h"
#include "widgets/styled_background.h"

namespace zelvo {
namespace {

// For previews that don't follow a document's ratio: panorama mode, files that aren't bullet-time,
// and a cleared player.
constexpr PanoAspectRatio kPanoramaRatio{2, 1};
// A bullet-time file without a document: a document's default ratio.
constexpr PanoAspectRatio kDefaultDocumentRatio{16, 9};
// About 30 updates a second.
constexpr int kTimeCodeIntervalMs = 33;

}  // namespace

PlayerResizer::PlayerResizer(QObject* parent) : QObject(parent) {}

void PlayerResizer::setTargetWidget(QWidget* widget) { targetWidget = widget; }

// Neither side of the ratio may be 0 here; both callers check that. At 16:9 a height of 540 gives
// a width of 960.
void PlayerResizer::fitWidth(int height) {
  if (!targetWidget) return;
  // The GL view's framebuffers are as large as the view: a ratio too wide
  // for the height shows smaller, at the ratio, in a view no taller than the
  // tallest whose width the GL takes. That bound follows the ratio alone, so
  // the height the layout then gives fits as it is.
  const double devicePixels = targetWidget->devicePixelRatioF();
  // The GL limit counts device pixels, widget sizes don't: 16384 at a device pixel ratio of 2
  // gives a side of 8192.
  const int64_t side = static_cast<int64_t>(Lumen::LargestFramebufferSide() / devicePixels);
  int maxHeight = QWIDGETSIZE_MAX;
  // A side of 0 or less sets no bound, and the check keeps clamp's limits in order. With a side of
  // 8192, 2:1 allows a height of 4096; 9:16 would allow 14563 and is held to 8192.
  if (side > 0) {
    maxHeight = static_cast<int>(std::clamp<int64_t>(side * aspectRatio.height / aspectRatio.width, 1, side));
  }
  if (targetWidget->maximumHeight() != maxHeight) targetWidget->setMaximumHeight(maxHeight);
  // The new maximum may be lower than the height passed in, so the width is taken from the height
  // the view will end up with.
  height = std::min(height, maxHeight);
  const int w = static_cast<int>(int64_t{aspectRatio.width} * height / aspectRatio.height);
  // A new width brings another Resize event and, through eventFilter, another call; the comparison
  // ends that chain once the width fits.
  if (targetWidget->width() != w) targetWidget->setFixedWidth(w);
}

// A ratio with a 0 in it is remembered but not applied, so the canvas keeps its width until a
// usable one comes. Of `size` just the height is used.
void PlayerResizer::setAspectRatio(PanoAspectRatio ratio, const QSize& size) {
  if (ratio == aspectRatio) return;
  aspectRatio = ratio;
  if (ratio.width == 0 || ratio.height == 0) return;
  fitWidth(size.height());
}

// The layout decides the height, so a resize of the target calls for a new width. Returning true
// ends the event here, and the target's own resizeEvent doesn't run for it.
bool PlayerResizer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != targetWidget || event->type() != QEvent::Resize) return false;
  if (aspectRatio.width != 0 && aspectRatio.height != 0) {
    fitWidth(static_cast<QResizeEvent*>(event)->size().height());
  }
  return true;
}

PlayerWidget::PlayerWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("playerWidget");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  switcher_ = new PlayerSwitcher(this);
  toolBar_ = new PlayerToolBar(this);
  canvas_ = new PlayerCanvas(this);
  resizer_ = new PlayerResizer(this);
  resizer_->setTargetWidget(canvas_);
  canvas_->installEventFilter(resizer_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(switcher_);
  auto* canvasRow = new QHBoxLayout();
  canvasRow->addWidget(canvas_);
  layout->addLayout(canvasRow);
  layout->addWidget(toolBar_);

  timeCodeTimer_ = new QTimer(this);
  timeCodeTimer_->setSingleShot(false);
  timeCodeTimer_->setInterval(kTimeCodeIntervalMs);

  // Queued connections can carry PreviewerMode only once it is a registered type.
  qRegisterMetaType<PreviewerMode>("PreviewerMode");

  connect(switcher_, &PlayerSwitcher::previewerModeChanged, this, &PlayerWidget::onPreviewerModeChanged);
  connect(switcher_, &PlayerSwitcher::projectionModeChanged, canvas_, &PlayerCanvas::onPanoModeChanged);
  connect(switcher_, &PlayerSwitcher::viewModeChanged, canvas_, &PlayerCanvas::onViewModeChanged);
  connect(switcher_, &PlayerSwitcher::fovChanged, this, &PlayerWidget::onFovChanged);
  connect(switcher_, &PlayerSwitcher::distanceChanged, this, &PlayerWidget::onDistanceChanged);
  connect(toolBar_, &PlayerToolBar::aspectRatioChanged, this,
          [this](PanoAspectRatio ratio) { resizer_->setAspectRatio(ratio, canvas_->size()); });
  connect(toolBar_, &PlayerToolBar::playClicked, canvas_, &PlayerCanvas::onPlayClicked);
  connect(toolBar_, &PlayerToolBar::seekToBeginClicked, this, &PlayerWidget::seekToTrimBegin);
  connect(toolBar_, &PlayerToolBar::seekToEndClicked, this, &PlayerWidget::seekToTrimEnd);
  connect(toolBar_, &PlayerToolBar::volumeChanged, canvas_, &PlayerCanvas::onVolumeChanged);
  connect(toolBar_, &PlayerToolBar::fullScreenMode, this, &PlayerWidget::fullScreenMode);
  connect(canvas_, &PlayerCanvas::playerSeekCompleted, this, &PlayerWidget::onUpdateTimeCode);
  connect(canvas_, &PlayerCanvas::playerStatusChanged, toolBar_, &PlayerToolBar::onPlayerStatusChanged);
  // Ties the timer to playback, so the time code isn't polled while paused.
  connect(canvas_, &PlayerCanvas::playerStatusChanged, this, [this](bool playing) {
    if (playing) {
      timeCodeTimer_->start();
    } else {
      timeCodeTimer_->stop();
    }
    emit playerStatusChanged(playing);
  });
  connect(canvas_, &PlayerCanvas::playerPrepareFinished, toolBar_, &PlayerToolBar::onPlayerPrepared);
  // A player can already be playing when it is prepared, so the timer may have to start here as
  // well.
  connect(canvas_, &PlayerCanvas::playerPrepareFinished, this, [this](int64_t, bool playing) {
    if (playing) timeCodeTimer_->start();
  });
  connect(canvas_, &PlayerCanvas::playerSeekCompleted, toolBar_, &PlayerToolBar::onPlayerSeekCompleted);
  connect(canvas_, &PlayerCanvas::playerPreviewerRecreated, toolBar_, &PlayerToolBar::onPlayerPreviewerRecreated);
  connect(timeCodeTimer_, &QTimer::timeout, this, &PlayerWidget::onUpdateTimeCode);
}

void PlayerWidget::enableUIStates(bool enable, const QString& path) {
  toolBar_->enableUIStates(enable, path);
  switcher_->enableUIStates(enable, path);
}

void PlayerWidget::onPreviewFile(const QString& url) {
  if (url.isEmpty()) return;
  // Reset first, so that it can't wipe the duration and play state the canvas reports for the new
  // file.
  toolBar_->onResetStates();
  const TavroMetadata md = MetadataCache::singleton()->resolveMetadata(url);
  switcher_->enableProjectionSwitcher(md);
  if (!md.isVideo) timeCodeTimer_->stop();
  // A bullet-time video takes the ratio of the project found under its own url, or 16:9 if there
  // is none; other files get 2:1.
  PanoAspectRatio ratio = kPanoramaRatio;
  if (md.bulletTime) {
    ratio = kDefaultDocumentRatio;
    ZelvoApplication* app = ZelvoApplication::instance();
    if (app && app->projectManager) {
      if (const std::shared_ptr<ProjectSettings> document = app->projectManager->getProject(url)) {
        ratio = document->timeline.aspectRatio;
      }
    }
  }
  resizer_->setAspectRatio(ratio, canvas_->size());
  toolBar_->prepareForImagePreview(!md.isVideo);
  canvas_->setPreviewPath(util::PathResolver::resolveInputFileNames(url), md.isVideo);
  canvas_->getRenderingWidget()->interactionEnabled = !md.bulletTime;
}

void PlayerWidget::onPreviewerModeChanged(PreviewerMode mode) {
  ZelvoApplication* app = ZelvoApplication::instance();
  const std::shared_ptr<ProjectSettings> document = app ? app->getActiveProject() : nullptr;
  // Without an active document nothing is changed, and previewerModeChanged isn't passed on
  // either.
  if (!document) return;
  resizer_->setAspectRatio(mode == CAPTURE_MODE ? document->timeline.aspectRatio : kPanoramaRatio,
                           canvas_->size());
  toolBar_->onPreviewerModeChanged();
  canvas_->onPreviewerModeChanged();
  // The same button plays and pauses, so it is pressed only during playback; otherwise the click
  // could start the player.
  if (canvas_->isPlaying()) toolBar_->onFakePlayClicked();
  // The label follows by itself, since playerSeekCompleted is connected to onUpdateTimeCode.
  canvas_->onSeekPlayer(document->timeline.trimStart);
  emit previewerModeChanged();
}

void PlayerWidget::onUpdateTimeCode() {
  toolBar_->onSetTimeCode(canvas_->getCurrentTimeInMs(), canvas_->getDurationMs());
  emit timeCodeChanged(canvas_->getCurrentTimeInMs());
}

// The canvas takes its step first. If the slider then moves, its new value reaches the canvas
// through volumeChanged as well; at 100 it doesn't move and no value follows.
void PlayerWidget::onVolumeUp() {
  canvas_->onVolumeLevelUp();
  toolBar_->updateVolume(1);
}

void PlayerWidget::onVolumeDown() {
  canvas_->onVolumeLevelDown();
  toolBar_->updateVolume(-1);
}

void PlayerWidget::onVolumeMute() {
  canvas_->onVolumeMute();
  toolBar_->updateVolume(0);
}

void PlayerWidget::onFootageCleared() {
  canvas_->destroyPlayer();
  toolBar_->onResetStates();
  resizer_->setAspectRatio(kPanoramaRatio, canvas_->size());
  // The timer would otherwise go on asking the canvas for the times of a player that is gone.
  if (timeCodeTimer_->isActive()) timeCodeTimer_->stop();
}

// Sends the one changed value with its flag set; distanceChanged keeps its default. The fov
// arrives in radians from the switcher and is passed on as it is.
void PlayerWidget::onFovChanged(float fov) {
  _StitchingOptions options;
  options.fovChanged = true;
  options.fov = fov;
  canvas_->onStitchingOptionsChanged(StitchingOptionsToVariant(options));
}

void PlayerWidget::onDistanceChanged(float dist) {
  _StitchingOptions options;
  options.distanceChanged = true;
  options.distance = dist;
  canvas_->onStitchingOptionsChanged(StitchingOptionsToVariant(options));
}

void PlayerWidget::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
