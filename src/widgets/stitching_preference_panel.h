#pragma once
// The side panel of per-file settings: the "Application", "Calibration" and
// "Logo Settings" sections. It turns the sections' changes into one change
// record for the live preview and their calibration buttons and shell
// choice into requests for the main window.
//
// The record only accumulates: a flag once set stays set, so every record
// sent carries every change made since the panel was built, each with its
// latest value.
#include <QVariant>
#include <QWidget>
#include <memory>

class QFrame;
class QScrollArea;
class QTabWidget;
struct _StitchingOptions;

namespace zelvo {

class CalibDock;
class CustomButton;
class LogoDock;
class StitchingDock;

class StitchingPreferencePanel : public QWidget {
  Q_OBJECT

 public:
  explicit StitchingPreferencePanel(QWidget* parent = nullptr);
  ~StitchingPreferencePanel() override;

  // The logo section, then the stitching section, then calibration.
  void enableUIStates(bool enable, const QString& path);
  void notifyStitchingOptions();

  LogoDock* logoDock() const { return logoDock_; }
  StitchingDock* stitchingDock() const { return stitchingDock_; }
  CalibDock* calibDock() const { return calibDock_; }

 public slots:
  void onPreviewerModeChanged();
  // The tab index is ignored; each section's collapsed state is one flag for
  // the whole process.
  void onCollapseLogo(int index);
  void onCollapseStitching(int index);
  void onCollapseCalibration(int index);

 signals:
  void stitchingOptionsChanged(const QVariant& options);
  void offsetNeedUpdate(bool calibrate);
  void offsetReset();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void toggleSection(QTabWidget* section, bool& collapsed);

  std::unique_ptr<_StitchingOptions> options_;
  CustomButton* collapseButton_;
  QScrollArea* scrollArea_;
  QFrame* content_;
  QTabWidget* stitchingTabs_;
  QTabWidget* calibTabs_;
  QTabWidget* logoTabs_;
  StitchingDock* stitchingDock_;
  CalibDock* calibDock_;
  LogoDock* logoDock_;
};

}  // namespace zelvo
