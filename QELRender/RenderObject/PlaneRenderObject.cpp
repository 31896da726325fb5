/*
 * Draws a frame on a flat, alpha-blended plane placed in the scene by the camera and world
 * matrices. The mesh is built once with the image layout's texture transform. UpdateFrame stores
 * the frame's texture, rotation and upside-down flag, and OnRender turns the last two into a
 * matrix, so a change of orientation needs no new mesh.
 */
#include "QELRender/RenderObject/PlaneRenderObject.h"

#include <cmath>

#include "Core/AppContext.h"
#include "Engine/Base/Camera.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

const Lumen::VertexLayout PlaneRenderObject::kVertexLayout = {
    {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float3},
    {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}};

PlaneRenderObject::PlaneRenderObject(float width, float height, ImageLayout layout,
                                     const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      width_(width),
      height_(height),
      imageLayout_(layout) {}

int PlaneRenderObject::InitRenderResource() {
  drawable_ = false;
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const auto mesh = BuildPlane(1.0f, 2, 2, kVertexLayout, imageLayout_.ResolvePlaneUVTransform());
  drawState_.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  const Lumen::Id shader = CreateOwnProgram(gfx, NormalProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "PlaneRenderObject(" << Name() << "): the program cannot be created";
    return -1;
  }
  // Starts from the flat pipeline and adds depth and blending. LessEqual lets a fragment at the
  // same depth as the stored one pass. Alpha is blended with the same factors as colour, so a
  // source alpha of 0.5 over 1 leaves 0.5 * 0.5 + 1 * 0.5 = 0.75.
  Lumen::PipelineSetup ps = FlatPipeline(kVertexLayout, shader);
  ps.DepthStencilState.DepthCmpFunc = Lumen::CompareFunc::LessEqual;
  ps.DepthStencilState.DepthWriteEnabled = true;
  ps.BlendState.BlendEnabled = true;
  ps.BlendState.SrcFactorRGB = Lumen::BlendFactor::SrcAlpha;
  ps.BlendState.DstFactorRGB = Lumen::BlendFactor::InvSrcAlpha;
  ps.BlendState.OpRGB = Lumen::BlendOperation::Add;
  ps.BlendState.SrcFactorAlpha = Lumen::BlendFactor::SrcAlpha;
  ps.BlendState.DstFactorAlpha = Lumen::BlendFactor::InvSrcAlpha;
  ps.BlendState.OpAlpha = Lumen::BlendOperation::Add;
  drawState_.Pipeline = gfx.CreateResource(ps);
  drawable_ = true;
  return 0;
}

// Orientation is taken afresh from each frame, so it may change in mid-stream; it shows at the
// next render. The frame must not be null.
bool PlaneRenderObject::UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double) {
  drawState_.FSTexture[0] = frame->GetLumenTexture();
  upsideDown_ = frame->GetUpsideDown();
  rotation_ = static_cast<float>(frame->GetRotation());
  return true;
}

// Builds a clockwise turn about z, column by column as glm stores it. At 90 degrees the picture's
// top (0, 1) lands at (1, 0), on the right. Angles are first brought into 0 to 360, so -90 becomes
// 270 and 450 becomes 90; a multiple of 360 leaves the exact identity.
glm::mat4 PlaneRenderObject::PictureTransform(float rotationDeg, bool upsideDown) {
  glm::mat4 x(1.0f);
  // The media layer reports a portrait video as -90 as readily as 270.
  float t = std::fmod(rotationDeg, 360.0f);
  if (t < 0) t += 360.0f;
  if (t > 0) {
    const float r = t * 0.017453292f;
    x[0] = glm::vec4(std::cos(r), -std::sin(r), 0, 0);
    x[1] = glm::vec4(std::sin(r), std::cos(r), 0, 0);
  }
  // Negating the y column mirrors the picture top to bottom before the turn is applied, so at 90
  // degrees the top lands at (-1, 0) instead. It is a mirror, not a half turn: left and right stay
  // put.
  if (upsideDown) x[1] = -x[1];
  return x;
}

int PlaneRenderObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    // The picture transform stands rightmost, so it acts in the plane's own coordinates before the
    // world matrix places the object.
    vsParams_[0] = camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() *
                   GetWorldMatrix() * PictureTransform(rotation_, upsideDown_);
    DrawWithParams(*GetAppContext()->gfx(), drawState_, NormalProgram::kLayouts, vsParams_,
                   sizeof(vsParams_), nullptr, 0);
  }
  return Lumen::RenderObjectGroup::OnRender(camera);
}

}  // namespace qelrender
