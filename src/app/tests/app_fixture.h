#pragma once
// The one application object of the shell's test program, with test-mode
// standard paths under a temporary home folder.
#include <cstdlib>

#include <QStandardPaths>

#include "app/zelvo_application.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

inline ZelvoApplication* ShellTestApp() {
  static ZelvoApplication* const app = [] {
    static TempDir* const home = new TempDir();
    setenv("HOME", home->path().c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_DOCUMENTS_DIR",
                             "XDG_DESKTOP_DIR"}) {
      unsetenv(name);
    }
    QStandardPaths::setTestModeEnabled(true);
    static int argc = 1;
    static char name[] = "zelvo_app_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new ZelvoApplication(argc, argv);
    QCoreApplication::setOrganizationName("Tavrolux");
    QCoreApplication::setApplicationName("Zelvo");
    return a;
  }();
  return app;
}

}  // namespace zelvo::test
