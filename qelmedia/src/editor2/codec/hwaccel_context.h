// One reference to a codec-library hardware context buffer, shared between the
// decoder that made it and the encoder that draws frames from it.
#pragma once

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

struct HwaccelContext {
  // Takes a reference of its own; `ref` may be null.
  explicit HwaccelContext(AVBufferRef* ref);
  ~HwaccelContext();
  HwaccelContext(const HwaccelContext&) = delete;
  HwaccelContext& operator=(const HwaccelContext&) = delete;

  AVBufferRef* ref() const { return ref_; }

 private:
  AVBufferRef* ref_ = nullptr;
};

}  // namespace tav
