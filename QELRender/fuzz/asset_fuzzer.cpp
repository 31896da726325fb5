// Fuzzes the assets over a camera file of any bytes: the first byte picks the
// kind (video or still, camera or plain name), the rest is the file. Parses
// everything an asset reads, copies the raw tables from memory and from the
// file, walks them, and runs the resolvers and a gyro stabiliser's load, as
// opening a clip in the editor does.
#include <cstdint>
#include <memory>
#include <string>

#include "QELRender/Base/RenderModelType.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/RawData.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Source/Source.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "llog/llog.h"
#include "testsupport/fuzz_scratch.h"

namespace {

void Walk(qelrender::Asset& asset) {
  using namespace qelrender;
  asset.IsTavFormat();
  asset.isFisheye3D();
  asset.GetOffset();
  asset.IsPanoramaFormat();
  asset.IsBulletTimeVideo();
  asset.GetWidth();
  asset.GetHeight();
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint32_t u32 = 0;
  double d = 0;
  int dim = 0;
  asset.ReadInt32("gyro_type", &i32);
  asset.ReadInt64("first_gyro_timestamp", &i64);
  asset.ReadUint32("sub_media_type", &u32);
  asset.ReadDouble("timelapse_interval", &d);
  asset.ReadText("fw_version");
  asset.ReadDimension(0, &dim);
  asset.ReadDimension(1, &dim);
  for (bool fileBacked : {false, true}) {
    if (auto gyro = asset.CopyGyroRawData(fileBacked)) {
      gyro->Size();
      gyro->Consume(4096, [](RawGyroItem*, size_t, size_t, bool&) {});
    }
    if (auto exposure = asset.CopyExposureRawData(fileBacked)) {
      exposure->Size();
      for (int64_t t : {int64_t{-1}, int64_t{0}, int64_t{1000}, int64_t{1} << 40}) exposure->GetShutterSpeed(t);
    }
    if (auto timelapse = asset.CopyTimelapseRawData(fileBacked)) {
      timelapse->Size();
      for (double t : {-1.0, 0.0, 1000.0, 1e12}) {
        timelapse->SystemTimestampFromVideoPts(t);
        timelapse->SystemTimestampToVideoPts(t);
      }
    }
  }

  Source::ResolveRenderModelType(&asset, RenderModelType(RenderModelType::AUTO));
  Source::ResolveRenderModelType(&asset, RenderModelType(RenderModelType::PLANE_AUTO));
  Source::ResolveRenderOffset(&asset, OffsetConverter::DefaultConverter(), OffsetConvertOptions());
  ResolveGyroOptions options;
  options.autoStabType = true;
  options.loadImmediately = true;
  if (auto stabilizer = Source::ResolveSequenceStabilizer(&asset, options)) {
    stabilizer->GetSphereFrameQuatinion(0);
    stabilizer->GetSphereFrameQuatinion(1000);
  }
  if (auto single = Source::ResolveSingleGyroStabilizer(&asset, options)) single->GetSphereFrameQuatinion(0);
  asset.LoadData();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(100);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"clip.tavv", "clip.mp4", "still.tavp", "still.jpg"};
  const zelvo::fuzz::ScratchFolder folder("asset_fuzzer");
  const std::string path = folder.Write(kNames[data[0] & 3], data + 1, size - 1);
  const int options = (data[0] & 4) ? 0x1021d : 0x11d;
  std::unique_ptr<qelrender::Asset> asset;
  if ((data[0] & 3) < 2) {
    asset = std::make_unique<qelrender::VideoAsset>(path);
  } else {
    asset = std::make_unique<qelrender::ImageAsset>(path);
  }
  if (asset->Parse(options)) Walk(*asset);
  asset->Reset();
  asset->Parse(options);
  return 0;
}
