// The GL entry-point loader on a real context. This file sees the loader's
// name mapping, so it includes no Qt OpenGL header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Gfx/OffscreenEnv.h"
#include "Gfx/private/gl/flextGL.h"
#include "gfx_test_support.h"

namespace {

// Asks the driver directly, as an independent check on the loader's flags. It walks the indexed
// list, because a core profile has no single extension string, and compares whole names, so a
// longer name with the same beginning does not match. It needs a current context and loaded entry
// points; if the count query fails, n stays 0 and the answer is false.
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
  // Needs the current context from the environment. It comes before the probes because the table
  // below copies the flag values at the time it is built.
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
    // Checked in both directions: a flag set for an unlisted extension fails just like a listed
    // one without its flag.
    EXPECT_EQ(p.flag == 1, DriverLists(p.name)) << p.name;
  }
}

// Counts the calls that go through a few loaded entry points.
int gCalls = 0;
PFNGLUSEPROGRAMPROC realUseProgram;
PFNGLBINDBUFFERPROC realBindBuffer;
PFNGLVERTEXATTRIBPOINTERPROC realAttribPointer;
PFNGLBLENDFUNCSEPARATEPROC realBlendFunc;
PFNGLSTENCILFUNCSEPARATEPROC realStencilFunc;
// Each wrapper counts and then forwards, so rendering still works while it is hooked in. APIENTRY
// has to match the type of the pointer it replaces.
void APIENTRY countUseProgram(GLuint p) { gCalls++; realUseProgram(p); }
void APIENTRY countBindBuffer(GLenum t, GLuint b) { gCalls++; realBindBuffer(t, b); }
void APIENTRY countAttribPointer(GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st,
                                 const void* o) {
  gCalls++;
  realAttribPointer(i, s, t, n, st, o);
}
void APIENTRY countBlendFunc(GLenum a, GLenum b, GLenum c, GLenum d) {
  gCalls++;
  realBlendFunc(a, b, c, d);
}
// Kept apart from gCalls so that the pipeline change below can be checked as one blend call and
// two stencil calls.
int gStencilCalls = 0;
void APIENTRY countStencilFunc(GLenum f, GLenum fn, GLint r, GLuint m) {
  gStencilCalls++;
  realStencilFunc(f, fn, r, m);
}

// Replaces loaded entry points with the counting wrappers and applies the same draw state twice;
// the second time must reach none of them. A pipeline that differs in blending and stencil
// reference must then touch just those states.
TEST(GLRendererCache, UnchangedDrawStateIssuesNoGLCalls) {
  using namespace Lumen;
  lumentest::EnsureQtApp();
  OffscreenEnv env(nullptr);
  ASSERT_TRUE(env.IsValid());
  Gfx& gfx = env.gfx();
  lumentest::GradientScene scene;
  scene.Create(gfx);
  PipelineSetup blended = PipelineSetup::FromLayoutAndShader(
      VertexLayout{{VertexAttr::Position, VertexFormat::Float2},
                   {VertexAttr::TexCoord0, VertexFormat::Float2}},
      scene.shader);
  blended.BlendState.BlendEnabled = true;
  blended.BlendState.SrcFactorRGB = BlendFactor::SrcAlpha;
  blended.DepthStencilState.StencilRef = 3;  // only the reference differs
  const Id blendedPip = gfx.CreateResource(blended);
  const Id pass = gfx.CreateResource(
      PassSetup::From(gfx.CreateResource(TextureSetup::RenderTarget2D(4, 4))));

  // Hooked in after the resources exist, so the calls made to create them are not counted and
  // cannot disturb the totals.
  realUseProgram = glpfUseProgram;
  realBindBuffer = glpfBindBuffer;
  realAttribPointer = glpfVertexAttribPointer;
  realBlendFunc = glpfBlendFuncSeparate;
  realStencilFunc = glpfStencilFuncSeparate;
  glpfUseProgram = countUseProgram;
  glpfBindBuffer = countBindBuffer;
  glpfVertexAttribPointer = countAttribPointer;
  glpfBlendFuncSeparate = countBlendFunc;
  glpfStencilFuncSeparate = countStencilFunc;

  gfx.BeginPass(pass, PassAction::Clear());
  DrawState ds;
  ds.Pipeline = scene.pipeline;
  ds.Mesh[0] = scene.mesh;
  gCalls = 0;
  gfx.ApplyDrawState(ds);
  EXPECT_GT(gCalls, 0);
  gCalls = 0;
  gfx.ApplyDrawState(ds);
  EXPECT_EQ(gCalls, 0);

  // Another pipeline on the same mesh changes blending and the stencil
  // reference: both faces get glStencilFuncSeparate, and the attributes stay.
  ds.Pipeline = blendedPip;
  gCalls = 0;
  gfx.ApplyDrawState(ds);
  EXPECT_EQ(gCalls, 1);  // glBlendFuncSeparate only
  // This counter is not reset between the steps, so 2 is the total since the wrappers went in.
  EXPECT_EQ(gStencilCalls, 2);
  gfx.EndPass();

  // The pointers are shared by the whole process; without this, later tests would keep running
  // through the wrappers.
  glpfUseProgram = realUseProgram;
  glpfBindBuffer = realBindBuffer;
  glpfVertexAttribPointer = realAttribPointer;
  glpfBlendFuncSeparate = realBlendFunc;
  glpfStencilFuncSeparate = realStencilFunc;
}

}  // namespace
