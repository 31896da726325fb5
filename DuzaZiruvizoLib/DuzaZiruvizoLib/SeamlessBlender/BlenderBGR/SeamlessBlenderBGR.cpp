/*
 * Builds the CPU kind of the grey-flow blender and, in beforeInit, gives it the template blender
 * for colour images.
 */
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/SeamlessBlenderBGR.h"

#include <memory>

#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/GreyFlowBlender-inl.h"
#include "DuzaZiruvizoLib/TemplateBlender/BlenderBGR/TemplateBlenderBGR.h"

namespace tav {

template class GreyFlowBlender<SeamlessBlenderImpl, cv::Mat>;

void SeamlessBlenderBGR::beforeInit() { templateBlender_ = std::make_shared<TemplateBlenderBGR>(); }

}  // namespace tav
