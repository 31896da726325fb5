// The update service: the address, the reply's meaning against a loopback
// server, and which download addresses may be opened.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "app/tests/program/program_test_app.h"
#include "app/tests/program/update_server.h"
#include "app/update_service.h"
#include "testsupport/hang_limit.h"

namespace zelvo::test {
namespace {

// Runs update checks over loopback HTTP and compares both the outcome and the lines logged while
// the reply is read. The fixture points ZELVO_UPDATE_URL at its own server; a test then sets the
// server's answer and calls Fetch, which builds the request, waits for the reply and passes it to
// update::readReply. The environment variable and update::transferTimeoutMs are shared by the
// whole process, so both must be set before Fetch and are put back after each test. The download
// address test needs no server: URL handlers catch what would otherwise go to the desktop.
struct Fetched {
  // Empty when the reply held no release information at all; a failed request still gives an
  // Outcome, with its error set.
  std::optional<update::Outcome> outcome;
  std::string out;  // standard output while reading (I lines)
  std::string err;  // standard error (W and E lines)
};

// One check as the window sends it, read back once finished.
Fetched Fetch(const QString& language = "en") {
  // Has to come before the manager and the event loop, which need an application object.
  ProgramTestApp();
  // The reply is a child of this manager and is destroyed with it at the return, so it has to be
  // read before then.
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(update::makeRequest(update::serviceUrl()));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Bounds a hang only: if the timer ends the loop, the reply is still unfinished and the
  // expectation after the loop fails.
  QTimer::singleShot(kHangLimitMs, &loop, &QEventLoop::quit);
  // A reply that has already finished does not emit its signal again, and the loop would then run
  // until the timer.
  if (!reply->isFinished()) loop.exec();
  EXPECT_TRUE(reply->isFinished());
  Fetched fetched;
  // Capturing starts after the wait, so the two texts hold what was written while the reply was
  // read and nothing from the transfer.
  FdCapture out(1), err(2);
  fetched.outcome = update::readReply(reply, language);
  fetched.out = out.Stop();
  fetched.err = err.Stop();
  return fetched;
}

// googletest builds a new fixture for each test, so the request count starts at zero and a stalled
// server never carries over into the next test.
class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramTestApp();
    qputenv("ZELVO_UPDATE_URL", server_.base().toUtf8());
  }
  void TearDown() override {
    qunsetenv("ZELVO_UPDATE_URL");
    // One test lowers this to 300 ms; left so, it would cut off slower replies in later tests.
    update::transferTimeoutMs = 30000;
  }
  UpdateServer server_;
};

TEST_F(UpdateServiceTest, AddressComesFromTheEnvironmentElseTheBuildWhichIsEmpty) {
  EXPECT_EQ(update::serviceUrl().toString(), server_.base() + "/app/v1/common/upgrade/zelvox_mac");
  // A base that ends in a slash must give the same address, without a double slash before the
  // path.
  qputenv("ZELVO_UPDATE_URL", (server_.base() + "/").toUtf8());
  EXPECT_EQ(update::serviceUrl().toString(), server_.base() + "/app/v1/common/upgrade/zelvox_mac");
  qputenv("ZELVO_UPDATE_URL", "");
  EXPECT_TRUE(update::serviceUrl().isEmpty());
  qunsetenv("ZELVO_UPDATE_URL");
  EXPECT_TRUE(update::serviceUrl().isEmpty());  // the build's default
  EXPECT_EQ(update::makeRequest(QUrl("http://h/x")).transferTimeout(), 30000);
}

// Versions compare by number, part by part: 1.2.10 is newer than the running 1.2.2, though as text
// it would sort before it. A language without a note of its own, here "fr", gets the English one.
TEST_F(UpdateServiceTest, NewerVersionsAreOfferedWithTheNoteOfTheLanguage) {
  const struct {
    std::string body;
    QString language;
    // An empty version means there is nothing to offer; the outcome is still present, without an
    // error, and the address sent with 1.2.2 is dropped.
    QString version, note, url;
  } cases[] = {
      {UpdateServer::Release("1.2.10", "https://example.com/get"), "en", "1.2.10", "<b>New release</b>",
       "https://example.com/get"},
      {UpdateServer::Release("1.2.10"), "zh", "1.2.10", QString::fromUtf8("<b>\xE6\x96\xB0\xE7\x89\x88</b>"), ""},
      {UpdateServer::Release("1.2.10"), "fr", "1.2.10", "<b>New release</b>", ""},
      {UpdateServer::Release("2.0.0"), "en", "2.0.0", "<b>New release</b>", ""},
      // Not newer: the same version, a two-part version (0), an older one.
      {UpdateServer::Release("1.2.2", "https://example.com/get"), "en", "", "", ""},
      {UpdateServer::Release("1.3"), "en", "", "", ""},
      {UpdateServer::Release("1.2.1"), "zh", "", "", ""},
      // A release without notes is still offered, with an empty note.
      {"{\"data\":{\"appVersion\":{\"version\":\"1.3.0\"}}}", "en", "1.3.0", "", ""},
  };
  // Counts along with the server, which lives for the whole test: each Fetch must send exactly one
  // request.
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + c.language.toStdString());
    server_.reply(200, c.body);
    const Fetched fetched = Fetch(c.language);
    EXPECT_EQ(server_.requests(), ++requests);
    ASSERT_TRUE(fetched.outcome.has_value());
    EXPECT_EQ(fetched.outcome->error, QNetworkReply::NoError);
    EXPECT_EQ(fetched.outcome->version, c.version);
    EXPECT_EQ(fetched.outcome->note, c.note);
    EXPECT_EQ(fetched.outcome->downloadUrl, c.url);
    EXPECT_NE(fetched.out.find(" I update_service.cpp:"), std::string::npos);
    EXPECT_NE(fetched.out.find("Received from server: " + c.body + "\n"), std::string::npos) << fetched.out;
  }
}

TEST_F(UpdateServiceTest, BodiesThatAreNoReleaseAndHttpErrors) {
  // Not JSON: the parse error's text with UnknownServerError.
  server_.reply(200, "<html>maintenance</html>");
  Fetched fetched = Fetch();
  ASSERT_TRUE(fetched.outcome.has_value());
  EXPECT_EQ(fetched.outcome->error, QNetworkReply::UnknownServerError);
  // The wording is that of Qt's JSON parser, passed on unchanged as the note.
  EXPECT_EQ(fetched.outcome->note, "illegal value");
  EXPECT_TRUE(fetched.outcome->version.isEmpty());
  EXPECT_NE(fetched.err.find("E update_service.cpp:"), std::string::npos);
  EXPECT_NE(fetched.err.find("Failed to parse server response: illegal value\n"), std::string::npos) << fetched.err;

  // JSON without the release's version, or not an object: nothing to show.
  for (const std::string body : {"{\"data\":{\"appVersion\":{}}}", "{\"code\":404}", "[1,2]",
                                 "{\"data\":{\"appVersion\":\"1.2.10\"}}"}) {
    SCOPED_TRACE(body);
    // The HTTP status stays 200, so the 404 inside one of these bodies is mere data, unlike the
    // real HTTP 404 further down.
    server_.reply(200, body);
    fetched = Fetch();
    EXPECT_FALSE(fetched.outcome.has_value());
    EXPECT_NE(fetched.err.find(" W update_service.cpp:"), std::string::npos);
    EXPECT_NE(fetched.err.find("Invalid json format from server!\n"), std::string::npos) << fetched.err;
  }

  // HTTP 404: Qt's text.
  server_.reply(404, "{}");
  fetched = Fetch();
  ASSERT_TRUE(fetched.outcome.has_value());
  EXPECT_EQ(fetched.outcome->error, QNetworkReply::ContentNotFoundError);
  EXPECT_TRUE(fetched.outcome->note.contains("Not Found")) << fetched.outcome->note.toStdString();
  // 203 is the number of QNetworkReply::ContentNotFoundError, not an HTTP status.
  EXPECT_NE(fetched.err.find("Network request failed, code: 203 message: "), std::string::npos) << fetched.err;
}

// A port nobody listens on: bound, never listened, then closed.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the system picks a free one, and getsockname reads back which.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(UpdateServiceTest, RefusedAndStalledConnectionsGiveTheirTexts) {
  qputenv("ZELVO_UPDATE_URL", QString("http://127.0.0.1:%1").arg(FreePort()).toUtf8());
  Fetched fetched = Fetch();
  ASSERT_TRUE(fetched.outcome.has_value());
  EXPECT_EQ(fetched.outcome->error, QNetworkReply::ConnectionRefusedError);
  EXPECT_EQ(fetched.outcome->note, "Can't connect to server, please check network configuration.");
  EXPECT_NE(fetched.err.find("Network request failed, code: 1 message: Connection refused"), std::string::npos)
      << fetched.err;

  qputenv("ZELVO_UPDATE_URL", server_.base().toUtf8());
  // The handler counts a request before it blocks, which is why the count is 1 although no reply
  // came; the refused attempt went to another port.
  server_.stall();
  update::transferTimeoutMs = 300;
  fetched = Fetch();
  ASSERT_TRUE(fetched.outcome.has_value());
  // Qt ends a transfer time-out as a canceled operation, code 5, which the log keeps; the outcome
  // turns it into TimeoutError with a text for the user.
  EXPECT_EQ(fetched.outcome->error, QNetworkReply::TimeoutError);
  EXPECT_EQ(fetched.outcome->note, "Connection timeout, please check your network configuration.");
  EXPECT_EQ(server_.requests(), 1);
  // Without the transfer time-out Qt would wait for the stalled server.
  EXPECT_NE(fetched.err.find("Network request failed, code: 5 message: Operation canceled"), std::string::npos)
      << fetched.err;
}

// Records every address the program asks the desktop to open, by scheme.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  UrlRecorder() {
    // Handlers are found by scheme, and the slot by its name "open", so renaming the slot means
    // changing this string too.
    for (const char* scheme : {"http", "https", "file", "foo"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~UrlRecorder() override {
    // The handler table is global and would otherwise keep pointing at a destroyed recorder.
    for (const char* scheme : {"http", "https", "file", "foo"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  QStringList opened;

 public slots:
  void open(const QUrl& url) { opened << url.toString(); }
};

TEST(DownloadAddressTest, OnlyWebPagesWithAHostAreOpened) {
  ProgramTestApp();
  UrlRecorder recorder;
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://host/x", true},        {"http://example.com/zelvo.dmg", true},
      {"file:///etc/passwd", false},   {"foo:bar", false},
      {"https:///x", false},           {"", false},
      {"/etc/passwd", false},          {"javascript:alert(1)", false},
      {"https://exa mple.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    recorder.opened.clear();
    FdCapture err(2);
    const bool result = update::openDownloadUrl(c.url);
    const std::string text = err.Stop();
    EXPECT_EQ(result, c.opened);
    // The check on its own must agree with what the opening call did.
    EXPECT_EQ(update::isSafeDownloadUrl(c.url), c.opened);
    // The handler runs inside the opening call, on the same thread, so the list is complete
    // without an event loop.
    EXPECT_EQ(recorder.opened, c.opened ? QStringList{QString(c.url)} : QStringList());
    EXPECT_EQ(text.find("W update_service.cpp:") != std::string::npos, !c.opened) << text;
    EXPECT_EQ(text.find("Download address is not a web page, not opened: " + std::string(c.url) + "\n") !=
                  std::string::npos,
              !c.opened)
        << text;
  }
}

}  // namespace
}  // namespace zelvo::test

#include "update_service_test.moc"
