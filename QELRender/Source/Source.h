#pragma once
// Frame sources: what a host asks for the frame group to draw each frame.
// The resolvers here turn an asset into what the renderer needs to draw it:
// the concrete render model type, the rendering offset and a gyro stabiliser.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QELRender/Base/RenderModelType.h"

namespace Lumen {
class AppContext;
class Gfx;
}  // namespace Lumen

namespace tav {
namespace Stabilizer {
enum STABTYPE : int32_t;
}  // namespace Stabilizer
}  // namespace tav

namespace qelrender {

class Asset;
class OffsetConverter;
class RenderFrameGroup;
class SequenceStabilizer;
class SingleGyroStabilizer;

struct OffsetConvertOptions {
  bool waterProof = false;
  bool divingWater = false;
  bool divingAir = false;
};

struct ResolveGyroOptions {
  bool autoStabType = false;
  int32_t stabType = 0;  // a tav::Stabilizer::STABTYPE code
  bool streamFromFile = false;
  size_t batchConsumeCount = 0;
  bool loadImmediately = false;
};

// Driven on the thread of its host's app context: the app context is set,
// then Init; per frame, when PrepareAndCheckUpdate is true, Update and
// GetPresentingFrameGroup; Destroy before the source is dropped or replaced.
class Source {
 public:
  Source() = default;
  virtual ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  virtual void Init() = 0;
  // Also called on a source that was never initialised.
  virtual void Destroy() = 0;
  virtual bool IsVideoSampleSequence() const = 0;
  // Does the work due before an update; true when Update has something new.
  virtual bool PrepareAndCheckUpdate() = 0;
  virtual void Update() = 0;
  // Empty before the first Update.
  virtual std::shared_ptr<RenderFrameGroup> GetPresentingFrameGroup() = 0;

  void SetAppContext(Lumen::AppContext* ctx) { appContext = ctx; }
  Lumen::AppContext* GetAppContext() const { return appContext; }

  // Never an auto type; down-graded to PLANE (with an E line) when the asset
  // cannot support the request.
  static RenderModelType ResolveRenderModelType(Asset* asset, const RenderModelType& requested);
  // Empty when the asset has no usable offset.
  static std::string ResolveRenderOffset(Asset* asset, OffsetConverter* converter,
                                         const OffsetConvertOptions& options);
  static std::shared_ptr<SequenceStabilizer> ResolveSequenceStabilizer(Asset* asset,
                                                                       bool streamFromFile);
  static std::shared_ptr<SequenceStabilizer> ResolveSequenceStabilizer(
      Asset* asset, const ResolveGyroOptions& options);
  static std::shared_ptr<SingleGyroStabilizer> ResolveSingleGyroStabilizer(
      Asset* asset, const ResolveGyroOptions& options);

 protected:
  // The framework's fatal assertion without an app context.
  Lumen::Gfx& gfx() const;

  Lumen::AppContext* appContext = nullptr;
};

}  // namespace qelrender
