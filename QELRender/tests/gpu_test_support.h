// GL set-up, GL texture read-back and YUV frame makers shared by the
// renderer's GPU tests (run under xvfb-run).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Gfx/OffscreenEnv.h"

struct AVFrame;
class QWidget;

namespace Lumen {
class LumenWidget;
}

namespace qelrender::test {

// Creates the Qt application once; false without a display.
bool EnsureQtApp();

// Lays one LumenWidget edge to edge in `window` and sizes the window to
// width x height; the view is the window's child. The window is not shown.
Lumen::LumenWidget* AddFullView(QWidget& window, int width, int height);

// Processes GUI events, at most `sliceMs` at a time, until `done` holds
// (true) or `timeout` has passed (false).
bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, int sliceMs);

// Processes GUI events, 1 ms at a time, until `count` has grown by `n` (true)
// or a minute has passed (false): the on-screen benches' frame wait.
bool WaitForMore(const std::atomic<int>& count, int n);

// Reads a whole GL texture; channels 1 (red), 2 (red, green), 3 or 4.
std::vector<uint8_t> ReadGLTexture(uint32_t texture, bool rectangle, int width, int height,
                                   int channels);
// A rectangle texture of 1 (R8) or 2 (RG8) channels holding tightly packed `pixels`.
uint32_t NewRectTexture(int width, int height, int channels, const uint8_t* pixels);
void DeleteGLTexture(uint32_t texture);

// A frame whose planes have the given line sizes (bytes); every byte of the
// planes, padding included, is set by the frame maker below.
std::shared_ptr<AVFrame> NewFrame(int width, int height, int format, const std::vector<int>& lineSizes);

// Picture of vertical colour stripes above and ramps below; `fullRange`
// spreads luma over 0..255 instead of 16..235. Chroma is constant over 2 x 2
// blocks, so no chroma filter changes it. Fills NV12 or (J)420P frames.
void FillPattern(AVFrame* frame, bool fullRange);

// The reference conversion on the CPU: libswscale to RGBA with the frame's
// matrix (BT.709 when tagged so, else BT.601) and range.
std::vector<uint8_t> SwscaleToRgba(const AVFrame* frame);

// Copies a frame's visible planes row by row (no padding).
std::vector<uint8_t> PlaneBytes(const uint8_t* data, int lineSize, int rowBytes, int rows);

// Largest per-channel difference of two RGBA images.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace qelrender::test
