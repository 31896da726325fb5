// The render-model choice over generated files, with real models initialised
// in an offscreen GL environment (xvfb-run): the model kind, type, image
// layout and dynamic-vertex preference per file, view mode and sample group,
// and when the root model is kept or replaced.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "Core/AppContext.h"
#include "QELRender/Base/RenderModelType.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/RenderModel/CompositeRenderModel.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "Gfx/OffscreenEnv.h"
#include "project/rendering/render_model_choice.h"
#include "project/rendering/render_model_factory.h"
#include "rendering_fixtures.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/metadata_cache.h"

namespace zelvo {
namespace {

using qelrender::RenderModelType;
using T = RenderModelType;

enum class Kind { Plane, Sphere, PlaneStitch, Stereo };

// Plane is the answer for whatever the first three tests do not recognise, so a new model class
// needs its own test above it. Stereo is asked first, since it is decided by the choice's own rule
// and not by a cast.
Kind KindOf(const std::shared_ptr<qelrender::RenderModel>& model) {
  if (RenderModelChoice::IsStereoModel(model)) return Kind::Stereo;
  if (std::dynamic_pointer_cast<qelrender::SphereRenderModel>(model)) return Kind::Sphere;
  if (std::dynamic_pointer_cast<qelrender::PlaneStitchingRenderModel>(model)) return Kind::PlaneStitch;
  return Kind::Plane;
}

// A delegate's side of the choice: its models, the preview's stereo rule,
// and models initialised as the renderer would.
struct ChoiceHarness {
  // The choice works on this harness's root and sphere directly, and the callbacks capture this,
  // so a harness must stay where it was built. root, sphere and factory are declared before choice
  // and therefore exist when it is constructed.
  explicit ChoiceHarness(Lumen::AppContext* ctx) : choice(root, sphere, factory) {
    choice.setRootModel = [this, ctx](const std::shared_ptr<qelrender::RenderModel>& model) {
      // Counts the models handed over, which lets the tests tell a kept model from a rebuilt one.
      handedOver++;
      model->Init(ctx);
    };
    choice.applyOffset = [this](RenderModelType& type) {
      // Looks the metadata up from the current asset at call time, so a test can change
      // choice.asset without setting a new callback.
      const TavroMetadata m = MetadataCache::singleton()->resolveMetadata(
          QString::fromStdString(choice.asset->Path()));
      type.SetOffset(m.renderingOffset);
    };
    // Asks for a stereo model while the root is not one yet. On a second Update the answer is
    // false, and the existing composite stays.
    choice.buildStereoModel = [this] { return !RenderModelChoice::IsStereoModel(root); };
  }
  std::shared_ptr<qelrender::RenderModel> root;
  std::shared_ptr<qelrender::SphereRenderModel> sphere;
  RenderModelFactory factory;
  RenderModelChoice choice;
  int handedOver = 0;
};

class RenderModelChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so env may still be null in
    // TearDown; resetting a null pointer does nothing.
    if (!test::RenderingTestApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
    ASSERT_TRUE(env->IsValid());
  }
  // The harnesses are locals of the test bodies, so their models are gone before the GL
  // environment they were initialised in.
  void TearDown() override { env.reset(); }

  // Takes the spec by value, so the name set here does not reach the caller's copy. The suffix has
  // to differ between the clips of one test, as they share a directory.
  std::shared_ptr<qelrender::Asset> Clip(test::SmallClip spec, const std::string& name) {
    spec.name = "VID_20260101_120000_00_" + name;
    return test::ParsedVideo(test::MakeSmallClip(dir.path(), spec).Path());
  }

  test::TempDir dir;
  std::unique_ptr<Lumen::OffscreenEnv> env;
};

// Runs Update twice per case: the first pass builds the model, the second must find it suitable
// and keep it.
TEST_F(RenderModelChoiceTest, ModelPerFileViewModeAndSampleGroup) {
  test::MediaFixtureSpec plainSpec;
  plainSpec.width = 128;
  plainSpec.height = 64;
  plainSpec.seconds = 0.2;
  plainSpec.audio = false;
  auto plain = test::ParsedVideo(test::MakeMediaFixture(dir.path(), "plain", plainSpec));

  // One spec is changed step by step, and what is set stays for the later clips. That is why
  // subMediaType is reset before the folded file and editMetadata is set last.
  test::SmallClip spec;
  auto yenda = Clip(spec, "001");
  spec.camera = test::kYendaX;
  auto yendaX = Clip(spec, "002");
  spec.camera = test::kPimla;
  auto pimla = Clip(spec, "003");
  spec.camera = test::kOstrel;
  auto ostrel = Clip(spec, "004");
  spec.camera = test::kPimlaS;
  auto pimlaS = Clip(spec, "005");
  spec.camera = test::kYenda;
  spec.subMediaType = 1;
  auto bulletTime = Clip(spec, "006");
  spec.subMediaType.reset();
  spec.camera = test::kOrvex;
  spec.editMetadata = [](test::CameraMetadata& m) { m.orvex_status_mode = 1; };
  auto folded = Clip(spec, "007");

  struct Case {
    const char* what;
    std::shared_ptr<qelrender::Asset> asset;
    int viewMode;
    bool twoSamples;
    Kind kind;
    T::Type type;  // after the second pass, which updates in place
    // The expected layout byte is 0 for one file and 2 for a two-file group. Bullet time gives 1
    // even with two samples, and the folded file gives 7.
    int layout;
    // True for the Yenda, YendaX and folded files. Bullet time comes from the same camera as the
    // Yenda rows but expects false, so the camera alone does not decide it.
    bool dynamic;
  };
  const Case cases[] = {
      {"plain, flat", plain, 4, false, Kind::Plane, T::PLANE, 0, false},
      {"plain, perspective", plain, 3, false, Kind::Sphere, T::SPHERE_EQUIRECTANGULAR, 0, false},
      {"Yenda, flat", yenda, 4, false, Kind::PlaneStitch, T::PLANE_STITCHING, 0, true},
      {"Yenda, perspective", yenda, 3, false, Kind::Sphere, T::SPHERE_STITCHING, 0, true},
      {"Yenda, two files", yenda, 4, true, Kind::PlaneStitch, T::PLANE_STITCHING, 2, true},
      {"Yenda, two files, perspective", yenda, 3, true, Kind::Sphere, T::SPHERE_STITCHING, 2, true},
      {"YendaX, flat", yendaX, 4, false, Kind::PlaneStitch, T::PLANE_STITCHING, 0, true},
      {"Pimla, flat", pimla, 4, false, Kind::PlaneStitch, T::PLANE_STITCHING, 0, false},
      {"Ostrel, perspective", ostrel, 3, false, Kind::Sphere, T::SPHERE_STITCHING, 0, false},
      {"Pimla S, flat", pimlaS, 4, true, Kind::PlaneStitch, T::PLANE_STITCHING, 2, false},
      {"bullet time, flat", bulletTime, 4, false, Kind::PlaneStitch, T::PLANE_STITCHING, 1, false},
      {"bullet time, two files", bulletTime, 3, true, Kind::Sphere, T::SPHERE_STITCHING, 1, false},
      {"folded 3D, flat", folded, 4, false, Kind::Stereo, T::PLANE, 7, true},
      {"folded 3D, two files", folded, 3, true, Kind::Stereo, T::PLANE, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case starts without a root model, so the first Update has to build one
    // and the count starts at zero.
    ChoiceHarness h(env->appContext);
    h.choice.asset = c.asset;
    h.choice.viewMode = c.viewMode;
    h.choice.twoFileGroup = c.twoSamples;
    h.choice.Update();
    ASSERT_TRUE(h.root);
    // A bare address could be reused by a new object after the old one is freed; the unchanged
    // handover count below rules that out.
    const qelrender::RenderModel* made = h.root.get();
    EXPECT_EQ(KindOf(h.root), c.kind);
    EXPECT_EQ(h.sphere.get() != nullptr, c.kind == Kind::Sphere);
    EXPECT_EQ(h.handedOver, 1);
    h.choice.Update();
    EXPECT_EQ(h.root.get(), made) << "kept, not rebuilt";
    EXPECT_EQ(h.handedOver, 1);
    // A stereo root is a composite whose settings sit in its two halves, so these are examined in
    // place of the root's own type.
    if (c.kind == Kind::Stereo) {
      const auto& setup = h.root->ToCompositeRenderModel()->GetSetup();
      ASSERT_EQ(setup.subModels.size(), 2u);
      for (const auto& half : setup.subModels) {
        const T& t = half.model->GetRenderModelType();
        EXPECT_EQ(t.GetType(), T::PLANE_FISHEYE_DEWARP);
        EXPECT_EQ(t.GetOutputEquiType(), qelrender::EQUIRECTANGULAR_HALF);
        EXPECT_TRUE(t.GetPreferDynamicVertex());
      }
      // The halves share one texture when both lenses are in one file and need two when the group
      // has two samples.
      EXPECT_EQ(setup.requiredTextureCount, c.twoSamples ? 2u : 1u);
      // Left and right halves side by side.
      EXPECT_FLOAT_EQ(setup.subModels[1].layout.x.fraction, 0.5f);
      continue;
    }
    const T& t = h.root->GetRenderModelType();
    EXPECT_EQ(t.GetType(), c.type);
    EXPECT_EQ(t.GetImageLayout().Byte(), c.layout);
    EXPECT_EQ(t.GetPreferDynamicVertex(), c.dynamic);
  }
}

// One harness goes through a chain of changes, with a single property differing at each step, so
// every replacement can be put down to its cause.
TEST_F(RenderModelChoiceTest, KeptOnlyForTheSameClassLayoutAndPreference) {
  test::SmallClip spec;
  auto yenda = Clip(spec, "011");
  spec.camera = test::kYendaX;
  auto yendaX = Clip(spec, "012");
  spec.camera = test::kPimla;
  auto pimla = Clip(spec, "013");

  ChoiceHarness h(env->appContext);
  h.choice.asset = yenda;
  h.choice.Update();
  // This copy keeps the first model alive, so a later object cannot get its address and the
  // comparisons of pointers are reliable.
  const auto first = h.root;
  ASSERT_EQ(KindOf(first), Kind::PlaneStitch);

  // Same class, layout and preference: the same object takes the new file.
  h.choice.asset = yendaX;
  h.choice.Update();
  EXPECT_EQ(h.root, first);
  EXPECT_EQ(h.root->GetRenderModelType().GetType(), T::PLANE_STITCHING);

  // Another preference (no dynamic vertices for Pimla): a new object.
  h.choice.asset = pimla;
  h.choice.Update();
  EXPECT_NE(h.root, first);
  const auto second = h.root;

  // Another layout: a new object again.
  h.choice.twoFileGroup = true;
  // The two-file setting stays on for the rest of the test.
  h.choice.Update();
  EXPECT_NE(h.root, second);
  EXPECT_EQ(h.root->GetRenderModelType().GetImageLayout().Byte(), 2);

  // Another class (the sphere of view mode 3) replaces it and becomes the
  // sphere model; back to flat drops the sphere model.
  h.choice.viewMode = 3;
  h.choice.Update();
  ASSERT_TRUE(h.sphere);
  EXPECT_EQ(h.sphere, h.root);
  h.choice.viewMode = 4;
  h.choice.Update();
  EXPECT_FALSE(h.sphere);
  // Handed over: the first Yenda model, the one for Pimla, the two-file layout, the sphere and the
  // flat model again. The change to YendaX added none.
  EXPECT_EQ(h.handedOver, 5);

  // A folded 3D file whose offset does not parse gets no stereo model: the
  // root model stays and the E line names the file.
  test::SmallClip foldedSpec;
  foldedSpec.camera = test::kOrvex;
  foldedSpec.editMetadata = [](test::CameraMetadata& m) { m.orvex_status_mode = 1; };
  const auto folded = Clip(foldedSpec, "014");
  const auto kept = h.root;
  h.choice.asset = folded;
  // Replaces the harness callback, so the metadata lookup is bypassed and the choice receives text
  // that is no offset.
  h.choice.applyOffset = [](RenderModelType& type) { type.SetOffset("not an offset"); };
  {
    // Captures standard error for this block alone, so the capture has ended before the next step.
    test::FdCapture err(2);
    h.choice.Update();
    EXPECT_NE(err.Stop().find("does not parse; no stereo model"), std::string::npos);
  }
  EXPECT_EQ(h.root, kept);

  // Without an asset nothing changes.
  const auto last = h.root;
  h.choice.asset.reset();
  // This message is expected on standard output, unlike the parse error above, which goes to
  // standard error.
  test::FdCapture out(1);
  h.choice.Update();
  EXPECT_NE(out.Stop().find("Rendering asset is empty!"), std::string::npos);
  EXPECT_EQ(h.root, last);
}

}  // namespace
}  // namespace zelvo
