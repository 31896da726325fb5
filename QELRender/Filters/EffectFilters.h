#pragma once
// Effect and blend filters: beautify levels, colour tables (3D LUT and
// 512 x 512 lookup image), grey, sharpen, two-pass edges, rounded corners,
// a 3D transform of the quad, and the alpha, mask and watermark blends.
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QELRender/Filters/FilterObject.h"

namespace qelrender {

class ImageAsset;

#define QELRENDER_FILTER_STRINGS                                    \
 public:                                                            \
  const std::string& GetName() const override { return name; }      \
  const std::string& GetNickname() const override { return nickname; } \
  static const std::string name;                                    \
  static const std::string nickname

// A filter whose input is fragment slot 0.
class InputFilter : public FilterObject {
 public:
  void SetInputTexture(Lumen::Id texture) override { drawState_.FSTexture[0] = texture; }
};

#define QELRENDER_BEAUTIFY_FILTER(Level)                        \
  class BeautifyLevel##Level##Filter : public InputFilter {     \
    QELRENDER_FILTER_STRINGS;                                   \
    Lumen::ShaderSetup GetShaderSetup() override;               \
  }
QELRENDER_BEAUTIFY_FILTER(1);
QELRENDER_BEAUTIFY_FILTER(2);
QELRENDER_BEAUTIFY_FILTER(3);
QELRENDER_BEAUTIFY_FILTER(4);
QELRENDER_BEAUTIFY_FILTER(5);
#undef QELRENDER_BEAUTIFY_FILTER

// Grades through a 3D RGB8 table read with the input colour as coordinate.
class LutFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void InitResources() override;

  // Uploads the data as the table of slot 1 and empties it. Data that does
  // not hold width x height x depth x 3 bytes is refused (E line, slot 1
  // unbound).
  void UpdateLutTexture();
  // Size in texels (truncated to whole ones) and RGB data, red index fastest,
  // then green, then blue; uploaded at once when initialised, else at Init.
  void SetLut(float width, float height, float depth, std::vector<uint8_t> data);
  const std::vector<uint8_t>& LutData() const { return lutData_; }

 private:
  float lutSize_[3] = {0, 0, 0};
  std::vector<uint8_t> lutData_;
  FilterLabel lutLabel_;
};

// mix(background, input, alpha); the background is input list entry 1 or a
// held image.
class AlphaBlendFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void InitResources() override;
  void ApplyParams() override;
  void UpdateTextures(const std::vector<Lumen::Id>& textures) override;

  // Holds the image as the background of slot 1.
  void UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image);
  void SetAlpha(float alpha) { params_.x = alpha; }
  // Holds the image; made into the background now when initialised, else at Init.
  void SetBackgroundImage(const std::shared_ptr<ImageAsset>& image);

 private:
  glm::vec4 params_{0.0f};
  FilterLabel backgroundLabel_;
  std::shared_ptr<ImageAsset> backgroundImage_;
};

// mix(background, input, mask alpha); slot 0 mask, 1 input, 2 background.
class AlphaMaskBlendFilter : public FilterObject {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void InitResources() override;
  void SetInputTexture(Lumen::Id texture) override { drawState_.FSTexture[1] = texture; }
  void UpdateTextures(const std::vector<Lumen::Id>& textures) override;

  void SetInputBackgroundTexture(Lumen::Id texture);
  void SetInputMaskTexture(Lumen::Id texture);
  void UpdateBackgroundImage(const std::shared_ptr<ImageAsset>& image);
  void UpdateMaskImage(const std::shared_ptr<ImageAsset>& image);
  // Hold the image; made into its texture now when initialised, else at Init.
  void SetBackgroundImage(const std::shared_ptr<ImageAsset>& image);
  void SetMaskImage(const std::shared_ptr<ImageAsset>& image);

 private:
  FilterLabel backgroundLabel_;
  FilterLabel maskLabel_;
  std::shared_ptr<ImageAsset> backgroundImage_;
  std::shared_ptr<ImageAsset> maskImage_;
};

// A held image over a rectangle of the output (pixels, y from the bottom).
class WatermarkFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void InitResources() override;
  void ApplyParams() override;
  void Draw(const glm::vec4& viewport) override;
  using FilterObject::Draw;

  void UpdateWatermarkImage(const std::shared_ptr<ImageAsset>& image);
  void SetWatermarkImage(const std::shared_ptr<ImageAsset>& image);
  void SetWatermarkRect(float x, float y, float width, float height);

 private:
  glm::vec4 params_{0.0f};  // top, bottom, left, right
  float rect_[4] = {0, 0, 0, 0};
  FilterLabel watermarkLabel_;
  std::shared_ptr<ImageAsset> watermarkImage_;
};

class GrayScaleFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
};

// Grades through a 512 x 512 image of 8 x 8 tiles from the asset folder.
class LookupFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void InitResources() override;
  void ApplyParams() override;

  // Stores the name; loads the image at once when initialised.
  void SetLookupAssetName(const std::string& name);
  void LoadLookupTexture();
  void SetIntensity(float intensity) { params_.x = intensity; }

 private:
  glm::vec4 params_{1.0f, 0.0f, 0.0f, 0.0f};
  std::string assetName_;
  FilterLabel lookupLabel_;
};

// The lookup grade of "lookup_velnora.png" at full intensity.
class VelnoraFilter : public FilterObject {
  QELRENDER_FILTER_STRINGS;
  VelnoraFilter();
  Lumen::ShaderSetup GetShaderSetup() override { return Lumen::ShaderSetup(); }
  void InitResources() override;
  void SetInputTexture(Lumen::Id texture) override { lookup_.SetInputTexture(texture); }
  void UpdateTextures(const std::vector<Lumen::Id>& textures) override {
    lookup_.UpdateTextures(textures);
  }
  void Draw(const glm::vec4& viewport) override { lookup_.Draw(viewport); }
  using FilterObject::Draw;

 private:
  LookupFilter lookup_;
};

class SharpenFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void ApplyParams() override;
  void Draw(const glm::vec4& viewport) override;
  using FilterObject::Draw;
  void SetSharpness(float sharpness) { params_[1].x = sharpness; }

 private:
  glm::vec4 params_[2] = {glm::vec4(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)};  // VSParam, FSParam
};

// Two passes: the grey image of the input into the first pass, then the
// filter's Sobel program over it into the last.
class EdgeFilter : public FilterObject {
 public:
  void InitResources() override;
  void ApplyParams() override;
  int RequiredPassCount() override { return 2; }
  void Draw(const glm::vec4& viewport) override;
  void Draw(const glm::vec4& viewport, const std::vector<Lumen::RenderPassItem*>& passes) override;
  void SetInputTexture(Lumen::Id texture) override { gray_.SetInputTexture(texture); }
  void UpdateTextures(const std::vector<Lumen::Id>& textures) override {
    gray_.UpdateTextures(textures);
  }
  void SetEdgeStrength(float strength) { params_[1].x = strength; }

 private:
  glm::vec4 params_[2] = {glm::vec4(0.0f), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)};  // VSParam, FSParam
  GrayScaleFilter gray_;
};

// Dark edges on white.
class SketchFilter : public EdgeFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
};

// Light edges on black.
class SobelEdgeFilter : public EdgeFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
};

// Corners outside a radius (pixels) become transparent white.
class RoundedRectangleFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void ApplyParams() override;
  void Draw(const glm::vec4& viewport) override;
  using FilterObject::Draw;
  void SetCornerRadius(float radius) { params_.x = radius; }

 private:
  glm::vec4 params_{10.0f, 0.0f, 0.0f, 0.0f};
};

// The quad moved by a 4 x 4 matrix; what it leaves uncovered is not drawn.
class Transform3DFilter : public InputFilter {
  QELRENDER_FILTER_STRINGS;
  Lumen::ShaderSetup GetShaderSetup() override;
  void ApplyParams() override;
  void SetMatrix(const glm::mat4& matrix) { matrix_ = matrix; }

 private:
  glm::mat4 matrix_{1.0f};
};

}  // namespace qelrender
