/*
 * Turns an asset's metadata into what a renderer needs: a concrete model type, an offset string
 * and a gyro stabiliser. Type resolution calls offset resolution itself when the chosen type needs
 * lenses and the request brings no fisheye model, and falls back to PLANE if no usable model comes
 * of it. Offset resolution settles the accessory first and the video's crop afterwards, each
 * conversion working on the last one's output. The stabiliser resolvers return null when the asset
 * lacks enough gyro data.
 */
#include <cmath>
#include <cstring>

#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Media/RawData.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Source/Source.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "extra_info/serializer/metadata.h"
#include "knifebase/version_util.h"
#include "llog/llog.h"

namespace qelrender {

namespace {

using T = RenderModelType;
namespace keys = extra_info::metadata;

// Lenses the resolved type reads: the stitching types both, the dewarp types
// the one at the fisheye index. The lenient parser accepts 0 or 1 lens.
bool HasLensesFor(const T& type, const FisheyeModel& model) {
  const size_t lenses = model.Images().size();
  switch (type.GetType()) {
    case T::SPHERE_STITCHING:
    case T::PLANE_STITCHING:
      return lenses >= 2;
    case T::SPHERE_FISHEYE_DEWARP:
    case T::PLANE_FISHEYE_DEWARP:
      // An index of 1 needs two lenses, and a negative index is refused whatever the model holds.
      return type.GetFisheyeIndex() >= 0 && lenses > static_cast<size_t>(type.GetFisheyeIndex());
    default:
      return true;
  }
}

}  // namespace

// Works in two steps: an auto type is settled from the asset's format, then a type that needs an
// offset must end up with a fisheye model or become PLANE. A concrete type skips the first step
// but not the second.
RenderModelType Source::ResolveRenderModelType(Asset* asset, const RenderModelType& requested) {
  const T::Type type = requested.GetType();
  T::Type resolved = type == T::AUTO ? T::SPHERE_AUTO : type;
  if (type == T::PLANE_AUTO) {
    if (asset->IsTavFormat()) {
      resolved = asset->isFisheye3D() ? T::PLANE_FISHEYE_DEWARP : T::PLANE_STITCHING;
    } else if (asset->IsPanoramaFormat()) {
      resolved = T::PLANE_EQUIRECTANGULAR;
    } else {
      LLOGE << "asset does not fits PLANE_AUTO, down-grade to PLANE";
      resolved = T::PLANE;
    }
  } else if (type == T::AUTO || type == T::SPHERE_AUTO) {
    if (asset->IsTavFormat()) {
      resolved = asset->isFisheye3D() ? T::SPHERE_FISHEYE_DEWARP : T::SPHERE_STITCHING;
    } else if (asset->IsPanoramaFormat()) {
      resolved = T::SPHERE_EQUIRECTANGULAR;
    } else {
      LLOGE << "asset does not fits SPHERE_AUTO, down-grade to PLANE";
      resolved = T::PLANE;
    }
  }
  T result = requested;
  result.SetType(resolved);
  if (T::RenderModelTypeRequireOffset(resolved) && !result.GetFisheyeModel()) {
    const std::string offset =
        ResolveRenderOffset(asset, OffsetConverter::DefaultConverter(), OffsetConvertOptions());
    const auto model = FisheyeModel::ModelFromOffset(offset);
    if (model && HasLensesFor(result, *model)) {
      result.SetFisheyeModel(model);
    } else {
      LLOGE << "asset does not contain an valid offset, down-grade to PLANE from"
            << result.ToString();
      result.SetType(T::PLANE);
    }
  }
  return result;
}

// The camera and accessory are read once, from the stored offset's lens type, and steer the later
// choices even after the offset text has been replaced. Order matters: bullet time, crop and
// firmware conversions are applied to the accessory conversion's result.
std::string Source::ResolveRenderOffset(Asset* asset, OffsetConverter* converter,
                                        const OffsetConvertOptions& options) {
  if (!asset->IsTavFormat()) return std::string();
  std::string offset = asset->GetOffset();
  if (offset.empty()) return std::string();
  const auto model = FisheyeModel::ModelFromOffset(offset);
  if (!model) return std::string();
  const TavroCamera* camera = TavroCamera::CameraByLensType(model->LensTypeValue());
  const TavroAccessory* accessory = TavroAccessory::AccessoryByLensType(model->LensTypeValue());
  const bool waterproof = accessory == TavroAccessory::YendaWaterProof ||
                          accessory == TavroAccessory::YendaXWaterProof;
  auto convert = [&](OffsetConvertType type) { offset = converter->Convert(offset, type); };

  // True when the stored offset is already the one for the requested accessory; converting it
  // again would apply the accessory twice.
  const bool alreadyAsked = (waterproof && options.waterProof) ||
                            (accessory == TavroAccessory::YendaXDivingWater &&
                             options.divingWater) ||
                            (accessory == TavroAccessory::YendaXDivingAir && options.divingAir);
  if (!alreadyAsked) {
    // An offset for an accessory that was not asked for is swapped for the original, so that the
    // conversion below does not start from the wrong accessory.
    if (waterproof || accessory == TavroAccessory::YendaXDivingWater ||
        accessory == TavroAccessory::YendaXDivingAir) {
      const std::string original = asset->ReadText(keys::kOriginalOffset);
      if (!original.empty()) {
        offset = original;
      } else {
        LLOGE << "accessory offset, but original_offset is missing";
      }
    }
    // At most one accessory conversion is made: waterProof wins over divingAir, which wins over
    // divingWater.
    if (options.waterProof) {
      if (camera == TavroCamera::Yenda) convert(4);
      if (camera == TavroCamera::YendaX) convert(5);
    } else if (options.divingAir) {
      if (camera == TavroCamera::YendaX) convert(7);
    } else if (options.divingWater) {
      if (camera == TavroCamera::YendaX) convert(6);
    }
  }

  if (asset->IsVideo()) {
    if (asset->IsBulletTimeVideo() && camera == TavroCamera::Yenda) convert(0);
    // Once crop metadata is present it decides alone: other sizes, or fewer than 12 bytes, leave
    // the offset as it is and the firmware branch is not tried.
    const bool hasCrop = asset->HasMetadata(keys::kWindowCropInfo, EXTRA_METADATA);
    if (hasCrop) {
      const extra_info::MetadataValue* crop = asset->GetExtraMetadata(keys::kWindowCropInfo);
      if (crop->size() >= 12) {
        uint32_t values[3];
        // Copied out because the metadata bytes need not be aligned for uint32_t. Only the first
        // and third values are compared: 1520 with 1504 picks code 8 for YendaX and 16 for ORVEX.
        std::memcpy(values, crop->data(), 12);
        if (values[0] == 1520 && values[2] == 1504) {
          if (camera == TavroCamera::YendaX) convert(8);
          if (camera == TavroCamera::ORVEX) convert(16);
        } else if (values[0] == 3040 && values[2] == 2880) {
          if (camera == TavroCamera::YendaX) convert(10);
          if (camera == TavroCamera::ORVEX) convert(18);
        }
      }
    } else if (camera == TavroCamera::YendaX) {
      // Firmware order is numeric per component: v1.9.0 is older than v1.13.1.
      const std::string firmware = asset->ReadText(keys::kFwVersion);
      if (knife::CompareVersionText(firmware, "v1.13.1") >= 0) {
        auto* video = dynamic_cast<VideoAsset*>(asset);
        const double rate = video ? video->VideoFramerate() : 0.0;
        // A rate of 120 gives 8, while exactly 90 gives 10, as does an asset that is no
        // VideoAsset, whose rate counts as 0.
        convert(rate > 90 ? 8 : 10);
      }
    }
  }
  return offset;
}

std::shared_ptr<SequenceStabilizer> Source::ResolveSequenceStabilizer(Asset* asset,
                                                                      bool streamFromFile) {
  ResolveGyroOptions options;
  options.autoStabType = true;
  options.stabType = 0;
  options.streamFromFile = streamFromFile;
  // Takes effect only when streaming from the file; the overload called below ignores it
  // otherwise.
  options.batchConsumeCount = 65536;
  options.loadImmediately = true;
  return ResolveSequenceStabilizer(asset, options);
}

std::shared_ptr<SequenceStabilizer> Source::ResolveSequenceStabilizer(
    Asset* asset, const ResolveGyroOptions& options) {
  const bool bulletTime = asset->IsBulletTimeVideo();
  int32_t stabType = options.stabType;
  if (options.autoStabType) {
    // The later test wins: a bullet time video starts at 5, yet a status mode of 1 makes it 1.
    stabType = bulletTime ? 5 : options.stabType;
    int32_t mode = 0;
    if (asset->ReadInt32(keys::kOrvexStatusMode, &mode) && mode == 1) stabType = 1;
  }
  auto gyro = asset->CopyGyroRawData(options.streamFromFile);
  if (!gyro || gyro->Size() < 2) return nullptr;
  auto exposure = asset->CopyExposureRawData(options.streamFromFile);
  auto timelapse = asset->CopyTimelapseRawData(options.streamFromFile);
  // The exposure and timelapse tables may be null, and the stabiliser then works without them. The
  // filter type, 6 for bullet time and 8 otherwise, decides how LoadGyros feeds its samples.
  auto stabilizer = std::make_shared<SequenceStabilizer>(
      gyro, exposure, timelapse, static_cast<tav::Stabilizer::STABTYPE>(stabType),
      static_cast<tav::Stabilizer::FILTERTYPE>(bulletTime ? 6 : 8));
  if (options.streamFromFile) {
    stabilizer->SetBatchConsumeCount(options.batchConsumeCount);
    stabilizer->SetBidirectionOptimize(false);
  }
  double delay = 0, sweep = 0;
  // Both times are needed and a sweep of 0 counts as missing; otherwise both fields keep their
  // defaults.
  if (asset->ReadDouble(keys::kGyroDelayTime, &delay) && asset->ReadDouble(keys::kSweepTime, &sweep) &&
      sweep != 0) {
    stabilizer->gyroDelayTime = static_cast<float>(delay);
    stabilizer->sweepTime = static_cast<float>(sweep);
  }
  // Loading comes last because it depends on the batch and direction settings made above.
  if (options.loadImmediately) stabilizer->LoadData();
  return stabilizer;
}

std::shared_ptr<SingleGyroStabilizer> Source::ResolveSingleGyroStabilizer(
    Asset* asset, const ResolveGyroOptions& options) {
  if (!asset->HasMetadata(keys::kGyro, EXTRA_METADATA)) return nullptr;
  const extra_info::MetadataValue* value = asset->GetExtraMetadata(keys::kGyro);
  if (value->size() < sizeof(RawGyroItem)) return nullptr;
  RawGyroItem sample;
  std::memcpy(&sample, value->data(), sizeof(sample));
  const double* a = sample.values;
  // Tests the squared length of the first three values, which LoadData later normalises: near zero
  // there is no direction to find. A vector of (0.0001, 0, 0) gives 1e-8 and is refused, and the
  // negated form refuses NaN too.
  if (!(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > 1e-7)) return nullptr;
  const TavroCamera* camera = asset->CaptureCamera();
  if (!camera) return nullptr;
  auto stabilizer = std::make_shared<SingleGyroStabilizer>(sample, camera);
  // SetStabType already runs LoadData, so the call after it matters for the automatic case, where
  // the type stays 0.
  if (!options.autoStabType) {
    stabilizer->SetStabType(static_cast<tav::Stabilizer::STABTYPE>(options.stabType));
  }
  stabilizer->LoadData();
  return stabilizer;
}

}  // namespace qelrender
