/*
 * Shows files through the desktop's file manager over D-Bus, or opens a folder with xdg-open,
 * behind one launcher for the whole process. The launcher is made on first use and can be swapped;
 * a mutex guards both the lookup and the swap.
 */
#include "utilities/reveal_launcher.h"

#include <mutex>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>

namespace zelvo::util {

namespace {

// The bus call blocks the calling thread, at most this long.
constexpr int kBusTimeoutMs = 3000;

class DesktopRevealLauncher : public RevealLauncher {
 public:
  bool showItems(const QString& fileUri) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{fileUri} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    // An error reply, which is also what a timeout gives, counts as not shown.
    return reply.type() == QDBusMessage::ReplyMessage;
  }

  bool openFolder(const QString& folderUrl) override {
    return QProcess::startDetached("xdg-open", {folderUrl});
  }
};

std::mutex& LauncherMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<RevealLauncher>& Launcher() {
  static std::unique_ptr<RevealLauncher> launcher = makeDesktopRevealLauncher();
  return launcher;
}

}  // namespace

std::unique_ptr<RevealLauncher> makeDesktopRevealLauncher() {
  return std::make_unique<DesktopRevealLauncher>();
}

// The lock ends with this call. The reference stays valid only until the next setRevealLauncher,
// which destroys the launcher it refers to.
RevealLauncher& revealLauncher() {
  std::lock_guard<std::mutex> lock(LauncherMutex());
  return *Launcher();
}

void setRevealLauncher(std::unique_ptr<RevealLauncher> launcher) {
  std::lock_guard<std::mutex> lock(LauncherMutex());
  Launcher() = launcher ? std::move(launcher) : makeDesktopRevealLauncher();
}

}  // namespace zelvo::util
