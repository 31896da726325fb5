// Render model types, image layouts, media locations and view presets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "QELRender/Base/ImageLayout.h"
#include "QELRender/Base/RenderModelType.h"
#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/Base/Url.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/tests/render_test_util.h"

namespace qelrender {
namespace {

using T = RenderModelType;
// The leading 2 counts the lenses, then come six numbers for each lens and three closing values,
// which makes 16 fields. The one-lens text in IsSameModel below has the same shape with a single
// group of six.
const char kOffset[] = "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";

TEST(RenderModelTypeTest, RequireOffsetCategoryAndNames) {
  const struct {
    // Kept as a plain int so that the table can hold numbers without a named type. 5 and -1 must
    // come back as "Unknown: 5" and "Unknown: -1", so the name lookup needs a fallback that prints
    // the raw number.
    int value;
    bool requireOffset;
    int category;  // 0: none
    const char* name;
  } cases[] = {
      {0, false, 0, "AUTO"},
      {1, false, 0, "SPHERE_AUTO"},
      {2, true, 1, "SPHERE_STITCHING"},
      {3, false, 1, "SPHERE_EQUIRECTANGULAR"},
      {4, true, 1, "SPHERE_FISHEYE_DEWARP"},
      {5, false, 0, "Unknown: 5"},
      {10, false, 0, "PLANE_AUTO"},
      {11, true, 2, "PLANE_STITCHING"},
      {12, false, 2, "PLANE_EQUIRECTANGULAR"},
      {13, true, 2, "PLANE_FISHEYE_DEWARP"},
      {20, false, 3, "PLANE"},
      {-1, false, 0, "Unknown: -1"},
  };
  for (const auto& c : cases) {
    const auto type = static_cast<T::Type>(c.value);
    EXPECT_EQ(T::RenderModelTypeRequireOffset(type), c.requireOffset) << c.value;
    EXPECT_EQ(RenderModelTypeName(type), c.name);
    // Rows with category 0 are skipped because GetCategory ends the process for an auto type, as
    // the death test below shows; calling it here would take the whole run down.
    if (c.category != 0) { EXPECT_EQ(T(type).GetCategory(), c.category) << c.value;
    }
  }
}

TEST(RenderModelTypeDeathTest, CategoryOfAnAutoTypeIsFatal) {
  // gtest runs the statement in a child process and searches its stderr for the pattern, so the
  // parent survives and a fragment of the message is enough, as in the second check.
  EXPECT_DEATH(T(T::AUTO).GetCategory(),
               "RenderModelType::GetCategory with an unsupport type orwith an auto type: AUTO");
  EXPECT_DEATH(T(T::PLANE_AUTO).GetCategory(), "orwith an auto type: PLANE_AUTO");
}

TEST(RenderModelTypeTest, OffsetToStringAndDefaults) {
  // A stitching type without an offset is still a valid object: the getters below return their
  // defaults, and the missing lens model shows only as an empty offset in ToString.
  T type(T::SPHERE_STITCHING);
  EXPECT_EQ(type.GetImageLayout().Byte(), 0);
  EXPECT_EQ(type.GetContentMode(), 0);
  EXPECT_EQ(type.GetFisheyeIndex(), 0);
  EXPECT_FALSE(type.GetPreferDynamicVertex());
  EXPECT_EQ(type.GetOutputEquiType(), EQUIRECTANGULAR_FULL);
  EXPECT_EQ(type.GetInputEquiType(), EQUIRECTANGULAR_FULL);
  EXPECT_EQ(type.ToString(), "SPHERE_STITCHING(offset:  )");
  // The default facing depends on the lens model: it is 0 here and becomes 1 once the two-lens
  // offset is set further down.
  EXPECT_EQ(type.GetDefaultFacing(), 0);

  type.SetOffset(kOffset);
  ASSERT_NE(type.GetFisheyeModel(), nullptr);
  // GetOffset writes the text anew from the parsed model instead of returning the input. Lens
  // values gain three decimals (760 becomes 760.000), while the lens count and the three closing
  // values stay whole numbers, so the result must not be compared with kOffset as text.
  EXPECT_EQ(type.GetOffset(),
            "2_760.000_760.000_760.000_0.000_0.000_0.000_760.000_2280.000_760.000_0.000_0.000_"
            "0.000_3040_1520_1028");
  EXPECT_EQ(type.ToString(), "SPHERE_STITCHING(offset: " + type.GetOffset() + " )");
  EXPECT_EQ(type.GetDefaultFacing(), 1);
  // PLANE needs no offset, so its text is the bare name without the bracketed part.
  EXPECT_EQ(T(T::PLANE).ToString(), "PLANE");

  // Copies share the lens model.
  const T copy = type;
  // This compares pointers: a copy refers to the same model object, so a change made through one
  // holder would be seen by the other.
  EXPECT_EQ(copy.GetFisheyeModel(), type.GetFisheyeModel());

  // An empty text is the regular way to drop the lens model and must log nothing, unlike the
  // malformed text tried next.
  std::string log = test::CapturedLog([&] { type.SetOffset(""); });
  EXPECT_EQ(type.GetFisheyeModel(), nullptr);
  EXPECT_EQ(log, "");
  // The model is put back first, so that the null pointer after the malformed text proves that a
  // failed parse discards the old model rather than keeping it.
  type.SetOffset(kOffset);
  log = test::CapturedLog([&] { type.SetOffset("2,1,2"); });
  EXPECT_EQ(type.GetFisheyeModel(), nullptr);
  EXPECT_NE(log.find("Set offet, offset invalid: 2,1,2"), std::string::npos) << log;

  const auto model = FisheyeModel::ModelFromOffset(kOffset);
  // The chosen arguments differ from the defaults checked above (index 1, dynamic vertices on,
  // half output, content mode 3), so an argument that is dropped or stored in the wrong field
  // shows up.
  const T dewarp = T::PlaneFisheyeDewrapType(model, 1, true, EQUIRECTANGULAR_HALF,
                                             ImageLayout::RESPECTIVE_2_IMAGES, 3);
  EXPECT_EQ(dewarp.GetType(), T::PLANE_FISHEYE_DEWARP);
  EXPECT_EQ(dewarp.GetFisheyeModel(), model);
  EXPECT_EQ(dewarp.GetFisheyeIndex(), 1);
  EXPECT_TRUE(dewarp.GetPreferDynamicVertex());
  EXPECT_EQ(dewarp.GetOutputEquiType(), EQUIRECTANGULAR_HALF);
  // The input type is not an argument of the factory, so it stays full even though the output type
  // is half.
  EXPECT_EQ(dewarp.GetInputEquiType(), EQUIRECTANGULAR_FULL);
  EXPECT_TRUE(dewarp.GetImageLayout() == ImageLayout::RESPECTIVE_2_IMAGES);
  EXPECT_EQ(dewarp.GetContentMode(), 3);
}

// Which fields count depends on the type. Stitching types compare lens values, layout and vertex
// preference, and the plane stitch its output type too; a dewarp leaves out lens index and output
// type; PLANE ignores offset and output type but compares the content mode.
TEST(RenderModelTypeTest, IsSameModel) {
  // Each call sets the offset on a fresh type, so the "parsed from one text" case compares two
  // types that were set up separately and must match by value.
  auto withOffset = [](T::Type t, const std::string& offset) {
    T type(t);
    type.SetOffset(offset);
    return type;
  };
  // Only the first lens's radius differs, 760.01 against 760, so any tolerance in the comparison
  // has to stay below 0.01.
  const std::string wider = "2_760.01_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028";
  const std::string oneLens = "1_760_760_760_0_0_0_3040_1520_1028";
  const auto model = FisheyeModel::ModelFromOffset(kOffset);
  // Both sides of a dewarp case use the one model made above, so a difference can come only from
  // the arguments.
  auto dewarp = [&](int index, bool dynamic) {
    return T::PlaneFisheyeDewrapType(model, index, dynamic, EQUIRECTANGULAR_FULL,
                                     ImageLayout::HORIZONTAL_MERGED, 0);
  };
  // A type with every field chosen, then retyped.
  auto retyped = [&](T::Type t, EquirectangularType output, int contentMode) {
    // The dewarp factory sets output type, layout and content mode in one call. The cases rely on
    // SetType leaving them alone: if it reset the output type, the half and full plane stitches
    // would compare as equal.
    T type = T::PlaneFisheyeDewrapType(model, 0, false, output, ImageLayout::HORIZONTAL_MERGED,
                                       contentMode);
    type.SetType(t);
    return type;
  };
  // This type and the next each differ from the plain stitching type in a single field, so a false
  // result can be put down to that field.
  T layout2 = withOffset(T::SPHERE_STITCHING, kOffset);
  layout2.SetImageLayout(ImageLayout::RESPECTIVE_2_IMAGES);
  T dynamic = withOffset(T::SPHERE_STITCHING, kOffset);
  dynamic.SetPreferDynamicVertex(true);
  const struct {
    const char* what;
    T a, b;
    bool same;
  } cases[] = {
      {"parsed from one text", withOffset(T::SPHERE_STITCHING, kOffset),
       withOffset(T::SPHERE_STITCHING, kOffset), true},
      {"radius off by 0.01", withOffset(T::SPHERE_STITCHING, kOffset),
       withOffset(T::SPHERE_STITCHING, wider), false},
      {"lens lists of different length", withOffset(T::SPHERE_STITCHING, kOffset),
       withOffset(T::SPHERE_STITCHING, oneLens), false},
      {"both without a lens model", T(T::SPHERE_STITCHING), T(T::SPHERE_STITCHING), true},
      {"one without a lens model", T(T::SPHERE_STITCHING),
       withOffset(T::SPHERE_STITCHING, kOffset), false},
      {"other type", withOffset(T::SPHERE_STITCHING, kOffset),
       withOffset(T::PLANE_STITCHING, kOffset), false},
      {"other layout", withOffset(T::SPHERE_STITCHING, kOffset), layout2, false},
      {"other dynamic-vertex preference", withOffset(T::SPHERE_STITCHING, kOffset), dynamic,
       false},
      {"fisheye index not compared", dewarp(0, false), dewarp(1, false), true},
      {"output type of a plane stitch", retyped(T::PLANE_STITCHING, EQUIRECTANGULAR_HALF, 0),
       retyped(T::PLANE_STITCHING, EQUIRECTANGULAR_FULL, 0), false},
      {"output type of a dewarp not compared",
       T::PlaneFisheyeDewrapType(model, 0, false, EQUIRECTANGULAR_HALF,
                                 ImageLayout::HORIZONTAL_MERGED, 0),
       dewarp(0, false), true},
      {"plane ignores the offset", withOffset(T::PLANE, kOffset), T(T::PLANE), true},
      {"plane content mode", T(T::PLANE), retyped(T::PLANE, EQUIRECTANGULAR_FULL, 1), false},
      {"plane output type not compared", T(T::PLANE),
       retyped(T::PLANE, EQUIRECTANGULAR_HALF, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.IsSameModel(c.b), c.same) << c.what;
}

TEST(ImageLayoutTest, UVTransforms) {
  // The third component is 1 so that the matrix's translation takes part; with 0 only its scale
  // would be tested.
  auto apply = [](const glm::mat3& m, float u, float v) { return m * glm::vec3(u, v, 1); };
  // Layout 3 halves u (1 becomes 0.5) and layout 4 also adds a half (0 becomes 0.5, 1 stays 1).
  // Layouts 5 and 6 do the same to v. Layouts 0 and 7 leave the point where it is.
  const struct {
    int layout;
    float u, v, eu, ev;
  } plane[] = {
      {3, 1, 0.5f, 0.5f, 0.5f}, {4, 0, 0.25f, 0.5f, 0.25f}, {4, 1, 1, 1, 1},
      {5, 0.3f, 1, 0.3f, 0.5f}, {6, 0.3f, 0, 0.3f, 0.5f},  {0, 0.3f, 0.7f, 0.3f, 0.7f},
      {7, 0.3f, 0.7f, 0.3f, 0.7f},
  };
  for (const auto& c : plane) {
    const glm::vec3 r = apply(ImageLayout::FromByte(c.layout).ResolvePlaneUVTransform(), c.u, c.v);
    EXPECT_FLOAT_EQ(r.x, c.eu) << c.layout;
    EXPECT_FLOAT_EQ(r.y, c.ev) << c.layout;
    EXPECT_FLOAT_EQ(r.z, 1) << c.layout;
  }
  // Layout 2 stretches a lens's half to the full width: lens 0 gives 2u, lens 1 gives 2u - 1, and
  // mirroring gives 1 - 2u and 2 - 2u, so 0.625 on lens 1 becomes 0.75. Layout 0 keeps the scale
  // and mirrors inside the half: 0.5 - u for lens 0, 1.5 - u for lens 1. Lens numbers 5 and 7 get
  // no shift, so their mirrored u is negative.
  const struct {
    int layout;
    size_t lens;
    bool mirror;
    float u, eu;
  } fisheye[] = {
      {2, 0, false, 0.25f, 0.5f},  {2, 0, true, 0.125f, 0.75f}, {2, 1, false, 0.75f, 0.5f},
      {2, 1, true, 0.625f, 0.75f}, {2, 5, false, 0.3f, 0.6f},   {2, 5, true, 0.3f, -0.6f},
      {0, 0, false, 0.3f, 0.3f},   {0, 0, true, 0.125f, 0.375f}, {0, 1, false, 0.7f, 0.7f},
      {0, 1, true, 0.75f, 0.75f},  {0, 1, true, 0.5f, 1.0f},    {1, 7, true, 0.3f, -0.3f},
      {1, 7, false, 0.3f, 0.3f},
  };
  for (const auto& c : fisheye) {
    const glm::vec3 r =
        apply(ImageLayout::FromByte(c.layout).ResolveFisheyeUVTransform(c.lens, c.mirror), c.u,
              0.4f);
    EXPECT_FLOAT_EQ(r.x, c.eu) << c.layout << " lens " << c.lens << " mirror " << c.mirror;
    // Mirroring and splitting act on u alone; v has to pass through unchanged in every row.
    EXPECT_FLOAT_EQ(r.y, 0.4f);
  }
}

TEST(UrlTest, Table) {
  const struct {
    const char* text;
    const char* scheme;
    const char* host;
    // 0 stands for no port and for text that is not a number. Numbers out of range are clamped to
    // signed 16 bits: 99999 gives 32767 and -99999 gives -32768.
    int port;
    const char* path;
    const char* query;
    char separator;
  } cases[] = {
      {"C:\\Videos\\a.tavv", "", "", 0, "C:\\Videos\\a.tavv", "", '\\'},
      {"\\\\server\\share\\a.tavv", "", "", 0, "\\\\server\\share\\a.tavv", "", '\\'},
      {"a\\\\b.tavv", "", "", 0, "a\\\\b.tavv", "", '/'},
      {"HTTP://Host:8080/a/b.tavv?x=1", "http", "Host", 8080, "/a/b.tavv", "x=1", '/'},
      {"http://host", "http", "host", 0, "", "", '/'},
      {"http://", "http", "", 0, "", "", '/'},
      {"/Users/me/a.tavv", "", "", 0, "/Users/me/a.tavv", "", '/'},
      {"file:///a/b.tavv", "file", "", 0, "/a/b.tavv", "", '/'},
      {"http://h/x:\\y.tavv", "", "", 0, "http://h/x:\\y.tavv", "", '\\'},
      {"https://h:99999/p", "https", "h", 32767, "/p", "", '/'},
      {"https://h:-99999/p", "https", "h", -32768, "/p", "", '/'},
      {"https://h:abc/p", "https", "h", 0, "/p", "", '/'},
      {"https://h:/p", "https", "", 0, "/p", "", '/'},
      {"https://h/p?a?b", "https", "h", 0, "/p", "a?b", '/'},
      {"c:relative", "", "", 0, "c:relative", "", '/'},
      {"", "", "", 0, "", "", '/'},
  };
  for (const auto& c : cases) {
    const Url url(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(url.text, c.text);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.separator, c.separator);
  }
}

TEST(SphereViewModeTest, PresetsAndClamps) {
  using M = SphereViewMode;
  const struct {
    M mode;
    M::Type type;
    // Angles are in radians: 1.3089969 is 75 degrees, 2.4434609 is 140 and 2.6179938 is 150.
    float fov, pitch, distance, fovMax, distanceMin, distanceMax;
  } cases[] = {
      {M::Fisheye(false), M::Type::Fisheye, 1.3089969f, 0, 0.6f, 2.4434609f, 0.01f, 1.8f},
      {M::Perspective(true), M::Type::Perspective, 1.5707964f, 0, 0, 2.4434609f, 0, 0},
      {M::Asteroid(false), M::Type::Asteroid, 2.3911011f, -1.5707964f, 1.0f, 2.6179938f, 0.01f,
       1.8f},
      {M::MagicBall(true), M::Type::MagicBall, 1.3089969f, 0, 1.8f, 2.4434609f, 0.01f, 1.8f},
  };
  for (const auto& c : cases) {
    const M& m = c.mode;
    const int t = static_cast<int>(c.type);
    EXPECT_EQ(m.GetType(), c.type);
    // These are exact float comparisons, so computing a preset in another way that changes its
    // last bit fails the test.
    EXPECT_EQ(m.GetFov(), c.fov) << t;
    EXPECT_EQ(m.GetTransform().yaw, 0.0f);
    EXPECT_EQ(m.GetTransform().roll, 0.0f);
    EXPECT_EQ(m.GetTransform().pitch, c.pitch) << t;
    EXPECT_EQ(m.GetTransform().distance, c.distance) << t;
    const CameraConstraint& k = m.GetConstraint();
    EXPECT_EQ(k.pitchMin, -1.5707964f);
    EXPECT_EQ(k.pitchMax, 1.5707964f);
    EXPECT_EQ(k.fovMin, 0.87266463f);
    EXPECT_EQ(k.fovMax, c.fovMax) << t;
    EXPECT_EQ(k.distanceMin, c.distanceMin) << t;
    EXPECT_EQ(k.distanceMax, c.distanceMax) << t;
    // These two are FLT_MIN and FLT_MAX. FLT_MIN is the smallest positive normal float, not the
    // lowest value, so the reserved range leaves out zero and negative numbers.
    EXPECT_EQ(k.reservedMin, 1.17549435e-38f);
    EXPECT_EQ(k.reservedMax, 3.40282347e+38f);
    // Rebuilding the mode by its type with the opposite animation flag shows that OfType reaches
    // the same preset and that the flag changes none of the values compared here.
    const M again = M::OfType(c.type, !m.IsWithSwitchingAnimation());
    EXPECT_EQ(again.GetType(), c.type);
    EXPECT_EQ(again.GetFov(), m.GetFov());
    EXPECT_EQ(again.GetTransform().distance, m.GetTransform().distance);
    EXPECT_EQ(again.GetConstraint().fovMax, k.fovMax);
    EXPECT_NE(again.IsWithSwitchingAnimation(), m.IsWithSwitchingAnimation());
  }
  // Perspective has 0 as both distance limits, so whatever goes in must come out as 0, NaN
  // included.
  const CameraConstraint perspective = M::Perspective(false).GetConstraint();
  for (float d : {-1.0f, 0.0f, 0.5f, 100.0f, std::nanf("")}) {
    EXPECT_EQ(perspective.ClampDistance(d), 0.0f) << d;
  }
  const CameraConstraint fisheye = M::Fisheye(false).GetConstraint();
  // Ordered comparisons with NaN are false, so a clamp that only asks "below the minimum?" and
  // "above the maximum?" would let NaN through. It has to end at the lower limit instead.
  EXPECT_EQ(fisheye.ClampFov(std::nanf("")), 0.87266463f);
  EXPECT_EQ(fisheye.ClampFov(3.0f), 2.4434609f);
  EXPECT_EQ(fisheye.ClampPitch(-2.0f), -1.5707964f);
  EXPECT_EQ(fisheye.ClampPitch(0.25f), 0.25f);
}

TEST(SphereViewModeTest, TransformMatrix) {
  auto expectNear = [](const glm::mat4& a, const glm::mat4& b) {
    for (int c = 0; c < 4; c++) {
      // glm indexes a matrix by column first, then row, and the failure text prints the pair in
      // that order.
      for (int r = 0; r < 4; r++) EXPECT_NEAR(a[c][r], b[c][r], 1e-6f) << c << "," << r;
    }
  };
  expectNear(CameraTransformState{0, 0, 0, 0}.ToMat(), glm::mat4(1));
  expectNear(CameraTransformState{0, 0, 0, 2}.ToMat(),
             glm::translate(glm::mat4(1), glm::vec3(0, 0, 2)));
  const glm::mat4 yaw = CameraTransformState{0.5f, 0, 0, 0}.ToMat();
  // The first column is where the x axis lands: a positive yaw turns it towards negative z, giving
  // (cos, 0, -sin).
  EXPECT_NEAR(yaw[0][0], std::cos(0.5f), 1e-6f);
  EXPECT_NEAR(yaw[0][1], 0, 1e-6f);
  EXPECT_NEAR(yaw[0][2], -std::sin(0.5f), 1e-6f);
  // Order: yaw, then pitch, then roll, then the distance along the turned z.
  const glm::mat4 m = CameraTransformState{0.3f, -0.4f, 0.2f, 1.5f}.ToMat();
  // The rightmost factor acts on a point first, so the shift happens before the turns. All four
  // values are non-zero because a swapped order would go unnoticed if one of the factors were the
  // identity.
  const glm::mat4 expect = glm::rotate(glm::mat4(1), 0.3f, glm::vec3(0, 1, 0)) *
                           glm::rotate(glm::mat4(1), -0.4f, glm::vec3(1, 0, 0)) *
                           glm::rotate(glm::mat4(1), 0.2f, glm::vec3(0, 0, 1)) *
                           glm::translate(glm::mat4(1), glm::vec3(0, 0, 1.5f));
  expectNear(m, expect);
}

TEST(SphereViewModeDeathTest, UnknownModeIsFatal) {
  // The cast is needed to get a value that OfType does not know; it must stop the process and name
  // the number instead of falling back to a preset.
  EXPECT_DEATH(SphereViewMode::OfType(static_cast<SphereViewMode::Type>(7), false),
               "Unknown mode: 7");
}

}  // namespace
}  // namespace qelrender
