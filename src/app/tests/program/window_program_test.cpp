// The main window's update check, language switch and Help and Settings
// commands, driven through its menu entries with a loopback update service,
// intercepted URLs, a recording file-manager launcher and the auto-responder.
#include <memory>

#include <QActionGroup>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSettings>

#include "app/tests/main_window_fixture.h"
#include "app/tests/program/update_server.h"
#include "app/update_service.h"
#include "testsupport/message_box_responder.h"
#include "utilities/reveal_launcher.h"

namespace zelvo::test {
namespace {

// Records every address the program asks the desktop to open.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  // The handler table is process-wide and calls the slot by its name, "open", through the
  // meta-object, so open must stay a slot under that name.
  OpenedUrls() {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  // Takes the handlers out again because they hold a pointer to this object; an address opened
  // after its destruction would otherwise be sent to a dead receiver.
  ~OpenedUrls() override {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  QStringList urls;

 public slots:
  void open(const QUrl& url) { urls << url.toString(); }
};

// Stands in for the file manager and writes each call to a list owned by the test. The launcher
// itself is handed over to util, so the list is what the test can still read afterwards; it has to
// outlive the launcher.
class RecordingLauncher : public util::RevealLauncher {
 public:
  explicit RecordingLauncher(QStringList* calls) : calls_(calls) {}
  bool showItems(const QString& uri) override {
    *calls_ << "show " + uri;
    return true;
  }
  bool openFolder(const QString& url) override {
    *calls_ << "open " + url;
    return true;
  }

 private:
  QStringList* calls_;
};

// The application and settings outlive a test, while the window and the reply spy are made anew. A
// test sets the address, the server's reply and the start-up setting before OpenWindow, because
// the constructor already acts on them.
class WindowProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = MainWindowApp();
    // A skip here leaves out the test body but TearDown still runs, which is why that method
    // checks app before touching settings.
    if (!app) GTEST_SKIP() << "no display";
    // A proxy named in the environment could catch requests meant for the loopback server, so the
    // variables are dropped and local addresses are excluded as well.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"}) qunsetenv(name);
    qputenv("no_proxy", "127.0.0.1,localhost");
    // The version that replies are compared with. A release 1.2.10 ranks above it by number,
    // although a plain text comparison would put it below.
    QCoreApplication::setApplicationVersion("1.2.2");
    settings = WorkspaceSettings::singleton();
    settings->setLanguage("en");
    settings->setCheckUpdatesOnStartup(true);
  }
  void TearDown() override {
    if (!app) return;
    window.reset();
    // The manager does not own the window, so its pointer is cleared once the window is destroyed;
    // otherwise the next test would start with a dangling one.
    WindowManager::singleton()->setMainWindowRef(nullptr);
    qunsetenv("ZELVO_UPDATE_URL");
    // A global that outlasts the test, put back to the value update_service.cpp gives it.
    update::transferTimeoutMs = 30000;
    settings->setLanguage("en");
  }
  // A new window (its start-up check runs in the constructor), shown.
  void OpenWindow() {
    window = std::make_unique<TavroluxZelvo>();
    // Must come before events are processed: the start-up reply is delivered by the event loop, so
    // a spy connected here cannot miss it.
    FollowCheck();
    window->resize(1280, 800);
    window->show();
    // A failed ASSERT returns from OpenWindow alone; the calling test carries on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), zelvo::test::kHangLimitMs));
  }
  // Lets replies and boxes arrive until `done`; the limit only bounds a hang.
  static void WaitUntil(const std::function<bool()>& done, int ms = kHangLimitMs) {
    // The condition is tested before the clock, so one that already holds costs no wait. Running
    // out of time is not reported, so callers assert the condition's result themselves.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QTest::qWait(20);
  }
  void MenuCheck() {
    // trigger() runs the connected handler before it returns, so the manager of this check exists
    // when FollowCheck looks for it.
    window->form()->action_check_updates->trigger();
    FollowCheck();
  }
  // Each check has a manager of its own, made before the request goes out;
  // the spy, connected after the window, sees a reply once the window has
  // dealt with it. (The reply itself is deleted once read, so it cannot be
  // looked for afterwards.)
  void FollowCheck() {
    // findChild returns a single match, so this relies on the window not keeping an older check's
    // manager among its children. With no manager the spy is dropped.
    auto* manager = window->findChild<QNetworkAccessManager*>();
    replies = manager ? std::make_unique<QSignalSpy>(manager, &QNetworkAccessManager::finished) : nullptr;
  }
  // Also false when there is no manager to follow, so waiting on it without a check lasts until
  // the time limit.
  bool Checked() const { return replies && !replies->isEmpty(); }

  ZelvoApplication* app = nullptr;
  WorkspaceSettings* settings = nullptr;
  std::unique_ptr<TavroluxZelvo> window;
  std::unique_ptr<QSignalSpy> replies;
};

TEST_F(WindowProgramTest, WithoutAnAddressNothingIsSentStartUpIsSilentAndTheMenuCannotConnect) {
  UpdateServer server;
  // A newer release is on offer although no request is expected, so an unwanted one would show up
  // both in the request count and as a dialog.
  server.reply(200, UpdateServer::Release("1.2.10"));
  qunsetenv("ZELVO_UPDATE_URL");  // the build's address is empty
  MessageBoxResponder responder;
  OpenWindow();
  // The check without an address ended within the window's construction.
  EXPECT_EQ(window->findChild<QNetworkReply*>(), nullptr);
  EXPECT_TRUE(responder.seen().isEmpty());
  // The flag tells a check the user asked for, whose failure gets a box, from the silent one at
  // start-up; it turns true after the menu entry below.
  EXPECT_FALSE(window->updateCheckRequested);

  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  MenuCheck();
  WaitUntil([&] { return !responder.seen().isEmpty(); });
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(responder.seen()[0].text, "Can't connect to server, please check network configuration.");
  EXPECT_TRUE(window->updateCheckRequested);
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(WindowProgramTest, StartUpShowsOnlyAnUpdateTheMenuShowsEveryOutcome) {
  UpdateServer server;
  qputenv("ZELVO_UPDATE_URL", server.base().toUtf8());
  MessageBoxResponder responder;

  // Start-up: a failure and "no update" show nothing.
  server.reply(404, "{}");
  OpenWindow();
  // An empty list of boxes proves silence only once the window has dealt with the reply, so the
  // test waits for that first.
  WaitUntil([&] { return Checked(); });
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(responder.seen().isEmpty());
  window.reset();
  settings->setCheckUpdatesOnStartup(false);
  OpenWindow();
  // The setting keeps the start-up check off: nothing was sent.
  EXPECT_EQ(window->findChild<QNetworkAccessManager*>(), nullptr);
  EXPECT_EQ(server.requests(), 1);
  window.reset();
  settings->setCheckUpdatesOnStartup(true);

  // Start-up with a newer release: the update dialog, declined.
  server.reply(200, UpdateServer::Release("1.2.10", "https://example.com/zelvo"));
  // Answers are queued before the step that raises the box, so that one is ready when the box
  // appears.
  responder.then(MessageBoxResponder::ClickText("Later"));
  OpenWindow();
  WaitUntil([&] { return !responder.seen().isEmpty(); });
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].className, "zelvo::UpdateDialog");

  // From the menu: each outcome in its box; a reply without a version
  // shows nothing even here.
  const struct {
    int status;
    std::string body;
    QMessageBox::Icon icon;
    QString text;
  } cases[] = {
      {200, UpdateServer::Release("1.2.2"), QMessageBox::Information, "No updates available right now!"},
      {200, UpdateServer::Release("1.3"), QMessageBox::Information, "No updates available right now!"},
      {200, "not json", QMessageBox::Critical, "illegal value"},
      {404, "{}", QMessageBox::Critical, "Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.reply(c.status, c.body);
    // The responder keeps every box it has seen, so each case counts from here. The update dialog
    // above was the first, so the first case starts at 1 and waits for 2.
    const int before = responder.seen().size();
    responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
    MenuCheck();
    WaitUntil([&] { return responder.seen().size() > before; });
    ASSERT_EQ(responder.seen().size(), before + 1);
    EXPECT_EQ(responder.seen().last().icon, c.icon);
    // The text for an HTTP failure is the network library's own error string, which holds more
    // than the reason phrase, so only that part is compared.
    if (c.status == 404) {
      EXPECT_TRUE(responder.seen().last().text.contains("Not Found"));
    } else {
      EXPECT_EQ(responder.seen().last().text, c.text);
    }
  }
  // The appVersion object is there but has no version key, so readReply returns no outcome. As no
  // box will come, the wait below is on the reply spy.
  server.reply(200, "{\"data\":{\"appVersion\":{}}}");
  const int before = responder.seen().size();
  const int requests = server.requests();
  MenuCheck();
  WaitUntil([&] { return Checked(); });
  EXPECT_EQ(server.requests(), requests + 1);
  EXPECT_EQ(responder.seen().size(), before);
  EXPECT_EQ(responder.unexpected(), 0);
}

TEST_F(WindowProgramTest, AcceptingTheUpdateOpensOnlyAWebAddress) {
  UpdateServer server;
  qputenv("ZELVO_UPDATE_URL", server.base().toUtf8());
  settings->setCheckUpdatesOnStartup(false);
  OpenWindow();
  OpenedUrls opened;
  MessageBoxResponder responder;
  const struct {
    const char* url;
    bool opened;
  } cases[] = {{"https://host/x", true}, {"file:///etc/passwd", false}, {"https:///x", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened.urls.clear();
    server.reply(200, UpdateServer::Release("1.2.10", c.url));
    const int before = responder.seen().size();
    responder.then(MessageBoxResponder::ClickText("Download"));
    MenuCheck();
    WaitUntil([&] { return responder.seen().size() > before; });
    ASSERT_EQ(responder.seen().size(), before + 1);
    // Handles whatever the click left queued, so a late opening is counted in this case and not in
    // the next.
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.urls, c.opened ? QStringList{c.url} : QStringList());
  }
  settings->setCheckUpdatesOnStartup(true);
}

// Finds the entry by the language code in its data, not by its label. The result is null when no
// entry carries the code.
QAction* LanguageEntry(TavroluxZelvo* window, const QString& code) {
  for (QAction* action : window->form()->languagesMenu->actions()) {
    if (action->data().toString() == code) return action;
  }
  return nullptr;
}

TEST_F(WindowProgramTest, LanguageSwitchYesRestartsWithTheDefaultLogoFollowingNoKeepsEverything) {
  settings->setCheckUpdatesOnStartup(false);
  const QString englishLogo = util::PathResolver::getDefaultLogoPath("en");
  const QString chineseLogo = util::PathResolver::getDefaultLogoPath("zh");
  // Storing the built-in English logo is what lets the logo change with the language; a logo of
  // the user's own is kept, as the next test shows.
  settings->setDefaultLogoPath(englishLogo);
  settings->sync();
  OpenWindow();
  QAction* chinese = LanguageEntry(window.get(), "zh");
  QAction* english = LanguageEntry(window.get(), "en");
  ASSERT_TRUE(chinese && english);
  EXPECT_TRUE(english->isChecked());

  // No: the check mark goes back, nothing is stored.
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::No));
  // Nothing waits after this call: the assertions rely on the question being asked and answered
  // before trigger() returns.
  chinese->trigger();
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].icon, QMessageBox::Information);
  EXPECT_EQ(responder.seen()[0].text,
            "You must restart Tavrolux Zelvo to switch to the new language.\nDo you want to restart now?");
  EXPECT_TRUE(english->isChecked());
  EXPECT_FALSE(chinese->isChecked());
  EXPECT_EQ(settings->language(), "en");
  EXPECT_EQ(settings->defaultLogoPath(), englishLogo);
  EXPECT_EQ(window->exitCodeOnClose(), 0);

  // The language in force: no question.
  english->trigger();
  EXPECT_EQ(responder.seen().size(), 1);

  // Yes: stored and written at once, the built-in logo follows, and the
  // event loop ends with 42.
  responder.then(MessageBoxResponder::Click(QMessageBox::Yes));
  // Posted so that it runs inside exec(). An exit requested before the loop starts has no effect,
  // and exec() would then not return.
  QTimer::singleShot(0, window.get(), [&] { chinese->trigger(); });
  const int code = QCoreApplication::exec();
  EXPECT_EQ(code, 42);
  EXPECT_EQ(settings->language(), "zh");
  // Looks the values up by key, past the settings class, so the key names are checked along with
  // the values.
  QSettings file(settings->fileName(), QSettings::IniFormat);
  EXPECT_EQ(file.value("preference/lang").toString(), "zh");
  EXPECT_EQ(file.value("logo/default_logo_path").toString(), chineseLogo);
}

TEST_F(WindowProgramTest, ALogoTheUserChoseStaysWhenTheLanguageChanges) {
  settings->setCheckUpdatesOnStartup(false);
  TempDir dir;
  const QString own = QPath(dir.File("mine.png"));
  // The file has to exist, because the logo getter replaces a stored path that is gone with the
  // built-in logo.
  QImage(8, 8, QImage::Format_RGB32).save(own);
  settings->setDefaultLogoPath(own);
  OpenWindow();
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Yes));
  QTimer::singleShot(0, window.get(), [&] { LanguageEntry(window.get(), "zh")->trigger(); });
  EXPECT_EQ(QCoreApplication::exec(), 42);
  EXPECT_EQ(settings->language(), "zh");
  EXPECT_EQ(settings->defaultLogoPath(), own);
}

TEST_F(WindowProgramTest, HelpAndSettingsCommands) {
  settings->setCheckUpdatesOnStartup(false);
  OpenWindow();
  OpenedUrls opened;
  window->form()->action_recording_tutorial->trigger();
  // The window stays open while the setting changes, so the second address shows that the language
  // is read when the entry is used.
  settings->setLanguage("zh");
  window->form()->action_recording_tutorial->trigger();
  settings->setLanguage("en");
  window->form()->action_official_website->trigger();
  EXPECT_EQ(opened.urls, (QStringList{"https://www.tavrolux.example/en/zelvo/tutorial",
                                      "https://www.tavrolux.example/zh/zelvo/tutorial",
                                      "https://www.tavrolux.example/"}));

  QStringList calls;
  util::setRevealLauncher(std::make_unique<RecordingLauncher>(&calls));
  window->form()->action_log_directory->trigger();
  // Removes the recorder before calls goes out of scope, and before the ASSERT below, which could
  // otherwise leave it installed with a dangling pointer.
  util::setRevealLauncher(nullptr);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0], "show " + QUrl::fromLocalFile(util::PathResolver::appDataLocation()).toString());

  MessageBoxResponder responder;
  // One Escape for each of the two dialogs, used in the order they open; each closes before its
  // trigger() returns.
  responder.then(MessageBoxResponder::Escape()).then(MessageBoxResponder::Escape());
  window->form()->action_preference_settings->trigger();
  window->form()->action_about->trigger();
  ASSERT_EQ(responder.seen().size(), 2);
  EXPECT_EQ(responder.seen()[0].className, "zelvo::CodecSettingDialog");
  EXPECT_EQ(responder.seen()[1].className, "zelvo::AboutZelvo");
}

}  // namespace
}  // namespace zelvo::test

#include "window_program_test.moc"
