/*
 * Builds the controls for the bottom logo from the workspace settings and writes the user's
 * changes straight back to them. The handlers of the switch, the slider and the two buttons store
 * the new value first and emit their signal afterwards, so a listener that rereads the settings
 * finds it there. A new image, picked or default, goes through showLogo for the thumbnail and into
 * the settings as a path. enableUIStates is driven from outside for the file being shown and can
 * force the logo off. The file dialog sits behind a replaceable function shared by the whole
 * process.
 */
#include "widgets/logo_dock.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/workspace_settings.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "utilities/still_image.h"

namespace zelvo {

namespace {

// The function-local static starts out empty and is returned by reference, so setLogoFileChooser
// can assign to the same object that ChooseLogoFile reads.
LogoFileChooser& Chooser() {
  static LogoFileChooser chooser;
  return chooser;
}

// A replacement chooser gets the same arguments as the real dialog and its answer is used
// unchanged, so it must also return an empty string for a cancel.
QString ChooseLogoFile(QWidget* parent, const QString& caption, const QString& directory,
                       const QString& filter, QFileDialog::Options options) {
  if (Chooser()) return Chooser()(parent, caption, directory, filter, options);
  return QFileDialog::getOpenFileName(parent, caption, directory, filter, nullptr, options);
}

}  // namespace

void setLogoFileChooser(LogoFileChooser chooser) { Chooser() = std::move(chooser); }

LogoDock::LogoDock(QWidget* parent) : QWidget(parent) {
  setObjectName("logoDock");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  WorkspaceSettings* settings = WorkspaceSettings::singleton();

  logoLabel_ = new QLabel(this);
  // showLogo scales to this maximum size, so it has to be set before the first showLogo call
  // below.
  logoLabel_->setMaximumSize(72, 72);
  logoLabel_->setStyleSheet("background: transparent;");
  const QString logoPath = settings->defaultLogoPath();
  if (!logoPath.isEmpty()) showLogo(logoPath);

  enableBox_ = new QCheckBox(tr("Use Bottom Logo"), this);
  enableBox_->setChecked(settings->enableDefaultLogo());
  sizeSlider_ = new QSlider(Qt::Horizontal, this);
  // The range comes before the value: a slider starts with 0 to 99 and would cut a stored 100 %
  // down to 99.
  sizeSlider_->setRange(1, 100);
  sizeSlider_->setPageStep(1);
  // The settings hold the size as a fraction and the slider as a percentage: 0.25 becomes 25. A
  // value outside 1 to 100 is clamped by the slider, and the text below shows the clamped number.
  sizeSlider_->setValue(static_cast<int>(settings->defaultLogoSize() * 100));
  sizeText_ = new QLineEdit(this);
  sizeText_->setReadOnly(true);
  sizeText_->setFixedSize(50, 24);
  sizeText_->setAttribute(Qt::WA_MacShowFocusRect, false);
  sizeText_->setText(QString("%1%").arg(sizeSlider_->value()));

  auto* sizeRow = new QHBoxLayout();
  sizeRow->setSpacing(6);
  sizeRow->setContentsMargins(0, 0, 0, 0);
  sizeRow->addWidget(sizeSlider_, 1);
  sizeRow->addWidget(sizeText_);
  auto* controls = new QVBoxLayout();
  controls->setSpacing(10);
  controls->setContentsMargins(10, 0, 0, 0);
  controls->addWidget(enableBox_);
  controls->addLayout(sizeRow);
  auto* logoRow = new QHBoxLayout();
  logoRow->setContentsMargins(0, 0, 0, 0);
  logoRow->addWidget(logoLabel_);
  logoRow->addLayout(controls);

  changeButton_ = new QPushButton(tr("Change..."), this);
  changeButton_->setObjectName("changeLogoButton");
  changeButton_->setFixedSize(98, 32);
  changeButton_->setCursor(Qt::PointingHandCursor);
  resetButton_ = new QPushButton(tr("Reset"), this);
  resetButton_->setObjectName("resetChangeButton");
  resetButton_->setFixedSize(98, 32);
  resetButton_->setCursor(Qt::PointingHandCursor);
  auto* buttonRow = new QHBoxLayout();
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->addWidget(changeButton_);
  buttonRow->addStretch();
  buttonRow->addWidget(resetButton_);

  suggestionLabel_ = new QLabel(tr("Suggestion: use 500x500 with PNG format is better"), this);
  suggestionLabel_->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addLayout(logoRow);
  layout->addLayout(buttonRow);
  layout->addWidget(suggestionLabel_);

  // The toggled handler is not connected yet when the box gets its stored state, so a logo that
  // starts switched off needs its controls disabled by hand.
  if (!enableBox_->isChecked()) {
    sizeSlider_->setEnabled(false);
    changeButton_->setEnabled(false);
    resetButton_->setEnabled(false);
  }

  // The connections come after the initial values are set, so building the dock neither writes to
  // the settings nor emits anything.
  connect(enableBox_, &QCheckBox::toggled, this, [this](bool on) {
    WorkspaceSettings::singleton()->setEnableDefaultLogo(on);
    sizeSlider_->setEnabled(on);
    changeButton_->setEnabled(on);
    resetButton_->setEnabled(on);
    emit logoEnabled(on);
  });
  // The reverse of the conversion above: 40 on the slider shows as "40%" and is stored as 0.4.
  connect(sizeSlider_, &QSlider::valueChanged, this, [this](int value) {
    sizeText_->setText(QString("%1%").arg(value));
    WorkspaceSettings::singleton()->setDefaultLogoSize(static_cast<float>(value) / 100.0f);
    emit logoSizeChanged();
  });
  connect(changeButton_, &QPushButton::clicked, this, &LogoDock::onChangeLogoClicked);
  connect(resetButton_, &QPushButton::clicked, this, &LogoDock::onResetChangeClicked);
}

// Fits the image into the label's maximum of 72x72 and keeps its proportions: 500x250 becomes
// 72x36. Touches only the thumbnail; callers store the path themselves.
void LogoDock::showLogo(const QString& path) {
  logoLabel_->setPixmap(QPixmap::fromImage(util::DecodeCheckedStill(path))
                            .scaled(logoLabel_->maximumSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void LogoDock::onChangeLogoClicked() {
  const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
  const QString desktop = desktops.isEmpty() ? QString() : desktops.first();
  const QString path = ChooseLogoFile(
      this, tr("Select Logo Image"), util::PathResolver::existingFolder(desktop), tr("Images (*.png *.jpg)"),
      QFileDialog::DontResolveSymlinks | QFileDialog::DontUseCustomDirectoryIcons);
  // An empty path means the user cancelled: settings and thumbnail stay as they were and no signal
  // goes out.
  if (path.isEmpty()) return;
  WorkspaceSettings::singleton()->setDefaultLogoPath(path);
  showLogo(path);
  emit logoPathChanged();
}

// Stores the path of the default image for the current language instead of clearing the setting,
// so a later change of language does not by itself alter the stored path.
void LogoDock::onResetChangeClicked() {
  WorkspaceSettings* settings = WorkspaceSettings::singleton();
  const QString path = util::PathResolver::getDefaultLogoPath(settings->language());
  showLogo(path);
  settings->setDefaultLogoPath(path);
  emit logoPathChanged();
}

// Without a file, or with enable false, only the controls are greyed out and the stored switch is
// kept. With a file, its metadata decides whether the logo can be used at all.
void LogoDock::enableUIStates(bool enable, const QString& path) {
  if (enable && !path.isEmpty()) {
    const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
    if (!metadata.hasOffset || metadata.isDng) {
      enableBox_->setEnabled(false);
      enableBox_->setChecked(false);  // signals live: a checked box writes off and says so
      // Unchecking a box that is already unchecked emits no toggled signal, so this write makes
      // sure the setting is off in that case too.
      WorkspaceSettings::singleton()->setEnableDefaultLogo(false);
    } else {
      // Only makes the box usable again. Its tick is left alone, so a logo forced off earlier
      // waits for the user to switch it on.
      enableBox_->setEnabled(true);
    }
  } else {
    enableBox_->setEnabled(false);
  }
  changeButton_->setEnabled(enableBox_->isEnabled());
  resetButton_->setEnabled(enableBox_->isEnabled());
}

}  // namespace zelvo
