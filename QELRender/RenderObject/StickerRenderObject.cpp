/*
 * Draws an image over the panorama, placed by direction, angular size and turn. The render object
 * holds the placement, texture and draw state, and leaves geometry, program and uniforms to one of
 * two meshes: a patch that is itself moved on the sphere, or a full grid that looks the sticker up
 * per pixel. InitRenderResource has to succeed before OnRender draws anything. Position, rotation
 * and stabiliser changes are only stored, and OnRender turns them into matrices, so moving a
 * sticker rebuilds nothing.
 */
#include "QELRender/RenderObject/StickerRenderObject.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "Core/AppContext.h"
#include "Gfx/Gfx.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/RenderObject/RenderPrograms.h"
#include "QELRender/RenderObject/TextureRenderObject.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "QELRender/Util/TextureUtil.h"
#include "llog/llog.h"

namespace qelrender {

// Both meshes build their vertices with this layout and the pipeline is made from it too, so a
// change here has to suit both programs.
const Lumen::VertexLayout StickerMesh::kVertexLayout = {
    {Lumen::VertexAttr::Position, Lumen::VertexFormat::Float3},
    {Lumen::VertexAttr::TexCoord0, Lumen::VertexFormat::Float2}};

namespace {

Lumen::Id MeshOf(Lumen::Gfx& gfx, const Lumen::SetupAndData<Lumen::MeshSetup>& mesh) {
  return gfx.CreateResource(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
}

}  // namespace

Lumen::Id SphereStickerMesh::CreateShader(Lumen::Gfx& gfx) {
  return CreateOwnProgram(gfx, NormalProgram::Setup());
}

Lumen::Id SphereStickerMesh::CreateMesh(Lumen::Gfx& gfx, float radius, float horizontalAngle,
                                        float verticalAngle) {
  return MeshOf(gfx, BuildSticker(radius, horizontalAngle, verticalAngle, 20, 20, kVertexLayout,
                                  glm::mat4(1.0f)));
}

void SphereStickerMesh::SetupPipeline(Lumen::PipelineSetup& setup) {
  // Seen from inside the sphere.
  setup.RasterizerState.CullFaceEnabled = true;
  setup.RasterizerState.CullFace = Lumen::Face::Front;
}

void SphereStickerMesh::ApplyUniforms(Lumen::Gfx& gfx, const glm::mat4& mvp,
                                      const glm::mat4& sticker) {
  // Read right to left: the patch is turned to its direction first, then placed by the object's
  // world matrix and the camera. The uv matrix stays identity.
  vsParams_.mvp = mvp * sticker;
  gfx.applyUniformBlock(Lumen::ShaderStage::VS, 0, NormalProgram::kLayouts.vs,
                        reinterpret_cast<const uint8_t*>(&vsParams_), sizeof(vsParams_));
}

Lumen::Id PlaneStickerMesh::CreateShader(Lumen::Gfx& gfx) {
  return CreateOwnProgram(gfx, StickerFlattenProgram::Setup());
}

Lumen::Id PlaneStickerMesh::CreateMesh(Lumen::Gfx& gfx, float radius, float horizontalAngle,
                                       float verticalAngle) {
  // The grid covers the whole picture whatever the sticker's size, so the angles go to the
  // fragment stage instead of into the geometry. They are stored here, so CreateMesh has to run
  // before ApplyUniforms.
  fsParams_ = glm::vec4(horizontalAngle, verticalAngle, 0, 0);
  return MeshOf(gfx, BuildPlane(radius, 100, 50, kVertexLayout, glm::mat3(1.0f)));
}

void PlaneStickerMesh::ApplyUniforms(Lumen::Gfx& gfx, const glm::mat4& mvp,
                                     const glm::mat4& sticker) {
  vsParams_.mvp = mvp;
  // Equals inverse(stabilizer * sticker): a pixel's direction loses the stabiliser's turn first,
  // then the sticker's, and ends in the frame where the sticker lies straight down. Swapping the
  // factors would undo the turns in the wrong order.
  vsParams_.direction = glm::inverse(sticker) * glm::inverse(stabilizer_);
  const ProgramLayouts& layouts = StickerFlattenProgram::kLayouts;
  gfx.applyUniformBlock(Lumen::ShaderStage::VS, 0, layouts.vs,
                        reinterpret_cast<const uint8_t*>(&vsParams_), sizeof(vsParams_));
  gfx.applyUniformBlock(Lumen::ShaderStage::FS, 0, layouts.fs,
                        reinterpret_cast<const uint8_t*>(&fsParams_), sizeof(fsParams_));
}

StickerRenderObject::StickerRenderObject(float radius, const StickerFeature::StickerSetup& setup,
                                         bool sphere, const std::string& name)
    : Lumen::RenderObject(name, glm::vec3(0, 1, 0)),
      radius_(radius),
      size_(setup.size),
      position_(setup.position),
      image_(setup.image),
      rotation_(setup.rotation),
      shortestArc_(setup.shortestArc),
      id_(setup.id),
      sphere_(sphere) {
  // The mesh type has to agree with sphere_, because ApplyStabilizerMatrix chooses by that flag
  // where the stabiliser goes.
  if (sphere) {
    mesh_ = std::make_unique<SphereStickerMesh>();
  } else {
    mesh_ = std::make_unique<PlaneStickerMesh>();
  }
}

StickerRenderObject::~StickerRenderObject() {
  // The label is valid only once SetAsset has run with a context; an object never initialised, or
  // one outliving the graphics setup, skips the release.
  if (textureLabel_.IsValid() && appContext_ != nullptr && appContext_->gfx() != nullptr &&
      appContext_->gfx()->IsValid()) {
    appContext_->gfx()->DestroyResources(textureLabel_);
  }
}

int StickerRenderObject::InitRenderResource() {
  // Cleared first, so that a repeated initialisation that fails leaves the object undrawn instead
  // of using the earlier pipeline.
  drawable_ = false;
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  drawState_.Mesh[0] = mesh_->CreateMesh(gfx, radius_, size_, size_);
  const Lumen::Id program = mesh_->CreateShader(gfx);
  if (!program.IsValid()) {
    LLOGE << "StickerRenderObject(" << Name() << "): the program cannot be created";
    return -1;
  }
  Lumen::PipelineSetup ps = Lumen::PipelineSetup::FromLayoutAndShader(StickerMesh::kVertexLayout, program);
  ps.BlendState.BlendEnabled = true;
  // Colour is mixed by the image's alpha, which must not be premultiplied: 1.0 at alpha 0.25 over
  // 0.4 gives 0.25 + 0.3 = 0.55.
  ps.BlendState.SrcFactorRGB = Lumen::BlendFactor::SrcAlpha;
  ps.BlendState.DstFactorRGB = Lumen::BlendFactor::InvSrcAlpha;
  // The picture's alpha stays that of what lies below.
  ps.BlendState.SrcFactorAlpha = Lumen::BlendFactor::Zero;
  ps.BlendState.DstFactorAlpha = Lumen::BlendFactor::Unit;
  ps.DepthStencilState.DepthCmpFunc = Lumen::CompareFunc::Less;
  // The sticker is tested against depth but leaves none, so its transparent parts cannot hide what
  // is drawn later.
  ps.DepthStencilState.DepthWriteEnabled = false;
  ps.RasterizerState.SampleCount = 4;
  ps.BlendState.DepthFormat = Lumen::PixelFormat::DEPTH;
  // Has to come before the pipeline is created, since the sphere mesh adds its culling here.
  mesh_->SetupPipeline(ps);
  drawState_.Pipeline = gfx.CreateResource(ps);
  drawable_ = true;
  // Uploads the image held since construction, or a later one that SetAsset could only store while
  // there was no context.
  SetAsset(image_);
  return 0;
}

void StickerRenderObject::SetAsset(const std::shared_ptr<ImageAsset>& image) {
  image_ = image;
  if (GetAppContext() == nullptr) return;  // made at initialisation
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  if (textureLabel_.IsValid()) gfx.DestroyResources(textureLabel_);
  // Whatever CreateTexture makes between push and pop falls under one label, which lets the next
  // SetAsset or the destructor release it in one call. The pop has to follow even when no texture
  // results.
  gfx.PushResourceLabel();
  Lumen::TextureSetup hint = Lumen::TextureSetup::FromPixelData2D(1, 1, 1, Lumen::PixelFormat::RGBA8);
  hint.MinFilter = Lumen::TextureFilterMode::Linear;
  hint.MagFilter = Lumen::TextureFilterMode::Linear;
  hint.WrapU = Lumen::TextureWrapMode::ClampToEdge;
  hint.WrapV = Lumen::TextureWrapMode::ClampToEdge;
  Lumen::TextureSetup made;
  drawState_.FSTexture[0] = CreateTexture(GetAppContext(), hint, image.get(), made, 1);
  textureLabel_ = gfx.PopResourceLabel();
}

void StickerRenderObject::ApplyStabilizerMatrix(const glm::mat4& matrix) {
  if (sphere_) {
    SetTransformMatrix(matrix);
  } else {
    mesh_->SetStabilizerMatrix(matrix);
  }
}

// Builds a rotation that takes straight down (0, -1, 0) to position_. The two branches agree on
// the direction but may differ in how the picture is rolled around it.
glm::mat4 StickerRenderObject::StickerMatrix() const {
  const float x = position_.x, y = position_.y, z = position_.z;
  glm::mat3 r;
  if (shortestArc_) {
    // Cosine of the angle between straight down and position_, which has to be of unit length in
    // this branch or the quaternion is not a rotation.
    const float c = -y;
    if (c >= -0.9999999f) {
      const float s = std::sqrt(2.0f * (1.0f + c));
      // Half-angle form of the shortest turn, about the cross product (-z, 0, x). For position (1,
      // 0, 0), c = 0 and s = 1.414, giving w = z = 0.707: a quarter turn about +Z, which carries
      // (0, -1, 0) to (1, 0, 0).
      r = glm::mat3_cast(glm::quat(s / 2, -z / s, 0.0f, x / s));
    } else {
      // Nearly straight up, s approaches 0 and the divisions above break down, so a fixed half
      // turn about X is used.
      r = glm::mat3_cast(glm::quat(0.0f, 1.0f, 0.0f, 0.0f));
    }
  } else {
    // Angle away from straight down, from 0 to pi; b below is the azimuth, 0 towards -Z and pi/2
    // towards +X.
    const float a = static_cast<float>(std::atan2(std::sqrt(double(z) * z + double(x) * x), -double(y)));
    // 0 - z, not -z: straight down (z = +0) must give azimuth 0, not pi.
    const float b = static_cast<float>(std::atan2(double(x), 0.0 - double(z)));
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    // The first column has no Y part, so the sticker's X axis stays level at any direction. For
    // (1, 0, 0), a = b = pi/2 and the negated second column is (1, 0, 0), as wanted.
    r = glm::mat3(glm::vec3(cb, 0, sb), glm::vec3(-sa * sb, ca, sa * cb),
                  glm::vec3(-ca * sb, -sa, ca * cb));
  }
  // The turn, in radians, is about Y and applied before r. It therefore spins the picture around
  // its own centre without moving the direction.
  const float sr = std::sin(rotation_), cr = std::cos(rotation_);
  const glm::mat3 turn(glm::vec3(cr, 0, -sr), glm::vec3(0, 1, 0), glm::vec3(sr, 0, cr));
  return glm::mat4(r * turn);
}

int StickerRenderObject::OnRender(Lumen::Camera* camera) {
  if (!drawable_) return 0;
  Lumen::Gfx& gfx = *GetAppContext()->gfx();
  // The uniform blocks go to the program bound here, so this has to precede ApplyUniforms.
  gfx.ApplyDrawState(drawState_);
  const glm::mat4 mvp =
      camera->GetProjectionMatrix() * camera->GetInverseWorldMatrix() * GetWorldMatrix();
  mesh_->ApplyUniforms(gfx, mvp, StickerMatrix());
  gfx.Draw(0, 1);
  return 0;
}

}  // namespace qelrender
