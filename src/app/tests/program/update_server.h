#pragma once
// A loopback update service for the tests: answers the update path with a
// chosen status and body (or stalls), and counts the requests it got.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include <QString>

#include "testsupport/loopback_http.h"

namespace zelvo::test {

class UpdateServer {
 public:
  UpdateServer() {
    http_.server().Get("/app/v1/common/upgrade/zelvox_mac", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      std::unique_lock<std::mutex> lock(mutex_);
      // A stalled reply waits for the server's end, however long the client takes.
      if (stall_) released_.wait(lock, [this] { return stopping_; });
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    if (!http_.Start()) ADD_FAILURE() << "the update service did not start";
  }
  ~UpdateServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    http_.Stop();
  }
  QString base() const { return QString::fromStdString(http_.Url("")); }
  void reply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = body;
  }
  void stall() {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = true;
  }
  int requests() const { return requests_; }

  // A release of `version` with both notes, and its download address when
  // one is given.
  static std::string Release(const std::string& version, const std::string& url = "") {
    std::string release = "\"version\":\"" + version + "\",";
    if (!url.empty()) release += "\"download_url\":\"" + url + "\",";
    release +=
        "\"descriptions\":{\"zh_cn\":{\"html_note\":\"<b>\xE6\x96\xB0\xE7\x89\x88</b>\"},"
        "\"en_us\":{\"html_note\":\"<b>New release</b>\"}}";
    return "{\"code\":0,\"data\":{\"appVersion\":{" + release + "}}}";
  }

 private:
  LoopbackHttp http_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  bool stall_ = false;
  int status_ = 200;
  std::string body_;
};

}  // namespace zelvo::test
