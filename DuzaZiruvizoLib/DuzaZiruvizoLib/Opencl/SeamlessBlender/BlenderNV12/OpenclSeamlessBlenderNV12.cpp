/*
 * Plugs the NV12 template blender into the shared seamless blender through the beforeInit hook,
 * which holds all its format-specific code.
 */
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderNV12/OpenclSeamlessBlenderNV12.h"

#include <memory>

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderNV12/OpenclTemplateBlenderNV12.h"

namespace tav {

void OpenclSeamlessBlenderNV12::beforeInit() { templateBlender = std::make_shared<OpenclTemplateBlenderNV12>(); }

}  // namespace tav
