/*
 * Builds the panel: a thin header, and a scroll area holding the three docks, each inside a
 * QTabWidget with a single tab. A logo, stabilisation or lock signal sets a flag, and its value
 * where there is one, in options_, and notifyStitchingOptions() then sends the whole record on as
 * a QVariant. Shell, calibration and reset signals bypass the record and go out as
 * offsetNeedUpdate or offsetReset. A click on a tab bar runs toggleSection(), which folds the
 * section to its title or opens it again.
 */
#include "widgets/stitching_preference_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/workspace_settings.h"
#include "widgets/calib_dock.h"
#include "widgets/custom_button.h"
#include "widgets/logo_dock.h"
#include "widgets/stitching_dock.h"
#include "widgets/stitching_options.h"
#include "widgets/styled_background.h"

namespace zelvo {

namespace {

// The single tab serves as the section's title bar and click target. addTab() gives the dock a
// parent, so the docks are created without one.
QTabWidget* Section(QWidget* dock, const QString& title, QWidget* parent) {
  auto* tabs = new QTabWidget(parent);
  tabs->addTab(dock, title);
  return tabs;
}

}  // namespace

StitchingPreferencePanel::StitchingPreferencePanel(QWidget* parent)
    : QWidget(parent), options_(std::make_unique<_StitchingOptions>()) {
  setObjectName("stitchingPreferencePanel");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  setMinimumWidth(240);
  setMaximumWidth(280);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(1);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* header = new QWidget(this);
  header->setObjectName("preferenceCollapseSection");
  header->setFixedHeight(15);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setSpacing(0);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  collapseButton_ = new CustomButton(tr("Collapse or expand"), QString(), header);
  collapseButton_->setFixedSize(16, 12);
  headerLayout->addWidget(collapseButton_, 0, Qt::AlignRight | Qt::AlignVCenter);

  scrollArea_ = new QScrollArea(this);
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The content takes the width of the viewport, so the docks lay themselves out within the
  // panel's 240 to 280 pixels.
  scrollArea_->setWidgetResizable(true);
  content_ = new QFrame(scrollArea_);
  auto* contentLayout = new QVBoxLayout(content_);
  contentLayout->setSpacing(0);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  stitchingDock_ = new StitchingDock();
  calibDock_ = new CalibDock();
  logoDock_ = new LogoDock();
  stitchingTabs_ = Section(stitchingDock_, tr("Application"), content_);
  calibTabs_ = Section(calibDock_, tr("Calibration"), content_);
  logoTabs_ = Section(logoDock_, tr("Logo Settings"), content_);
  contentLayout->addWidget(stitchingTabs_);
  contentLayout->addWidget(calibTabs_);
  contentLayout->addWidget(logoTabs_);
  // Takes up the spare height below the sections, so folded ones stay together at the top.
  contentLayout->addStretch(1);
  scrollArea_->setWidget(content_);

  layout->addWidget(header);
  layout->addWidget(scrollArea_);

  connect(logoDock_, &LogoDock::logoEnabled, this, [this](bool on) {
    options_->logoEnabledChanged = true;
    options_->logoEnabled = on;
    notifyStitchingOptions();
  });
  connect(logoDock_, &LogoDock::logoPathChanged, this, [this] {
    options_->logoPathChanged = true;
    // The signal brings no path, so it is read from the workspace settings and converted to the
    // encoding the record uses.
    options_->logoPath = WorkspaceSettings::singleton()->defaultLogoPath().toLocal8Bit().toStdString();
    notifyStitchingOptions();
  });
  connect(logoDock_, &LogoDock::logoSizeChanged, this, [this] {
    options_->logoSizeChanged = true;
    notifyStitchingOptions();
  });
  connect(stitchingDock_, &StitchingDock::useStabilizationToggled, this, [this](bool on) {
    options_->stabilizationChanged = true;
    options_->stabilization = on;
    notifyStitchingOptions();
  });
  connect(stitchingDock_, &StitchingDock::useLockDirectionToggled, this, [this](bool on) {
    options_->directionalLockChanged = true;
    options_->directionalLock = on;
    notifyStitchingOptions();
  });
  connect(stitchingDock_, &StitchingDock::optimizationTypeChanged, this,
          [this] { emit offsetNeedUpdate(false); });
  connect(calibDock_, &CalibDock::calibrationClicked, this, [this] { emit offsetNeedUpdate(true); });
  connect(calibDock_, &CalibDock::resetClicked, this, &StitchingPreferencePanel::offsetReset);
  connect(logoTabs_, &QTabWidget::tabBarClicked, this, &StitchingPreferencePanel::onCollapseLogo);
  connect(stitchingTabs_, &QTabWidget::tabBarClicked, this,
          &StitchingPreferencePanel::onCollapseStitching);
  connect(calibTabs_, &QTabWidget::tabBarClicked, this,
          &StitchingPreferencePanel::onCollapseCalibration);
}

// Defined here, where _StitchingOptions is complete: the header only declares it, and
// std::unique_ptr cannot delete an incomplete type.
StitchingPreferencePanel::~StitchingPreferencePanel() = default;

void StitchingPreferencePanel::enableUIStates(bool enable, const QString& path) {
  logoDock_->enableUIStates(enable, path);
  stitchingDock_->enableUIStates(enable, path);
  calibDock_->enableUIStates(enable, path);
}

void StitchingPreferencePanel::notifyStitchingOptions() {
  // The variant holds a copy, so later changes to options_ do not reach records already sent.
  emit stitchingOptionsChanged(StitchingOptionsToVariant(*options_));
}

void StitchingPreferencePanel::onPreviewerModeChanged() {}

// collapsed is the caller's own flag, passed by reference and flipped on each call.
void StitchingPreferencePanel::toggleSection(QTabWidget* section, bool& collapsed) {
  if (collapsed) {
    // Lifts the limit set when folding; a size policy alone could not grow the section past its
    // maximum height.
    section->setMaximumHeight(1000000);
    section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    content_->adjustSize();
    collapsed = false;
  } else {
    // With a tab bar 30 pixels high the section may be 30 pixels high at most, which leaves the
    // title to click and hides the dock.
    section->setMaximumHeight(section->tabBar()->height());
    section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    collapsed = true;
  }
}

void StitchingPreferencePanel::onCollapseLogo(int) {
  static bool collapsed = false;
  toggleSection(logoTabs_, collapsed);
}

void StitchingPreferencePanel::onCollapseStitching(int) {
  static bool collapsed = false;
  toggleSection(stitchingTabs_, collapsed);
}

void StitchingPreferencePanel::onCollapseCalibration(int) {
  static bool collapsed = false;
  toggleSection(calibTabs_, collapsed);
}

void StitchingPreferencePanel::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
