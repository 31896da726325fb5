/*
 * Supplies what the rendering tests share: one application per process, generated clips and their
 * parsed assets, image comparison, waits, and a gate that holds stabiliser builds.
 * RenderingTestApp prepares the environment and then creates the application, so it has to run
 * before a test uses widgets or GL. WaitUntil keeps Qt events flowing while a condition is polled,
 * and CommittedFrames builds on it. BuildGate blocks on a condition variable instead, because the
 * builds it holds run on other threads.
 */
#include "rendering_fixtures.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QImage>
#include <QStandardPaths>

#include "Gfx/LumenWidget.h"
#include "Gfx/Platform.h"
#include "QELRender/Media/VideoAsset.h"
#include "app/zelvo_application.h"
#include "project/model/stabilizer_factory.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

const char* const kYenda = "Tavrolux YENDA";
const char* const kYendaX = "Tavrolux Yenda2";
const char* const kPimla = "Tavrolux Pimla";
const char* const kPimlaS = "Tavrolux Pimla S";
const char* const kOstrel = "Tavrolux Ostrel";
const char* const kQuadrel = "Tavrolux Quadrel";
const char* const kOrvex = "Tavrolux ORVEX";

CommittedFrames::CommittedFrames(Lumen::LumenWidget* view) {
  // The lambda holds its own reference to the counter, so a signal that arrives after this object
  // is gone still has something to count. A direct connection runs in the emitting thread, hence
  // the atomic.
  const std::shared_ptr<std::atomic<int>> count = count_;
  QObject::connect(view, &Lumen::LumenWidget::contentUpdate, view, [count] { ++*count; },
                   Qt::DirectConnection);
}

bool CommittedFrames::Wait(int n) {
  // Counts from the moment of the call: with 5 updates seen and n = 2, it waits for 7.
  const int until = *count_ + n;
  return WaitUntil([&] { return *count_ >= until; });
}

int DifferingPixels(const QImage& a, const QImage& b) {
  // Images of different size count as different in all pixels of the first: 64 x 32 gives 2048.
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); y++)
    for (int x = 0; x < a.width(); x++) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

ZelvoApplication* RenderingTestApp() {
  static ZelvoApplication* app = nullptr;
  if (app) return app;
  if (std::getenv("DISPLAY") == nullptr) return nullptr;
  static TempDir* const home = new TempDir();
  // The home directory moves to a temporary one before the application exists, so settings are not
  // read from or written to the user's own.
  setenv("HOME", home->path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) unsetenv(name);
  QStandardPaths::setTestModeEnabled(true);
  Lumen::PlatformSetupStage0();
  // Qt keeps a reference to argc and uses argv later, so both must outlive this call.
  static int argc = 1;
  static char name[] = "zelvo_rendering_tests";
  static char* argv[] = {name, nullptr};
  app = new ZelvoApplication(argc, argv);
  Lumen::PlatformSetupStage1(nullptr);
  return app;
}

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // As QTest::qWait: objects given to deleteLater go too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A condition another thread makes true wakes no event: look again soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

CameraClip MakeSmallClip(const std::string& dir, const SmallClip& spec) {
  CameraClipSpec clip;
  clip.name = spec.name;
  clip.width = spec.width;
  clip.frames = spec.frames;
  clip.fps = spec.fps;
  clip.rate = spec.rate;
  clip.dualStream = spec.dualStream;
  clip.lensType = spec.lensType;
  clip.cameraType = spec.camera;
  clip.subMediaType = spec.subMediaType;
  if (spec.motion) {
    GyroMotionParams motion;
    motion.sampleRate = 200;
    clip.motion = motion;
  }
  clip.editMetadata = spec.editMetadata;
  clip.videoCodec = spec.videoCodec;
  clip.pixelFormat = spec.pixelFormat;
  return MakeCameraClip(dir, clip);
}

std::shared_ptr<qelrender::VideoAsset> ParsedVideo(const std::string& path) {
  auto asset = std::make_shared<qelrender::VideoAsset>(path);
  // Throws instead of returning null, so callers can use the asset unchecked.
  if (!asset->Parse(0x10009)) throw std::runtime_error("cannot parse " + path);
  return asset;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // An empty source throws as well, because inserting no characters sets the fail bit of the
  // output stream.
  if (!in || !out) throw std::runtime_error("cannot copy " + from);
}

BuildGate::BuildGate(std::string path, bool throwFirst) : path_(std::move(path)), throwFirst_(throwFirst) {
  StabilizerFactory::SetBuildHookForTesting([this](const std::string& path) {
    if (path != path_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    const int build = ++builds_;
    entered_.notify_all();
    // Waiting releases the mutex, so further builds of the same path can enter and be counted
    // while the gate is shut.
    opened_.wait(lock, [this] { return open_; });
    if (throwFirst_ && build == 1) throw std::runtime_error("given up");
  });
}

BuildGate::~BuildGate() {
  // Opens first so that a held build can leave, then removes the hook, which refers to this
  // object.
  Open();
  StabilizerFactory::SetBuildHookForTesting(nullptr);
}

bool BuildGate::WaitEntered() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false if no build arrived within the limit. A build that entered before the call
  // counts too.
  return entered_.wait_for(lock, std::chrono::milliseconds(kHangLimitMs), [this] { return builds_ > 0; });
}

void BuildGate::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

bool BuildGate::Opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int BuildGate::Builds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return builds_;
}

}  // namespace zelvo::test
