// Texture frames, the frame pool with loaders that only count, render frame
// groups and the row swap: everything here needs no GL context.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Gfx/GfxTypes.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Util/TextureUtil.h"
#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "render_test_util.h"

namespace qelrender {
namespace {

// A YUV frame that no converter exists for: ToRgbTextureFrame stays null.
class FakeYuvFrame : public TextureFrame {
 public:
  // The id is the loader's creation number, by which the pool test tells which row a frame came
  // from.
  FakeYuvFrame(int w, int h, int id) : TextureFrame(w, h), id(id) {}
  ColorFormat GetColorFormat() const override { return ColorFormat::NV12_VIDEO_RANGE; }
  ColorSpace GetColorSpace() const override { return ColorSpace::BT601; }
  int ConfigConverter(ColorConverter*) override { return 0; }
  int id;
};

// Takes samples of one pixel format and reuses frames of the same width.
class CountingLoader : public TextureLoader {
 public:
  // The base class gets a null pointer because none of the overrides here touches graphics; they
  // only count and compare.
  explicit CountingLoader(int format) : TextureLoader(nullptr), format(format) {}
  bool CanLoadFrame(const std::shared_ptr<tav::MediaSample>& s) const override {
    // The null check comes first, so a sample without a decoded frame is turned down instead of
    // dereferenced. The pool test's last case relies on this.
    return s->GetFrame() && s->GetFrame()->format == format;
  }
  std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<tav::MediaSample>& s) override {
    // The post-increment numbers the frames from 0 in creation order while created holds the
    // total.
    return std::make_shared<FakeYuvFrame>(s->GetFrame()->width, s->GetFrame()->height, created++);
  }
  void DestroyTextureFrame(const std::shared_ptr<TextureFrame>&) override { destroyed++; }
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& f,
                             const std::shared_ptr<tav::MediaSample>& s) const override {
    // Height and format are left out, so in these tests a different width is the one thing that
    // makes this loader refuse a frame.
    return f->GetWidth() == s->GetFrame()->width;
  }
  bool LoadFrame(const std::shared_ptr<tav::MediaSample>&,
                 const std::shared_ptr<TextureFrame>&) override {
    return true;
  }
  int format;
  int created = 0;
  int destroyed = 0;
};

// Fills in only the header fields and allocates no pixel data, which is enough because the loaders
// here read nothing else. The height is fixed at 8, so samples differ by width and format alone.
std::shared_ptr<tav::MediaSample> Sample(int width, AVPixelFormat format) {
  auto frame = tav::NewAVFrame();
  frame->width = width;
  frame->height = 8;
  frame->format = format;
  return std::make_shared<tav::MediaSample>(frame);
}

// Follows the cycle a caller has to keep: ask CanReuse, call ResetPool if it says no, fill the
// items from PeekNextItems, then step on with NextIems. Peeking does not advance the row. The
// first group finds no rows and triggers the only reset, which builds 3 rows of 2 frames; the
// fourth group wraps round to row 0.
TEST(TextureFramePoolTest, RowsAreBuiltOnceAndUsedInTurn) {
  auto nv12 = std::make_shared<CountingLoader>(AV_PIX_FMT_NV12);
  TextureLoaderList loaders{nv12};
  TextureFramePool pool(3, loaders);
  std::vector<int> filledRows;
  std::vector<int> frameIds;
  int resets = 0;
  for (int group = 0; group < 4; group++) {
    const TextureFramePool::Samples samples{Sample(16, AV_PIX_FMT_NV12), Sample(16, AV_PIX_FMT_NV12)};
    if (!pool.CanReuse(samples)) {
      pool.ResetPool(samples);
      resets++;
    }
    filledRows.push_back(static_cast<int>(pool.NextRowIndex()));
    const std::vector<TextureFramePool::Item> items = pool.PeekNextItems();
    ASSERT_EQ(items.size(), 2u);
    // The cast holds because CountingLoader creates nothing but FakeYuvFrame.
    frameIds.push_back(static_cast<FakeYuvFrame*>(items[0].frame.get())->id);
    for (const auto& item : items) EXPECT_TRUE(item.loader->LoadFrame(samples[0], item.frame));
    pool.NextIems();
  }
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(filledRows, (std::vector<int>{0, 1, 2, 0}));
  // Every row has frames of its own: rows 0, 1, 2 made frames 0, 2, 4.
  EXPECT_EQ(frameIds, (std::vector<int>{0, 2, 4, 0}));
  EXPECT_EQ(nv12->created, 6);

  // A group of another sample count rebuilds every row; the old frames go
  // back to their loader.
  const TextureFramePool::Samples three{Sample(16, AV_PIX_FMT_NV12), Sample(16, AV_PIX_FMT_NV12),
                                        Sample(16, AV_PIX_FMT_NV12)};
  EXPECT_FALSE(pool.CanReuse(three));
  pool.ResetPool(three);
  // All six frames of the old rows are handed back, then 3 rows of 3 new ones are made, so created
  // goes from 6 to 15.
  EXPECT_EQ(nv12->destroyed, 6);
  EXPECT_EQ(nv12->created, 6 + 9);
  // Four steps over three rows leave the index at 4 mod 3 = 1.
  EXPECT_EQ(pool.NextRowIndex(), 1u);  // the reset keeps the row index
  // A sample the item's loader refuses to reuse (another width) also rebuilds.
  EXPECT_FALSE(pool.CanReuse({Sample(32, AV_PIX_FMT_NV12), Sample(16, AV_PIX_FMT_NV12),
                              Sample(16, AV_PIX_FMT_NV12)}));
  // The refused query above changed nothing: the pool still fits the group it was built for.
  EXPECT_TRUE(pool.CanReuse(three));

  // A pool asked for no rows keeps one rather than dividing by zero.
  TextureFramePool single(0, loaders);
  single.ResetPool(three);
  single.NextIems();
  // With a single row the step wraps straight back to index 0.
  EXPECT_EQ(single.NextRowIndex(), 0u);
  EXPECT_EQ(single.PeekNextItems().size(), 3u);
}

// The second sample has a format no loader takes. Its item stays empty, and that still counts as a
// fit on later calls, so the pool neither rebuilds nor logs again for each group. Three rows give
// three log lines.
TEST(TextureFramePoolTest, UnsupportedFormatIsLoggedOncePerRowAndNotAgainOnReuse) {
  auto nv12 = std::make_shared<CountingLoader>(AV_PIX_FMT_NV12);
  TextureLoaderList loaders{nv12};
  TextureFramePool pool(3, loaders);
  const TextureFramePool::Samples samples{Sample(16, AV_PIX_FMT_NV12), Sample(16, AV_PIX_FMT_GRAY8)};
  EXPECT_FALSE(pool.CanReuse(samples));  // no rows yet
  const std::string log = test::CapturedLog([&] { pool.ResetPool(samples); });
  const std::string line = "Unsupported format " + std::to_string(AV_PIX_FMT_GRAY8);
  EXPECT_EQ(test::CountOf(log, line), 3) << log;
  const std::vector<TextureFramePool::Item> items = pool.PeekNextItems();
  // Callers have to check for this: an item nobody could load has neither a frame nor a loader.
  EXPECT_FALSE(items[1].frame);
  EXPECT_FALSE(items[1].loader);
  const std::string again = test::CapturedLog([&] {
    // Four steps pass through all three rows and come back to the first, so a message from any row
    // would be caught.
    for (int i = 0; i < 4; i++) {
      EXPECT_TRUE(pool.CanReuse(samples));
      pool.NextIems();
    }
  });
  EXPECT_EQ(test::CountOf(again, "Unsupported format"), 0);
  // Once a loader takes the format, the empty item no longer fits.
  loaders.push_back(std::make_shared<CountingLoader>(AV_PIX_FMT_GRAY8));
  // The loader was added after the pool was built and the pool still sees it, so it refers to the
  // caller's list instead of a copy. The list has to outlive the pool.
  EXPECT_FALSE(pool.CanReuse(samples));
  // A sample without a decoded frame is taken by no loader.
  auto empty = std::make_shared<tav::MediaSample>(std::shared_ptr<AVFrame>());
  // A missing frame is reported as AV_PIX_FMT_NONE, which is -1, again once for each of the three
  // rows.
  EXPECT_EQ(test::CountOf(test::CapturedLog([&] { pool.ResetPool({empty}); }),
                          "Unsupported format " + std::to_string(AV_PIX_FMT_NONE)),
            3);
}

// Each placeholder is a new object of size 0 x 0 with no texture, yet it counts as RGBA and
// returns itself from ToRgbTextureFrame, so drawing code can take it like a real RGB frame. A YUV
// frame returns null there until something converts it.
TEST(TextureFrameTest, PlaceholdersAndRgbFrames) {
  auto a = RgbTextureFrame::InvalidRgbFrame();
  auto b = RgbTextureFrame::InvalidRgbFrame();
  EXPECT_NE(a, b);
  for (const auto& f : {a, b}) {
    EXPECT_EQ(f->GetWidth(), 0);
    EXPECT_EQ(f->GetHeight(), 0);
    EXPECT_TRUE(f->HasAlpha());
    EXPECT_FALSE(f->GetLumenTexture().IsValid());
    EXPECT_EQ(f->GetColorFormat(), ColorFormat::RGBA);
    EXPECT_EQ(f->GetColorSpace(), ColorSpace::RGB);
    EXPECT_EQ(f->ConfigConverter(nullptr), -1);
    EXPECT_EQ(f->ToRgbTextureFrame(), f.get());
    EXPECT_FALSE(f->GetUpsideDown());
    EXPECT_EQ(f->GetRotation(), 0.0);
    EXPECT_FALSE(f->GetConverterFactory());
  }
  LumenRgbTextureFrame rgb(Lumen::Id(3, 2, 7), 4, 2, false);
  // The last constructor argument, false, means no alpha, so the format is RGB, unlike the RGBA of
  // the placeholders.
  EXPECT_EQ(rgb.GetColorFormat(), ColorFormat::RGB);
  EXPECT_EQ(rgb.GetLumenTexture(), Lumen::Id(3, 2, 7));
  FakeYuvFrame yuv(4, 2, 0);
  EXPECT_EQ(yuv.ToRgbTextureFrame(), nullptr);
  EXPECT_EQ(yuv.GetSampleType(), TextureSampleType::TEXTURE_2D);
}

// A group must return one RGB frame for each input, in the same order, whatever state the inputs
// are in. Frames that are missing or still YUV get placeholders, so positions and counts stay
// right for the objects that draw them.
TEST(RenderFrameGroupTest, RgbFramesPlaceholdersAndConversion) {
  auto meta = std::make_shared<tav::MediaSampleMeta>();
  meta->srcTimeMs = 1234;
  auto rgbTexture = std::make_shared<LumenRgbTextureFrame>(Lumen::Id(1, 2, 3), 8, 4, false);
  // Stands for a sample no loader could take: no meta and no texture. Its timestamp falls back to
  // 0.
  auto unsupported = std::make_shared<RenderFrame>(nullptr, nullptr, nullptr, Lumen::ResourceLabel());
  auto rgb = std::make_shared<RenderFrame>(meta, rgbTexture, nullptr, Lumen::ResourceLabel());
  auto yuv = std::make_shared<RenderFrame>(meta, std::make_shared<FakeYuvFrame>(8, 4, 0), nullptr,
                                           Lumen::ResourceLabel());
  EXPECT_EQ(unsupported->GetTimestampMs(), 0.0);
  EXPECT_EQ(rgb->GetTimestampMs(), 1234.0);

  auto sampleGroup = std::make_shared<tav::VideoSampleGroup>(std::vector<std::shared_ptr<tav::MediaSample>>{});
  RenderFrameGroup group(sampleGroup, {unsupported, rgb, yuv});
  // The group's time is that of its first frame, even though later frames carry 1234.
  EXPECT_EQ(group.GetTimestampMs(), 0.0);  // the first frame has no meta
  const auto frames = group.GetRgbFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->GetWidth(), 0);
  EXPECT_TRUE(frames[0]->HasAlpha());
  EXPECT_FALSE(frames[0]->GetLumenTexture().IsValid());
  EXPECT_EQ(frames[1].get(), rgbTexture.get());
  // The three owners are the local variable, the RenderFrame and the entry in frames, so the
  // texture was passed on without a copy.
  EXPECT_EQ(rgbTexture.use_count(), 3);  // shared with the texture pointer
  // The YUV frame is 8 wide, so a width of 0 shows that a placeholder took its place.
  EXPECT_EQ(frames[2]->GetWidth(), 0);
  EXPECT_NE(frames[0], frames[2]);
  EXPECT_FALSE(group.GetConverted());

  auto converted = std::make_shared<RenderFrame>(meta, rgbTexture, nullptr, Lumen::ResourceLabel());
  // Replaces the whole frame list and marks the group as converted, while the sample group stays.
  // The time becomes 1234, as the new first frame has meta.
  group.UpdateToLumenFrames({converted});
  EXPECT_TRUE(group.GetConverted());
  EXPECT_EQ(group.GetFrames().size(), 1u);
  EXPECT_EQ(group.GetSampleGroup(), sampleGroup);
  EXPECT_EQ(group.GetTimestampMs(), 1234.0);

  // An empty group without a sample group must still answer, with time 0 and no frames.
  RenderFrameGroup empty(nullptr, {});
  EXPECT_EQ(empty.GetTimestampMs(), 0.0);
  EXPECT_TRUE(empty.GetRgbFrames().empty());
}

TEST(TextureUtilTest, ReverseRowsTable) {
  struct Case {
    int width, height;
    Lumen::PixelFormat::Code format;
    std::vector<int> expectedRows;  // source row of each row after the swap
  };
  // An odd height leaves the middle row in place, an even one has no middle row, a single row
  // stays as it is, and a height of 0 must leave the empty buffer alone.
  const std::vector<Case> cases{
      {2, 3, Lumen::PixelFormat::RGBA8, {2, 1, 0}},
      {3, 4, Lumen::PixelFormat::RGB8, {3, 2, 1, 0}},
      {5, 1, Lumen::PixelFormat::RGB8, {0}},
      {1, 0, Lumen::PixelFormat::RGBA8, {}},
  };
  for (const Case& c : cases) {
    // The row length comes from RowPitch and not from width times channels, so the test steps
    // through the buffer by the library's own row size.
    const int rowBytes = Lumen::PixelFormat::RowPitch(c.format, c.width);
    std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * c.height);
    // Each byte encodes its place as row * 16 + offset within the row, so no two rows of a case
    // are alike. With 8-byte rows, byte 11 is row 1, offset 3, and holds 19.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i / rowBytes * 16 + i % rowBytes);
    const std::vector<uint8_t> original = pixels;
    ReverseRgbImageUpAndDown(pixels.data(), c.width, c.height, c.format);
    for (int row = 0; row < c.height; row++) {
      // Compares whole rows with the untouched copy, so a row that moved to the right place but
      // had its bytes reordered would fail too.
      EXPECT_TRUE(std::equal(pixels.begin() + row * rowBytes, pixels.begin() + (row + 1) * rowBytes,
                             original.begin() + c.expectedRows[row] * rowBytes))
          << c.width << "x" << c.height << " row " << row;
    }
  }
}

}  // namespace
}  // namespace qelrender
