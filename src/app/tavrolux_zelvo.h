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
 public:
  explicit TavroluxZelvo(QWidget* parent = nullptr);

  // "<path>[*] - <application name>", or the application name alone for an
  // empty path; "[*]" is where Qt shows the modified mark.
  void updateWindowTitle(const QString& path);
  // Whether the caller may go on (nothing unsaved is at stake).
  bool continueModified();
  bool isPlayerPlaying() const;
  // The preview's view at a project time; empty while there is no preview.
  // Virtual so that tests of its users can answer with a chosen view.
  virtual std::shared_ptr<KeyFrame> getSphereInfoFromRenderModel(qint64 timeMs) const;
};

}  // namespace zelvo
