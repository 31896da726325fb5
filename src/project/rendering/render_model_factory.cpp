/*
 * Turns a requested type and an asset into a model class: the type is first resolved for the
 * asset, then its category picks the class. Building and the keep check switch over the same
 * categories, so a model that passes the check has the class a fresh build would give. A category
 * added to one switch must be added to the other.
 */
#include "project/rendering/render_model_factory.h"

#include "QELRender/Base/RenderModelType.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/RenderModel/CameraController.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/Source/Source.h"

namespace zelvo {

namespace {

using qelrender::RenderModelType;

qelrender::RenderModel* CreateForCategory(RenderModelType& type,
                                          std::shared_ptr<qelrender::Asset>& asset) {
  // The caller's type stays as requested; only the new model receives the resolved one.
  const RenderModelType resolved = RenderModelFactory::ResolveRenderModelType(type, asset);
  switch (resolved.GetCategory()) {
    case 1:
      return new qelrender::SphereRenderModel(resolved,
                                              qelrender::CameraControllerFactory::Instance());
    case 2:
      return new qelrender::PlaneStitchingRenderModel(resolved);
    default:
      // The requested layout and vertex preference are not passed on; the plane starts from a
      // fresh type's defaults.
      return new qelrender::PlaneRenderModel(RenderModelType(RenderModelType::PLANE));
  }
}

}  // namespace

qelrender::RenderModel* RenderModelFactory::Create(RenderModelType& type,
                                                   std::shared_ptr<qelrender::Asset>& asset) {
  return CreateForCategory(type, asset);
}

qelrender::RenderModel* OffscreenRenderModelFactory::Create(
    RenderModelType& type, std::shared_ptr<qelrender::Asset>& asset) {
  return CreateForCategory(type, asset);
}

RenderModelType RenderModelFactory::ResolveRenderModelType(const RenderModelType& type,
                                                           std::shared_ptr<qelrender::Asset>& asset) {
  return qelrender::Source::ResolveRenderModelType(asset.get(), type);
}

bool RenderModelFactory::ModelMeetsRequirement(const std::shared_ptr<qelrender::RenderModel>& model,
                                               RenderModelType& type,
                                               std::shared_ptr<qelrender::Asset>& asset) {
  if (!model) return false;
  const RenderModelType& current = model->GetRenderModelType();
  // Compared before the class: a sphere made for two separate images is refused for a side-by-side
  // request, although both are spheres.
  if (current.GetPreferDynamicVertex() != type.GetPreferDynamicVertex() ||
      current.GetImageLayout() != type.GetImageLayout()) {
    return false;
  }
  // Resolving first lets an automatic request be judged by the class it would end up as.
  switch (ResolveRenderModelType(type, asset).GetCategory()) {
    case 1:
      return dynamic_cast<qelrender::SphereRenderModel*>(model.get()) != nullptr;
    case 2:
      return dynamic_cast<qelrender::PlaneStitchingRenderModel*>(model.get()) != nullptr;
    default:
      return dynamic_cast<qelrender::PlaneRenderModel*>(model.get()) != nullptr;
  }
}

}  // namespace zelvo
