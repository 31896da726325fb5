#pragma once
// Tells the user that a newer version is available: the running and the
// latest version, the release note, and the "Check updates on startup"
// switch, stored at each toggle. "Download" accepts, "Later" rejects; the
// caller decides what to open.
#include <QDialog>

class Ui_updateNote;

namespace zelvo {

class UpdateDialog : public QDialog {
  Q_OBJECT

 public:
  UpdateDialog(const QString& version, const QString& note, QWidget* parent);
  ~UpdateDialog() override;

 private:
  Ui_updateNote* form_;
};

}  // namespace zelvo
