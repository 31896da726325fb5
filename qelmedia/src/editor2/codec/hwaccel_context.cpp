/*
 * Holds one counted buffer reference from construction to destruction, or null throughout.
 */
#include "editor2/codec/hwaccel_context.h"

namespace tav {

HwaccelContext::HwaccelContext(AVBufferRef* ref) : ref_(ref ? av_buffer_ref(ref) : nullptr) {}

HwaccelContext::~HwaccelContext() { av_buffer_unref(&ref_); }

}  // namespace tav
