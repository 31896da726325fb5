#pragma once
// Servers of a test on a free loopback port. LoopbackHttp: a cpp-httplib
// server serving on a thread of its own from Start() until Stop() or its end;
// routes go on server() before Start(). RawLoopbackHttp: answers written by
// hand, for the servers no library makes (no ranges, no length, silent,
// dripping or throttled). ScopedNetworkLimits: the readers' limits for a test.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "knifebase/network_limits.h"
#include "testsupport/hang_limit.h"

namespace zelvo::test {

// The editor's network limits for a scope, the earlier ones back after it.
class ScopedNetworkLimits {
 public:
  explicit ScopedNetworkLimits(const knife::NetworkLimits& limits) : earlier_(knife::CurrentNetworkLimits()) {
    knife::SetNetworkLimits(limits);
  }
  ~ScopedNetworkLimits() { knife::SetNetworkLimits(earlier_); }
  ScopedNetworkLimits(const ScopedNetworkLimits&) = delete;
  ScopedNetworkLimits& operator=(const ScopedNetworkLimits&) = delete;

 private:
  const knife::NetworkLimits earlier_;
};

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

// Each request on a connection of its own, answered with what `answer` makes
// of it; the connection then closes, or, for an answer that holds it, stays
// open and silent until the server ends (or the hang limit passes). An answer
// may be paced: its bytes from `pacedFrom` on go `piece` at a time, `gap`
// apart, as a dripping or a throttled server sends them.
class RawLoopbackHttp {
 public:
  struct Request {
    std::string line;    // the request line
    std::string target;  // its path and query
    int64_t from;        // the first byte of the range asked for; -1: none
    int64_t last;        // its last byte; -1: none, or to the end
    int index;           // from 0
  };
  struct Reply {
    // Made from the text of an answer, as the helpers below give it.
    Reply(std::string bytes, bool hold = false) : bytes(std::move(bytes)), hold(hold) {}
    std::string bytes;
    bool hold;
    size_t pacedFrom = std::string::npos;
    size_t piece = 0;
    std::chrono::milliseconds gap{0};
  };
  // `reply` stopped half way through its body, its connection then silent:
  // a server that stalls.
  static Reply StalledHalfWay(Reply reply) {
    const size_t body = reply.bytes.find("\r\n\r\n") + 4;
    reply.bytes.resize(body + (reply.bytes.size() - body) / 2);
    reply.hold = true;
    return reply;
  }
  // `reply` with its body paced.
  static Reply Paced(Reply reply, size_t piece, std::chrono::milliseconds gap) {
    reply.pacedFrom = reply.bytes.find("\r\n\r\n") + 4;
    reply.piece = piece;
    reply.gap = gap;
    return reply;
  }
  using Answer = std::function<Reply(const Request&)>;

  explicit RawLoopbackHttp(Answer answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(client);
        serving_.emplace_back([this, client, index = requests_++] { Serve(client, index); });
      }
    });
  }
  RawLoopbackHttp(const RawLoopbackHttp&) = delete;
  RawLoopbackHttp& operator=(const RawLoopbackHttp&) = delete;
  ~RawLoopbackHttp() {
    shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    ended_.notify_all();
    for (const int client : clients_) shutdown(client, SHUT_RDWR);
    for (std::thread& thread : serving_) thread.join();
    for (const int client : clients_) close(client);
    close(listener_);
  }

  int port() const { return port_; }
  std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  int requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // `bytes` from `from` on (to `last` when not negative), as a server taking
  // ranges answers, claiming a file of `total` bytes.
  static std::string Ranged(const std::string& bytes, int64_t from, uint64_t total, int64_t last = -1) {
    const size_t start = from < 0 ? 0 : static_cast<size_t>(from);
    if (start >= bytes.size()) return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";
    const size_t end = last < 0 ? bytes.size() : std::min(bytes.size(), static_cast<size_t>(last) + 1);
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
           std::to_string(end - 1) + "/" + std::to_string(total) + "\r\nContent-Length: " +
           std::to_string(end - start) + "\r\n\r\n" + bytes.substr(start, end - start);
  }
  // The whole of `bytes` whatever the range, as a server taking none answers:
  // with its length, or chunked without one.
  static std::string Whole(const std::string& bytes, bool chunked) {
    if (!chunked) return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunks(bytes);
  }
  // `bytes` from `from` on, chunked without a length, by a server that says
  // it takes ranges.
  static std::string ChunkedFrom(const std::string& bytes, int64_t from) {
    const size_t start = std::min(bytes.size(), from < 0 ? size_t{0} : static_cast<size_t>(from));
    return "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunks(bytes.substr(start));
  }

 private:
  static std::string Chunks(const std::string& bytes) {
    std::string out;
    constexpr size_t kChunk = 1 << 16;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      const size_t n = std::min(kChunk, bytes.size() - at);
      char size[32];
      std::snprintf(size, sizeof(size), "%zx\r\n", n);
      out += size + bytes.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
  }

  void Serve(int client, int index) {
    std::string head;
    char chunk[512];
    ssize_t got;
    while (head.find("\r\n\r\n") == std::string::npos && (got = recv(client, chunk, sizeof(chunk), 0)) > 0) {
      head.append(chunk, static_cast<size_t>(got));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t space = line.find(' ');
    const size_t range = head.find("Range: bytes=");
    const size_t dash = range == std::string::npos ? range : head.find('-', range + 13);
    const bool last = dash != std::string::npos && head[dash + 1] >= '0' && head[dash + 1] <= '9';
    Request request{line, space == std::string::npos ? "" : line.substr(space + 1, line.find(' ', space + 1) - space - 1),
                    range == std::string::npos ? -1 : std::atoll(head.c_str() + range + 13),
                    last ? std::atoll(head.c_str() + dash + 1) : -1, index};
    const Reply reply = answer_(request);
    for (size_t sent = 0; sent < reply.bytes.size();) {
      const bool paced = sent >= reply.pacedFrom;
      if (paced && Ending(reply.gap)) break;
      const size_t upTo = paced ? sent + reply.piece : std::min(reply.bytes.size(), reply.pacedFrom);
      const ssize_t n = send(client, reply.bytes.data() + sent, std::min(upTo, reply.bytes.size()) - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (reply.hold) {
      std::unique_lock<std::mutex> lock(mutex_);
      ended_.wait_for(lock, std::chrono::milliseconds(kHangLimitMs), [this] { return ending_; });
    }
    shutdown(client, SHUT_WR);
  }

  // Waits `gap`, or less when the server ends first: whether it ends.
  bool Ending(std::chrono::milliseconds gap) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, gap, [this] { return ending_; });
  }

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread accepting_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  std::vector<int> clients_;
  std::vector<std::thread> serving_;
  int requests_ = 0;
};

}  // namespace zelvo::test
