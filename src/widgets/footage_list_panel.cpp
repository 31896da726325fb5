/*
 * Builds the panel's sections in code and shows either the list or the drop hint between the
 * labels and the buttons. addFootage brings the list up, and the list's footageCleared signal
 * brings the hint back. Button clicks call the list, whose preview, export and property signals
 * leave again as the panel's own.
 */
#include "widgets/footage_list_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui_placeholder.h"
#include "widgets/custom_button.h"
#include "widgets/footage_list_widget.h"
#include "widgets/styled_background.h"

namespace zelvo {

FootageListPlaceHolder::FootageListPlaceHolder(QWidget* parent)
    : QWidget(parent), ui_(new Ui::placeholder) {
  setObjectName("footageListPlaceHolder");
  ui_->setupUi(this);
}

FootageListPlaceHolder::~FootageListPlaceHolder() { delete ui_; }

// A QWidget subclass does not draw its style sheet background by itself, so the paint event has
// to.
void FootageListPlaceHolder::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

FootageListPanel::FootageListPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("footageListPanel");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  setMinimumWidth(240);
  setMaximumWidth(280);

  collapseSection_ = new QWidget(this);
  collapseSection_->setObjectName("footageCollapseSection");
  collapseSection_->setFixedHeight(15);
  auto* collapseLayout = new QHBoxLayout(collapseSection_);
  collapseLayout->setSpacing(0);
  collapseLayout->setContentsMargins(0, 0, 0, 0);
  collapseButton_ = new CustomButton(tr("Expand or collapse panel"), QString(), collapseSection_);
  collapseButton_->setFixedSize(16, 12);
  collapseLayout->addWidget(collapseButton_);
  collapseLayout->addStretch();

  labelsSection_ = new QWidget(this);
  labelsSection_->setObjectName("footageLabelsSection");
  labelsSection_->setFixedHeight(32);
  auto* labelsLayout = new QHBoxLayout(labelsSection_);
  labelsLayout->setContentsMargins(8, 0, 0, 0);
  labelsLayout->addWidget(new QLabel(tr("Footages"), labelsSection_), 0, Qt::AlignLeft);
  labelsLayout->addStretch();

  list_ = new FootageListWidget(this);
  // Nothing is listed at the start, so the hint takes the space.
  list_->hide();
  placeHolder_ = new FootageListPlaceHolder(this);

  buttonsSection_ = new QWidget(this);
  buttonsSection_->setObjectName("footageButtonsSection");
  buttonsSection_->setFixedHeight(32);
  auto* buttonsLayout = new QHBoxLayout(buttonsSection_);
  thumbnailButton_ = new CustomButton(tr("Thumbnail Mode"), ":/panels/thumbnail", buttonsSection_);
  thumbnailButton_->setFixedSize(16, 16);
  thumbnailButton_->hide();
  listButton_ = new CustomButton(tr("List Mode"), ":/panels/list", buttonsSection_);
  listButton_->setFixedSize(16, 16);
  listButton_->hide();
  deleteButton_ = new CustomButton(tr("Delete Footage"), ":/panels/delete", buttonsSection_);
  deleteButton_->setFixedSize(16, 16);
  buttonsLayout->addWidget(thumbnailButton_, 0, Qt::AlignLeft);
  buttonsLayout->addWidget(listButton_, 0, Qt::AlignLeft);
  buttonsLayout->addStretch();
  buttonsLayout->addWidget(deleteButton_, 0, Qt::AlignRight);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(collapseSection_);
  layout->addWidget(labelsSection_);
  layout->addWidget(list_);
  layout->addWidget(placeHolder_);
  layout->addWidget(buttonsSection_);

  // With the list as context object, the connection ends when the list is destroyed, and the
  // lambda cannot call a dead one.
  connect(thumbnailButton_, &QPushButton::clicked, list_, [this] { list_->onListModeChanged(true); });
  connect(listButton_, &QPushButton::clicked, list_, [this] { list_->onListModeChanged(false); });
  connect(deleteButton_, &QPushButton::clicked, list_,
          [this] { list_->removeFootage(list_->getSelectedItems()); });
  // The hint is back in place before the panel's own signal goes out, so listeners find the panel
  // already switched.
  connect(list_, &FootageListWidget::footageCleared, this, [this] {
    list_->hide();
    placeHolder_->show();
    emit footageListCleared();
  });
  connect(list_, &FootageListWidget::previewingFileChanged, this, &FootageListPanel::previewFile);
  connect(list_, &FootageListWidget::startExportClicked, this, &FootageListPanel::startExportClicked);
  connect(list_, &FootageListWidget::startBatchExportClicked, this,
          &FootageListPanel::startBatchExportClicked);
  connect(list_, &FootageListWidget::viewProperties, this, &FootageListPanel::viewProperties);
}

void FootageListPanel::addFootage(const QStringList& paths) {
  // first() below needs at least one path.
  if (paths.isEmpty()) return;
  list_->addFootage(paths);
  // The list is asked for its count, not the argument: if it took none of the paths and is empty,
  // the hint stays. The preview is requested in either case.
  if (list_->count() > 0) {
    list_->show();
    placeHolder_->hide();
    list_->setCurrentFootage(paths.first());
  }
  emit previewFile(paths.first());
}

bool FootageListPanel::removeFootage(const QStringList& paths) { return list_->removeFootage(paths); }

void FootageListPanel::enableUIStates(bool enable, const QString& /*path*/) {
  // disableButton takes the opposite sense, hence the negation.
  deleteButton_->disableButton(!enable);
}

void FootageListPanel::onCollapseClicked() {
  // The buttons section marks the panel as open: once it is hidden, a further call returns at
  // once. The collapse section itself stays visible.
  if (!buttonsSection_->isVisibleTo(this)) return;
  labelsSection_->hide();
  list_->hide();
  placeHolder_->hide();
  buttonsSection_->hide();
}

void FootageListPanel::paintEvent(QPaintEvent*) { paintStyledBackground(this); }

}  // namespace zelvo
