#pragma once
// Frame sources. The resolvers here turn an asset into what the renderer
// needs to draw it: the concrete render model type, the rendering offset and
// a gyro stabiliser. The frame-source interface joins this class later.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QELRender/Base/RenderModelType.h"

namespace tav {
namespace Stabilizer {
enum STABTYPE : int32_t;
}  // namespace Stabilizer
}  // namespace tav

namespace qelrender {

class Asset;
class OffsetConverter;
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

class Source {
 public:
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
};

}  // namespace qelrender
