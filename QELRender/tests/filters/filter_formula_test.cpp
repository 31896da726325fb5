// The shipped filters against CPU versions of their formulas, on small
// synthetic pictures and maps written into a temporary "./FilterAssets/",
// drawn on Mesa's software GL (xvfb-run).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glm/glm.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../gpu_test_support.h"
#include "../render_test_util.h"
#include "Core/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "QELRender/Filters/EffectFilters.h"
#include "QELRender/Filters/LookFilters.h"
#include "QELRender/Media/ImageAsset.h"

namespace qelrender {
namespace filter_formula_test {

using glm::vec2;
using glm::vec3;
using glm::vec4;

constexpr int kSize = 64;

// 8-bit RGBA, row 0 first: texture row 0 (v near 0) and the file's first row.
struct Picture {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> bytes;

  vec4 Texel(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const uint8_t* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
    return vec4(p[0], p[1], p[2], p[3]) / 255.0f;
  }
  // GL's linear filter with clamp-to-edge.
  vec4 Sample(vec2 uv) const {
    const float fx = uv.x * w - 0.5f;
    const float fy = uv.y * h - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - x0;
    const float ay = fy - y0;
    return glm::mix(glm::mix(Texel(x0, y0), Texel(x0 + 1, y0), ax),
                    glm::mix(Texel(x0, y0 + 1), Texel(x0 + 1, y0 + 1), ax), ay);
  }
};

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// f gets the pixel centre in [0, 1]^2.
Picture MakePicture(int w, int h, const std::function<vec4(float, float)>& f) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const vec4 c = f((x + 0.5f) / w, (y + 0.5f) / h);
      for (int k = 0; k < 4; k++) p.bytes[(static_cast<size_t>(y) * w + x) * 4 + k] = ToByte(c[k]);
    }
  }
  return p;
}

void WritePng(const std::string& path, const Picture& p) {
  cv::Mat bgra(p.h, p.w, CV_8UC4);
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    uint8_t* q = bgra.data + i;
    q[0] = p.bytes[i + 2];
    q[1] = p.bytes[i + 1];
    q[2] = p.bytes[i];
    q[3] = p.bytes[i + 3];
  }
  ASSERT_TRUE(cv::imwrite(path, bgra)) << path;
}

// ---- Input pictures ----

Picture Ramps() {
  return MakePicture(kSize, kSize, [](float x, float y) { return vec4(x, y, 0.5f * (x + y), 1.0f); });
}

Picture Stripes() {
  static const vec3 colours[8] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {1, 0, 0},
                                  {0, 1, 0}, {0, 0, 1}, {1, 1, 0},          {0.2f, 0.6f, 0.9f}};
  return MakePicture(kSize, kSize, [](float x, float) {
    return vec4(colours[std::min(7, static_cast<int>(x * 8))], 1.0f);
  });
}

Picture Random() {
  std::mt19937 rng(22);
  Picture p{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4)};
  for (uint8_t& b : p.bytes) b = static_cast<uint8_t>(rng() & 0xff);
  return p;
}

// Smooth colours under an alpha that varies from 0 to 1.
Picture Translucent() {
  return MakePicture(kSize, kSize, [](float x, float y) {
    return vec4(0.5f + 0.4f * std::sin(5 * x), 0.3f + 0.6f * y * y, 0.8f - 0.6f * x * y, x);
  });
}

// Grey steps and a disc: edges for the two-pass filters.
Picture Edges() {
  return MakePicture(kSize, kSize, [](float x, float y) {
    float g = x < 0.3f ? 0.2f : (x < 0.6f ? 0.55f : 0.9f);
    if ((x - 0.5f) * (x - 0.5f) + (y - 0.6f) * (y - 0.6f) < 0.04f) g = 0.05f;
    return vec4(g, g, g, 1.0f);
  });
}

// Near black, where the beautify detail term goes below 0.
Picture Dark() {
  return MakePicture(kSize, kSize, [](float x, float y) {
    return vec4(0.03f * x, (x > 0.5f) ? 0.0f : 0.04f * y, 0.0f, 1.0f);
  });
}

// ---- Maps ----

// A smooth, channel- and row-dependent map with gentle slopes, so GL's
// interpolation matches the reference within rounding.
Picture SmoothMap(const std::string& name, int w, int h) {
  const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>()(name));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  float fx[3], fy[3], ph[3];
  for (int c = 0; c < 3; c++) {
    fx[c] = 0.6f + 0.6f * u(rng);
    fy[c] = 0.3f + 0.6f * u(rng);
    ph[c] = 6.0f * u(rng);
  }
  return MakePicture(w, h, [&](float x, float y) {
    vec4 v(1.0f);
    for (int c = 0; c < 3; c++) v[c] = 0.5f + 0.3f * std::sin(fx[c] * 2.5f * x + fy[c] * 2.0f * y + ph[c]) + 0.1f * x;
    return v;
  });
}

// 512 x 512, 8 x 8 tiles of 64 x 64: tile n holds blue n / 63, the texel
// (x, y) within it red x / 63 and green y / 63, mapped through `f`.
Picture LookupImage(const std::function<vec3(vec3)>& f) {
  Picture p{512, 512, std::vector<uint8_t>(512 * 512 * 4)};
  for (int y = 0; y < 512; y++) {
    for (int x = 0; x < 512; x++) {
      const int n = (y / 64) * 8 + x / 64;
      const vec3 c = f(vec3((x % 64) / 63.0f, (y % 64) / 63.0f, n / 63.0f));
      uint8_t* q = &p.bytes[(static_cast<size_t>(y) * 512 + x) * 4];
      q[0] = ToByte(c.r);
      q[1] = ToByte(c.g);
      q[2] = ToByte(c.b);
      q[3] = 255;
    }
  }
  return p;
}

vec3 LookupGrade(vec3 c) {
  return vec3(0.1f + 0.8f * c.g, c.r * c.r, 0.5f + 0.4f * std::sin(3.0f * c.b + c.r));
}

// ---- CPU versions of the formulas ----

struct Scene {
  Picture in;
  std::vector<Picture> maps;  // by fragment slot; slot 0 is unused here
  Picture second;             // background of the blends
  Picture third;              // mask
};

using Reference = std::function<vec4(const Scene&, vec2 uv)>;

vec3 Curve(const Picture& m, vec3 c) {
  return vec3(m.Sample({c.r, 0.5f}).r, m.Sample({c.g, 0.5f}).g, m.Sample({c.b, 0.5f}).b);
}
vec3 Curve3(const Picture& m, vec3 c, vec3 rows = vec3(0.16666f, 0.5f, 0.83333f)) {
  return vec3(m.Sample({c.r, rows.x}).r, m.Sample({c.g, rows.y}).g, m.Sample({c.b, rows.z}).b);
}
vec3 Map2D(const Picture& m, float a, vec3 c) {
  return vec3(m.Sample({a, c.r}).r, m.Sample({a, c.g}).g, m.Sample({a, c.b}).b);
}
vec3 MapAt(const Picture& m, vec3 a, vec3 c) {
  return vec3(m.Sample({a.r, c.r}).r, m.Sample({a.g, c.g}).g, m.Sample({a.b, c.b}).b);
}
float Radial(vec2 uv) {
  const vec2 tc = uv * 2.0f - 1.0f;
  return glm::dot(tc, tc);
}
vec3 Rows(vec3 t, vec3 r0, vec3 r1, vec3 r2) {
  return vec3(glm::dot(t, r0), glm::dot(t, r1), glm::dot(t, r2));
}
float Smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct BeautifyLevel {
  float p, g, s, t;
};
const BeautifyLevel kBeautify[5] = {{1.0f, 1.0f, 0.15f, 0.15f},
                                    {0.8f, 0.9f, 0.2f, 0.2f},
                                    {0.6f, 0.8f, 0.25f, 0.25f},
                                    {0.4f, 0.7f, 0.38f, 0.3f},
                                    {0.33f, 0.63f, 0.4f, 0.35f}};

Reference Beautify(int level) {
  const BeautifyLevel L = kBeautify[level - 1];
  return [L](const Scene& s, vec2 uv) {
    const vec2 unit(2.0f / 720.0f, 2.0f / 1280.0f);
    auto green = [&](float x, float y) { return s.in.Sample(uv + vec2(x, y) * unit).g; };
    const vec4 c = s.in.Sample(uv);
    const float outer[12][2] = {{0, -10}, {5, -8}, {8, -5},  {10, 0},  {8, 5},   {5, 8},
                                {0, 10},  {-5, 8}, {-8, 5},  {-10, 0}, {-8, -5}, {-5, -8}};
    const float inner[8][2] = {{0, -6}, {-4, -4}, {-6, 0}, {-4, 4}, {0, 6}, {4, 4}, {6, 0}, {4, -4}};
    float sum = 22.0f * c.g;
    for (const auto& o : outer) sum += green(o[0], o[1]);
    for (const auto& o : inner) sum += 2.0f * green(o[0], o[1]);
    float d = c.g - sum / 50.0f + 0.5f;
    for (int i = 0; i < 5; i++) d = d <= 0.5f ? 2 * d * d : 1 - 2 * (1 - d) * (1 - d);
    const vec3 rgb(c);
    float k = 1.03f;
    vec3 sm = rgb * k - d * (k - 1);
    const float hue = glm::dot(sm, vec3(0.299f, 0.587f, 0.114f));
    const float hp = std::pow(std::max(hue, 0.0f), L.p);
    k = 1 + hp * 0.1f;
    sm = rgb * k - d * (k - 1);
    for (int i = 0; i < 3; i++) sm[i] = std::clamp(std::pow(std::max(sm[i], 0.0f), L.g), 0.0f, 1.0f);
    const vec3 screen = 1.0f - (1.0f - sm) * (1.0f - rgb);
    const vec3 lighten = glm::max(sm, rgb);
    const vec3 soft = 2.0f * rgb * sm + rgb * rgb - 2.0f * rgb * rgb * sm;
    vec3 o = glm::mix(rgb, screen, hp);
    o = glm::mix(o, lighten, hp);
    o = glm::mix(o, soft, L.s);
    const vec3 sat = Rows(o, {1.1102f, -0.0598f, -0.061f}, {-0.0774f, 1.0826f, -0.1186f},
                          {-0.0228f, -0.0228f, 1.1772f});
    return vec4(glm::mix(o, sat, L.t), 1.0f);
  };
}

vec4 LookupRef(const Scene& s, vec2 uv, float intensity) {
  const vec4 c = s.in.Sample(uv);
  const float b = c.b * 63.0f;
  auto tile = [&](float n) {
    const float row = std::floor(n / 8.0f);
    const float column = n - row * 8.0f;
    return vec2(column * 0.125f + 0.0009765625f + 0.123046875f * c.r,
                row * 0.125f + 0.0009765625f + 0.123046875f * c.g);
  };
  const vec4 n = glm::mix(s.maps[1].Sample(tile(std::floor(b))), s.maps[1].Sample(tile(std::ceil(b))),
                          b - std::floor(b));
  return glm::mix(c, vec4(vec3(n), c.a), intensity);
}

// The grey first pass as it lands in its RGBA8 pass.
Picture GreyPass(const Picture& in) {
  Picture g = in;
  for (size_t i = 0; i < g.bytes.size(); i += 4) {
    const vec3 c = vec3(in.bytes[i], in.bytes[i + 1], in.bytes[i + 2]) / 255.0f;
    const uint8_t l = ToByte(glm::dot(c, vec3(0.2125f, 0.7154f, 0.0721f)));
    g.bytes[i] = g.bytes[i + 1] = g.bytes[i + 2] = l;
    g.bytes[i + 3] = 255;
  }
  return g;
}

float SobelLength(const Picture& grey, vec2 uv) {
  const vec2 sx(1.0f / kSize, 0.0f), sy(0.0f, 1.0f / kSize);
  auto r = [&](vec2 p) { return grey.Sample(p).r; };
  const float tl = r(uv + sy - sx), top = r(uv + sy), tr = r(uv + sy + sx);
  const float left = r(uv - sx), right = r(uv + sx);
  const float bl = r(uv - sy - sx), bottom = r(uv - sy), br = r(uv - sy + sx);
  const float h = -tl - 2 * top - tr + bl + 2 * bottom + br;
  const float v = -bl - 2 * left - tl + br + 2 * right + tr;
  return std::sqrt(h * h + v * v);
}

// Trilinear with clamp-to-edge, red index fastest.
vec3 LutSample(const std::vector<uint8_t>& data, int w, int h, int d, vec3 c) {
  auto texel = [&](int x, int y, int z) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    z = std::clamp(z, 0, d - 1);
    const uint8_t* p = &data[((static_cast<size_t>(z) * h + y) * w + x) * 3];
    return vec3(p[0], p[1], p[2]) / 255.0f;
  };
  const vec3 f = c * vec3(w, h, d) - 0.5f;
  const glm::ivec3 i0(glm::floor(f));
  const vec3 a = f - vec3(i0);
  auto plane = [&](int z) {
    return glm::mix(glm::mix(texel(i0.x, i0.y, z), texel(i0.x + 1, i0.y, z), a.x),
                    glm::mix(texel(i0.x, i0.y + 1, z), texel(i0.x + 1, i0.y + 1, z), a.x), a.y);
  };
  return glm::mix(plane(i0.z), plane(i0.z + 1), a.z);
}

// ---- The GL side ----

class FilterFormulaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureQtApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
    ctx = env->appContext;
    passes = std::make_unique<Lumen::RenderPassPool>(ctx, 4);
    ASSERT_EQ(mkdir(dir.File("FilterAssets").c_str(), 0755), 0);
    ASSERT_NE(getcwd(savedDir, sizeof(savedDir)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  void TearDown() override {
    if (savedDir[0] != 0) {
      EXPECT_EQ(chdir(savedDir), 0);
    }
    passes.reset();
    env.reset();
  }
  Lumen::Gfx& gfx() { return env->gfx(); }

  // The map `name` in "./FilterAssets/", kept for the references.
  const Picture& Map(const std::string& name, Picture picture) {
    WritePng("FilterAssets/" + name, picture);
    maps[name] = std::move(picture);
    return maps[name];
  }
  const Picture& Map(const std::string& name) {
    auto it = maps.find(name);
    if (it != maps.end()) return it->second;
    return Map(name, SmoothMap(name, 64, 64));
  }

  Lumen::Id Upload(const Picture& p) {
    Lumen::TextureSetup setup = Lumen::TextureSetup::FromPixelData2D(p.w, p.h, 1, Lumen::PixelFormat::RGBA8);
    setup.WrapU = Lumen::TextureWrapMode::ClampToEdge;
    setup.WrapV = Lumen::TextureWrapMode::ClampToEdge;
    setup.MinFilter = Lumen::TextureFilterMode::Linear;
    setup.MagFilter = Lumen::TextureFilterMode::Linear;
    const int size = static_cast<int>(p.bytes.size());
    setup.ImageData.Sizes[0][0] = size;
    return gfx().CreateResource(setup, p.bytes.data(), size);
  }

  // Draws as the frame renderer does (pooled passes with depth and 4x
  // multisampling, one per pass of the filter) and reads the last one back,
  // bottom row first.
  std::vector<uint8_t> Draw(FilterObject& filter, const std::vector<Lumen::Id>& inputs, int w = kSize,
                            int h = kSize) {
    filter.Init(ctx);
    filter.UpdateTextures(inputs);
    std::vector<Lumen::RenderPassItem> items;
    for (int i = 0; i < filter.RequiredPassCount(); i++) items.push_back(passes->FetchRenderPass(w, h, true, true));
    std::vector<Lumen::RenderPassItem*> list;
    for (auto& item : items) list.push_back(&item);
    filter.Draw(glm::vec4(0, 0, w, h), list);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    gfx().ReadFrame(0, 0, w, h, Lumen::PixelFormat::RGBA8, px.data(), items.back().pass, 0);
    for (auto& item : items) passes->ReturnRenderPass(item);
    gfx().CommitFrame();
    return px;
  }

  zelvo::test::TempDir dir;
  char savedDir[4096] = {0};
  std::unique_ptr<Lumen::OffscreenEnv> env;
  Lumen::AppContext* ctx = nullptr;
  std::unique_ptr<Lumen::RenderPassPool> passes;
  std::map<std::string, Picture> maps;
};

vec4 At(const std::vector<uint8_t>& px, int x, int y, int w = kSize) {
  const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
  return vec4(p[0], p[1], p[2], p[3]);
}

// Largest channel difference in levels between the drawing and the
// reference over the pixels `inside` accepts; the worst pixel in `where`.
int Compare(const std::vector<uint8_t>& px, const std::function<vec4(vec2)>& ref, std::string* where,
            const std::function<bool(int, int)>& inside = nullptr) {
  int worst = 0;
  for (int y = 0; y < kSize; y++) {
    for (int x = 0; x < kSize; x++) {
      if (inside && !inside(x, y)) continue;
      const vec4 want = ref(vec2((x + 0.5f) / kSize, (y + 0.5f) / kSize));
      const vec4 got = At(px, x, y);
      for (int c = 0; c < 4; c++) {
        const int diff = std::abs(static_cast<int>(got[c]) - ToByte(want[c]));
        if (diff > worst) {
          worst = diff;
          *where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                   ": got " + std::to_string(static_cast<int>(got[c])) + ", want " +
                   std::to_string(ToByte(want[c]));
        }
      }
    }
  }
  return worst;
}

struct FormulaCase {
  const char* what;
  std::function<std::shared_ptr<FilterObject>()> make;
  std::function<Picture()> input;
  Reference ref;
  int tolerance = 1;
  std::vector<std::string> maps = {};  // slots 1, 2, ... for the reference
};

template <class F>
std::function<std::shared_ptr<FilterObject>()> Make() {
  return [] { return std::make_shared<F>(); };
}

TEST_F(FilterFormulaTest, EveryProgramMatchesItsFormula) {
  // Lookup images, and a 5 x 4 x 3 table whose axes differ.
  Map("lookup_test.png", LookupImage(LookupGrade));
  Map("lookup_velnora.png", LookupImage([](vec3 c) { return vec3(1.0f - c.b, c.g * 0.5f + 0.25f, c.r); }));
  std::vector<uint8_t> lut;
  for (int z = 0; z < 3; z++) {
    for (int y = 0; y < 4; y++) {
      for (int x = 0; x < 5; x++) {
        lut.push_back(ToByte(y / 3.0f));
        lut.push_back(ToByte(0.2f + 0.6f * z / 2.0f));
        lut.push_back(ToByte(x * x / 16.0f));
      }
    }
  }
  const Picture watermark = MakePicture(16, 12, [](float x, float y) { return vec4(x, 1.0f - y, 0.3f, 0.2f + 0.8f * y); });
  WritePng("watermark.png", watermark);
  const Picture background = MakePicture(kSize, kSize, [](float x, float y) { return vec4(1 - x, 0.2f, y, 0.6f); });
  const Picture mask = MakePicture(kSize, kSize, [](float x, float y) { return vec4(0.0f, 0.0f, 0.0f, x * y); });

  const glm::mat4 moved = glm::mat4(glm::vec4(0.5f, 0, 0, 0), glm::vec4(0, 0.5f, 0, 0), glm::vec4(0, 0, 1, 0),
                                    glm::vec4(0.25f, 0.25f, 0, 1));
  using L = std::vector<std::string>;
  std::vector<FormulaCase> cases;
  for (int level = 1; level <= 5; level++) {
    const std::function<std::shared_ptr<FilterObject>()> make[5] = {
        Make<BeautifyLevel1Filter>(), Make<BeautifyLevel2Filter>(), Make<BeautifyLevel3Filter>(),
        Make<BeautifyLevel4Filter>(), Make<BeautifyLevel5Filter>()};
    for (auto input : {Ramps, Translucent, Dark}) cases.push_back({"beautify", make[level - 1], input, Beautify(level), 2});
  }
  for (auto input : {Ramps, Stripes, Random, Translucent}) {
    cases.push_back({"lut", [&] {
                       auto f = std::make_shared<LutFilter>();
                       f->SetLut(5.9f, 4.0f, 3.2f, lut);  // sizes truncate to 5 x 4 x 3
                       return f;
                     },
                     input, [&](const Scene& s, vec2 uv) {
                       const vec4 c = s.in.Sample(uv);
                       return vec4(LutSample(lut, 5, 4, 3, vec3(c)), c.a);
                     }});
    cases.push_back({"alpha blend", [] {
                       auto f = std::make_shared<AlphaBlendFilter>();
                       f->SetAlpha(0.3f);
                       return f;
                     },
                     input, [](const Scene& s, vec2 uv) { return glm::mix(s.second.Sample(uv), s.in.Sample(uv), 0.3f); }});
    cases.push_back({"alpha mask blend", Make<AlphaMaskBlendFilter>(), input, [](const Scene& s, vec2 uv) {
                       return glm::mix(s.second.Sample(uv), s.in.Sample(uv), s.third.Sample(uv).a);
                     }});
    cases.push_back({"watermark", [] {
                       auto f = std::make_shared<WatermarkFilter>();
                       f->SetWatermarkImage(std::make_shared<ImageAsset>("watermark.png"));
                       f->SetWatermarkRect(10, 20, 30, 24);
                       return f;
                     },
                     input, [&](const Scene& s, vec2 uv) {
                       const vec4 c = s.in.Sample(uv);
                       const float top = 44.0f / kSize, bottom = 20.0f / kSize, left = 10.0f / kSize,
                                   right = 40.0f / kSize;
                       if (uv.x < left || uv.x > right || uv.y < bottom || uv.y > top) return c;
                       const vec4 wm = watermark.Sample(
                           {(uv.x - left) / (right - left), (top - uv.y) / (top - bottom)});
                       return vec4(glm::mix(vec3(c), vec3(wm), wm.a), c.a);
                     }});
    cases.push_back({"grey", Make<GrayScaleFilter>(), input, [](const Scene& s, vec2 uv) {
                       const float l = glm::dot(vec3(s.in.Sample(uv)), vec3(0.2125f, 0.7154f, 0.0721f));
                       return vec4(l, l, l, 1.0f);
                     }});
    cases.push_back({"lookup", [] {
                       auto f = std::make_shared<LookupFilter>();
                       f->SetLookupAssetName("lookup_test.png");
                       f->SetIntensity(0.7f);
                       return f;
                     },
                     input, [](const Scene& s, vec2 uv) { return LookupRef(s, uv, 0.7f); }, 1, L{"lookup_test.png"}});
    cases.push_back({"velnora", Make<VelnoraFilter>(), input,
                     [](const Scene& s, vec2 uv) { return LookupRef(s, uv, 1.0f); }, 1, L{"lookup_velnora.png"}});
    cases.push_back({"sharpen", [] {
                       auto f = std::make_shared<SharpenFilter>();
                       f->SetSharpness(0.4f);
                       return f;
                     },
                     input, [](const Scene& s, vec2 uv) {
                       const vec2 sx(1.0f / kSize, 0), sy(0, 1.0f / kSize);
                       const vec4 c = s.in.Sample(uv);
                       const vec3 around = vec3(s.in.Sample(uv - sx)) + vec3(s.in.Sample(uv + sx)) +
                                           vec3(s.in.Sample(uv + sy)) + vec3(s.in.Sample(uv - sy));
                       return vec4(vec3(c) * (1 + 4 * 0.4f) - 0.4f * around, c.a);
                     }});
    cases.push_back({"rounded rectangle", [] {
                       auto f = std::make_shared<RoundedRectangleFilter>();
                       f->SetCornerRadius(20.3f);
                       return f;
                     },
                     input, [](const Scene& s, vec2 uv) {
                       const float r = 20.3f, W = kSize, H = kSize;
                       const vec2 p = uv * vec2(W, H);
                       vec2 centre;
                       bool corner = true;
                       if (p.x < r && p.y < r) centre = vec2(r, r);
                       else if (p.x < r && p.y > H - r) centre = vec2(r, H - r);
                       else if (p.x > W - r && p.y < r) centre = vec2(W - r, r);
                       else if (p.x > W - r && p.y > H - r) centre = vec2(W - r, H - r);
                       else corner = false;
                       if (corner && glm::dot(p - centre, p - centre) > r * r) return vec4(1, 1, 1, 0);
                       return s.in.Sample(uv);
                     }});
  }
  for (float strength : {1.0f, 0.3f}) {
    cases.push_back({"sketch", [strength] {
                       auto f = std::make_shared<SketchFilter>();
                       f->SetEdgeStrength(strength);
                       return f;
                     },
                     Edges, [strength](const Scene& s, vec2 uv) {
                       const float mag = 1.0f - SobelLength(GreyPass(s.in), uv) * strength;
                       return vec4(mag, mag, mag, 1.0f);
                     }});
    cases.push_back({"sobel edge", [strength] {
                       auto f = std::make_shared<SobelEdgeFilter>();
                       f->SetEdgeStrength(strength);
                       return f;
                     },
                     Edges, [strength](const Scene& s, vec2 uv) {
                       const float mag = SobelLength(GreyPass(s.in), uv) * strength;
                       return vec4(mag, mag, mag, 1.0f);
                     }});
  }
  cases.push_back({"sobel edge on colours", Make<SobelEdgeFilter>(), Random, [](const Scene& s, vec2 uv) {
                     const float mag = SobelLength(GreyPass(s.in), uv);
                     return vec4(mag, mag, mag, 1.0f);
                   }});

  // The looks, each on two pictures (one with varied alpha: the output's is 1).
  // Looks that feed a colour matrix or the vignette into a later map read
  // land 2 levels off on llvmpipe at a few pixels; the others within 1.
  auto lookCase = [&](const char* what, std::function<std::shared_ptr<FilterObject>()> make, L files, Reference ref,
                      int tolerance = 1) {
    for (auto input : {Ramps, Translucent}) cases.push_back({what, make, input, ref, tolerance, files});
  };
  const L bo = {"blackboard1024.png", "overlayMap.png", "amaroMap.png"};
  auto boLookup = [](const Scene& s, vec2 uv) {
    const vec3 x(s.maps[1].Sample(uv));
    return vec4(Curve3(s.maps[3], MapAt(s.maps[2], x, vec3(s.in.Sample(uv)))), 1.0f);
  };
  lookCase("amaro", Make<AmaroFilter>(), bo, boLookup);
  lookCase("hudson", Make<HudsonFilter>(), {"hudsonBackground.png", "overlayMap.png", "hudsonMap.png"}, boLookup);
  lookCase("rise", Make<RiseFilter>(), {"blackboard1024.png", "overlayMap.png", "riseMap.png"}, boLookup);
  lookCase("sierra", Make<SierraFilter>(), {"sierraVignette.png", "overlayMap.png", "sierraMap.png"}, boLookup);
  lookCase("brannan", Make<BrannanFilter>(),
           {"brannanProcess.png", "brannanBlowout.png", "brannanContrast.png", "brannanLuma.png", "brannanScreen.png"},
           [](const Scene& s, vec2 uv) {
             vec3 t = Curve(s.maps[1], vec3(s.in.Sample(uv)));
             t = Rows(t, {1.10515f, -0.08805f, -0.0171f}, {-0.04485f, 1.06195f, -0.0171f}, {-0.046f, -0.0892f, 1.1329f});
             const vec3 sc = Curve(s.maps[2], t);
             t = glm::mix(sc, t, Smoothstep(0.0f, 1.0f, Radial(uv)));
             t = Curve(s.maps[3], t);
             const vec3 l(s.maps[4].Sample({glm::dot(t, vec3(0.3f, 0.59f, 0.11f)), 0.5f}));
             t = glm::mix(l, t, 0.5f);
             return vec4(Curve(s.maps[5], t), 1.0f);
           });
  // Earlybird in two halves: the centre takes the blowout route, the corners
  // keep the vignetted colour.
  struct EarlyParts {
    vec3 vignetted, blown;
    float value, y;
  };
  auto earlyParts = [](const Scene& s, vec2 uv) {
    vec3 t = Curve(s.maps[1], vec3(s.in.Sample(uv)));
    const vec3 o(s.maps[2].Sample({glm::dot(vec3(0.3f, 0.59f, 0.11f), t), 0.5f}));
    t = Rows(glm::mix(t, o, 0.5f), {1.2103f, -0.1761f, -0.0342f}, {-0.0897f, 1.1239f, -0.0342f},
             {-0.091f, -0.1774f, 1.2658f});
    const float d = Radial(uv);
    const float y = t.b;
    t = Map2D(s.maps[3], d, t);
    return EarlyParts{t, MapAt(s.maps[4], t, vec3(y)), Smoothstep(0.0f, 1.25f, std::pow(d, 1.35f) / 1.65f), y};
  };
  const L earlyFiles = {"earlyBirdCurves.png", "earlybirdOverlayMap.png", "vignetteMap.png", "earlybirdBlowout.png",
                        "earlybirdMap.png"};
  auto earlybird = [earlyParts](const Scene& s, vec2 uv) {
    const EarlyParts p = earlyParts(s, uv);
    return vec4(MapAt(s.maps[5], glm::mix(p.blown, p.vignetted, p.value), vec3(p.y)), 1.0f);
  };
  lookCase("earlybird", Make<EarlybirdFilter>(), earlyFiles, earlybird, 2);
  const auto threeChannel = [](const Scene& s, vec2 uv) { return vec4(Curve3(s.maps[1], vec3(s.in.Sample(uv))), 1.0f); };
  lookCase("1977", Make<F1977Filter>(), {"1977map.png"}, threeChannel);
  lookCase("nashville", Make<NashvilleFilter>(), {"nashvilleMap.png"}, threeChannel);
  lookCase("hefe", Make<HefeFilter>(), {"hefeMap.png", "hefeGradientMap.png", "hefeSoftLight.png", "hefeMetal.png"},
           [](const Scene& s, vec2 uv) {
             const vec3 t = Curve3(s.maps[1], vec3(s.in.Sample(uv)));
             return vec4(MapAt(s.maps[3], vec3(s.maps[4].Sample(uv)), t), 1.0f);
           });
  lookCase("inkwell", Make<InkwellFilter>(), {"inkwellMap.png"}, [](const Scene& s, vec2 uv) {
    const float l = glm::dot(vec3(0.3f, 0.6f, 0.1f), vec3(s.in.Sample(uv)));
    const float k = s.maps[1].Sample({l, 0.16666f}).r;
    return vec4(k, k, k, 1.0f);
  });
  const auto lookupVignette = [](const Scene& s, vec2 uv) {
    return vec4(Map2D(s.maps[2], Radial(uv), Curve3(s.maps[1], vec3(s.in.Sample(uv)))), 1.0f);
  };
  lookCase("lomo", Make<LomoFilter>(), {"lomoMap.png", "vignetteMap.png"}, lookupVignette);
  lookCase("walden", Make<WaldenFilter>(), {"waldenMap.png", "vignetteMap.png"}, lookupVignette);
  lookCase("xpro", Make<XproIIFilter>(), {"xproMap.png", "vignetteMap.png"}, lookupVignette);
  lookCase("ashgrove", Make<AshgroveFilter>(), {"ashgroveMap.png"},
           [](const Scene& s, vec2 uv) { return vec4(Curve(s.maps[1], vec3(s.in.Sample(uv))), 1.0f); });
  lookCase("sutro", Make<SutroFilter>(), {"vignetteMap.png", "sutroMetal.png", "softLight.png", "sutroCurves.png"},
           [](const Scene& s, vec2 uv) {
             vec3 t = Map2D(s.maps[1], Radial(uv), vec3(s.in.Sample(uv)));
             const float m = glm::dot(vec3(0.3f, 0.59f, 0.11f), t) - 0.03058f;
             t = glm::mix(t, vec3(0.1019f, 0.0f, 0.0f) + m, 0.32f);
             t = MapAt(s.maps[3], vec3(s.maps[2].Sample(uv)), t);
             return vec4(Curve3(s.maps[4], t), 1.0f);
           });
  lookCase("toaster", Make<ToasterFilter>(),
           {"toasterMetal.png", "toasterSoftLight.png", "toasterCurves.png", "toasterOverlayMapWarm.png",
            "toasterColorShift.png"},
           [](const Scene& s, vec2 uv) {
             const vec3 rows(0.16666f, 0.5f, 0.833333f);
             vec3 t = MapAt(s.maps[2], vec3(s.maps[1].Sample(uv)), vec3(s.in.Sample(uv)));
             t = Curve3(s.maps[3], t, rows);
             t = Map2D(s.maps[4], Radial(uv), t);
             return vec4(Curve3(s.maps[5], t, rows), 1.0f);
           },
           2);
  lookCase("valencia", Make<ValenciaFilter>(), {"valenciaMap.png", "valenciaGradientMap.png"},
           [](const Scene& s, vec2 uv) {
             vec3 t = Curve3(s.maps[1], vec3(s.in.Sample(uv)), vec3(0.1666666f, 0.5f, 0.8333333f));
             t = Rows(t, {1.1402f, -0.1174f, -0.0228f}, {-0.0598f, 1.0826f, -0.0228f}, {-0.061f, -0.1186f, 1.1772f});
             return vec4(Map2D(s.maps[2], glm::dot(vec3(0.3f, 0.59f, 0.11f), t), t), 1.0f);
           },
           2);

  for (const FormulaCase& c : cases) {
    Scene scene{c.input(), {Picture()}, background, mask};
    for (const std::string& file : c.maps) scene.maps.push_back(Map(file));
    std::shared_ptr<FilterObject> filter = c.make();
    gfx().PushResourceLabel();
    const std::vector<Lumen::Id> inputs = {Upload(scene.in), Upload(scene.second), Upload(scene.third)};
    const Lumen::ResourceLabel inputLabel = gfx().PopResourceLabel();
    const std::vector<uint8_t> px = Draw(*filter, inputs);
    gfx().DestroyResources(inputLabel);
    std::string where;
    const int worst = Compare(px, [&](vec2 uv) { return c.ref(scene, uv); }, &where);
    EXPECT_LE(worst, c.tolerance) << c.what << " (" << filter->GetName() << "), worst at " << where;
    if (std::string(c.what) == "inkwell") {
      for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_TRUE(px[i] == px[i + 1] && px[i] == px[i + 2]) << "inkwell is grey, pixel " << i / 4;
      }
    }
    if (std::string(c.what) == "earlybird") {
      // The centre is the blowout value through the last map; a corner keeps
      // the vignetted colour through it.
      const EarlyParts centre = earlyParts(scene, vec2(0.5f));
      const EarlyParts corner = earlyParts(scene, vec2(0.5f / kSize));
      EXPECT_LT(centre.value, 0.01f);
      EXPECT_GT(corner.value, 0.99f);
      const vec3 wantCentre = MapAt(scene.maps[5], centre.blown, vec3(centre.y)) * 255.0f;
      const vec3 wantCorner = MapAt(scene.maps[5], corner.vignetted, vec3(corner.y)) * 255.0f;
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(At(px, kSize / 2, kSize / 2)[k], wantCentre[k], 2.5) << "earlybird centre";
        EXPECT_NEAR(At(px, 0, 0)[k], wantCorner[k], 2.5) << "earlybird corner";
      }
    }
  }

  // The transform draws only inside the moved quad; the rest of the pass is
  // as the pass began.
  Transform3DFilter transform;
  transform.SetMatrix(moved);
  const Picture in = Stripes();
  const std::vector<uint8_t> px = Draw(transform, {Upload(in)});
  std::string where;
  auto quadUv = [&](vec2 uv) {
    const vec2 ndc = uv * 2.0f - 1.0f;
    return ((ndc - vec2(0.25f)) / 0.5f + 1.0f) * 0.5f;
  };
  // The quad spans pixels 24 to 55 in x and y.
  auto inside = [](int x, int y) { return x >= 24 && x < 56 && y >= 24 && y < 56; };
  EXPECT_LE(Compare(px, [&](vec2 uv) { return in.Sample(quadUv(uv)); }, &where, inside), 1) << "transform, " << where;
  for (int y = 0; y < kSize; y++) {
    for (int x = 0; x < kSize; x++) {
      if (!inside(x, y)) {
        ASSERT_EQ(At(px, x, y), At(px, 0, 0)) << x << ", " << y;
      }
    }
  }
  EXPECT_NE(At(px, 0, 0), At(px, 30, 30));
}


bool Near(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance = 1) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

// The corners of the colour cube, one per stripe.
Picture CubeCorners() {
  return MakePicture(kSize, kSize, [](float x, float) {
    const int n = std::min(7, static_cast<int>(x * 8));
    return vec4(n & 1, (n >> 1) & 1, (n >> 2) & 1, 1.0f);
  });
}

// A 2 x 2 x 2 table whose texel (x, y, z) holds `f` of it.
std::vector<uint8_t> CubeLut(const std::function<glm::ivec3(glm::ivec3)>& f) {
  std::vector<uint8_t> data;
  for (int z = 0; z < 2; z++) {
    for (int y = 0; y < 2; y++) {
      for (int x = 0; x < 2; x++) {
        const glm::ivec3 v = f({x, y, z});
        for (int k = 0; k < 3; k++) data.push_back(static_cast<uint8_t>(v[k] * 255));
      }
    }
  }
  return data;
}

TEST_F(FilterFormulaTest, BlendsCornersTablesAndMissingMaps) {
  const Picture in = Random();
  const Picture bg = Translucent();
  const Lumen::Id inTex = Upload(in), bgTex = Upload(bg);

  AlphaBlendFilter blend;  // alpha 0: the background
  EXPECT_TRUE(Near(Draw(blend, {inTex, bgTex}), bg.bytes));
  blend.SetAlpha(1.0f);
  EXPECT_TRUE(Near(Draw(blend, {inTex, bgTex}), in.bytes));

  AlphaMaskBlendFilter maskless;  // slot 0 is the mask: nothing bound, still drawn
  Draw(maskless, {inTex});
  EXPECT_FALSE(maskless.GetDrawState().FSTexture[0].IsValid());
  EXPECT_EQ(maskless.GetDrawState().FSTexture[1], inTex);

  WritePng("mark.png", bg);
  WatermarkFilter mark;  // the empty rectangle
  mark.SetWatermarkImage(std::make_shared<ImageAsset>("mark.png"));
  EXPECT_TRUE(Near(Draw(mark, {inTex}), in.bytes));
  EXPECT_TRUE(mark.GetDrawState().FSTexture[1].IsValid());

  // 100 x 100 with the default radius 10.
  const Picture square = MakePicture(100, 100, [](float x, float y) { return vec4(x, y, 0.5f, 0.75f); });
  RoundedRectangleFilter rounded;
  const std::vector<uint8_t> corner = Draw(rounded, {Upload(square)}, 100, 100);
  EXPECT_EQ(At(corner, 1, 1, 100), vec4(255, 255, 255, 0));
  EXPECT_EQ(At(corner, 10, 1, 100), At(square.bytes, 10, 1, 100));
  EXPECT_EQ(At(corner, 50, 50, 100), At(square.bytes, 50, 50, 100));
  EXPECT_EQ(At(corner, 98, 98, 100), vec4(255, 255, 255, 0));

  // Tables: identity and swapped channels on the cube's corners.
  const Picture cube = CubeCorners();
  const Lumen::Id cubeTex = Upload(cube);
  LutFilter identity;
  identity.SetLut(2, 2, 2, CubeLut([](glm::ivec3 v) { return v; }));
  EXPECT_TRUE(Near(Draw(identity, {cubeTex}), cube.bytes));
  EXPECT_TRUE(identity.LutData().empty());
  LutFilter swap;
  swap.SetLut(2, 2, 2, CubeLut([](glm::ivec3 v) { return glm::ivec3(v.y, v.z, v.x); }));
  const std::vector<uint8_t> swapped = Draw(swap, {cubeTex});
  for (size_t i = 0; i < swapped.size(); i += 4) {
    ASSERT_EQ(swapped[i], cube.bytes[i + 1]);
    ASSERT_EQ(swapped[i + 1], cube.bytes[i + 2]);
    ASSERT_EQ(swapped[i + 2], cube.bytes[i]);
  }
  LutFilter none;  // no data: slot 1 unbound
  Draw(none, {cubeTex});
  EXPECT_FALSE(none.GetDrawState().FSTexture[1].IsValid());

  // Data that does not fill the table is refused, before and after Init.
  std::vector<uint8_t> table = CubeLut([](glm::ivec3 v) { return v; });
  for (int delta : {-1, 1}) {
    std::vector<uint8_t> wrong = table;
    wrong.resize(table.size() + delta, 7);
    LutFilter early;
    early.SetLut(2, 2, 2, wrong);
    std::string log = test::CapturedLog([&] { Draw(early, {cubeTex}); });
    EXPECT_NE(log.find("LUT data of " + std::to_string(wrong.size()) + " bytes does not fill a 2 x 2 x 2"),
              std::string::npos)
        << log;
    EXPECT_FALSE(early.GetDrawState().FSTexture[1].IsValid());
    EXPECT_TRUE(early.LutData().empty());
    LutFilter late;
    late.SetLut(2, 2, 2, table);
    Draw(late, {cubeTex});
    ASSERT_TRUE(late.GetDrawState().FSTexture[1].IsValid());
    log = test::CapturedLog([&] { late.SetLut(2, 2, 2, wrong); });
    EXPECT_NE(log.find("does not fill"), std::string::npos) << log;
    EXPECT_FALSE(late.GetDrawState().FSTexture[1].IsValid());
  }

  // An identity lookup image returns the input; the name alone loads nothing.
  Map("identity.png", LookupImage([](vec3 c) { return c; }));
  LookupFilter lookup;
  lookup.SetLookupAssetName("identity.png");
  EXPECT_FALSE(lookup.GetDrawState().FSTexture[1].IsValid());
  EXPECT_TRUE(Near(Draw(lookup, {inTex}), in.bytes));
  EXPECT_TRUE(lookup.GetDrawState().FSTexture[1].IsValid());

  // A missing map leaves its slot and every later one unbound; the look
  // still draws. Without "vignetteMap.png" Lomofi has only slot 1, Sutro none.
  Map("lomoMap.png");
  Map("sutroMetal.png");
  LomoFilter lomo;
  SutroFilter sutro;
  const std::vector<uint8_t> lomoPx = Draw(lomo, {inTex});
  Draw(sutro, {inTex});
  EXPECT_TRUE(lomo.GetDrawState().FSTexture[1].IsValid());
  EXPECT_FALSE(lomo.GetDrawState().FSTexture[2].IsValid());
  EXPECT_FALSE(sutro.GetDrawState().FSTexture[1].IsValid());
  EXPECT_TRUE(sutro.GetDrawState().FSTexture[2].IsValid());
  EXPECT_EQ(At(lomoPx, 5, 5).a, 255);  // drawn

  // Two passes need an offscreen first pass; with a null last entry the
  // second goes to the default framebuffer.
  SketchFilter sketch;
  sketch.Init(ctx);
  sketch.UpdateTextures({inTex});
  Lumen::RenderPassItem first = passes->FetchRenderPass(kSize, kSize, true, true);
  sketch.Draw(glm::vec4(0, 0, kSize, kSize), {&first, nullptr});
  EXPECT_EQ(sketch.GetDrawState().FSTexture[0], first.passSetup.ColorAttachments[0].Texture);
  passes->ReturnRenderPass(first);
  const std::string log = test::CapturedLog([&] { sketch.Draw(glm::vec4(0, 0, kSize, kSize), {nullptr}); });
  EXPECT_NE(log.find("SketchFilter draws in two passes"), std::string::npos) << log;
  gfx().CommitFrame();
}

// Filters with maps and held images, moved to a second context and then
// destroyed: each set lives in the context that made it and goes with it.
TEST_F(FilterFormulaTest, SecondContextRebuildsAndDestructionReleases) {
  const Picture bg = MakePicture(kSize, kSize, [](float x, float y) { return vec4(x, 0.5f, y, 1.0f); });
  WritePng("background.png", bg);
  for (const char* file : {"earlyBirdCurves.png", "earlybirdOverlayMap.png", "vignetteMap.png",
                           "earlybirdBlowout.png", "earlybirdMap.png", "lookup_test.png"}) {
    Map(file);
  }
  auto blend = std::make_unique<AlphaBlendFilter>();
  blend->SetBackgroundImage(std::make_shared<ImageAsset>("background.png"));
  auto masked = std::make_unique<AlphaMaskBlendFilter>();
  masked->SetBackgroundImage(std::make_shared<ImageAsset>("background.png"));
  masked->SetMaskImage(std::make_shared<ImageAsset>("background.png"));
  auto mark = std::make_unique<WatermarkFilter>();
  mark->SetWatermarkImage(std::make_shared<ImageAsset>("background.png"));
  auto lookup = std::make_unique<LookupFilter>();
  lookup->SetLookupAssetName("lookup_test.png");
  auto early = std::make_unique<EarlybirdFilter>();
  auto lut = std::make_unique<LutFilter>();
  lut->SetLut(2, 2, 2, CubeLut([](glm::ivec3 v) { return v; }));
  std::vector<FilterObject*> all = {blend.get(), masked.get(), mark.get(), lookup.get(), early.get(), lut.get()};

  // Every extra texture of a filter: (filter, slot).
  const std::vector<std::pair<FilterObject*, int>> extras = {
      {masked.get(), 0}, {masked.get(), 2}, {mark.get(), 1}, {lookup.get(), 1},
      {early.get(), 1}, {early.get(), 3}, {early.get(), 5}};
  std::vector<Lumen::Id> firstIds;
  for (FilterObject* f : all) f->Init(ctx);
  // A second input replaces the held background until the next Init, which
  // makes it from the image again.
  const Lumen::Id heldBackground = blend->GetDrawState().FSTexture[1];
  const Lumen::Id given = Upload(bg);
  blend->UpdateTextures({given, given});
  EXPECT_EQ(blend->GetDrawState().FSTexture[1], given);
  gfx().CommitFrame();
  EXPECT_NE(gfx().QueryResourceState(heldBackground), Lumen::ResourceState::Valid);
  // A second instance of a look loads maps of its own.
  EarlybirdFilter twin;
  twin.Init(ctx);
  for (int slot = 1; slot <= 5; slot++) {
    EXPECT_TRUE(twin.GetDrawState().FSTexture[slot].IsValid());
    EXPECT_NE(twin.GetDrawState().FSTexture[slot], early->GetDrawState().FSTexture[slot]);
  }
  for (const auto& e : extras) {
    firstIds.push_back(e.first->GetDrawState().FSTexture[e.second]);
    EXPECT_EQ(gfx().QueryResourceState(firstIds.back()), Lumen::ResourceState::Valid) << e.first->GetName();
  }
  const Lumen::Id firstLut = lut->GetDrawState().FSTexture[1];
  EXPECT_EQ(gfx().QueryResourceState(firstLut), Lumen::ResourceState::Valid);

  std::vector<uint8_t> drawn;
  std::vector<Lumen::Id> secondIds;
  {
    Lumen::OffscreenEnv env2(ctx);
    ASSERT_TRUE(env2.IsValid());
    Lumen::Gfx& g2 = env2.gfx();
    for (FilterObject* f : all) f->Init(env2.appContext);
    EXPECT_EQ(g2.QueryResourceState(blend->GetDrawState().FSTexture[1]), Lumen::ResourceState::Valid);
    secondIds.push_back(blend->GetDrawState().FSTexture[1]);
    for (const auto& e : extras) {
      secondIds.push_back(e.first->GetDrawState().FSTexture[e.second]);
      EXPECT_EQ(g2.QueryResourceState(secondIds.back()), Lumen::ResourceState::Valid) << e.first->GetName();
    }
    // The table's data went with the first upload: no table here.
    EXPECT_FALSE(lut->GetDrawState().FSTexture[1].IsValid());

    // The held background, made again here, is what alpha 0 shows.
    Lumen::TextureSetup setup = Lumen::TextureSetup::FromPixelData2D(kSize, kSize, 1, Lumen::PixelFormat::RGBA8);
    std::vector<uint8_t> black(kSize * kSize * 4, 0);
    setup.ImageData.Sizes[0][0] = static_cast<int>(black.size());
    blend->UpdateTextures({g2.CreateResource(setup, black.data(), static_cast<int>(black.size()))});
    Lumen::RenderPassPool pool(env2.appContext, 1);
    Lumen::RenderPassItem item = pool.FetchRenderPass(kSize, kSize, true, true);
    blend->Draw(glm::vec4(0, 0, kSize, kSize), {&item});
    drawn.resize(black.size());
    g2.ReadFrame(0, 0, kSize, kSize, Lumen::PixelFormat::RGBA8, drawn.data(), item.pass, 0);
    pool.ReturnRenderPass(item);

    blend.reset();
    masked.reset();
    mark.reset();
    lookup.reset();
    early.reset();
    lut.reset();
    for (const Lumen::Id& id : secondIds) EXPECT_EQ(g2.QueryResourceState(id), Lumen::ResourceState::Valid);
    g2.CommitFrame();
    for (const Lumen::Id& id : secondIds) EXPECT_NE(g2.QueryResourceState(id), Lumen::ResourceState::Valid);
  }
  EXPECT_TRUE(Near(drawn, bg.bytes));
  gfx().CommitFrame();
  for (const Lumen::Id& id : firstIds) EXPECT_NE(gfx().QueryResourceState(id), Lumen::ResourceState::Valid);
  EXPECT_NE(gfx().QueryResourceState(firstLut), Lumen::ResourceState::Valid);
}

}  // namespace filter_formula_test
}  // namespace qelrender
