/*
 * Draws an equirectangular picture on a sphere seen from the inside. Initialisation builds the
 * sphere mesh once, with the picture type and image layout worked into it, then the program and
 * the pipeline. After that a new frame only swaps the texture, and each render recomputes the
 * camera matrix and draws. InitRenderResource has to succeed before anything is drawn, which
 * drawable_ records.
 */
#include "QELRender/RenderObject/PanoramaRenderObject.h"

#include "Core/AppContext.h"
#include "Engine/Base/Camera.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "llog/llog.h"

namespace qelrender {

const Lumen::VertexLayout PanoramaRenderObject::kVertexLayout = {
    {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float3},
    {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}};

PanoramaRenderObject::PanoramaRenderObject(float radius, int columns, int rows,
                                           EquirectangularType type, ImageLayout layout,
                                           const std::string& name)
    : TextureRenderObject(name, glm::vec3(0, 1, 0)),
      radius_(radius),
      columns_(columns),
      rows_(rows),
      type_(type),
      imageLayout_(layout) {}

// Requires an app context. The pipeline comes last because it takes the shader's id; if the
// program is refused, drawable_ stays false and OnRender skips the draw.
int PanoramaRenderObject::InitRenderResource() {
  drawable_ = false;
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  const auto mesh = BuildSphere(radius_, static_cast<uint32_t>(columns_),
                                static_cast<uint32_t>(rows_), kVertexLayout, type_, imageLayout_,
                                glm::mat4(1.0f));
  drawState_.Mesh[0] = gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  const Lumen::Id shader = CreateOwnProgram(gfx, NormalProgram::Setup());
  if (!shader.IsValid()) {
    LLOGE << "PanoramaRenderObject(" << Name() << "): the program cannot be created";
    return -1;
  }
  // The sphere is wound outwards: culling its back faces shows the inside.
  drawState_.Pipeline = gfx.CreateResource(SpherePipeline(kVertexLayout, shader, Lumen::Face::Back));
  drawable_ = true;
  return 0;
}

// The time is ignored, as nothing here depends on when the frame was taken. The frame is
// dereferenced unchecked, so it must not be null.
bool PanoramaRenderObject::UpdateFrame(const std::shared_ptr<RgbTextureFrame>& frame, double) {
  drawState_.FSTexture[0] = frame->GetLumenTexture();
  return true;
}

int PanoramaRenderObject::OnRender(Lumen::Camera* camera) {
  if (drawable_) {
    // Only the first matrix changes per render. The second keeps its identity, yet both are sent,
    // since the size passed below covers the whole array.
    vsParams_[0] =
        camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
    DrawWithParams(*GetAppContext()->gfx(), drawState_, NormalProgram::kLayouts, vsParams_,
                   sizeof(vsParams_), nullptr, 0);
  }
  return Lumen::RenderObjectGroup::OnRender(camera);
}

}  // namespace qelrender
