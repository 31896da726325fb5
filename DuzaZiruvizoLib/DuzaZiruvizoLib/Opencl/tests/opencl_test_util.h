// Helpers of the OpenCL tests: log capture and fixtures.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "llog/llog.h"
#include "testsupport/testsupport.h"

namespace tav::test {

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The E lines written while alive (OpenCV's own build logs share the stream).
class ErrorCapture {
 public:
  ErrorCapture() : cap_(2) {}
  std::string Stop() { return cap_.Stop(); }

 private:
  zelvo::test::FdCapture cap_;
};

// Number of our lines: level E, logged from `file`, holding exactly `text`
// after the head (a text ending in "\n" is followed by the line's own end).
inline int LinesOf(const std::string& captured, const std::string& file, const std::string& text) {
  int n = 0;
  const std::string head = " E " + file + ":";
  for (size_t at = captured.find(text); at != std::string::npos; at = captured.find(text, at + 1)) {
    const size_t lineStart = captured.rfind('\n', at == 0 ? 0 : at - 1);
    const std::string before = captured.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                               at - (lineStart == std::string::npos ? 0 : lineStart + 1));
    const bool headOk = before.find(head) != std::string::npos && before.size() >= 3 &&
                        before.compare(before.size() - 3, 3, ":  ") == 0;
    const bool endOk = at + text.size() < captured.size() && captured[at + text.size()] == '\n';
    if (headOk && endOk) ++n;
  }
  return n;
}

inline cv::UMat ToU(const cv::Mat& m) {
  cv::UMat u;
  m.copyTo(u);
  return u;
}

inline cv::Mat ToMat(const cv::UMat& u) {
  cv::Mat m;
  u.copyTo(m);
  return m;
}

inline bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Sets the minimum log level for a scope.
class LogLevelScope {
 public:
  explicit LogLevelScope(int level) : saved_(Configuration::GetInstance().min_level()) {
    Configuration::GetInstance().set_min_level(level);
  }
  ~LogLevelScope() { Configuration::GetInstance().set_min_level(saved_); }

 private:
  int saved_;
};

}  // namespace tav::test
