#pragma once
// The list of imported media files: one row per file (shown by name,
// identified by its full path), the active one marked by its icon. Adds
// without duplicates, switches the active file on a double click, and removes
// files together with their project documents and, when the active file
// goes, their cached metadata. Paths compare case-sensitively.
#include <QListWidget>
#include <QPoint>
#include <QStringList>
#include <QVector>

class QAction;
class QMenu;

namespace zelvo {

class FootageListWidget : public QListWidget {
  Q_OBJECT

 public:
  // The row's full path.
  static constexpr int kPathRole = Qt::UserRole + 1;

  explicit FootageListWidget(QWidget* parent = nullptr);

  // New paths only, in order; clears the selection.
  void addFootage(const QStringList& paths);
  // False only when the user cancelled the unsaved-changes question; then
  // nothing is removed.
  bool removeFootage(const QStringList& paths);
  // The first row of `path` becomes current and active.
  void setCurrentFootage(const QString& path);
  // Icons only: the rows of `path` active, every other row plain.
  void setActiveFootage(const QString& path);
  // In the order the view reports its selection.
  QStringList getSelectedItems() const;
  void addModelData(int index, const QString& path);
  void removeModelData(const QString& path);

 public slots:
  void onRemoveFootage();
  void onFileProps();
  void onRevelInShell();
  void onStartExport();
  void onStartBatchExport();
  void onClearAll();
  void onListModeChanged(bool thumbnail);
  void onItemDoubleClicked(QListWidgetItem* item);
  void selectAll() override;

 signals:
  void viewProperties(const QString& path);
  void footageCleared();
  void startExportClicked(const QString& path);
  void startBatchExportClicked(const QStringList& paths);
  void hoverIndexChanged(const QModelIndex& index);
  void previewingFileChanged(const QString& path);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void initListWidget();
  // The file to activate when the active one goes with `removed` (positions
  // in the listed paths, request order, unlisted paths left out).
  QString nextActivePath(const QVector<int>& removed) const;

  QMenu* contextMenu_ = nullptr;
  QAction* removeAction_ = nullptr;
  QAction* propertiesAction_ = nullptr;
  QAction* batchExportAction_ = nullptr;
  QAction* startExportAction_ = nullptr;
  QAction* revealAction_ = nullptr;
  QAction* clearAllAction_ = nullptr;
  bool thumbnailMode_ = false;
  QPoint menuPosition_;
  QStringList listedPaths_;
  QVector<int> removalIndices_;
};

}  // namespace zelvo
