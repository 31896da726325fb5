#pragma once
// The calls by which an export's working file takes its name, each passed on
// to the system unless a test fails it, with a step of the test's own before
// the first exchange, and what stood under the working name whenever the
// folder was flushed. In place of the system's while its `Installed` lives.
#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "models/export_working_file.h"

namespace zelvo::test {

class ScriptedNameCalls : public ExportWorkingFile::NameCalls {
 public:
  struct Script {
    std::function<void()> beforeFirstExchange;
    int failedExchange = 0;  // the one that fails with EIO, counted from 1; 0: none
    bool flushFails = false;
    QByteArray working;      // the working file, looked at on each flush of the folder
  };
  struct Installed {
    explicit Installed(Script script) : calls(std::make_shared<ScriptedNameCalls>(std::move(script))) {
      ExportWorkingFile::setNameCalls(calls);
    }
    ~Installed() { ExportWorkingFile::setNameCalls(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
    const std::shared_ptr<ScriptedNameCalls> calls;
  };

  explicit ScriptedNameCalls(Script script) : script_(std::move(script)) {}

  int exchange(const QByteArray& from, const QByteArray& to) override {
    int count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count = ++exchanges_;
    }
    if (count == 1 && script_.beforeFirstExchange) script_.beforeFirstExchange();
    if (count == script_.failedExchange) {
      errno = EIO;
      return -1;
    }
    return ExportWorkingFile::NameCalls::exchange(from, to);
  }
  int flushFolder(const QByteArray& folder) override {
    {
      QFile working(QFile::decodeName(script_.working));
      const QByteArray content = working.open(QIODevice::ReadOnly) ? working.readAll() : QByteArray("(none)");
      std::lock_guard<std::mutex> lock(mutex_);
      workingAtFlush_.push_back(content);
    }
    if (script_.flushFails) {
      errno = EIO;
      return -1;
    }
    return ExportWorkingFile::NameCalls::flushFolder(folder);
  }

  int exchanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
  }
  std::vector<QByteArray> workingAtFlush() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workingAtFlush_;
  }

 private:
  const Script script_;
  std::mutex mutex_;
  int exchanges_ = 0;
  std::vector<QByteArray> workingAtFlush_;
};

}  // namespace zelvo::test
