/*
 * Gives GPU tests a running Qt application, event loops with a time limit, and YUV frames of known
 * content with a CPU conversion to compare against. NewFrame allocates the planes, FillPattern
 * writes the picture, and SwscaleToRgba turns the same frame into tightly packed RGBA that
 * MaxDifference can set against rendered pixels. The application is the one piece of shared state,
 * so EnsureQtApp has to succeed before widgets are made or events pumped.
 */
#include "gpu_test_support.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Gfx/LumenWidget.h"
#include "Gfx/Platform.h"
#include "av_toolbox/ffmpeg_headers.h"

namespace qelrender::test {

// The application is never deleted, so once it exists later calls return true without looking at
// DISPLAY; a false result is not remembered. Stage 0 runs before the QApplication constructor and
// stage 1 after it.
bool EnsureQtApp() {
  static QApplication* app = nullptr;
  if (app == nullptr) {
    if (std::getenv("DISPLAY") == nullptr) return false;
    Lumen::PlatformSetupStage0();
    // QApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "qelrender_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    Lumen::PlatformSetupStage1(nullptr);
  }
  return true;
}

Lumen::LumenWidget* AddFullView(QWidget& window, int width, int height) {
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new Lumen::LumenWidget(&window);
  layout->addWidget(view);
  window.resize(width, height);
  return view;
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, int sliceMs) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // timeout. A slow event handler can overrun the deadline, which is only checked between slices.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, sliceMs);
  }
  return true;
}

bool WaitForMore(const std::atomic<int>& count, int n) {
  const int target = count.load() + n;
  return ProcessEventsUntil([&] { return count.load() >= target; }, std::chrono::seconds(60), 1);
}

// All planes lie back to back in one buffer: NV12 at 64 x 32 with line sizes {80, 80} puts plane 1
// at 80 * 32 = 2560 of 3840 bytes.
std::shared_ptr<AVFrame> NewFrame(int width, int height, int format, const std::vector<int>& lineSizes) {
  AVFrame* f = av_frame_alloc();
  f->width = width;
  f->height = height;
  f->format = format;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  size_t total = 0;
  std::vector<size_t> offsets;
  for (size_t p = 0; p < lineSizes.size(); p++) {
    // Rounds up, so a height of 5 with halved chroma gets 3 rows.
    const int rows = p == 0 ? height : AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
    offsets.push_back(total);
    total += static_cast<size_t>(lineSizes[p]) * rows;
  }
  f->buf[0] = av_buffer_alloc(total);
  std::memset(f->buf[0]->data, 0x5a, total);  // padding that must never show
  for (size_t p = 0; p < lineSizes.size(); p++) {
    f->data[p] = f->buf[0]->data + offsets[p];
    f->linesize[p] = lineSizes[p];
  }
  // Freeing the frame also drops its reference to buf[0], which holds the pixels.
  return std::shared_ptr<AVFrame>(f, [](AVFrame* x) { av_frame_free(&x); });
}

namespace {

struct Yuv {
  uint8_t y, u, v;
};

// Stripe colours (video range): black, white, grey, then saturated colours.
const Yuv kStripes[8] = {{16, 128, 128}, {235, 128, 128}, {126, 128, 128}, {81, 90, 240},
                         {145, 54, 34},  {41, 240, 110},  {170, 166, 16},  {106, 202, 222}};

// Maps 16 to 0, 126 to 128 and 235 to 255, truncating; the clamp catches luma outside 16..235.
uint8_t ToFull(uint8_t videoLuma) {
  return static_cast<uint8_t>(std::clamp((videoLuma - 16) * 255 / 219, 0, 255));
}

}  // namespace

void FillPattern(AVFrame* f, bool fullRange) {
  const int w = f->width, h = f->height;
  // An even width keeps stripe edges on chroma block edges. For w = 60 it is 6, and the last
  // stripe also takes the 12 columns left over.
  const int stripe = std::max(2, (w / 8) & ~1);
  auto lumaAt = [&](int x, int y) -> uint8_t {
    if (y < h / 2) {
      const uint8_t v = kStripes[std::min(7, x / stripe)].y;
      return fullRange ? ToFull(v) : v;
    }
    const int lo = fullRange ? 0 : 16, hi = fullRange ? 255 : 235;
    return static_cast<uint8_t>(lo + (hi - lo) * x / std::max(1, w - 1));
  };
  auto chromaAt = [&](int cx, int cy) -> Yuv {
    const int s = std::min(7, 2 * cx / stripe);
    if (2 * cy < h / 2) return kStripes[s];
    // U climbs from 16 to 240 while V falls from 240 to 16; y is unused, as luma comes from
    // lumaAt.
    return Yuv{0, static_cast<uint8_t>(16 + s * 32), static_cast<uint8_t>(240 - s * 32)};
  };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) f->data[0][y * f->linesize[0] + x] = lumaAt(x, y);
  }
  for (int cy = 0; cy < h / 2; cy++) {
    for (int cx = 0; cx < w / 2; cx++) {
      const Yuv c = chromaAt(cx, cy);
      if (f->format == AV_PIX_FMT_NV12) {
        f->data[1][cy * f->linesize[1] + 2 * cx] = c.u;
        f->data[1][cy * f->linesize[1] + 2 * cx + 1] = c.v;
      } else {
        f->data[1][cy * f->linesize[1] + cx] = c.u;
        f->data[2][cy * f->linesize[2] + cx] = c.v;
      }
    }
  }
}

std::vector<uint8_t> SwscaleToRgba(const AVFrame* f) {
  AVPixelFormat src = static_cast<AVPixelFormat>(f->format);
  // Must be read before src is replaced below, since the J format itself implies full range.
  const bool full = src == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
  if (src == AV_PIX_FMT_YUVJ420P) src = AV_PIX_FMT_YUV420P;
  SwsContext* sws = sws_getContext(f->width, f->height, src, f->width, f->height, AV_PIX_FMT_RGBA,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                                       SWS_FULL_CHR_H_INP,
                                   nullptr, nullptr, nullptr);
  const int cs = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  // Output is full range; brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) leave contrast and
  // saturation unchanged.
  sws_setColorspaceDetails(sws, sws_getCoefficients(cs), full ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> rgba(static_cast<size_t>(f->width) * f->height * 4);
  uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {f->width * 4, 0, 0, 0};
  sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  sws_freeContext(sws);
  return rgba;
}

std::vector<uint8_t> PlaneBytes(const uint8_t* data, int lineSize, int rowBytes, int rows) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(rowBytes) * rows);
  for (int r = 0; r < rows; r++) {
    out.insert(out.end(), data + static_cast<ptrdiff_t>(r) * lineSize,
               data + static_cast<ptrdiff_t>(r) * lineSize + rowBytes);
  }
  return out;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 256 exceeds any byte difference, so images of unequal size fail every tolerance up to 255.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace qelrender::test
