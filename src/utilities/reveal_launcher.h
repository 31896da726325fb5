#pragma once
// How a file is shown in the desktop file manager. Paths travel only as URI
// arguments; no script or shell text is ever built from them.
#include <memory>

#include <QString>

namespace zelvo::util {

class RevealLauncher {
 public:
  virtual ~RevealLauncher() = default;
  // org.freedesktop.FileManager1.ShowItems over the session bus; true when a
  // file manager answered.
  virtual bool showItems(const QString& fileUri) = 0;
  // Starts "xdg-open" with the folder's URL as its only argument.
  virtual bool openFolder(const QString& folderUrl) = 0;
};

// The launcher revealInShell uses; the desktop one unless replaced.
RevealLauncher& revealLauncher();
// Replaces it (tests); null restores the desktop launcher.
void setRevealLauncher(std::unique_ptr<RevealLauncher> launcher);
std::unique_ptr<RevealLauncher> makeDesktopRevealLauncher();

}  // namespace zelvo::util
