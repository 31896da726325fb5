/*
 * Builds one panel of sample controls in a two-column grid: image buttons, action buttons, an
 * options group beside a tab bar and list, and a task table at the bottom. All contents are fixed
 * samples, and the only connection made passes the table's hover signal to its delegate. The
 * widgets hang below the panel through Qt parenting, so deleting the returned panel frees them;
 * with a null parent that is up to the caller.
 */
#include "widgets/gallery/controls_gallery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabBar>
#include <QVBoxLayout>

#include "widgets/custom_button.h"
#include "widgets/custom_int_validator.h"
#include "widgets/custom_table_view.h"
#include "widgets/progress_button.h"

namespace zelvo {

QWidget* buildControlsGallery(QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName("galleryPanel");
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setSpacing(12);

  // Image buttons: normal, disabled look, and a row of player glyphs.
  auto* buttons = new QWidget(panel);
  buttons->setObjectName("galleryImageButtons");
  auto* row = new QHBoxLayout(buttons);
  const char* const images[] = {":/player/play",    ":/player/pause",  ":/player/snapshot",
                                ":/player/volume",  ":/timeline/zoomin", ":/timeline/zoomout",
                                ":/timeline/keyframe", ":/panels/setting", ":/dialog/folder"};
  int n = 0;
  for (const char* image : images) {
    auto* button = new CustomButton(image, image, buttons);
    button->setFixedSize(32, 32);
    // The counter is 3 at the volume image, so that button alone is passed true.
    button->disableButton(n++ == 3);  // one keeps the disabled look
    row->addWidget(button);
  }
  row->addStretch();
  grid->addWidget(buttons, 0, 0, 1, 2);

  auto* progress = new ProgressButton(3, 1, panel);
  progress->setObjectName("progressButton");
  auto* start = new QPushButton("Export", panel);
  start->setObjectName("startExport");
  auto* reset = new QPushButton("Reset", panel);
  reset->setObjectName("resetCalibButton");
  // Created without a parent; addLayout below makes the grid its owner.
  auto* actions = new QHBoxLayout();
  actions->addWidget(progress);
  actions->addWidget(start);
  actions->addWidget(reset);
  actions->addStretch();
  grid->addLayout(actions, 1, 0, 1, 2);

  auto* options = new QGroupBox("Options", panel);
  options->setObjectName("galleryOptions");
  auto* form = new QVBoxLayout(options);
  auto* checked = new QCheckBox("Hardware decoding", options);
  checked->setChecked(true);
  form->addWidget(checked);
  form->addWidget(new QCheckBox("Loop playback", options));
  auto* radio = new QRadioButton("H.264", options);
  // Radio buttons with the same parent exclude each other, so choosing H.265 clears this one
  // without a button group.
  radio->setChecked(true);
  form->addWidget(radio);
  form->addWidget(new QRadioButton("H.265", options));
  auto* spin = new QSpinBox(options);
  spin->setRange(2, 100);
  spin->setValue(30);
  form->addWidget(spin);
  auto* combo = new QComboBox(options);
  combo->addItems({"5760 x 2880", "3840 x 1920"});
  form->addWidget(combo);
  auto* width = new QLineEdit("3840", options);
  // setValidator does not take ownership, so the field is made the validator's parent.
  width->setValidator(new CustomIntValidator(100, 10000, width));
  form->addWidget(width);
  auto* slider = new QSlider(Qt::Horizontal, options);
  slider->setValue(40);
  form->addWidget(slider);
  auto* bar = new QProgressBar(options);
  // The bar keeps Qt's default range of 0 to 100, so this fills 60 percent.
  bar->setValue(60);
  bar->setTextVisible(false);
  form->addWidget(bar);
  grid->addWidget(options, 2, 0);

  auto* side = new QVBoxLayout();
  auto* tabs = new QTabBar(panel);
  tabs->addTab("Video");
  tabs->addTab("Image");
  side->addWidget(tabs);
  auto* list = new QListWidget(panel);
  list->setObjectName("projectionList");
  list->addItems({"Fisheye", "Asteroid", "Crystal View", "Perspective"});
  list->setCurrentRow(1);
  // The height is fixed at 132 pixels and does not follow the number of entries, so adding one
  // means changing the factor.
  list->setFixedHeight(4 * 32 + 4);
  side->addWidget(list);
  grid->addLayout(side, 2, 1);

  auto* table = new CustomTableView(panel);
  table->setObjectName("exportTasksTable");
  // setModel does not take ownership either; as a child of the table the model is freed with it.
  auto* model = new QStandardItemModel(3, 4, table);
  model->setHorizontalHeaderLabels({"File", "Progress", "State", "Operations"});
  const char* const files[] = {"VID_0001_00_001.tavv", "VID_0002_00_002.tavv", "IMG_0003.tavp"};
  const char* const states[] = {"Done", "Exporting", "Waiting"};
  for (int r = 0; r < 3; ++r) {
    model->setItem(r, 0, new QStandardItem(files[r]));
    // Gives 100%, 55% and 10% for the three rows. Only %1 is replaced, and the last percent sign
    // stays as text.
    model->setItem(r, 1, new QStandardItem(QString("%1%").arg(100 - 45 * r)));
    model->setItem(r, 2, new QStandardItem(states[r]));
    model->setItem(r, 3, new QStandardItem());
  }
  table->setModel(model);
  auto* delegate = new CustomTableViewDelegate(table, table);
  table->setItemDelegate(delegate);
  // Hover feedback needs mouse moves that arrive with no button held.
  table->setMouseTracking(true);
  QObject::connect(table, &CustomTableView::hoverIndexChanged, delegate,
                   &CustomTableViewDelegate::onHoverIndexChanged);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  // Has to follow setModel: without a model the header has no columns, and the width would be
  // ignored.
  table->setColumnWidth(0, 200);
  table->setFixedHeight(140);
  grid->addWidget(table, 3, 0, 1, 2);
  return panel;
}

}  // namespace zelvo
