// The editor's entry point: the start-up steps in their order (the graphics
// format before the application object, the identity before the data folder
// is used, the settings before the language, the surface pool before any
// renderer), the event loop, and the restart a language switch asks for.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QString>
#include <QTimer>
#include <QTranslator>

#include "Gfx/Platform.h"
#include "app/command_line.h"
#include "app/program_restart.h"
#include "app/tavrolux_zelvo.h"
#include "app/workspace_settings.h"
#include "app/zelvo_application.h"
#include "av_toolbox/ffmpeg_init.h"
#include "llog/llog.h"
#include "utilities/build_info.h"
#include "utilities/helpers.h"
#include "utilities/path_resolver.h"
#include "widgets/custom_style_proxy.h"

namespace {

// The event loop's code that asks for a restart.
constexpr int kRestartCode = 42;

// Opened when the editor starts without a file: the sample clip the build
// generates beside the executable.
const char* const kSampleClip = "VID_20260101_120000_00_001.tavv";

}  // namespace

// At global scope: the macro declares the collection's registration function.
static void InitResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

int main(int argc, char** argv) {
  // Before anything could change it: a relative file argument is taken from
  // the folder the program started in.
  const QString startFolder = QDir::currentPath();
  InitResources();
  QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
  Lumen::PlatformSetupStage0();

  zelvo::ZelvoApplication app(argc, argv);
  Lumen::PlatformSetupStage1(nullptr);
  QApplication::setStyle(new zelvo::CustomStyleProxy(nullptr));

  QCoreApplication::setOrganizationName("Tavrolux");
  QCoreApplication::setOrganizationDomain("tavrolux.example");
  QCoreApplication::setApplicationName("Tavrolux Zelvo for YENDA X");
  QCoreApplication::setApplicationVersion(version_num);

  const QString startupIni = zelvo::util::PathResolver::getAppDataDir("app", "startup.ini");
  if (!QFileInfo::exists(startupIni)) zelvo::WorkspaceSettings::singleton()->setAppDataLocation(startupIni);

  // Made now, so it outlives everything that logs; it closes the file at exit.
  tav::LLog& log = tav::LLog::Instance();
  log.DupLogToFile(zelvo::util::PathResolver::logFilePath().toLocal8Bit().toStdString());
  zelvo::util::Helpers::logSystemInfo();
  zelvo::util::Helpers::installCrashHandler();
  // Before any file is read: the codec library's bounds and its log bridge.
  tav::InitFFmpeg();

  const QString contents = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");
  const QString language = zelvo::WorkspaceSettings::singleton()->language();
  LLOGI << "lang: " << language.toLocal8Bit().constData();
  QString appTranslation;
  QString qtTranslation;
  if (language == "en") {
    appTranslation = contents + "/translations/en_zelvo.qm";
    qtTranslation = contents + "/translations/qt_en.qm";
  } else if (language == "zh") {
    appTranslation = contents + "/translations/zh_zelvo.qm";
    qtTranslation = contents + "/translations/qt_zh.qm";
  }
  QTranslator zelvoTranslator;
  if (zelvoTranslator.load(appTranslation)) {
    QCoreApplication::installTranslator(&zelvoTranslator);
  } else {
    LLOGW << "Application translation file can't be installed: " << appTranslation.toLocal8Bit().constData();
  }
  QTranslator qtTranslator;
  if (qtTranslator.load(qtTranslation)) {
    QCoreApplication::installTranslator(&qtTranslator);
  } else {
    LLOGW << "Qt translation file can't be installed: " << qtTranslation.toLocal8Bit().constData();
  }

  QNetworkProxyFactory::setUseSystemConfiguration(true);
  zelvo::util::Helpers::setCustomStyles(":/style/default");

  zelvo::TavroluxZelvo window;
  window.show();
  QString startup;
  if (argc >= 2) {
    startup = zelvo::commandLineFile(argv[1], startFolder);
  } else {
    const QString sample = QCoreApplication::applicationDirPath() + "/" + kSampleClip;
    if (QFileInfo::exists(sample)) startup = sample;
  }
  // Imported from within the event loop: a close during the import ends the
  // loop the program runs in, not only the import's own, and the program.
  if (!startup.isEmpty()) QTimer::singleShot(0, &window, [&window, startup] { window.setStartupFootage(startup); });
  app.mainWindow = &window;

  int code = QApplication::exec();
  if (code == kRestartCode) {
    zelvo::restartApplication();
    code = 0;
  }
  return code;
}
