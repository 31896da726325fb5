// The filter framework with a small test filter, and image files turned into
// textures, on Mesa's software GL (xvfb-run).
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/Filters/FilterObject.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Util/TextureUtil.h"
#include "filter_lib/test_filter.h"
#include "gpu_test_support.h"
#include "render_test_util.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/progressive_jpegs.h"

namespace qelrender::test {
QELRENDER_LINK_FILTER(TestFilter);
}

namespace qelrender {
namespace {

using test::TestFilter;

constexpr int kSize = 8;

struct Rgba {
  int r, g, b, a;
};

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
    ctx = env->appContext;
    passes = std::make_unique<Lumen::RenderPassPool>(ctx, 4);
  }
  void TearDown() override {
    passes.reset();
    env.reset();
  }
  Lumen::Gfx& gfx() { return env->gfx(); }

  Lumen::Id SolidTexture(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(kSize * kSize * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = 255;
    }
    Lumen::TextureSetup setup =
        Lumen::TextureSetup::FromPixelData2D(kSize, kSize, 1, Lumen::PixelFormat::RGBA8);
    setup.ImageData.Sizes[0][0] = static_cast<int>(px.size());
    return gfx().CreateResource(setup, px.data(), static_cast<int>(px.size()));
  }

  // Draws the filter into a pooled pass as the frame renderer does (depth,
  // 4x multisampling) and reads the pass back, bottom row first.
  std::vector<uint8_t> DrawFilter(FilterObject& filter, Lumen::Id input, int w = kSize, int h = kSize) {
    filter.Init(ctx);
    filter.UpdateTextures({input});
    Lumen::RenderPassItem item = passes->FetchRenderPass(w, h, true, true);
    Lumen::RenderPassItem* list[] = {&item};
    filter.Draw(glm::vec4(0, 0, w, h), std::vector<Lumen::RenderPassItem*>(list, list + 1));
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    gfx().ReadFrame(0, 0, w, h, Lumen::PixelFormat::RGBA8, px.data(), item.pass, 0);
    passes->ReturnRenderPass(item);
    gfx().CommitFrame();
    return px;
  }

  static Rgba At(const std::vector<uint8_t>& px, int x, int y, int w = kSize) {
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  }

  std::unique_ptr<Lumen::OffscreenEnv> env;
  Lumen::AppContext* ctx = nullptr;
  std::unique_ptr<Lumen::RenderPassPool> passes;
};

void ExpectColour(const Rgba& got, const Rgba& want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 1) << what;
  EXPECT_NEAR(got.g, want.g, 1) << what;
  EXPECT_NEAR(got.b, want.b, 1) << what;
  EXPECT_NEAR(got.a, want.a, 1) << what;
}

TEST_F(FilterTest, InitDrawAndDefaultFramebuffer) {
  const Lumen::Id red = SolidTexture(200, 10, 20);
  TestFilter filter;
  EXPECT_FALSE(filter.HasInited());
  filter.gain = glm::vec4(0.5f, 1.0f, 1.0f, 1.0f);
  ExpectColour(At(DrawFilter(filter, red), 3, 3), {100, 10, 20, 255}, "first draw");
  EXPECT_GT(filter.drawFramebuffer, 0);
  EXPECT_TRUE(filter.HasInited());
  const Lumen::DrawState first = filter.State();
  filter.Init(ctx);  // same context: nothing is made again
  EXPECT_EQ(filter.initResourcesCalls, 1);
  EXPECT_EQ(filter.State().Pipeline, first.Pipeline);
  EXPECT_EQ(filter.RequiredPassCount(), 1);
  EXPECT_EQ(filter.GetName(), "TestFilter");
  EXPECT_EQ(filter.GetNickname(), "Test");

  // An empty list leaves the input as it was.
  filter.UpdateTextures({});
  EXPECT_EQ(filter.State().FSTexture[0], red);

  // A null first pass draws into the default framebuffer.
  filter.Draw(glm::vec4(0, 0, 16, 16), std::vector<Lumen::RenderPassItem*>{nullptr});
  // (The default framebuffer of an offscreen environment cannot be read
  // back here: the draw is seen by the framebuffer bound while it ran.)
  EXPECT_EQ(filter.drawFramebuffer, 0);
  gfx().CommitFrame();

  // The quad covers the output with v = 0 at the bottom.
  EXPECT_EQ(sizeof(FilterObject::kMeshData), 92u);
  EXPECT_EQ(FilterObject::kMeshData.vertices[0], -1.0f);
  EXPECT_EQ(FilterObject::kMeshData.vertices[4], 1.0f);
  EXPECT_EQ(FilterObject::kMeshData.indices[5], 3);
  EXPECT_EQ(FilterObject::AssetDir(), "./FilterAssets/");
}

TEST_F(FilterTest, InitWithAnotherContextRemakesTheResourcesThere) {
  auto filter = std::make_unique<TestFilter>();
  DrawFilter(*filter, SolidTexture(10, 20, 30));
  const Lumen::Id oldPipeline = filter->State().Pipeline;
  Rgba seen{};
  {
    // A second environment sharing the first one's objects; its context is
    // current from here on.
    Lumen::OffscreenEnv env2(ctx);
    ASSERT_TRUE(env2.IsValid());
    Lumen::Gfx& g2 = env2.gfx();
    std::vector<uint8_t> px(kSize * kSize * 4);
    for (size_t i = 0; i < px.size(); i++) px[i] = i % 4 == 1 ? 250 : 255;
    Lumen::TextureSetup setup =
        Lumen::TextureSetup::FromPixelData2D(kSize, kSize, 1, Lumen::PixelFormat::RGBA8);
    setup.ImageData.Sizes[0][0] = static_cast<int>(px.size());
    const Lumen::Id white = g2.CreateResource(setup, px.data(), static_cast<int>(px.size()));
    filter->Init(env2.appContext);
    EXPECT_EQ(filter->initResourcesCalls, 2);
    EXPECT_EQ(filter->GetAppContext(), env2.appContext);
    // The first set went back to the first context's label at once.
    filter->UpdateTextures({white});
    Lumen::RenderPassPool pool(env2.appContext, 1);
    Lumen::RenderPassItem item = pool.FetchRenderPass(kSize, kSize, true, true);
    filter->Draw(glm::vec4(0, 0, kSize, kSize), {&item});
    std::vector<uint8_t> out(kSize * kSize * 4);
    g2.ReadFrame(0, 0, kSize, kSize, Lumen::PixelFormat::RGBA8, out.data(), item.pass, 0);
    seen = At(out, 1, 1);
    pool.ReturnRenderPass(item);
    filter.reset();
    g2.CommitFrame();
  }
  ExpectColour(seen, {255, 250, 255, 255}, "second context");
  EXPECT_EQ(gfx().QueryResourceState(oldPipeline), Lumen::ResourceState::Valid);
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(oldPipeline), Lumen::ResourceState::Valid);
}

TEST_F(FilterTest, SharedProgramOutlivesTheFilterThatMadeIt) {
  const Lumen::Id green = SolidTexture(0, 180, 0);
  auto first = std::make_unique<TestFilter>();
  TestFilter second;
  second.gain = glm::vec4(1.0f, 0.5f, 1.0f, 1.0f);
  DrawFilter(*first, green);
  DrawFilter(second, green);
  first.reset();  // made the program first
  gfx().CommitFrame();
  ExpectColour(At(DrawFilter(second, green), 4, 4), {0, 90, 0, 255}, "after the maker went");
  // Re-initialising a user on another context (here: dropping it) ends the
  // program only with its last user; a new filter makes it anew and draws.
  auto third = std::make_unique<TestFilter>();
  ExpectColour(At(DrawFilter(*third, green), 2, 2), {0, 180, 0, 255}, "third");
}

TEST_F(FilterTest, MissingAssetLeavesLaterSlotsUnboundAndStillDraws) {
  zelvo::test::TempDir dir;
  ASSERT_EQ(mkdir(dir.File("FilterAssets").c_str(), 0755), 0);
  cv::imwrite(dir.File("FilterAssets/blue.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar(200, 0, 0)));
  zelvo::test::WriteFileText(dir.File("FilterAssets/broken.png"), "not a picture");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  const Lumen::Id black = SolidTexture(0, 0, 0);
  TestFilter loaded;
  loaded.mapA = "blue.png";
  loaded.weightA = glm::vec4(1.0f);
  ExpectColour(At(DrawFilter(loaded, black), 1, 6), {0, 0, 200, 255}, "map drawn");
  EXPECT_TRUE(loaded.State().FSTexture[1].IsValid());

  TestFilter missing;
  missing.mapA = "absent.png";
  missing.mapB = "blue.png";
  missing.gain = glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
  const std::vector<uint8_t> px = DrawFilter(missing, SolidTexture(30, 60, 90));
  EXPECT_FALSE(missing.State().FSTexture[1].IsValid());
  EXPECT_TRUE(missing.State().FSTexture[2].IsValid());
  // The draw happened although slot 1 (and so slot 2) stayed unbound.
  EXPECT_EQ(At(px, 3, 3).r, 30);
  EXPECT_EQ(At(px, 3, 3).g, 60);

  TestFilter broken;
  broken.mapA = "broken.png";
  const std::string log = test::CapturedLog([&] { DrawFilter(broken, black); });
  EXPECT_NE(log.find("failed to load image with error: "), std::string::npos) << log;
  EXPECT_FALSE(broken.State().FSTexture[1].IsValid());
  ASSERT_EQ(chdir(saved), 0);
}

TEST(FilterRegistryTest, FactoryFromAnotherObjectFileOfAStaticLibrary) {
  EXPECT_EQ(test::QELRENDER_FILTER_ANCHOR(TestFilter), 0);
  FilterObjectFactory* factory = FindFilterFactory("TestFilter");
  ASSERT_NE(factory, nullptr);
  std::shared_ptr<FilterObject> made = factory->Create();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetName(), "TestFilter");
  EXPECT_FALSE(made->HasInited());
  EXPECT_EQ(FindFilterFactory("NoSuchFilter"), nullptr);

  // A later registration under the same name wins; the name is listed twice.
  struct Other : FilterObjectFactory {
    std::shared_ptr<FilterObject> Create() override { return nullptr; }
  } other;
  const size_t before = RegisteredFilterNames().size();
  RegisterFilterFactory("TestFilter", &other);
  EXPECT_EQ(FindFilterFactory("TestFilter"), &other);
  EXPECT_EQ(RegisteredFilterNames().size(), before + 1);
  EXPECT_EQ(RegisteredFilterNames().back(), "TestFilter");
  const std::vector<std::string> keys = RegisteredFilterKeys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "TestFilter"), 1);
  RegisterFilterFactory("TestFilter", factory);
}

// One picture as an 8-bit and a 16-bit PNG (the 16-bit samples' high bytes
// are the 8-bit ones), drawn through the test filter; refused stills make no
// texture, real progressive JPEGs do.
TEST_F(FilterTest, CreateTextureFromEightAndSixteenBitFiles) {
  zelvo::test::TempDir dir;
  cv::Mat eight(6, 5, CV_8UC3);
  cv::Mat sixteen(6, 5, CV_16UC3);
  for (int y = 0; y < 6; y++) {
    for (int x = 0; x < 5; x++) {
      const cv::Vec3b v(static_cast<uint8_t>(40 * x), static_cast<uint8_t>(30 * y),
                        static_cast<uint8_t>(200 - 10 * x - y));
      eight.at<cv::Vec3b>(y, x) = v;
      sixteen.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<uint16_t>(v[0] * 256 + 255),
                                              static_cast<uint16_t>(v[1] * 256 + 17),
                                              static_cast<uint16_t>(v[2] * 256 + 128));
    }
  }
  cv::imwrite(dir.File("eight.png"), eight);
  cv::imwrite(dir.File("sixteen.png"), sixteen);
  zelvo::test::WriteFileText(dir.File("bad.png"), "\x89PNG but not really");

  struct Case {
    const char* file;
    Lumen::PixelFormat::Code format;
  };
  std::vector<std::vector<uint8_t>> pictures;
  for (const Case& c : {Case{"eight.png", Lumen::PixelFormat::RGBA8},
                        Case{"sixteen.png", Lumen::PixelFormat::RGBA8},
                        Case{"eight.png", Lumen::PixelFormat::RGB8},
                        Case{"sixteen.png", Lumen::PixelFormat::RGB8}}) {
    ImageAsset asset(dir.File(c.file));
    Lumen::TextureSetup hint;
    hint.ColorFormat = c.format;
    hint.MinFilter = Lumen::TextureFilterMode::Nearest;
    hint.MagFilter = Lumen::TextureFilterMode::Nearest;
    Lumen::TextureSetup out;
    const Lumen::Id tex = CreateTexture(ctx, hint, &asset, out, 1);
    ASSERT_TRUE(tex.IsValid()) << c.file;
    EXPECT_EQ(out.Width, 5);
    EXPECT_EQ(out.Height, 6);
    EXPECT_EQ(out.ColorFormat, c.format);
    EXPECT_EQ(out.MinFilter, Lumen::TextureFilterMode::Nearest);
    EXPECT_EQ(out.ImageData.Sizes[0][0], 5 * 6 * (c.format == Lumen::PixelFormat::RGBA8 ? 4 : 3));
    TestFilter filter;
    pictures.push_back(DrawFilter(filter, tex, 5, 6));
  }
  for (size_t i = 1; i < pictures.size(); i++) EXPECT_EQ(pictures[i], pictures[0]) << i;
  // Row order 1: the first file row is texture row 0, read back first.
  for (int y = 0; y < 6; y++) {
    for (int x = 0; x < 5; x++) {
      const cv::Vec3b bgr = eight.at<cv::Vec3b>(y, x);
      ExpectColour(At(pictures[0], x, y, 5), {bgr[2], bgr[1], bgr[0], 255}, "pixel");
    }
  }

  Lumen::TextureSetup hint, out;
  ImageAsset bad(dir.File("bad.png"));
  const std::string log = test::CapturedLog(
      [&] { EXPECT_FALSE(CreateTexture(ctx, hint, &bad, out, 1).IsValid()); });
  EXPECT_NE(log.find("failed to load image with error: "), std::string::npos) << log;
  // A picture declaring more than the limit, a JPEG whose scan uses tables
  // it never defines, or one of more scans than any encoder writes, is
  // refused before the decoder sees it.
  struct Refused {
    const char* file;
    std::string bytes;
    const char* log;
  };
  for (const Refused& r :
       {Refused{"huge.jpg", zelvo::test::JpegDeclaring(18790, 25944),
                "refusing to decode: the picture declares 18790 x 25944 pixels"},
        Refused{"tables.jpg", zelvo::test::JpegOfUndefinedHuffmanTables(),
                "refusing to decode: the JPEG's scan uses a Huffman table no segment before it defines"},
        Refused{"scans.jpg", zelvo::test::JpegOfEmptyScans(16384, 8192, 1000),
                "refusing to decode: the JPEG's 1001 scans decode 2099249152 blocks"}}) {
    zelvo::test::WriteFileText(dir.File(r.file), r.bytes);
    ImageAsset refused(dir.File(r.file));
    const std::string refusal = test::CapturedLog(
        [&] { EXPECT_FALSE(CreateTexture(ctx, hint, &refused, out, 1).IsValid()); });
    EXPECT_NE(refusal.find(r.log), std::string::npos) << r.file << ": " << refusal;
  }
  ImageAsset missing(dir.File("none.png"));
  EXPECT_FALSE(CreateTexture(ctx, hint, &missing, out, 1).IsValid());
  // The progressive JPEGs of the common encoders make their textures.
  for (const zelvo::test::ProgressiveJpeg& jpeg : zelvo::test::MakeProgressiveJpegs(dir.path(), 40, 24)) {
    ImageAsset progressive(jpeg.path);
    EXPECT_TRUE(CreateTexture(ctx, hint, &progressive, out, 1).IsValid()) << jpeg.name;
    EXPECT_EQ(out.Width, 40);
    EXPECT_EQ(out.Height, 24);
  }
}

TEST_F(FilterTest, ContractViolationsAreFatal) {
  zelvo::test::TempDir dir;
  cv::imwrite(dir.File("a.png"), cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)));
  ImageAsset asset(dir.File("a.png"));
  Lumen::TextureSetup hint, out;
  hint.ColorFormat = Lumen::PixelFormat::L8;
  EXPECT_DEATH(CreateTexture(ctx, hint, &asset, out, 1),
               "hint.ColorFormat == PixelFormat::RGB8 \\|\\| hint.ColorFormat == PixelFormat::RGBA8");
  TestFilter filter;
  EXPECT_DEATH(
      {
        dup2(2, 1);
        filter.Init(nullptr);
      },
      "appContext_");
}

}  // namespace
}  // namespace qelrender
