#pragma once
// Builds the root render model for a requested type and a media asset, and
// tells whether a model already made can be kept for a new request. The
// preview delegate holds the base class, the export delegate the offscreen
// one; neither keeps any state.
#include <memory>

namespace qelrender {
class Asset;
class RenderModel;
class RenderModelType;
}  // namespace qelrender

namespace zelvo {

class RenderModelFactory {
 public:
  virtual ~RenderModelFactory() = default;

  // A new model that the caller takes into shared ownership, built by the
  // category of the type resolved for the asset: 1 a sphere model, 2 a flat
  // stitching model, 3 a plain plane (of a fresh PLANE type).
  virtual qelrender::RenderModel* Create(qelrender::RenderModelType& type,
                                         std::shared_ptr<qelrender::Asset>& asset);

  // An automatic or unusable type replaced by a concrete one for the asset.
  static qelrender::RenderModelType ResolveRenderModelType(const qelrender::RenderModelType& type,
                                                           std::shared_ptr<qelrender::Asset>& asset);
  // Whether `model` can be updated in place to `type`: it exists, shares the
  // type's dynamic-vertex preference and image layout, and is of the class
  // the resolved type's category asks for. The lens offset and the type
  // number do not count.
  static bool ModelMeetsRequirement(const std::shared_ptr<qelrender::RenderModel>& model,
                                    qelrender::RenderModelType& type,
                                    std::shared_ptr<qelrender::Asset>& asset);
};

class OffscreenRenderModelFactory : public RenderModelFactory {
 public:
  qelrender::RenderModel* Create(qelrender::RenderModelType& type,
                                 std::shared_ptr<qelrender::Asset>& asset) override;
};

}  // namespace zelvo
