// Without the CUDA libraries (as on every machine here): the libraries are
// looked for once per process, so this runs in a program of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QELRender/Media/TextureLoader/TextureLoaders.h"
#include "QELRender/Media/TextureReader/TextureReader.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "testsupport/testsupport.h"

namespace qelrender {
namespace {

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) n++;
  return n;
}

bool Loadable(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Some machines carry the CUDA runtime without a driver; without the driver
// the loader takes nothing either way.
TEST(CudaLoaderTest, MissingLibrariesAreReportedOnceAndTakeNothing) {
  if (Loadable("libcuda.so.1")) GTEST_SKIP() << "a CUDA driver is installed";
  const bool runtime = Loadable("libcudart.so");
  zelvo::test::FdCapture err(2);
  zelvo::test::FdCapture out(1);
  auto first = std::make_shared<CudaNV12TextureLoader>(nullptr);
  auto second = std::make_shared<CudaNV12TextureLoader>(nullptr);
  auto frame = tav::NewAVFrame();
  frame->format = AV_PIX_FMT_CUDA;
  frame->width = 64;
  frame->height = 32;
  auto sample = std::make_shared<tav::MediaSample>(frame);
  EXPECT_FALSE(first->CanLoadFrame(sample));
  EXPECT_FALSE(second->CreateTextureFrame(sample));
  EXPECT_FALSE(second->LoadFrame(sample, nullptr));
  TextureLoaderList loaders{first};
  TextureFramePool pool(2, loaders);
  pool.ResetPool({sample});
  const std::string outText = out.Stop();
  const std::string log = err.Stop() + outText;
  EXPECT_EQ(CountOf(log, "Cannot load libcuda.so.1\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "Cannot load libcudart.so\n"), runtime ? 0 : 1) << log;
  EXPECT_EQ(CountOf(log, "load cuda result: -1"), 1) << log;
  EXPECT_EQ(CountOf(log, runtime ? "load cuda runtime result: 0" : "load cuda runtime result: -1"), 1)
      << log;
  EXPECT_EQ(CountOf(log, "Unsupported format " + std::to_string(AV_PIX_FMT_CUDA)), 2) << log;
  EXPECT_FALSE(pool.PeekNextItems()[0].loader);
}

// The CUDA reader: without a CUDA context it is never tried; with one but
// without the libraries its set-up fails after one loading attempt.
TEST(CudaLoaderTest, ReaderWithoutTheLibrariesFailsItsSetUp) {
  if (Loadable("libcuda.so.1")) GTEST_SKIP() << "a CUDA driver is installed";
  zelvo::test::FdCapture err(2);
  zelvo::test::FdCapture out(1);
  int fakeContext = 0;
  CudaTextureReader first, second, none;
  EXPECT_EQ(first.Init(nullptr, &fakeContext, 64, 32), -1);
  EXPECT_EQ(second.Init(nullptr, &fakeContext, 64, 32), -1);
  EXPECT_EQ(none.Init(nullptr, nullptr, 64, 32), -1);
  auto sample = std::make_shared<tav::MediaSample>(tav::NewAVFrame());
  EXPECT_FALSE(first.ReadFrame(sample, nullptr)) << "a reader that was never set up reads nothing";
  const std::string outText = out.Stop();
  const std::string log = err.Stop() + outText;
  EXPECT_EQ(CountOf(log, "Cannot load libcuda.so.1\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "load cuda result: -1"), 1) << log;
}

}  // namespace
}  // namespace qelrender
