/*
 * Plugs the YUV420P template blender into the shared seamless blender through the beforeInit hook,
 * which holds all its format-specific code.
 */
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderYUV420P/OpenclSeamlessBlenderYUV420P.h"

#include <memory>

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderYUV420P/OpenclTemplateBlenderYUV420P.h"

namespace tav {

void OpenclSeamlessBlenderYUV420P::beforeInit() { templateBlender = std::make_shared<OpenclTemplateBlenderYUV420P>(); }

}  // namespace tav
