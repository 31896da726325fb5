#pragma once
// The "Logo Settings" section of the side panel: the bottom logo's switch,
// size and image. The values live in the workspace settings, written at
// once; the signals only say what changed.
#include <functional>

#include <QFileDialog>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace zelvo {

// How "Change..." asks for an image: the file chosen, or empty when the user
// cancelled. Tests replace it to script the dialog.
using LogoFileChooser = std::function<QString(QWidget* parent, const QString& caption,
                                              const QString& directory, const QString& filter,
                                              QFileDialog::Options options)>;
// An empty function restores the file dialog.
void setLogoFileChooser(LogoFileChooser chooser);

class LogoDock : public QWidget {
  Q_OBJECT

 public:
  explicit LogoDock(QWidget* parent = nullptr);

  // A file without a lens offset, or a raw photo, switches the logo off in
  // the settings (it stays off for the files shown after it).
  void enableUIStates(bool enable, const QString& path);

 public slots:
  void onChangeLogoClicked();
  void onResetChangeClicked();

 signals:
  void logoEnabled(bool on);
  void logoPathChanged();
  void logoSizeChanged();

 private:
  void showLogo(const QString& path);

  QLabel* logoLabel_;
  QCheckBox* enableBox_;
  QSlider* sizeSlider_;
  QLineEdit* sizeText_;
  QPushButton* changeButton_;
  QPushButton* resetButton_;
  QLabel* suggestionLabel_;
};

}  // namespace zelvo
