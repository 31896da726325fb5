#pragma once
// The one application object of the dialogs' test program: the shell's
// application object on a temporary "startup.ini" under a temporary home
// folder, with the compiled-in resources, the style proxy and the dark
// style sheet the program uses.
#include <ostream>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "app/zelvo_application.h"
#include "testsupport/dialog_helpers.h"
#include "utilities/helpers.h"
#include "utilities/reveal_launcher.h"
#include "testsupport/hang_limit.h"
#include "widgets/custom_style_proxy.h"

inline void ZelvoDialogsInitResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace zelvo::test {

inline ZelvoApplication* DialogsApp() {
  static ZelvoApplication* const app = [] {
    QCoreApplication::setOrganizationName("Tavrolux");
    QCoreApplication::setApplicationName("Zelvo");
    UseTemporaryStartupIni();
    ZelvoDialogsInitResources();
    static int argc = 1;
    static char name[] = "zelvo_dialogs_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new ZelvoApplication(argc, argv);
    QApplication::setStyle(new CustomStyleProxy(nullptr));
    util::Helpers::setCustomStyles(":/style/default");
    return a;
  }();
  return app;
}

// Records every reveal request instead of starting a file manager: the file
// URIs shown, and "open:" + the folder URLs opened.
class RecordingRevealLauncher : public util::RevealLauncher {
 public:
  explicit RecordingRevealLauncher(QStringList* shown) : shown_(shown) {}
  bool showItems(const QString& fileUri) override {
    shown_->append(fileUri);
    return true;
  }
  bool openFolder(const QString& folderUrl) override {
    shown_->append("open:" + folderUrl);
    return true;
  }

 private:
  QStringList* shown_;
};

}  // namespace zelvo::test
