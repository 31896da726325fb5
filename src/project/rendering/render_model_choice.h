#pragma once
// Which root model draws a media file, shared by the preview and the export
// delegates: a plain model for files without a lens offset, the stitched
// model for full-sphere camera files, the stereo pair for folded 3D files;
// and whether the current root model is kept (updated in place) or replaced.
// The delegates differ only in the hooks below. Runs on the thread that owns
// the delegate's renderer.
#include <functional>
#include <memory>

namespace qelrender {
class Asset;
class RenderModel;
class RenderModelType;
class SphereRenderModel;
class Stabilizer;
}  // namespace qelrender

namespace zelvo {

class RenderModelFactory;

class RenderModelChoice {
 public:
  // The delegate's own root and sphere models, updated in place.
  RenderModelChoice(std::shared_ptr<qelrender::RenderModel>& rootModel,
                    std::shared_ptr<qelrender::SphereRenderModel>& sphereModel,
                    RenderModelFactory& factory);

  // What the choice reads.
  std::shared_ptr<qelrender::Asset> asset;
  int viewMode = 4;
  bool twoFileGroup = false;
  std::shared_ptr<qelrender::Stabilizer> stabilizer;
  // For a newly created stitched model.
  bool stabilization = false;
  bool directionalLock = false;

  // Hands a new root model to the renderer.
  std::function<void(const std::shared_ptr<qelrender::RenderModel>&)> setRootModel;
  // Sets the file's lens offset on the type.
  std::function<void(qelrender::RenderModelType&)> applyOffset;
  // Whether the stereo model is built now (else the root model is kept).
  std::function<bool()> buildStereoModel;
  // A kept stereo model is updated with the resolved type number.
  bool updateKeptStereoModel = false;
  // Optional: a new stitched model, stabiliser attached, before the renderer
  // gets it; a kept stitched model before its in-place update.
  std::function<void()> onStitchedModelCreated;
  std::function<void()> beforeStitchedModelUpdate;

  // The whole choice for the asset (logs "Rendering asset is empty!" and
  // changes nothing without one).
  void Update();

  // The three kinds of model, each filling `type` and keeping or replacing
  // the root model.
  void RenderPlaneModel(qelrender::RenderModelType& type);
  void RenderPlaneStitchModel(qelrender::RenderModelType& type);
  void RenderStereoStitchModel(qelrender::RenderModelType& type);

  // Whether `model` is a stereo pair of half-sphere outputs.
  static bool IsStereoModel(const std::shared_ptr<qelrender::RenderModel>& model);

 private:
  // True when a new model was created.
  bool KeepOrCreate(qelrender::RenderModelType& type, bool stitched);
  void AttachStabilizer();

  std::shared_ptr<qelrender::RenderModel>& rootModel_;
  std::shared_ptr<qelrender::SphereRenderModel>& sphereModel_;
  RenderModelFactory& factory_;
};

}  // namespace zelvo
