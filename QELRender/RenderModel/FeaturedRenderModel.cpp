/*
 * Keeps one texture render object with a logo and stickers below it, for a subclass that decides
 * which object to create. Setters write to the stored states first, so those can be replayed onto
 * a fresh object. BuildObject and ReplaceObject both end in SetUpObject, which does that replay:
 * stabiliser, logo, stickers, then the last frames. New frames pass through ForwardFrame, which
 * also refreshes the logo's transform.
 */
#include "QELRender/RenderModel/FeaturedRenderModel.h"

#include <algorithm>

#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderObject/StickerRenderObject.h"
#include "QELRender/RenderObject/TextureRenderObject.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

std::string StickerName(int id) { return "sticker" + std::to_string(id); }

}  // namespace

const char* const FeaturedRenderModel::kLogoName = "LogoObject";

// Works on a copy of the lens, so the shared lens model keeps its whole-frame values. Both outputs
// are written only on success; callers must not read them after false.
bool DewarpLens(const RenderModelType& type, FisheyeImageModel* lens, glm::mat4* rotation) {
  const std::shared_ptr<FisheyeModel> model = type.GetFisheyeModel();
  LLOG_CHECK(model != nullptr);
  const int index = type.GetFisheyeIndex();
  const auto& images = model->Images();
  // A one-lens model (a lone offset in a 3D file) asked for its second lens.
  if (index < 0 || static_cast<size_t>(index) >= images.size()) {
    LLOGE << "Fisheye dewarp of lens " << index << " with a lens model of " << images.size()
          << " lenses: nothing is built";
    return false;
  }
  *lens = images[index];
  *rotation = index == 1 ? HalfTurnAboutY() : glm::mat4(1.0f);
  // In a merged frame the lens width and centre refer to the whole picture, so they are cut down
  // to one strip. With two lenses, width 3840 and lens 1 centred at x 2880, the strip is 1920 wide
  // and the centre becomes 2880 - 1 * 1920 = 960. Lens 0 only has its width reduced.
  if (images.size() >= 2 && type.GetImageLayout() == ImageLayout::HORIZONTAL_MERGED) {
    const int width = lens->width / static_cast<int>(images.size());
    lens->width = width;
    lens->centerX -= static_cast<float>(index * width);
  }
  return true;
}

FeaturedRenderModel::FeaturedRenderModel(const RenderModelType& type, bool sphereStickers)
    : RenderModel(type), defaultFacing_(type.GetDefaultFacing()), sphereStickers_(sphereStickers) {}

FeaturedRenderModel::~FeaturedRenderModel() = default;

unsigned FeaturedRenderModel::ReqiuredTextureCount() const {
  return renderObject_ ? static_cast<unsigned>(renderObject_->ReqiuredTextureCount()) : 1u;
}

void FeaturedRenderModel::BuildObject() {
  tav::PerformanceTrackingObj timer("Init");
  renderObject_ = CreateObject(GetRenderModelType());
  if (renderObject_) Scene().AddChild(renderObject_);
  SetUpObject();
}

// Logo and stickers go with the old object, being its children, and SetUpObject makes them anew.
// When CreateObject returns null the model shows nothing but keeps its stored state for the next
// type.
void FeaturedRenderModel::ReplaceObject(const RenderModelType& type, const std::string& timerName) {
  tav::PerformanceTrackingObj timer(timerName);
  SetRenderModelType(type);
  glm::mat4 local(1.0f);
  if (renderObject_) {
    local = renderObject_->GetLocalMatrix();
    Scene().RemoveChild(renderObject_);
    renderObject_.reset();
  }
  renderObject_ = CreateObject(type);
  if (renderObject_) {
    renderObject_->SetTransformMatrix(local);
    Scene().AddChild(renderObject_);
  }
  SetUpObject();
}

void FeaturedRenderModel::SetUpObject() {
  if (auto* feature = dynamic_cast<StabilizerObjectFeature*>(renderObject_.get())) {
    feature->SetStabilizer(stabilizerState_.stabilizer);
    feature->EnableStabilizer(stabilizerState_.enabled);
  }
  EnableLogoFeature(logoState_.enabled);
  // Stickers belonged to the object that went: without this a stabiliser
  // switch that rebuilds would silently drop them.
  for (const StickerSetup& sticker : stickerState_.stickers) AttachSticker(sticker);
  // Frames stored for another image layout do not fit the new object (a
  // wrong frame count is fatal there): it waits for the next frames instead.
  if (storedFrames_ &&
      (!renderObject_ || storedFrames_->size() == ReqiuredTextureCount())) {
    // Goes through the virtual UpdateFrame so that a subclass's own handling runs too. The
    // argument is the stored list itself, which ForwardFrame assigns back to itself unchanged.
    UpdateFrame(*storedFrames_, storedTime_.value_or(0.0));
  }
}

bool FeaturedRenderModel::ForwardFrame(const RgbFrames& frames, double timestampMs) {
  storedFrames_ = frames;
  // Stored before the logo is touched, because ApplyLogoTransform reads storedTime_ to find the
  // rotation for this very frame.
  storedTime_ = timestampMs;
  const bool result = renderObject_ ? renderObject_->UpdateFrame(frames, timestampMs) : false;
  if (StickerRenderObject* logo = LogoObject()) ApplyLogoTransform(*logo);
  return result;
}

// The pointer is borrowed from the render object and must not be kept across RebuildLogo or
// ReplaceObject, which drop the child.
StickerRenderObject* FeaturedRenderModel::LogoObject() const {
  if (!renderObject_) return nullptr;
  return dynamic_cast<StickerRenderObject*>(renderObject_->FindChild(kLogoName).get());
}

void FeaturedRenderModel::EnableStabilizerFeature(bool enabled) {
  // Set before any rebuild, since CreateObject reads it to choose between the dynamic and the
  // plain object.
  stabilizerState_.enabled = enabled;
  if (!IsInited()) return;
  const RenderModelType& type = GetRenderModelType();
  // A stitching type that prefers dynamic vertices needs another class of object for each state,
  // so switching the feature on the existing one is not enough.
  if (type.GetType() == DynamicStitchingType() && type.GetPreferDynamicVertex()) {
    RebuildObject(type);
  } else if (auto* feature = dynamic_cast<StabilizerObjectFeature*>(renderObject_.get())) {
    feature->EnableStabilizer(enabled);
  }
  if (StickerRenderObject* logo = LogoObject()) ApplyLogoTransform(*logo);
}

void FeaturedRenderModel::SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  stabilizerState_.stabilizer = stabilizer;
  if (!IsInited()) return;
  if (auto* feature = dynamic_cast<StabilizerObjectFeature*>(renderObject_.get())) {
    feature->SetStabilizer(stabilizer);
  }
}

void FeaturedRenderModel::EnableLogoFeature(bool enabled) {
  logoState_.enabled = enabled;
  if (IsInited()) RebuildLogo();
}

// Size goes in through the sticker's constructor, so a change needs a new logo object, while
// position and image can be set on the live one.
void FeaturedRenderModel::SetLogoSize(float size) {
  logoState_.size = size;
  if (IsInited()) RebuildLogo();
}

void FeaturedRenderModel::SetLogoPosition(const glm::vec3& position) {
  logoState_.position = position;
  if (!IsInited()) return;
  if (StickerRenderObject* logo = LogoObject()) logo->SetStickerPosition(position);
}

void FeaturedRenderModel::UpdateLogoImage(const std::shared_ptr<ImageAsset>& image) {
  logoState_.image = image;
  if (!IsInited()) return;
  if (StickerRenderObject* logo = LogoObject()) logo->SetAsset(image);
}

// Removes first and adds second, so repeated calls leave one logo, and with the logo disabled the
// call amounts to a removal.
void FeaturedRenderModel::RebuildLogo() {
  if (!renderObject_) return;
  if (auto old = renderObject_->FindChild(kLogoName)) renderObject_->RemoveChild(old);
  if (!logoState_.enabled) return;
  StickerSetup setup;
  setup.size = logoState_.size;
  setup.position = logoState_.position;
  setup.image = logoState_.image;
  setup.rotation = defaultFacing_ == 1 ? 3.1415927f : 0.0f;
  setup.shortestArc = true;
  setup.id = -1;
  auto logo = std::make_shared<StickerRenderObject>(1.0f, setup, sphereStickers_, kLogoName);
  renderObject_->AddChild(logo);
  ApplyLogoTransform(*logo);
}

void FeaturedRenderModel::AttachSticker(const StickerSetup& setup) {
  if (!renderObject_) return;
  renderObject_->AddChild(
      std::make_shared<StickerRenderObject>(1.0f, setup, sphereStickers_, StickerName(setup.id)));
}

// Ids are not reused, as removal leaves nextId alone: after adding 1 and 2 and removing 2, the
// next sticker is 3.
int FeaturedRenderModel::AddSticker(const StickerSetup& setup) {
  const int id = stickerState_.nextId++;
  StickerSetup stored = setup;
  stored.id = id;
  stickerState_.stickers.push_back(stored);
  // Before Init there is no object yet: OnInit builds the stored stickers.
  if (IsInited()) AttachSticker(stored);
  return id;
}

void FeaturedRenderModel::UpdateSticker(const StickerSetup& setup) {
  auto& stickers = stickerState_.stickers;
  const auto entry = std::find_if(stickers.begin(), stickers.end(),
                                  [&](const StickerSetup& s) { return s.id == setup.id; });
  if (entry == stickers.end()) return;
  // Copied before the overwrite, as the entry then holds the new values and the comparisons below
  // would find no difference.
  const StickerSetup old = *entry;
  *entry = setup;
  if (!IsInited() || !renderObject_) return;
  const std::string name = StickerName(setup.id);
  std::shared_ptr<Lumen::Object3D> child = renderObject_->FindChild(name);
  // A new size means a new object, looked up again under the same name so that the setters below
  // act on it and not on the removed one.
  if (setup.size != old.size) {
    if (child) renderObject_->RemoveChild(child);
    AttachSticker(setup);
    child = renderObject_->FindChild(name);
  }
  auto* sticker = dynamic_cast<StickerRenderObject*>(child.get());
  if (sticker == nullptr) return;
  if (setup.image != old.image) sticker->SetAsset(setup.image);
  if (setup.position != old.position) sticker->SetStickerPosition(setup.position);
  if (setup.rotation != old.rotation) sticker->SetStickerRotation(setup.rotation);
}

void FeaturedRenderModel::RemoveSticker(int id) {
  auto& stickers = stickerState_.stickers;
  const auto entry =
      std::find_if(stickers.begin(), stickers.end(), [&](const StickerSetup& s) { return s.id == id; });
  if (entry == stickers.end()) return;
  stickers.erase(entry);
  if (!IsInited() || !renderObject_) return;
  if (auto child = renderObject_->FindChild(StickerName(id))) renderObject_->RemoveChild(child);
}

}  // namespace qelrender
