#pragma once
// Shared helpers of the graphics tests: the Qt application, a gradient scene
// drawn through Gfx, and pixel checks.
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "Gfx/Gfx.h"

namespace lumentest {

// Creates the QApplication (with both platform set-up stages) once.
void EnsureQtApp();

struct Rgba {
  uint8_t r, g, b, a;
};

// Resources of a full-window quad whose fragment colour is
// (u, v, FSParams[0].z, 1) with u, v the texture coordinate (0 at the left and
// bottom edge).
struct GradientScene {
  Lumen::Id mesh;
  Lumen::Id shader;
  Lumen::Id pipeline;
  void Create(Lumen::Gfx& gfx);
  // Inside an open pass: viewport over the pass, draw state, uniform, draw.
  void Draw(Lumen::Gfx& gfx, float blue) const;
};

// Expected gradient pixel at column x, row y counted from the bottom.
Rgba GradientPixel(int x, int y, int width, int height, float blue);

// Largest per-channel difference between a bottom-up RGBA8 image and the
// gradient.
int MaxGradientError(const std::vector<uint8_t>& pixels, int width, int height, float blue);

Lumen::ShaderSetup SimpleShader(const char* name, const char* vs, const char* fs);

}  // namespace lumentest

// The framework writes its assertion report to standard output.
#define EXPECT_LUMEN_DEATH(stmt, regex) \
  EXPECT_DEATH(                         \
      {                                 \
        dup2(2, 1);                     \
        stmt;                           \
      },                                \
      regex)
