// HTTP byte source against a loopback server started by the test.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "extra_info/io_source.h"
#include "roundtrip_util.h"
#include "testsupport/camera_file.h"
#include "testsupport/loopback_http.h"

namespace extra_info {
namespace {

class LoopbackServer {
 public:
  LoopbackServer() {
    httplib::Server& server = http_.server();
    // Range requests are answered by the library itself (206 with Content-Range).
    server.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      Note(req);
      std::lock_guard<std::mutex> lock(mutex_);
      res.set_content(file_, "application/octet-stream");
    });
    // A server that ignores Range: an explicit 200 with the whole resource.
    server.Get("/ignore-range", [this](const httplib::Request& req, httplib::Response& res) {
      Note(req);
      res.status = 200;
      std::lock_guard<std::mutex> lock(mutex_);
      res.set_content(file_, "application/octet-stream");
    });
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/file");
    });
    if (!http_.Start()) ADD_FAILURE() << "the loopback server did not start";
  }
  ~LoopbackServer() { http_.Stop(); }

  void SetFile(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = std::move(bytes);
  }
  std::string Url(const std::string& path) const {
    return http_.Url(path);
  }
  std::string last_range() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_range_;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Note(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    last_range_ = req.get_header_value("Range");
  }

  zelvo::test::LoopbackHttp http_;
  std::mutex mutex_;
  std::string file_;
  std::string last_range_;
  int requests_ = 0;
};

class HttpSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static LoopbackServer* server_;
};
LoopbackServer* HttpSourceTest::server_ = nullptr;

TEST_F(HttpSourceTest, SizeAndStatusCodes) {
  server_->SetFile(zelvo::test::MakeMediaBytes(1000));
  int64_t size = 0;
  EXPECT_EQ(HttpSource(server_->Url("/file")).GetSize(&size), 0);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(HttpSource(server_->Url("/missing")).GetSize(&size), 404);
  EXPECT_EQ(HttpSource(server_->Url("/redirect")).GetSize(&size), 302);  // not followed
  uint8_t buf[4];
  EXPECT_EQ(HttpSource(server_->Url("/missing")).Read(buf, 4, 0), 404);
  EXPECT_EQ(HttpSource("http://127.0.0.1:1/closed").GetSize(&size), CURLE_COULDNT_CONNECT);
  EXPECT_NE(HttpSource("file:///etc/hostname").GetSize(&size), 0);  // only http and https

  const int before = server_->requests();
  HttpSource source(server_->Url("/file"));
  EXPECT_EQ(source.Write(buf, 4, 0), -1);
  EXPECT_EQ(source.Truncate(0), -1);
  EXPECT_EQ(server_->requests(), before);
}

// A read succeeds only when the answer holds exactly the bytes asked for.
TEST_F(HttpSourceTest, RangedReads) {
  const std::string file = zelvo::test::MakeMediaBytes(1000, 9);
  server_->SetFile(file);
  const struct {
    const char* path;
    int length;
    int64_t position;
    int rc;
  } cases[] = {
      {"/file", 16, 100, 0},           // 206
      {"/file", 1000, 0, 0},           // 206, whole resource
      {"/ignore-range", 16, 0, 0},     // 200 from 0 with enough bytes
      {"/ignore-range", 16, 100, -1},  // 200 for a later span: wrong bytes
      {"/file", 100, 950, -1},         // 206 with a short body
      {"/ignore-range", 2000, 0, -1},  // 200 with a short body
      {"/file", 0, 0, 0},              // nothing to read, nothing sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path << " " << c.length << "@" << c.position);
    std::string buf(static_cast<size_t>(c.length) + 1, '#');
    const int rc = HttpSource(server_->Url(c.path))
                       .Read(reinterpret_cast<uint8_t*>(buf.data()), c.length, c.position);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(buf.substr(0, static_cast<size_t>(c.length)),
                file.substr(static_cast<size_t>(c.position), static_cast<size_t>(c.length)));
    }
    EXPECT_EQ(buf.back(), '#');  // never written past the span
  }
  uint8_t buf[16];
  ASSERT_EQ(HttpSource(server_->Url("/file")).Read(buf, 16, 100), 0);
  EXPECT_EQ(server_->last_range(), "bytes=100-115");
}

// The reads keep the editor's network limits: a server that falls silent is
// asked once more and then fails the source, whose later calls then ask no
// more; one that stalls once is read from the second answer; one that drips
// fails it at the low speed, though bytes come within every wait; one that is
// slow but real is read.
TEST(HttpSourceLimits, UselessTransfersEndAndAStallIsAskedAgain) {
  const std::string file = zelvo::test::MakeMediaBytes(256 << 10, 3);
  std::atomic<int> answered{0};
  std::atomic<const char*> serving{""};
  zelvo::test::RawLoopbackHttp server([&](const zelvo::test::RawLoopbackHttp::Request& request) {
    using zelvo::test::RawLoopbackHttp;
    RawLoopbackHttp::Reply reply = RawLoopbackHttp::Ranged(file, request.from, file.size(), request.last);
    const bool first = answered++ == 0;
    const std::string way = serving.load();
    if (way == "drips") return RawLoopbackHttp::Paced(reply, 1, std::chrono::milliseconds(10));
    if (way == "throttles") return RawLoopbackHttp::Paced(reply, 16 << 10, std::chrono::milliseconds(20));
    if (way == "silent" || (way == "stalls once" && first)) return RawLoopbackHttp::StalledHalfWay(reply);
    return reply;
  });
  knife::NetworkLimits limits;
  limits.wait = std::chrono::milliseconds(1000);
  limits.lowSpeedTime = std::chrono::milliseconds(1000);
  const struct {
    const char* way;
    int rc;
    int requests;
  } cases[] = {
      {"silent", CURLE_OPERATION_TIMEDOUT, 2},
      {"stalls once", 0, 2},
      {"drips", CURLE_OPERATION_TIMEDOUT, 1},
      {"throttles", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    serving = c.way;
    answered = 0;
    HttpSource source(server.Url("/file"), limits);
    std::string buf(file.size() - 1000, '#');
    EXPECT_EQ(source.Read(reinterpret_cast<uint8_t*>(buf.data()), static_cast<int>(buf.size()), 1000), c.rc);
    EXPECT_EQ(answered.load(), c.requests);
    if (c.rc == 0) {
      EXPECT_EQ(buf, file.substr(1000));
      continue;
    }
    // Failed for its limits, the source asks no more.
    int64_t size = 0;
    EXPECT_EQ(source.GetSize(&size), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(source.Read(reinterpret_cast<uint8_t*>(buf.data()), 4, 8), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(answered.load(), c.requests);
  }
}

TEST_F(HttpSourceTest, FixtureFilesReadBackOverHttp) {
  for (const auto& spec : {FullSpec(3, zelvo::test::MetadataEncoding::kProtobuf),
                           FullSpec(3, zelvo::test::MetadataEncoding::kJson),
                           FullSpec(2, zelvo::test::MetadataEncoding::kJson)}) {
    SCOPED_TRACE(spec.trailer_version);
    server_->SetFile(zelvo::test::BuildCameraFile(spec));
    HttpSource source(server_->Url("/file"));
    ExpectCameraFileReadsBack(&source, spec);
  }
}

}  // namespace
}  // namespace extra_info
