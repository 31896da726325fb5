/*
 * Builds the application object on the first TestApp() call, after HOME points at the folder
 * TestHome() made, so that Qt resolves its paths there; later calls return the same object.
 */
#pragma once
// One QApplication per test process, with test-mode standard paths under a
// temporary home folder.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QStandardPaths>

#include "testsupport/testsupport.h"

namespace zelvo::test {

inline const std::string& TestHome() {
  static TempDir* const home = new TempDir();
  return home->path();
}

inline QApplication* TestApp() {
  static QApplication* const app = [] {
    setenv("HOME", TestHome().c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_DOCUMENTS_DIR"}) {
      unsetenv(name);
    }
    QStandardPaths::setTestModeEnabled(true);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "zelvo_utilities_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName("Tavrolux");
    QCoreApplication::setApplicationName("Zelvo");
    return a;
  }();
  return app;
}

}  // namespace zelvo::test
