#include "app/tavrolux_zelvo.h"

#include <QCoreApplication>

#include "project/keyframe.h"

namespace zelvo {

TavroluxZelvo::TavroluxZelvo(QWidget* parent) : QMainWindow(parent) {}

void TavroluxZelvo::updateWindowTitle(const QString& path) {
  const QString name = QCoreApplication::applicationName();
  setWindowTitle(path.isEmpty() ? QString("%1").arg(name) : QString("%1[*] - %2").arg(path, name));
}

// No question to ask until the window holds the save commands.
bool TavroluxZelvo::continueModified() { return true; }

// No player and no preview yet.
bool TavroluxZelvo::isPlayerPlaying() const { return false; }

std::shared_ptr<KeyFrame> TavroluxZelvo::getSphereInfoFromRenderModel(qint64) const { return {}; }

}  // namespace zelvo
