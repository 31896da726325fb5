/*
 * Binds each photo look to its shader program and its list of map images. The base class owns the
 * loading: its InitResources asks the concrete look for MapFiles, fills the texture slots and then
 * hands over to the general filter setup. Looks hold no logic of their own, so a new one needs
 * only a line here and its declaration in the header.
 */
#include "QELRender/Filters/LookFilters.h"

#include "QELRender/Filters/FilterPrograms.h"

namespace qelrender {

// File i of the list goes to slot i + 1, so slot 0 is left alone here. The list comes from the
// concrete look through the virtual MapFiles.
void LookFilter::InitResources() {
  const std::vector<const char*>& files = MapFiles();
  for (size_t i = 0; i < files.size(); i++) {
    drawState_.FSTexture[i + 1] = LoadAsset(GetAppContext(), files[i]);
  }
  // The qualified call bypasses virtual dispatch; an unqualified one would enter this method again
  // without end.
  FilterObject::InitResources();
}

// The trailing arguments become the slot order, so they must follow the order in which the program
// samples its maps. The vector is a function static: built on the first call, shared by all
// instances of the look, and valid to return by reference.
#define QELRENDER_LOOK(Class, Name, Nickname, Program, ...)                 \
  const std::string Class::name = Name;                                     \
  const std::string Class::nickname = Nickname;                             \
  Lumen::ShaderSetup Class::GetShaderSetup() { return Program::Setup(); }  \
  const std::vector<const char*>& Class::MapFiles() const {                 \
    static const std::vector<const char*> files = {__VA_ARGS__};            \
    return files;                                                           \
  }

// Here blackboard1024.png lands in slot 1, overlayMap.png in 2 and amaroMap.png in 3. Looks that
// share BOLookupProgram keep this order of background, overlay map, own map; swapping two files
// would still compile but feed the wrong image to a sampler.
QELRENDER_LOOK(AmaroFilter, "AmaroFilter", "Amaro", BOLookupProgram, "blackboard1024.png",
               "overlayMap.png", "amaroMap.png")
QELRENDER_LOOK(BrannanFilter, "BrannanFilter", "Brannan", BrannanProgram, "brannanProcess.png",
               "brannanBlowout.png", "brannanContrast.png", "brannanLuma.png", "brannanScreen.png")
QELRENDER_LOOK(EarlybirdFilter, "EarlybirdFilter", "Earlybird", EarlyBirdProgram,
               "earlyBirdCurves.png", "earlybirdOverlayMap.png", "vignetteMap.png",
               "earlybirdBlowout.png", "earlybirdMap.png")
QELRENDER_LOOK(F1977Filter, "F1977Filter", "1977", ThreeChannelLookupProgram, "1977map.png")
QELRENDER_LOOK(HefeFilter, "HefeFilter", "Hefe", HefeProgram, "hefeMap.png",
               "hefeGradientMap.png", "hefeSoftLight.png", "hefeMetal.png")
QELRENDER_LOOK(HudsonFilter, "HudsonFilter", "Hudson", BOLookupProgram, "hudsonBackground.png",
               "overlayMap.png", "hudsonMap.png")
QELRENDER_LOOK(InkwellFilter, "InkwellFilter", "Inkwell", InkwellProgram, "inkwellMap.png")
QELRENDER_LOOK(LomoFilter, "LomofiFilter", "Lomofi", LookupVignetteProgram, "lomoMap.png",
               "vignetteMap.png")
QELRENDER_LOOK(AshgroveFilter, "AshgroveFilter", "Ashgrove", AshgroveProgram, "ashgroveMap.png")
QELRENDER_LOOK(NashvilleFilter, "NashvilleFilter", "Nashville", ThreeChannelLookupProgram,
               "nashvilleMap.png")
QELRENDER_LOOK(RiseFilter, "RiseFilter", "Rise", BOLookupProgram, "blackboard1024.png",
               "overlayMap.png", "riseMap.png")
QELRENDER_LOOK(SierraFilter, "SierraFilter", "Sierra", BOLookupProgram, "sierraVignette.png",
               "overlayMap.png", "sierraMap.png")
QELRENDER_LOOK(SutroFilter, "SutroFilter", "Sutro", SutroProgram, "vignetteMap.png",
               "sutroMetal.png", "softLight.png", "sutroCurves.png")
QELRENDER_LOOK(ToasterFilter, "ToasterFilter", "Toaster", ToasterProgram, "toasterMetal.png",
               "toasterSoftLight.png", "toasterCurves.png", "toasterOverlayMapWarm.png",
               "toasterColorShift.png")
QELRENDER_LOOK(ValenciaFilter, "ValenciaFilter", "Valencia", ValenciaProgram, "valenciaMap.png",
               "valenciaGradientMap.png")
QELRENDER_LOOK(WaldenFilter, "WaldenFilter", "Walden", LookupVignetteProgram, "waldenMap.png",
               "vignetteMap.png")
QELRENDER_LOOK(XproIIFilter, "XproIIFilter", "XproII", LookupVignetteProgram, "xproMap.png",
               "vignetteMap.png")

}  // namespace qelrender
