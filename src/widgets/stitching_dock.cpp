/*
 * Builds the stabilisation, shell and projection controls and keeps them in step with the active
 * project's prefs. A new file enters through enableUIStates(), which offers controls by metadata
 * and then has restoreUISettings() show the stored choices. The slots take user changes back: they
 * write the prefs, mark the window modified and then emit a signal, so that receivers find the new
 * value in the document. Code that sets a check box blocks its signals first, as toggled also
 * fires for programmatic changes; the radio buttons need no blocking, as setChecked() does not
 * emit buttonClicked.
 */
#include "widgets/stitching_dock.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QResizeEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/window_manager.h"
#include "app/zelvo_application.h"
#include "models/project_settings.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_message_box.h"
#include "widgets/footage_delegate.h"

namespace zelvo {

namespace {

// Null when there is no application object or no active project, so callers test the result before
// they use it.
std::shared_ptr<ProjectSettings> ActiveProject() {
  ZelvoApplication* app = ZelvoApplication::instance();
  return app ? app->getActiveProject() : nullptr;
}

void MarkModified() { WindowManager::singleton()->setWindowModified(true); }

// A check box whose text goes on over more lines where the panel is narrower
// than the text: "Automatic horizontal correction" beside its help button
// is wider than the side panel leaves it.
class WrappingCheckBox : public QCheckBox {
 public:
  WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // As narrow as the indicator and the widest word.
  QSize minimumSizeHint() const override {
    int word = 0;
    for (const QString& part : text().split(' ', Qt::SkipEmptyParts)) {
      word = std::max(word, fontMetrics().horizontalAdvance(part));
    }
    return QSize(chrome() + word, sizeHint().height());
  }
  // As high as its lines at the width it has: the box does not grow into
  // the spare height of the panel.
  QSize sizeHint() const override { return QSize(QCheckBox::sizeHint().width(), heightForWidth(width())); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // The base class's hint is named explicitly: this class's sizeHint() calls heightForWidth(),
    // so an unqualified call would recurse without end.
    const int line = QCheckBox::sizeHint().height();
    const int room = width - chrome();
    if (room >= fontMetrics().horizontalAdvance(text())) return line;
    // At least 1 pixel wide, as a box narrower than its indicator gives a negative room; 65536
    // pixels high, so that the height sets no limit to the lines.
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, std::max(room, 1), 1 << 16), Qt::TextWordWrap, text());
    // Swaps one text line for the wrapped block and keeps the margins: a hint of 20 with a font
    // height of 16 and two lines of 32 gives 20 - 16 + 32 = 36.
    return line - fontMetrics().height() + lines.height();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QCheckBox::resizeEvent(event);
    // A new width can change the number of lines, and updateGeometry() makes the layout ask again.
    // The comparison stops the requests once the height fits.
    if (heightForWidth(event->size().width()) != height()) updateGeometry();
  }
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString words = option.text;
    // The style would draw the text on one line, so it gets an option without text and paints just
    // the indicator; the words follow, wrapped, in the contents rectangle.
    option.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, option);
    const QRect room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    style()->drawItemText(&painter, room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, palette(),
                          isEnabled(), words, QPalette::WindowText);
  }
  // The whole rectangle takes clicks, so each wrapped line and the space beside it toggles the
  // box.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  // Indicator, spacing and margins: what the one-line hint adds to the text.
  int chrome() const { return QCheckBox::sizeHint().width() - fontMetrics().horizontalAdvance(text()); }
};

}  // namespace

// The connections come last, so no slot runs while the controls are given their first state.
StitchingDock::StitchingDock(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);

  auto* stabilizationGroup = new QGroupBox(tr("Stabilization"), this);
  auto* stabilizationLayout = new QVBoxLayout(stabilizationGroup);
  stabilizationLayout->setContentsMargins(10, 15, 10, 5);
  auto* stabilizationRow = new QHBoxLayout();
  stabilizationRow->setContentsMargins(0, 0, 0, 0);
  stabilizationRow->setSpacing(5);
  stabilizationBox_ = new WrappingCheckBox(tr("Use Glydra"), stabilizationGroup);
  auto* whatsThis = new QPushButton(stabilizationGroup);
  whatsThis->setFixedSize(16, 16);
  whatsThis->setIcon(QIcon(":/base/whatsthis"));
  whatsThis->setToolTip(tr("Enable stabilization can improve \nvisual quality for videos and images"));
  stabilizationRow->addWidget(stabilizationBox_);
  stabilizationRow->addWidget(whatsThis);
  stabilizationLayout->addLayout(stabilizationRow);
  directionalBox_ = new QCheckBox(tr("Directional Stabilization"), stabilizationGroup);
  stabilizationLayout->addWidget(directionalBox_);
  stabilizationBox_->installEventFilter(this);
  directionalBox_->installEventFilter(this);

  auto* stitchingGroup = new QGroupBox(tr("Stitching"), this);
  auto* stitchingLayout = new QVBoxLayout(stitchingGroup);
  stitchingLayout->setContentsMargins(10, 15, 10, 5);
  stitchingLayout->setSpacing(8);
  underWaterRadio_ = new QRadioButton(tr("Diving Shell(Under water)"), stitchingGroup);
  aboveWaterRadio_ = new QRadioButton(tr("Diving Shell(Above water)"), stitchingGroup);
  waterproofRadio_ = new QRadioButton(tr("Waterproof Case"), stitchingGroup);
  normalRadio_ = new QRadioButton(tr("Normal"), stitchingGroup);
  normalRadio_->setChecked(true);
  shellGroup_ = new QButtonGroup(this);
  shellGroup_->setExclusive(true);
  for (QRadioButton* radio : {normalRadio_, waterproofRadio_, underWaterRadio_, aboveWaterRadio_}) {
    shellGroup_->addButton(radio);
    stitchingLayout->addWidget(radio);
  }

  projectionGroup_ = new QGroupBox(tr("Projection Type"), this);
  projectionGroup_->hide();
  auto* projectionLayout = new QHBoxLayout(projectionGroup_);
  projectionCombo_ = new QComboBox(projectionGroup_);
  projectionList_ = new QListWidget(projectionGroup_);
  projectionList_->setCursor(Qt::PointingHandCursor);
  projectionList_->setItemDelegate(new FootageDelegate(projectionList_));
  // The map is walked in key order, so the rows follow the numeric order of the layout constants
  // and not the order written here.
  layoutNames_ = {{kLayoutHorizontalLR, tr("Horizontal VR180 3D(LR)")},
                  {kLayoutHorizontalRL, tr("Horizontal VR180 3D(RL)")},
                  {kLayoutVerticalLR, tr("Vertical VR180 3D(LR)")},
                  {kLayoutVerticalRL, tr("Vertical VR180 3D(RL)")},
                  {kLayout360LR, tr("VR360 3D(LR)")},
                  {kLayout360RL, tr("VR360 3D(RL)")}};
  for (auto it = layoutNames_.constBegin(); it != layoutNames_.constEnd(); ++it) {
    auto* row = new QListWidgetItem(projectionList_);
    // The key identifies the row. The row has no text of its own, as the visible name is a label
    // placed over it; names are looked up in layoutNames_.
    row->setData(Qt::UserRole, it.key());
    row->setSizeHint(QSize(0, 24));
    projectionList_->setItemWidget(row, new QLabel(it.value()));
  }
  // lineEdit() is null until the combo box is editable, so this precedes the calls on it.
  // Read-only stops typing while code can still set the layout's name.
  projectionCombo_->setEditable(true);
  projectionCombo_->setFixedHeight(24);
  // The list keeps its own model: the combo box shares it and shows the list
  // as its popup.
  projectionCombo_->setModel(projectionList_->model());
  // setView() hands the combo box's model to the view, so the shared model has to be set first: a
  // QListWidget does not accept a foreign one.
  projectionCombo_->setView(projectionList_);
  projectionCombo_->lineEdit()->setReadOnly(true);
  projectionCombo_->lineEdit()->installEventFilter(this);
  projectionLayout->addWidget(projectionCombo_);

  layout->addWidget(stabilizationGroup);
  layout->addWidget(stitchingGroup);
  layout->addWidget(projectionGroup_);

  connect(shellGroup_, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
          &StitchingDock::onProtectionCaseChanged);
  connect(stabilizationBox_, &QCheckBox::toggled, this, &StitchingDock::onToggleStabilization);
  connect(directionalBox_, &QCheckBox::toggled, this, &StitchingDock::onToggleLockDirection);
  connect(projectionList_, &QListWidget::itemPressed, this,
          &StitchingDock::onCurrentProjectionTypeChanged);
}

void StitchingDock::enableUIStates(bool enable, const QString& path) {
  for (QRadioButton* radio : {normalRadio_, waterproofRadio_, underWaterRadio_, aboveWaterRadio_}) {
    radio->setEnabled(enable);
  }
  // Start from the normal shell: restoreUISettings() moves the selection only when the document
  // names another one, and the last file's radio would otherwise stay checked.
  normalRadio_->setChecked(true);
  if (!enable || path.isEmpty()) {
    // Without the blockers, unchecking would run the toggle slots and write false into the active
    // document, though the user changed nothing.
    const QSignalBlocker stabilizationBlock(stabilizationBox_);
    const QSignalBlocker directionalBlock(directionalBox_);
    stabilizationBox_->setChecked(false);
    directionalBox_->setChecked(false);
    stabilizationBox_->setEnabled(enable);
    directionalBox_->setEnabled(enable);
    projectionGroup_->hide();
    return;
  }

  MetadataCache* cache = MetadataCache::singleton();
  const TavroMetadata metadata = cache->resolveMetadata(path);
  // Kept for onToggleStabilization(), whose signal brings no path.
  currentPath_ = metadata.path;

  if (metadata.isDng && metadata.cameraType == YendaX) {
    // The camera's raw has no gyro data of its own; its photo twin has.
    const QString companion = util::PathResolver::changeFileExtension(path, "tavp");
    // Existence is tested first, so the cache is not asked about a companion that is not on disk.
    stabilizationBox_->setEnabled(QFileInfo::exists(companion) &&
                                  cache->resolveMetadata(companion).gyroAvailable);
  } else {
    stabilizationBox_->setEnabled(metadata.gyroAvailable);
  }

  if (!metadata.isVideo) {
    stabilizationBox_->setText(tr("Automatic horizontal correction"));
  } else if (metadata.gyroAvailable && metadata.isYendaCamera) {
    stabilizationBox_->setText(tr("Use glydra"));
  } else {
    stabilizationBox_->setText(tr("Use gyroscopic stabilization"));
  }

  // Shells offered with an offset: Yenda keeps normal and waterproof, YendaX keeps all four, any
  // other camera keeps normal alone. Without an offset all four are disabled.
  if (metadata.hasOffset) {
    if (metadata.cameraType == Yenda) {
      underWaterRadio_->setEnabled(false);
      aboveWaterRadio_->setEnabled(false);
    } else if (metadata.cameraType != YendaX) {
      underWaterRadio_->setEnabled(false);
      aboveWaterRadio_->setEnabled(false);
      waterproofRadio_->setEnabled(false);
    }
  } else {
    for (QRadioButton* radio : {normalRadio_, waterproofRadio_, underWaterRadio_, aboveWaterRadio_}) {
      radio->setEnabled(false);
    }
    normalRadio_->setChecked(true);
  }
  // Last, because it reads whether stabilizationBox_ ended up enabled.
  restoreUISettings(path);
}

// Without a document the controls stay as they are. The stabilisation box is settled first, since
// the directional box depends on its enabled and checked state.
void StitchingDock::restoreUISettings(const QString& path) {
  const std::shared_ptr<ProjectSettings> project = ActiveProject();
  if (!project) return;
  StitchingPrefs& prefs = project->prefs;
  {
    const QSignalBlocker block(stabilizationBox_);
    const bool on = stabilizationBox_->isEnabled() && prefs.stabilization;
    stabilizationBox_->setChecked(on);
    if (!on) prefs.stabilization = false;
  }
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  directionalBox_->setEnabled(stabilizationBox_->isEnabled() && stabilizationBox_->isChecked() &&
                              metadata.isVideo && !metadata.bulletTime);
  {
    const QSignalBlocker block(directionalBox_);
    // A disabled lock shows unchecked, while prefs.directionalLock keeps its value.
    directionalBox_->setChecked(directionalBox_->isEnabled() && prefs.directionalLock);
  }
  if (metadata.sphereMode != 0) {
    projectionGroup_->hide();
  } else {
    // onCurrentProjectionTypeChanged() compares a pressed row with this value. If no row carries
    // the stored key, the combo box keeps the text it had.
    currentLayout_ = prefs.projectionLayout;
    for (int i = 0; i < projectionList_->count(); ++i) {
      if (projectionList_->item(i)->data(Qt::UserRole).toUInt() == currentLayout_) {
        projectionCombo_->lineEdit()->setText(layoutNames_.value(currentLayout_));
        break;
      }
    }
    projectionGroup_->show();
  }
  if (prefs.shellType != kShellNone) shellRadio(prefs.shellType)->setChecked(true);
}

// The reverse of the mapping in onProtectionCaseChanged(); a new shell needs an entry in both.
// kShellNone and unknown values fall to the normal radio.
QRadioButton* StitchingDock::shellRadio(int shell) const {
  switch (shell) {
    case kShellWaterproofCase:
      return waterproofRadio_;
    case kShellDivingAir:
      return aboveWaterRadio_;
    case kShellDivingWater:
      return underWaterRadio_;
    default:
      return normalRadio_;
  }
}

void StitchingDock::onToggleStabilization(bool on) {
  const std::shared_ptr<ProjectSettings> project = ActiveProject();
  if (!project) return;
  project->prefs.stabilization = on;
  if (on) {
    const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(currentPath_);
    directionalBox_->setEnabled(metadata.isVideo && !metadata.bulletTime);
  } else {
    // Blocked so that one click gives one signal: onToggleLockDirection() would otherwise emit
    // useLockDirectionToggled(false) before this slot's own signal.
    const QSignalBlocker block(directionalBox_);
    directionalBox_->setChecked(false);
    directionalBox_->setEnabled(false);
    project->prefs.directionalLock = false;
  }
  MarkModified();
  emit useStabilizationToggled(on);
}

void StitchingDock::onToggleLockDirection(bool on) {
  const std::shared_ptr<ProjectSettings> project = ActiveProject();
  if (!project) return;
  project->prefs.directionalLock = on;
  MarkModified();
  emit useLockDirectionToggled(on);
}

// The choice is tested before anything is written, so a refused shell needs no undo in the
// document.
void StitchingDock::onProtectionCaseChanged(QAbstractButton* button) {
  const std::shared_ptr<ProjectSettings> project = ActiveProject();
  if (!project) return;
  int shell = kShellNone;
  if (button == waterproofRadio_) shell = kShellWaterproofCase;
  if (button == aboveWaterRadio_) shell = kShellDivingAir;
  if (button == underWaterRadio_) shell = kShellDivingWater;
  if (shellSupported_ && !shellSupported_(shell)) {
    // The document and the preview keep the shell they had.
    shellRadio(project->prefs.shellType)->setChecked(true);
    CustomMessageBox::warning(this, QCoreApplication::applicationName(),
                              tr("This case cannot be applied to the lenses of this file. "
                                 "The stitching was not changed."),
                              QMessageBox::Ok, QMessageBox::NoButton);
    return;
  }
  project->prefs.shellType = shell;
  MarkModified();
  emit optimizationTypeChanged();
}

void StitchingDock::onCurrentProjectionTypeChanged(QListWidgetItem* item) {
  if (!item) return;
  const unsigned layout = item->data(Qt::UserRole).toUInt();
  if (layout == currentLayout_) return;
  const std::shared_ptr<ProjectSettings> project = ActiveProject();
  if (!project) return;
  project->prefs.projectionLayout = layout;
  currentLayout_ = layout;
  // The row has no text for the combo box to show, so the name is set here.
  projectionCombo_->setEditText(layoutNames_.value(layout));
  projectionCombo_->hidePopup();
  MarkModified();
  emit projectionTypeChanged();
}

// Lets a click in the read-only text field open the list, as the arrow button does. Returning
// false sends every filtered event on to its target.
bool StitchingDock::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && watched == projectionCombo_->lineEdit()) {
    projectionCombo_->showPopup();
  }
  return false;
}

}  // namespace zelvo
