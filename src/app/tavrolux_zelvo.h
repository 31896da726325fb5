// The main window, as far as the window manager reaches it: the title rule,
// the unsaved-changes question, whether the player plays and the preview's
// view at a time. The window's panels, menus and commands join it later.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

namespace zelvo {

struct KeyFrame;

class TavroluxZelvo : public QMainWindow {
  Q_OBJECT

 public:
  explicit TavroluxZelvo(QWidget* parent = nullptr);

  // "<path>[*] - <application name>", or the application name alone for an
  // empty path; "[*]" is where Qt shows the modified mark.
  void updateWindowTitle(const QString& path);
  // The unsaved-changes question, asked only while the window is modified:
  // true when the caller may go on (saved or discarded), false on Cancel.
  bool continueModified();
  // Saves the active file's project and clears the modified mark.
  void onSaveChanges();
  // Virtual so that tests of its users can answer as a playing player.
  virtual bool isPlayerPlaying() const;
  // The preview's view at a project time; empty while there is no preview.
  // Virtual so that tests of its users can answer with a chosen view.
  virtual std::shared_ptr<KeyFrame> getSphereInfoFromRenderModel(qint64 timeMs) const;
};

}  // namespace zelvo
