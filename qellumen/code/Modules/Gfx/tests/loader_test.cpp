// The GL entry-point loader on a real context. This file sees the loader's
// name mapping, so it includes no Qt OpenGL header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Gfx/OffscreenEnv.h"
#include "Gfx/private/gl/flextGL.h"
#include "gfx_test_support.h"

namespace {

bool DriverLists(const char* name) {
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; i++) {
    const char* ext = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    if (ext != nullptr && std::strcmp(ext, name) == 0) {
      return true;
    }
  }
  return false;
}

TEST(GLLoader, LoadsEntryPointsAndProbesExtensions) {
  lumentest::EnsureQtApp();
  Lumen::OffscreenEnv env(nullptr);  // its context is current on this thread
  ASSERT_TRUE(env.IsValid());
  EXPECT_EQ(flextInit(), 1);
  EXPECT_NE(glpfGetStringi, nullptr);
  EXPECT_NE(glpfVertexAttribP4uiv, nullptr);  // last of the 3.3 set
  EXPECT_NE(glpfCopyTexSubImage3D, nullptr);  // first of the 1.2 set
  struct {
    const char* name;
    int flag;
  } probes[] = {
      {"GL_ARB_debug_output", FLEXT_ARB_debug_output},
      {"GL_EXT_texture_filter_anisotropic", FLEXT_EXT_texture_filter_anisotropic},
      {"GL_ARB_multisample", FLEXT_GL_ARB_multisample},
      {"GL_ARB_robustness", FLEXT_GL_ARB_robustness},
      {"GL_KHR_debug", FLEXT_GL_KHR_debug},
  };
  for (const auto& p : probes) {
    EXPECT_EQ(p.flag == 1, DriverLists(p.name)) << p.name;
  }
}

}  // namespace
