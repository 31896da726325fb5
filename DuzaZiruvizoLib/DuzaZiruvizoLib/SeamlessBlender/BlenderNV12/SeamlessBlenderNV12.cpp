/*
 * Makes the NV12 template blender the inner blender; all other behaviour is inherited unchanged.
 */
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderNV12/SeamlessBlenderNV12.h"

#include <memory>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderNV12/TemplateBlenderNV12.h"

namespace tav {

void SeamlessBlenderNV12::beforeInit() { templateBlender_ = std::make_shared<TemplateBlenderNV12>(); }

}  // namespace tav
