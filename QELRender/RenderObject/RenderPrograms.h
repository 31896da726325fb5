#pragma once
// The stitching programs. Each class's Setup() gives its program under the
// class's name; the generator behind them writes the GLSL 330 declarations
// (vertex inputs, the VSParam / FSParam vec4 blocks, the samplers) from one
// description, so both stages and the framework's set-up always agree.
#include <cstddef>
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

// One draw of `state` (primitive group 0, one instance) with the program's
// parameter blocks; a null block is not applied.
void DrawWithParams(Lumen::Gfx& gfx, const Lumen::DrawState& state, const ProgramLayouts& layouts,
                    const void* vs, size_t vsBytes, const void* fs, size_t fsBytes);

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
QELRENDER_PROGRAM(NormalProgram);
QELRENDER_PROGRAM(SingleFisheyeRenderProgram);
QELRENDER_PROGRAM(SingleFisheyeStitchProgram);
QELRENDER_PROGRAM(DynamicVertexDoubleFisheyeRenderProgram);
QELRENDER_PROGRAM(DynamicVertexDoubleFisheye2TexturesRenderProgram);
QELRENDER_PROGRAM(DynamicVertexDoubleFisheyeStitchProgram);
QELRENDER_PROGRAM(DynamicVertexDoubleFisheye2TexturesStitchProgram);
QELRENDER_PROGRAM(DynamicVertexSingleFisheyeRenderProgram);
QELRENDER_PROGRAM(DynamicVertexSingleFisheyeStitchProgram);
// A sticker over the whole flat panorama: transparent where no sticker is.
QELRENDER_PROGRAM(StickerFlattenProgram);

#undef QELRENDER_PROGRAM

}  // namespace qelrender
