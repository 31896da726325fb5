#pragma once
// What a test's application sets up before it shows a main window, in the
// test program and in the editor host alike: the names its settings go
// under, the compiled-in resources and the dark style.
#include <QApplication>
#include <QCoreApplication>

#include "utilities/helpers.h"
#include "widgets/custom_style_proxy.h"

inline void ZelvoMainWindowInitResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

namespace zelvo::test {

inline void SetUpMainWindowApp() {
  QCoreApplication::setOrganizationName("Tavrolux");
  QCoreApplication::setApplicationName("Zelvo");
  ZelvoMainWindowInitResources();
  // Closing a test's window must not end the loops of the test itself.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(new CustomStyleProxy(nullptr));
  util::Helpers::setCustomStyles(":/style/default");
}

}  // namespace zelvo::test
