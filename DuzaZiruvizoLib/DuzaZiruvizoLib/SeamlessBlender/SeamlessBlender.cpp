/*
 * Chooses a concrete blender once, at construction, and forwards later calls to it through the
 * common base class. A null pointer is the only mark of a kind that is not served, so each
 * forwarder tests it before use. The order of calls is not checked here; a call made too early is
 * passed on and left to the blender to handle.
 */
#include "DuzaZiruvizoLib/SeamlessBlender/SeamlessBlender.h"

#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBGR/OpenclSeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderNV12/OpenclSeamlessBlenderNV12.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderRaw/OpenclSeamlessBlenderRaw.h"
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderYUV420P/OpenclSeamlessBlenderYUV420P.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/SeamlessBlenderBGR.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderNV12/SeamlessBlenderNV12.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderRaw/SeamlessBlenderRaw.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderYUV420P/SeamlessBlenderYUV420P.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "SeamlessBlender/SeamlessBlender";

std::shared_ptr<SeamlessBlenderBase> makeBlender(BLENDERTYPE type) {
  switch (type) {
    case BLENDER_CPU_BGR: return std::make_shared<SeamlessBlenderBGR>();
    case BLENDER_CPU_NV12: return std::make_shared<SeamlessBlenderNV12>();
    case BLENDER_CPU_YUV420P: return std::make_shared<SeamlessBlenderYUV420P>();
    case BLENDER_CPU_RAW: return std::make_shared<SeamlessBlenderRaw>();
    case BLENDER_OPENCL_BGR: return std::make_shared<OpenclSeamlessBlenderBGR>();
    case BLENDER_OPENCL_NV12: return std::make_shared<OpenclSeamlessBlenderNV12>();
    case BLENDER_OPENCL_YUV420P: return std::make_shared<OpenclSeamlessBlenderYUV420P>();
    case BLENDER_OPENCL_RAW: return std::make_shared<OpenclSeamlessBlenderRaw>();
    // Null instead of an exception: construction still succeeds, and the constructor logs the
    // refusal.
    default: return nullptr;
  }
}

}  // namespace

SeamlessBlender::SeamlessBlender(BLENDERTYPE type) : blender(makeBlender(type)), blenderType(type) {
  if (blender) {
    // The blender must know its type before settings arrive, as some depend on it: colour
    // adjustment, for example, is kept for type 0 but dropped for type 4.
    blender->setBlenderType(type);
  } else {
    LLOG_AT(kSource, "SeamlessBlender", kLogE) << "not support blender type";
  }
}

SeamlessBlender::~SeamlessBlender() { blender.reset(); }

void SeamlessBlender::setRawType(RAWTYPE type) {
  if (blender) blender->setRawType(type);
}

int SeamlessBlender::init(const std::string& offset) { return blender ? blender->init(offset) : -1; }

void SeamlessBlender::setRotation(cv::InputArray rotation) {
  if (blender) blender->setRotation(rotation);
}

int SeamlessBlender::blendImage(cv::InputArray src, cv::InputOutputArray dst) {
  return blender ? blender->blendImage(src, dst) : -1;
}

}  // namespace tav
