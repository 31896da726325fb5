/*
 * Makes the planar YUV 4:2:0 template blender the inner blender; all other behaviour is inherited
 * unchanged.
 */
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderYUV420P/SeamlessBlenderYUV420P.h"

#include <memory>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderYUV420P/TemplateBlenderYUV420P.h"

namespace tav {

void SeamlessBlenderYUV420P::beforeInit() { templateBlender_ = std::make_shared<TemplateBlenderYUV420P>(); }

}  // namespace tav
