/*
 * Edits the selected keyframe or transition of the active project, with one tab for each. Loading
 * copies a record into the fields; a change by the user goes the other way, through editValue,
 * commitTime or the preset and transition slots, which mark the window modified and emit signals.
 * Camera moves in the player come in through onCameraTransformChanged and update both the record
 * and the fields. Code that loads fields blocks their signals, or the load would count as an edit.
 * Angles are stored in radians and shown in degrees; times are stored in milliseconds and shown as
 * minutes and seconds.
 */
#include "widgets/keyframe_settings_dock.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "utilities/metadata_cache.h"
#include "utilities/tavro_metadata.h"
#include "widgets/caption_column.h"
#include "widgets/custom_message_box.h"
#include "widgets/footage_delegate.h"

namespace zelvo {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Loading from the document uses the double constant; following the player
// (and the field of view on load) the single-precision one.
constexpr double kRadToDeg = 57.29577951308232;
constexpr float kRadToDegF = 57.29578f;
constexpr int kValueRole = Qt::UserRole + 1;

// One projection choice with the view it sets. Tilt and field of view are in degrees, because they
// are put straight into the fields; `value` is the mode stored in the record.
struct Preset {
  int value;
  const char* icon;
  double tilt;
  double fov;
  double distance;
};
// The projection list is filled in this order, and loadKeyframeSettings selects a row by the
// mode's number, so each entry's position must equal its mode value.
constexpr Preset kPresets[] = {
    {kPanoFisheye, ":/player/fisheye", 0, 75, 0.6},
    {kPanoAsteroid, ":/player/asteroid", -90, 137, 1},
    {kPanoCrystalBall, ":/player/crystalball", 0, 75, 1.8},
    {kPanoPerspective, ":/player/perspective", 0, 90, 0},
};

// The shared pointer keeps the project alive while the caller works on it. Null means there is
// nothing to edit.
std::shared_ptr<ProjectSettings> activeProject() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->getActiveProject() : nullptr;
}

QString selectedName() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->selectedKeyframe : QString();
}

// The end of the trim range; without a trim-out point, the file's end.
qint64 trimEndOf(const ProjectSettings& project) {
  if (project.timeline.trimEnd > 0) return project.timeline.trimEnd;
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? MetadataCache::singleton()->resolveMetadata(app->currentSource).durationMs : 0;
}

// The fields hold whole milliseconds (three decimals): the nearest one is
// what was typed, where single precision and truncation would store 7.2 s
// as 7199 ms.
qint64 typedTimeMs(double seconds) { return qint64(std::llround(seconds * 1000.0)); }

void markModified() { WindowManager::singleton()->setWindowModified(true); }

template <typename Field, typename Value>
void setQuietly(Field* field, Value value) {
  // The earlier state is put back rather than plain false, so a field that the caller had already
  // blocked stays blocked.
  const bool blocked = field->blockSignals(true);
  field->setValue(value);
  field->blockSignals(blocked);
}

QDoubleSpinBox* makeField(QWidget* parent, int decimals, double low, double high, double step, int maxWidth) {
  auto* field = new QDoubleSpinBox(parent);
  field->setDecimals(decimals);
  field->setRange(low, high);
  field->setSingleStep(step);
  field->setMaximumWidth(maxWidth);
  return field;
}

}  // namespace

KeyFrameSettingsDock::KeyFrameSettingsDock(QWidget* parent)
    : QTabWidget(parent),
      keyframePage_(new QWidget(this)),
      transitions_(new QListWidget(this)),
      minutes_(new QSpinBox(keyframePage_)),
      seconds_(makeField(keyframePage_, 3, 0, 59.999, 1.0, 65)),
      pan_(makeField(keyframePage_, 1, -360, 360, 1, 55)),
      tilt_(makeField(keyframePage_, 1, -90, 90, 1, 55)),
      fov_(makeField(keyframePage_, 1, 1, 179, 1, 55)),
      distance_(makeField(keyframePage_, 2, 0, 1.8, 0.05, 55)),
      delete_(new QPushButton(tr("Delete"), keyframePage_)),
      projections_(new QListWidget(keyframePage_)),
      colon_(new QLabel(":", keyframePage_)) {
  // Needed for the mode to travel through queued connections.
  qRegisterMetaType<PanoViewMode>("PanoViewMode");
  setObjectName("timelineSettingsDock");
  setAttribute(Qt::WA_MacShowFocusRect, false);
  minutes_->setSingleStep(1);
  minutes_->setMinimumWidth(55);
  for (QWidget* field : std::initializer_list<QWidget*>{minutes_, seconds_, pan_, tilt_, fov_, distance_}) {
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Sends the key presses of each field through eventFilter, which handles the Up and Down keys.
    field->installEventFilter(this);
  }
  delete_->setObjectName("deleteKeyframeButton");
  delete_->setCursor(Qt::PointingHandCursor);
  delete_->setToolTip(tr("Delete selected keyframe"));
  projections_->setObjectName("projectionList");
  projections_->setViewMode(QListView::IconMode);
  projections_->setIconSize(QSize(24, 24));
  projections_->setResizeMode(QListView::Adjust);
  projections_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  projections_->setFixedHeight(25);
  projections_->setItemDelegate(new FootageDelegate(projections_));
  for (const Preset& preset : kPresets) {
    auto* item = new QListWidgetItem(QIcon(preset.icon), QString(), projections_);
    item->setData(kValueRole, preset.value);
  }
  projections_->setCurrentRow(0);
  transitions_->setObjectName("transitionList");
  transitions_->setItemDelegate(new FootageDelegate(transitions_));
  initKeyFrameSettings();
  initTransition();
  fitValueFields({minutes_, seconds_, pan_, tilt_, fov_, distance_});
}

void KeyFrameSettingsDock::initKeyFrameSettings() {
  auto* pageLayout = new QVBoxLayout(keyframePage_);
  pageLayout->setContentsMargins(0, 0, 0, 0);

  auto* top = new QWidget(keyframePage_);
  top->setObjectName("keyframeSettingsTopContainer");
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(2, 5, 2, 5);
  topLayout->setSpacing(0);
  topLayout->addWidget(projections_);
  topLayout->addStretch();
  topLayout->addWidget(delete_);

  auto* form = new QFormLayout();
  form->setContentsMargins(5, 5, 2, 5);
  form->setFormAlignment(Qt::AlignHCenter);
  form->setLabelAlignment(Qt::AlignRight);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(5);
  auto* timeFrame = new QFrame(keyframePage_);
  auto* timeLayout = new QHBoxLayout(timeFrame);
  timeLayout->setContentsMargins(0, 0, 0, 0);
  timeLayout->setSpacing(2);
  timeLayout->addWidget(minutes_);
  timeLayout->addWidget(colon_);
  timeLayout->addWidget(seconds_);
  form->addRow(tr("Timestamp:"), timeFrame);
  form->addRow(tr("Pan Angle:"), pan_);
  form->addRow(tr("Tilt Angle:"), tilt_);
  form->addRow(tr("Fov:"), fov_);
  form->addRow(tr("Distance:"), distance_);

  pageLayout->addWidget(top);
  pageLayout->addLayout(form);
  pageLayout->addStretch();
  addTab(keyframePage_, tr("Key Frame"));

  connect(minutes_, QOverload<int>::of(&QSpinBox::valueChanged), this, &KeyFrameSettingsDock::onMinuteChanged);
  connect(seconds_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          &KeyFrameSettingsDock::onSecondChanged);
  connect(delete_, &QPushButton::clicked, this, &KeyFrameSettingsDock::deleteKeyframeClicked);
  connect(pan_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &KeyFrameSettingsDock::onPanChanged);
  connect(tilt_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &KeyFrameSettingsDock::onTiltChanged);
  connect(fov_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &KeyFrameSettingsDock::onFovChanged);
  connect(distance_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          &KeyFrameSettingsDock::onDistanceChanged);
  // itemClicked rather than a row-change signal: clicking the preset that is already current
  // applies it again, and rows selected by code do not count as a choice.
  connect(projections_, &QListWidget::itemClicked, this, &KeyFrameSettingsDock::onPresetClicked);
}

void KeyFrameSettingsDock::initTransition() {
  // The order is part of the stored data: loading uses a transition's easingFunc as the row
  // number, and onTransitionChanged sends the row number back. Smooth Dissolve is 0 and None is 5,
  // so a new entry belongs at the end.
  const struct {
    const char* text;
    const char* icon;
  } rows[] = {
      {QT_TR_NOOP("Smooth Dissolve"), ":/timeline/smooth_transition"},
      {QT_TR_NOOP("Slip-In Fade-Out"), ":/timeline/qs_transition"},
      {QT_TR_NOOP("Fade-In Slip-Out"), ":/timeline/sq_transition"},
      {QT_TR_NOOP("Slip-In Slip-Out"), ":/timeline/qq_transition"},
      {QT_TR_NOOP("Fade-In Fade-Out"), ":/timeline/ss_transition"},
      {QT_TR_NOOP("None"), ":/timeline/none_transition"},
  };
  int value = 0;
  for (const auto& row : rows) {
    // QT_TR_NOOP only marks the text for translation; the lookup happens here.
    auto* item = new QListWidgetItem(QIcon(row.icon), tr(row.text), transitions_);
    item->setData(kValueRole, value++);
  }
  addTab(transitions_, tr("Transitions"));
  // This signal also fires when code changes the row, which is why loadKeyframeSettings blocks it.
  connect(transitions_, &QListWidget::currentRowChanged, this, &KeyFrameSettingsDock::onTransitionChanged);
}

// Returns a copy to work on. Without a selection or a project it is a default record, and callers
// take an empty id as nothing to edit.
TransitionKeyFrame KeyFrameSettingsDock::getKeyframeParams() {
  TransitionKeyFrame params;
  const QString name = selectedName();
  if (name.isEmpty()) return params;
  if (const std::shared_ptr<ProjectSettings> project = activeProject()) {
    // Assignment copies the values into the record's own KeyFrame.
    params = project->timeline.recording.findKeyframe(name);
  }
  return params;
}

// Starts from the trim range and narrows it to the neighbouring keyframes: with a trim of 0 to
// 60000 ms and neighbours at 5000 and 12000, the result is 5000 to 12000. Both limits are
// inclusive, so a time clamped to one can equal the neighbour's, which commitTime then refuses.
// Without a project the arguments keep the caller's values.
void KeyFrameSettingsDock::getValidRange(const QString& name, qint64& start, qint64& end) {
  const std::shared_ptr<ProjectSettings> project = activeProject();
  if (!project) return;
  start = project->timeline.trimStart;
  end = trimEndOf(*project);
  if (name.isEmpty()) return;
  const RecordingModel& recording = project->timeline.recording;
  const qint64 preceding = recording.findPrecedingKeyframeTime(name);
  const qint64 successor = recording.findSuccessorKeyframeTime(name);
  // A preceding keyframe can lie at 0 ms, so 0 counts here. A successor comes after another
  // keyframe and is therefore later than 0.
  if (preceding >= 0) start = preceding;
  if (successor > 0) end = successor;
}

// Shared by the four value fields; the member pointer says which value to set.
void KeyFrameSettingsDock::editValue(float KeyFrame::*member, float value) {
  TransitionKeyFrame keyframe = getKeyframeParams();
  if (keyframe.id.isEmpty()) return;
  // Compared in the single precision of the record, so a value that converts to the stored one
  // does not mark the project modified.
  if ((*keyframe.keyframe).*member == value) return;
  (*keyframe.keyframe).*member = value;
  markModified();
  // The record is a copy and is not written to the project here; the change leaves through this
  // signal.
  emit keyframeParamsChanged(keyframe);
}

void KeyFrameSettingsDock::onPanChanged(double value) { editValue(&KeyFrame::pan, float(value * kDegToRad)); }
// For example, 90 degrees are stored as about 1.5708.
void KeyFrameSettingsDock::onTiltChanged(double value) { editValue(&KeyFrame::tilt, float(value * kDegToRad)); }
void KeyFrameSettingsDock::onFovChanged(double value) { editValue(&KeyFrame::fov, float(value * kDegToRad)); }
void KeyFrameSettingsDock::onDistanceChanged(double value) { editValue(&KeyFrame::distance, float(value)); }

void KeyFrameSettingsDock::onPresetClicked(QListWidgetItem* item) {
  if (!item) return;
  const int value = item->data(kValueRole).toInt();
  TransitionKeyFrame keyframe = getKeyframeParams();
  if (keyframe.id.isEmpty()) return;
  for (const Preset& preset : kPresets) {
    if (preset.value != value) continue;
    // The signals stay on, so each value that changes also passes through editValue and is
    // announced there before the mode is stored.
    tilt_->setValue(preset.tilt);
    fov_->setValue(preset.fov);
    distance_->setValue(preset.distance);
  }
  keyframe.panoMode = value;
  // The copy was taken before the fields changed, so the values are put in again. Reading them
  // back from the fields gives what is shown, after any clamping or rounding. The asteroid preset
  // gives a tilt of about -1.5708 and a field of view of about 2.3911.
  keyframe.keyframe->tilt = float(tilt_->value() * kDegToRad);
  keyframe.keyframe->fov = float(fov_->value() * kDegToRad);
  keyframe.keyframe->distance = float(distance_->value());
  if (const std::shared_ptr<ProjectSettings> project = activeProject()) {
    // Unlike editValue, this writes the whole record to the project at once, with its mode.
    project->timeline.recording.updateKeyframeNode(keyframe);
  }
  markModified();
  emit panoModeChanged(PanoViewMode(value));
}

void KeyFrameSettingsDock::onTransitionChanged(int row) {
  const QString name = selectedName();
  if (name.isEmpty()) return;
  markModified();
  emit transitionParamsChanged(Transition(name, row));
}

// The last step for both time fields. False means that nothing was stored and that the caller has
// to put the old time back into its field. The time is set in the caller's copy only after the
// check, so a refused record stays unchanged.
bool KeyFrameSettingsDock::commitTime(TransitionKeyFrame& keyframe, qint64 newTimeMs) {
  const std::shared_ptr<ProjectSettings> project = activeProject();
  if (project && project->timeline.recording.findKeyframe(newTimeMs)) {
    CustomMessageBox::warning(
        this, QCoreApplication::applicationName(),
        tr("Keyframes should be in the trim range and one time point can only have one keyframe!"),
        QMessageBox::Ok);
    return false;
  }
  if (newTimeMs == keyframe.keyframe->time) return true;
  keyframe.keyframe->time = newTimeMs;
  markModified();
  emit keyframeParamsChanged(keyframe);
  // Sent in addition to the parameters, with the id and the new time, so a receiver can move the
  // keyframe without comparing records.
  emit keyframeMoved(keyframe.id, newTimeMs);
  return true;
}

void KeyFrameSettingsDock::onMinuteChanged(int newValue) {
  TransitionKeyFrame keyframe = getKeyframeParams();
  if (keyframe.id.isEmpty()) return;
  qint64 start = -1;
  qint64 end = -1;
  getValidRange(keyframe.id, start, end);
  int minutes = newValue;
  double seconds = seconds_->value();
  const double t = minutes * 60.0 + seconds;
  // The whole time is clamped, not the minutes alone. With an end of 90500 ms and 45 seconds in
  // the field, choosing minute 1 asks for 105 s; the result is minute 1 and 30.5 seconds.
  if (t > end / 1000.0) {
    minutes = int(end / 1000 / 60);
    seconds = end / 1000.0 - minutes * 60;
  } else if (t < start / 1000.0) {
    minutes = int(start / 1000 / 60);
    seconds = start / 1000.0 - minutes * 60;
  }
  const qint64 newTime = typedTimeMs(minutes * 60.0 + seconds);
  const qint64 oldTime = keyframe.keyframe->time;
  if (!commitTime(keyframe, newTime)) {
    setQuietly(minutes_, int(oldTime / 60000));
    return;
  }
  // The seconds may have been clamped along with the minutes. They are set quietly, or
  // onSecondChanged would commit the time a second time.
  if (newTime != oldTime && seconds_->value() != seconds) setQuietly(seconds_, seconds);
}

void KeyFrameSettingsDock::onSecondChanged(double newValue) {
  TransitionKeyFrame keyframe = getKeyframeParams();
  if (keyframe.id.isEmpty()) return;
  qint64 start = -1;
  qint64 end = -1;
  getValidRange(keyframe.id, start, end);
  const double t = minutes_->value() * 60.0 + newValue;
  qint64 newTime;
  if (t > end / 1000.0) {
    // At a limit the stored milliseconds are used directly, with no way through seconds and
    // rounding.
    newTime = end;
  } else if (t < start / 1000.0) {
    newTime = start;
  } else {
    newTime = typedTimeMs(t);
  }
  const qint64 oldTime = keyframe.keyframe->time;
  if (!commitTime(keyframe, newTime)) {
    // Only the part within the minute goes back: 75250 ms gives 75.25 - 60 = 15.25.
    setQuietly(seconds_, oldTime / 1000.0 - (oldTime / 60000) * 60);
  }
}

void KeyFrameSettingsDock::showKeyframeNodeSettings(const QString& name) {
  if (name.isEmpty()) return;
  if (!name.contains('-')) {
    // The wanted tab is enabled and made current before the other is disabled, because Qt picks
    // another current tab by itself when the current one is disabled.
    setTabEnabled(0, true);
    // hideAllTabs hides the pages explicitly, so the page has to be shown again.
    keyframePage_->show();
    setCurrentIndex(0);
    setTabEnabled(1, false);
    loadKeyframeSettings(name, kPoint);
  } else {
    setTabEnabled(1, true);
    transitions_->show();
    setCurrentIndex(1);
    setTabEnabled(0, false);
    loadKeyframeSettings(name, kLine);
  }
}

void KeyFrameSettingsDock::loadKeyframeSettings(const QString& name, KeyframeNodeType type) {
  if (name.isEmpty()) return;
  const std::shared_ptr<ProjectSettings> project = activeProject();
  if (!project) return;
  const RecordingModel& recording = project->timeline.recording;
  if (type == kLine) {
    const bool blocked = transitions_->blockSignals(true);
    // The easing value serves as the row number, with the list's signals blocked so that loading
    // does not look like a new choice.
    transitions_->setCurrentRow(recording.findTransition(name).easingFunc);
    transitions_->blockSignals(blocked);
    return;
  }
  const TransitionKeyFrame record = recording.findKeyframe(name);
  const KeyFrame& keyframe = *record.keyframe;
  setQuietly(distance_, double(keyframe.distance));
  setQuietly(fov_, double(keyframe.fov * kRadToDegF));
  setQuietly(tilt_, keyframe.tilt * kRadToDeg);
  setQuietly(pan_, keyframe.pan * kRadToDeg);
  // Hours are not split off: 3725000 ms gives 62 minutes and 5 seconds, and the hours passed below
  // are 0.
  const int minutes = int(keyframe.time / 60000);
  initTimeWidgets(0, minutes, float(keyframe.time / 1000.0 - minutes * 60));
  const bool blocked = projections_->blockSignals(true);
  // A custom view matches no preset. Selection and current row are separate states of the list, so
  // both are cleared.
  if (record.panoMode == kPanoCustom) {
    projections_->clearSelection();
    projections_->setCurrentRow(-1);
  } else {
    projections_->setCurrentRow(record.panoMode);
  }
  projections_->blockSignals(blocked);
}

void KeyFrameSettingsDock::initTimeWidgets(int hours, int minutes, float seconds) {
  const std::shared_ptr<ProjectSettings> project = activeProject();
  if (!project) return;
  // Blocked for the whole method, since a new range can change a field's value even before
  // setValue does.
  const bool minutesBlocked = minutes_->blockSignals(true);
  const bool secondsBlocked = seconds_->blockSignals(true);
  // Set before the value, which would otherwise be clamped to the old range. A trim from 0 to
  // 150000 ms allows minutes 0 to 2.
  minutes_->setRange(int(project->timeline.trimStart / 1000 / 60), int(trimEndOf(*project) / 1000 / 60));
  fitValueFields({minutes_});
  minutes_->setValue(hours * 60 + minutes);
  seconds_->setValue(double(seconds));
  ZelvoApplication* app = ZelvoApplication::instance();
  const float rate = app ? MetadataCache::singleton()->resolveMetadata(app->currentSource).frameRate : 0.0f;
  // One step of the seconds is one frame: 0.04 s at 25 frames per second. Without a known rate the
  // earlier step stays.
  if (rate > 0) seconds_->setSingleStep(1.0 / rate);
  minutes_->blockSignals(minutesBlocked);
  seconds_->blockSignals(secondsBlocked);
}

// Takes a view set in the player into the selected keyframe. Transitions, whose names contain a
// dash, have no view of their own and are left alone.
void KeyFrameSettingsDock::onCameraTransformChanged(const SphericalRenderInfo& info) {
  const QString name = selectedName();
  if (name.isEmpty() || name.contains('-')) return;
  const std::shared_ptr<ProjectSettings> project = activeProject();
  if (!project) return;
  RecordingModel& recording = project->timeline.recording;
  TransitionKeyFrame* record = nullptr;
  for (TransitionKeyFrame& candidate : recording.keyframes) {
    if (candidate.id == name) {
      // Points into the project's own list, so the values below are stored directly and not in a
      // copy. No keyframe may be added or removed while the pointer is in use.
      record = &candidate;
      break;
    }
  }
  if (!record) return;
  KeyFrame& keyframe = *record->keyframe;
  // A report of the values already stored ends here; it must neither mark the project modified nor
  // turn a preset into a custom view.
  if (keyframe.fov == info.fov && keyframe.distance == info.distance && keyframe.pan == info.pan &&
      keyframe.tilt == info.tilt) {
    return;
  }
  keyframe.fov = info.fov;
  keyframe.distance = info.distance;
  keyframe.pan = info.pan;
  keyframe.tilt = info.tilt;
  // The view has left the preset's values, so the record stops naming one and the preset list
  // loses its selection.
  record->panoMode = kPanoCustom;
  markModified();
  const bool blocked = projections_->blockSignals(true);
  projections_->clearSelection();
  projections_->setCurrentRow(-1);
  projections_->blockSignals(blocked);
  // Quietly, because valueChanged would convert the rounded field values back and write them over
  // the exact ones from the player.
  setQuietly(distance_, double(info.distance));
  setQuietly(fov_, double(info.fov * kRadToDegF));
  setQuietly(tilt_, double(info.tilt * kRadToDegF));
  // The player's pan can exceed a full turn, while the field ends at 360 either way. Whole degrees
  // are reduced with their sign kept: 400.7 shows as 40 and -400.7 as -40. The record keeps the
  // full value.
  setQuietly(pan_, double(int(info.pan * kRadToDegF) % 360));
  emit keyframeParamsChanged(*record);
}

// Leaves both tabs disabled and their pages hidden until showKeyframeNodeSettings brings one back.
void KeyFrameSettingsDock::hideAllTabs() {
  setTabEnabled(0, false);
  setTabEnabled(1, false);
  keyframePage_->hide();
  transitions_->hide();
}

void KeyFrameSettingsDock::disableSettingsPanel(bool disable) {
  setDisabled(disable);
  setWindowOpacity(disable ? 0.8 : 1.0);
}

bool KeyFrameSettingsDock::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (auto* box = qobject_cast<QAbstractSpinBox*>(watched)) {
      if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        if (key->key() == Qt::Key_Up) {
          // Stepping emits valueChanged, so the keys take the same path as typed input, limits and
          // checks included.
          box->stepUp();
        } else {
          box->stepDown();
        }
        event->accept();
        // True stops the event here; otherwise the box would handle the key as well and step
        // twice.
        return true;
      }
    }
  }
  event->ignore();
  return QTabWidget::eventFilter(watched, event);
}

}  // namespace zelvo
