#pragma once
// The one application object of the program's tests: the editor's identity,
// the application version 1.2.2, a temporary home folder and no proxy, so
// loopback requests go straight to the test's server.
#include <cstdlib>

#include <QCoreApplication>

#include "app/zelvo_application.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

inline ZelvoApplication* ProgramTestApp() {
  static ZelvoApplication* const app = [] {
    static TempDir* const home = new TempDir();
    setenv("HOME", home->path().c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "http_proxy", "https_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    static int argc = 1;
    static char name[] = "zelvo_program_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new ZelvoApplication(argc, argv);
    QCoreApplication::setOrganizationName("Tavrolux");
    QCoreApplication::setApplicationName("Tavrolux Zelvo for YENDA X");
    QCoreApplication::setApplicationVersion("1.2.2");
    return a;
  }();
  return app;
}

}  // namespace zelvo::test
