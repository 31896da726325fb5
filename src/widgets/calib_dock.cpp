/*
 * Turns clicks on two buttons into signals and decides from a file's cached metadata which button
 * can be used.
 */
#include "widgets/calib_dock.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "utilities/metadata_cache.h"

namespace zelvo {

CalibDock::CalibDock(QWidget* parent) : QWidget(parent) {
  setObjectName("calibDock");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  titleLabel_ = new QLabel(tr("Stitching Optimization"), this);
  startButton_ = new QPushButton(tr("Stitching Optimization"), this);
  startButton_->setObjectName("startCalibButton");
  startButton_->setCursor(Qt::PointingHandCursor);
  resetButton_ = new QPushButton(tr("Reset"), this);
  resetButton_->setObjectName("resetCalibButton");
  resetButton_->setCursor(Qt::PointingHandCursor);
  layout->addWidget(titleLabel_);
  layout->addWidget(startButton_);
  layout->addWidget(resetButton_);

  connect(startButton_, &QPushButton::clicked, this, [this] {
    // The buttons change before the signal goes out: a directly connected slot runs inside emit,
    // so a call it makes to enableUIStates() has the last word.
    resetButton_->setEnabled(true);
    emit calibrationClicked();
  });
  connect(resetButton_, &QPushButton::clicked, this, [this] {
    resetButton_->setEnabled(false);
    emit resetClicked();
  });
}

// The metadata counts only when enable is true and a path is given. False disables both buttons;
// true with an empty path enables both without a lookup.
void CalibDock::enableUIStates(bool enable, const QString& path) {
  if (!enable || path.isEmpty()) {
    startButton_->setEnabled(enable);
    resetButton_->setEnabled(enable);
    return;
  }
  const TavroMetadata metadata = MetadataCache::singleton()->resolveMetadata(path);
  startButton_->setEnabled(metadata.hasOffset);
  resetButton_->setEnabled(!metadata.optimizedOffset.empty());
}

}  // namespace zelvo
