#pragma once
// The stitching programs. Each class's Setup() gives its program under the
// class's name; the generator behind them writes the GLSL 330 declarations
// (vertex inputs, the VSParam / FSParam vec4 blocks, the samplers) from one
// description, so both stages and the framework's set-up always agree.
#include <cstdint>

#include "Gfx/GfxSetup.h"

namespace Lumen {
class Gfx;
}

namespace qelrender {

// Layout identifiers of a program's two parameter blocks, as declared to the
// framework and passed with every upload.
struct ProgramLayouts {
  uint32_t vs;
  uint32_t fs;
};

// Drawing with a program the driver refused: the framework keeps a valid id
// in the failed state, which counts as no program here.
bool ProgramUsable(Lumen::Gfx& gfx, const Lumen::Id& program);

#define QELRENDER_PROGRAM(Name)              \
  class Name {                               \
   public:                                   \
    static Lumen::ShaderSetup Setup();       \
    static const ProgramLayouts kLayouts;    \
  }

QELRENDER_PROGRAM(DoubleFisheyeRenderProgram);
QELRENDER_PROGRAM(DoubleFisheye2TexturesRenderProgram);
QELRENDER_PROGRAM(DoubleFisheyeStitchProgram);
QELRENDER_PROGRAM(DoubleFisheye2TexturesStitchProgram);

#undef QELRENDER_PROGRAM

}  // namespace qelrender
