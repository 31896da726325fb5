#pragma once
// A cpp-httplib server of a test on a free loopback port, serving on a thread
// of its own from Start() until Stop() or its end. Routes go on server()
// before Start().
#include <httplib.h>

#include <string>
#include <thread>

#include "testsupport/hang_limit.h"

namespace zelvo::test {

class LoopbackHttp {
 public:
  LoopbackHttp() = default;
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;
  ~LoopbackHttp() { Stop(); }

  httplib::Server& server() { return server_; }

  // Binds and serves; returns once the server has answered a request of its
  // own, so that it is known to run: a stop before its loop starts would not
  // end it. False when it could not bind or did not answer.
  bool Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port_);
    // Only bounds a hang: the answer is the event waited on.
    client.set_read_timeout(kHangLimitMs / 1000, 0);
    client.set_connection_timeout(kHangLimitMs / 1000, 0);
    // No route serves this path; any answer, a 404, will do.
    return static_cast<bool>(client.Get("/.loopback-started"));
  }

  // Ends the server; requests in a handler should be released first.
  void Stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace zelvo::test
