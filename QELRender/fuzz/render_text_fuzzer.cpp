// Fuzzes the texts that reach the renderer from files and the network: the
// offset string (parse, write back, the offset converter) and media
// locations.
#include <cstdint>
#include <string>

#include "QELRender/Base/Url.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "llog/llog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qelrender::FisheyeModel model;
  if (model.ParseOffset(text)) {
    const std::string written = model.GetOffset();
    qelrender::FisheyeModel::ModelFromOffset(written);
    if (!model.Images().empty()) {
      float u = 0, v = 0;
      model.MapUV(0, glm::vec4(0.3f, -0.2f, 0.9f, 0), &u, &v);
      model.Images()[0].RotateMatrix();
    }
  }
  if (const auto parsed = qelrender::FisheyeModel::ModelFromOffset(text)) parsed->GetOffset();
  qelrender::OffsetConverter* converter = qelrender::OffsetConverter::DefaultConverter();
  converter->Convert(text, 0);
  converter->Convert(text, 8);
  const qelrender::Url url(text);
  (void)url;
  return 0;
}
