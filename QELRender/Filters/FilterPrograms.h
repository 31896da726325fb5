#pragma once
// The filters' GLSL 330 programs. Each class's Setup() gives its program
// under the class's name (shared within a context); one generator writes the
// declarations (inputs, parameter blocks, samplers by slot) of every program.
#include "Gfx/GfxSetup.h"

namespace qelrender {

#define QELRENDER_FILTER_PROGRAM(Name) \
  class Name {                         \
   public:                             \
    static Lumen::ShaderSetup Setup(); \
  }

// Effect and blend filters.
QELRENDER_FILTER_PROGRAM(BeautifyLevel1Program);
QELRENDER_FILTER_PROGRAM(BeautifyLevel2Program);
QELRENDER_FILTER_PROGRAM(BeautifyLevel3Program);
QELRENDER_FILTER_PROGRAM(BeautifyLevel4Program);
QELRENDER_FILTER_PROGRAM(BeautifyLevel5Program);
QELRENDER_FILTER_PROGRAM(LutProgram);
QELRENDER_FILTER_PROGRAM(AlphaBlendProgram);
QELRENDER_FILTER_PROGRAM(AlphaMaskBlendProgram);
QELRENDER_FILTER_PROGRAM(WatermarkProgram);
QELRENDER_FILTER_PROGRAM(GrayScaleProgram);
QELRENDER_FILTER_PROGRAM(LookupProgram);
QELRENDER_FILTER_PROGRAM(SharpenProgram);
QELRENDER_FILTER_PROGRAM(SketchProgram);
QELRENDER_FILTER_PROGRAM(SobelEdgeProgram);
QELRENDER_FILTER_PROGRAM(RoundedRectangleProgram);
QELRENDER_FILTER_PROGRAM(Transform3DProgram);

// Photo looks.
QELRENDER_FILTER_PROGRAM(BOLookupProgram);
QELRENDER_FILTER_PROGRAM(BrannanProgram);
QELRENDER_FILTER_PROGRAM(EarlyBirdProgram);
QELRENDER_FILTER_PROGRAM(HefeProgram);
QELRENDER_FILTER_PROGRAM(InkwellProgram);
QELRENDER_FILTER_PROGRAM(AshgroveProgram);
QELRENDER_FILTER_PROGRAM(LookupVignetteProgram);
QELRENDER_FILTER_PROGRAM(SutroProgram);
QELRENDER_FILTER_PROGRAM(ThreeChannelLookupProgram);
QELRENDER_FILTER_PROGRAM(ToasterProgram);
QELRENDER_FILTER_PROGRAM(ValenciaProgram);

#undef QELRENDER_FILTER_PROGRAM

}  // namespace qelrender
