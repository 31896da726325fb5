/*
 * Emits the one instantiation of the grey-flow blender that the header declares extern, and
 * supplies a BGR template blender as its templateBlender.
 */
#include "DuzaZiruvizoLib/Opencl/SeamlessBlender/BlenderBGR/OpenclSeamlessBlenderBGR.h"

#include <memory>

#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBGR/OpenclTemplateBlenderBGR.h"
#include "DuzaZiruvizoLib/SeamlessBlender/BlenderBGR/GreyFlowBlender-inl.h"

namespace tav {

template class GreyFlowBlender<OpenclSeamlessBlenderImpl, cv::UMat>;

void OpenclSeamlessBlenderBGR::beforeInit() { templateBlender = std::make_shared<OpenclTemplateBlenderBGR>(); }

}  // namespace tav
