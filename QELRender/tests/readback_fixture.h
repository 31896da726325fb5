// Shared by the frame renderer's, readers' and offscreen renderer's GL tests
// (xvfb-run): an offscreen environment, passes holding a known picture,
// NV12 groups uploaded through the loaders, and libswscale's conversion of
// an RGBA picture as the reference for read-backs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/Media/TextureLoader/TextureLoaders.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "gpu_test_support.h"

struct AVFrame;

namespace qelrender::test {

class ReadbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid()) << "no offscreen surface (all pooled surfaces taken?)";
    ctx = env->appContext;
    loaders = MakeTextureLoaders(ctx);
  }
  void TearDown() override {
    loaders.clear();
    env.reset();
  }
  Lumen::Gfx& gfx() { return env->gfx(); }

  // A w x h pass holding `rgba` (row 0 the top of the picture), stored as
  // GL stores it: bottom row first.
  Lumen::RenderPassItem PicturePass(const std::vector<uint8_t>& rgba, int w, int h);
  // The RGBA bytes of a pass, row 0 its bottom (GL order).
  std::vector<uint8_t> ReadPass(const Lumen::RenderPassItem& pass, int w, int h);
  // A group of one frame uploaded through the first loader that takes it.
  std::shared_ptr<RenderFrameGroup> Group(const std::shared_ptr<AVFrame>& frame, int64_t timeMs);

  std::unique_ptr<Lumen::OffscreenEnv> env;
  Lumen::AppContext* ctx = nullptr;
  TextureLoaderList loaders;
};

// A smooth RGBA picture whose rows and columns all differ (no two rows
// alike, so a flipped read-back shows); opaque.
std::vector<uint8_t> GradientPicture(int w, int h);

// libswscale's conversion of a top-first RGBA picture into `format`
// (YUV420P, YUVJ420P, NV12, RGBA, BGRA); NV12 in full range when asked.
std::shared_ptr<AVFrame> SwscaleFromRgba(const std::vector<uint8_t>& rgba, int w, int h,
                                         int format, bool fullRange);

// Largest difference between the visible planes of two frames of one
// format and size (rows compared without their padding).
int MaxPlaneDifference(const AVFrame* a, const AVFrame* b);

}  // namespace qelrender::test
