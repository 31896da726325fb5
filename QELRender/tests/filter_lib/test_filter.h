// A small filter for the framework's tests: output = input x gain + map A x
// weight A + map B x weight B, with the program shared by every instance.
#pragma once

#include <glm/vec4.hpp>

#include "QELRender/Filters/FilterObject.h"

namespace qelrender::test {

class TestFilter : public FilterObject {
 public:
  const std::string& GetName() const override { return name; }
  const std::string& GetNickname() const override { return nickname; }
  void SetInputTexture(Lumen::Id texture) override { drawState_.FSTexture[0] = texture; }
  void InitResources() override;
  void ApplyParams() override;
  Lumen::ShaderSetup GetShaderSetup() override;

  const Lumen::DrawState& State() const { return drawState_; }

  // Files under "./FilterAssets/" loaded into slots 1 and 2 at InitResources.
  std::string mapA, mapB;
  glm::vec4 gain{1.0f}, weightA{0.0f}, weightB{0.0f};
  int initResourcesCalls = 0;
  // The GL framebuffer bound at the last draw (0: the default one).
  int drawFramebuffer = -1;

  static const std::string name;
  static const std::string nickname;
};

}  // namespace qelrender::test
