// Camera and accessory catalogue: every field, the lookups in search order,
// the deprecated lens types, and a cross-check with the lens library's own
// transcription of the polynomials.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/tests/render_test_util.h"

namespace qelrender {
namespace {

// Expected values of one lens group. A single lens entry serves for both lenses, since ExpectGroup
// compares each lens of the group with it. The tables fill the struct by position, so a change in
// field order has to be carried into the rows.
struct LensRow {
  int version;
  bool mirror, narrow;
  double blend;
  FishEyeLensParam lens;
};

// Floats and doubles are compared exactly, so a table row has to round to the very float that the
// catalogue stores; a shortened literal that rounds to a neighbouring float fails.
void ExpectGroup(const LensGroup& g, const LensRow& r, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(g.version, r.version);
  EXPECT_EQ(g.mirrorFirstLens, r.mirror);
  EXPECT_EQ(g.narrowBottomBlend, r.narrow);
  EXPECT_EQ(g.blendAngle, r.blend);
  // A failed ASSERT leaves this helper but not its caller, so the remaining rows of the table are
  // still checked.
  ASSERT_EQ(g.lenses.size(), 2u);
  for (const FishEyeLensParam& l : g.lenses) {
    EXPECT_EQ(l.id, r.lens.id);
    EXPECT_EQ(l.k0, r.lens.k0);
    EXPECT_EQ(l.k1, r.lens.k1);
    EXPECT_EQ(l.k2, r.lens.k2);
    EXPECT_EQ(l.k3, r.lens.k3);
    EXPECT_EQ(l.k4, r.lens.k4);
    EXPECT_EQ(l.fov, r.lens.fov);
  }
}

TEST(CatalogueTest, EveryCameraAndAccessoryField) {
  const glm::mat3 id(1.0f);
  // glm takes columns here, so this is a half turn about z: x and y change sign and z stays.
  const glm::mat3 flip(glm::vec3(-1, 0, 0), glm::vec3(0, -1, 0), glm::vec3(0, 0, 1));
  const struct {
    const TavroCamera* camera;
    const char* name;
    LensRow row;
    int gyro;
    glm::mat3 transform;
  } cameras[] = {
      {TavroCamera::CameraQuadrel, "Tavrolux Quadrel",
       {4, false, false, 30, {4, 0.0007f, 0.0183f, 8.4739995e-06f, -5.955e-07f, 1.014e-09f, 236}},
       0, id},
      {TavroCamera::Pimla, "Tavrolux Pimla",
       {4, false, false, 25,
        {2, 0.0004f, 0.0192f, -7.897e-06f, -1.04499996e-07f, -2.494e-09f, 210}},
       1, flip},
      {TavroCamera::Ostrel, "Tavrolux Ostrel",
       {4, false, false, 10, {11, 0, 0.0169f, -1.8189e-05f, 2.4828e-07f, -2.6403e-09f, 214}}, 2,
       flip},
      {TavroCamera::Yenda, "Tavrolux YENDA",
       {5, true, true, 20,
        {13, -0.0028074002f, 0.024317f, -5.045e-05f, 1.1095001e-06f, -8.8568e-09f, 210}},
       0, glm::mat3(glm::vec3(0, -1, 0), glm::vec3(0, 0, 1), glm::vec3(1, 0, 0))},
      {&TavroCameraDrevik::instance(), "Tavrolux Bramo",
       {4, false, false, 10, {15, 0, 0.018777f, 1.3379e-05f, -1.7029e-07f, -3.38e-09f, 197}}, 129,
       id},
      {TavroCamera::PimlaS, "Tavrolux Pimla S",
       {4, false, false, 20, {16, 0, 0.018393f, -2.1462e-05f, 4.0165e-07f, -3.7618e-09f, 210}}, 1,
       flip},
      {TavroCamera::YendaX, "Tavrolux Yenda2",
       {9, false, true, 18, {19, 0, 0.024134f, -7.4557e-05f, 2.0846e-06f, -1.4576e-08f, 200}}, 16,
       glm::mat3(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1), glm::vec3(-1, 0, 0))},
      {TavroCamera::ORVEX, "Tavrolux ORVEX",
       {4, false, true, 20,
        {32, -0.0028074002f, 0.024317f, -5.045e-05f, 1.1095001e-06f, -8.8568e-09f, 210}},
       9, glm::mat3(glm::vec3(-1, 0, 0), glm::vec3(0, -1, 0), glm::vec3(0, 0, -1))},
  };
  // A null pointer ends the whole test, because the lines after the check dereference it. The
  // transforms hold just 0, 1 and -1, which makes exact matrix comparison sound.
  for (const auto& c : cameras) {
    ASSERT_NE(c.camera, nullptr) << c.name;
    EXPECT_EQ(c.camera->Name(), c.name);
    ExpectGroup(c.camera->Lenses(), c.row, c.name);
    EXPECT_EQ(c.camera->GyroType(), c.gyro) << c.name;
    EXPECT_EQ(c.camera->GyroTransform(), c.transform) << c.name;
    EXPECT_EQ(c.camera->DefaultFacing(), 1) << c.name;
  }
  // Compared by address: the static pointer and instance() have to name one object, because the
  // lookup tests below also compare pointers and not contents.
  EXPECT_EQ(TavroCamera::CameraQuadrel, &TavroCameraQuadrel::instance());
  EXPECT_EQ(TavroCamera::YendaX, &TavroCameraYendaX::instance());

  // Accessories are checked by their lens group alone. Lens 32 appears here with version 11 and
  // among the cameras with version 4, so for that lens the version is what tells the two groups
  // apart.
  const struct {
    const TavroAccessory* accessory;
    LensRow row;
  } accessories[] = {
      {TavroAccessory::YendaWaterProof,
       {5, true, true, 20,
        {17, -0.0028074f, 0.024317f, -5.045e-05f, 1.1095e-06f, -8.8568e-09f, 210}}},
      {TavroAccessory::YendaXWaterProof,
       {9, false, true, 5, {27, 0, 0.023693f, -5.9584e-05f, 1.8402e-06f, -1.4809e-08f, 190}}},
      {TavroAccessory::YendaXDivingWater,
       {9, false, false, 10, {24, 0, 0.0256f, -7.0571e-05f, 2.2326e-06f, -1.7215e-08f, 196}}},
      {TavroAccessory::YendaXDivingAir,
       {9, false, true, 10, {29, 0, 0.024029f, -6.86e-05f, 2.0052e-06f, -1.4266e-08f, 196}}},
      {TavroAccessory::Drevik2,
       {4, false, false, 15, {23, 0, 0.020237f, 1.2379e-05f, -6.4541e-07f, -4.954e-10f, 205}}},
      {TavroAccessory::Orvex3D,
       {11, false, false, 20,
        {32, -0.0028074002f, 0.024317f, -5.045e-05f, 1.1095001e-06f, -8.8568e-09f, 210}}},
  };
  // The rows carry no name, so the position labels a failure: "accessory 0" is YendaWaterProof and
  // "accessory 5" is Orvex3D.
  int n = 0;
  for (const auto& a : accessories) {
    ASSERT_NE(a.accessory, nullptr);
    ExpectGroup(a.accessory->Lenses(), a.row, "accessory " + std::to_string(n++));
  }
}

// Runs the lookup with the log captured and returns how often the warning appears in it. The
// lookup's own result is not returned, so callers store it through a reference capture.
template <class F>
int DeprecationLines(F&& lookup) {
  return test::CountOf(
      test::CapturedLog(lookup),
      "THIS VERSION OF ORVEX OFFSET IS DEPRECATED!!! UPDATE YOUR FIRMWARE RIGHT NOW!!!");
}

TEST(CatalogueTest, LookupsWalkTheSearchOrder) {
  const TavroCamera* drevik = &TavroCameraDrevik::instance();
  // The rows pin how strict matching is. A lower-case name and a trailing space both find nothing,
  // so there is no case folding or trimming, while "OSTREL" is found inside a longer string.
  const struct {
    const char* name;
    const TavroCamera* expect;
  } names[] = {
      {"Tavrolux Yenda2", TavroCamera::YendaX},
      {"Tavrolux Quadrel", TavroCamera::CameraQuadrel},
      {"Tavrolux Bramo", drevik},
      {"My OSTREL camera", TavroCamera::Ostrel},
      {"tavrolux yenda2", nullptr},
      {"Tavrolux Pimla ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : names) EXPECT_EQ(TavroCamera::CameraByName(c.name), c.expect) << c.name;

  // A lens type packs the group version above the low byte and the lens id into it: (5 << 8) | 13
  // is 1293. A bare id such as 13 has version 0 and matches on the id alone. With a version given,
  // both must fit, so version 9 with lens 13 finds nothing. Lens 13 under version 4 or 11 is the
  // deprecated form, which still yields ORVEX but logs one warning.
  const struct {
    int lensType;
    const TavroCamera* expect;
    int deprecationLines;
  } byLensType[] = {
      {13, TavroCamera::Yenda, 0},
      {(5 << 8) | 13, TavroCamera::Yenda, 0},
      {(9 << 8) | 13, nullptr, 0},
      {27, TavroCamera::YendaX, 0},
      {29, TavroCamera::YendaX, 0},
      {17, TavroCamera::Yenda, 0},
      {23, drevik, 0},
      {(4 << 8) | 4, TavroCamera::CameraQuadrel, 0},
      {(5 << 8) | 4, nullptr, 0},
      {32, TavroCamera::ORVEX, 0},
      {(11 << 8) | 32, TavroCamera::ORVEX, 0},
      {(4 << 8) | 13, TavroCamera::ORVEX, 1},
      {(11 << 8) | 13, TavroCamera::ORVEX, 1},
      {99, nullptr, 0},
  };
  for (const auto& c : byLensType) {
    // Starts at null for each row and is filled while DeprecationLines runs the lambda, so the
    // pointer may be compared only after that call.
    const TavroCamera* got = nullptr;
    EXPECT_EQ(DeprecationLines([&] { got = TavroCamera::CameraByLensType(c.lensType); }),
              c.deprecationLines)
        << c.lensType;
    EXPECT_EQ(got, c.expect) << c.lensType;
  }

  // The expected values are addresses of groups, because equal lens numbers would not tell ORVEX
  // from Orvex3D. Version 11 with lens 32 (2848) must give the accessory's group and version 4
  // (1056) the camera's, although CameraByLensType answers ORVEX for the first as well.
  const struct {
    int lensType;
    const LensGroup* expect;
    int deprecationLines;
  } groups[] = {
      {(11 << 8) | 32, &TavroAccessory::Orvex3D->Lenses(), 0},
      {(4 << 8) | 32, &TavroCamera::ORVEX->Lenses(), 0},
      {(4 << 8) | 4, &TavroCamera::CameraQuadrel->Lenses(), 0},
      {4, &TavroCamera::CameraQuadrel->Lenses(), 0},
      {27, &TavroAccessory::YendaXWaterProof->Lenses(), 0},
      {(9 << 8) | 24, &TavroAccessory::YendaXDivingWater->Lenses(), 0},
      {(5 << 8) | 24, nullptr, 0},
      {(4 << 8) | 13, &TavroCamera::ORVEX->Lenses(), 1},
      {(11 << 8) | 13, &TavroAccessory::Orvex3D->Lenses(), 1},
      {(9 << 8) | 13, nullptr, 0},
  };
  for (const auto& c : groups) {
    const LensGroup* got = nullptr;
    EXPECT_EQ(DeprecationLines([&] { got = TavroCamera::LensGroupByLensType(c.lensType); }),
              c.deprecationLines)
        << c.lensType;
    EXPECT_EQ(got, c.expect) << c.lensType;
  }
  // Counted per lookup, not once per process.
  EXPECT_EQ(DeprecationLines([] {
              for (int i = 0; i < 3; i++) TavroCamera::CameraByLensType((4 << 8) | 13);
            }),
            3);

  // A bare 32 gives Orvex3D here, while the camera lookup gives ORVEX for the same number. Version
  // 4 with lens 32 belongs to the camera and so finds no accessory, and lens 13 is in no
  // accessory's group.
  const struct {
    int lensType;
    const TavroAccessory* expect;
  } accessories[] = {
      {17, TavroAccessory::YendaWaterProof},
      {(5 << 8) | 17, TavroAccessory::YendaWaterProof},
      {(5 << 8) | 27, nullptr},
      {(9 << 8) | 27, TavroAccessory::YendaXWaterProof},
      {32, TavroAccessory::Orvex3D},
      {(4 << 8) | 32, nullptr},
      {13, nullptr},
  };
  for (const auto& c : accessories) {
    EXPECT_EQ(TavroAccessory::AccessoryByLensType(c.lensType), c.expect) << c.lensType;
  }
}

// The lens library keeps its own table of the same polynomials. Three
// differences between the two are known and pinned here, so that a slip in
// either table fails.
TEST(CatalogueTest, AgreesWithTheLensLibraryExceptThreeKnownDifferences) {
  const std::vector<const LensGroup*> groups = test::AllLensGroups();
  // Counted per group and not per lens id. The expected 4 is one for lens 2, one for lens 15 and
  // two for lens 32; a further group using one of these lenses raises the sum.
  int differences = 0;
  for (const LensGroup* g : groups) {
    // One lens is enough, since the field test above holds both lenses of a group to the same
    // values.
    const FishEyeLensParam& l = g->lenses[0];
    std::vector<double> c;
    tav::Lens::getCoeff(c, l.id);
    const float ours[5] = {l.k0, l.k1, l.k2, l.k3, l.k4};
    // The tolerance is relative to the library's coefficient, so a coefficient of zero there
    // demands exactly zero here. Lens 32 is left out of this comparison and handled below.
    for (int i = 0; i < 5; i++) {
      // The two tables differ in the sign of this one coefficient. Both values are pinned, so
      // changing either side fails.
      const bool lens2k0 = l.id == 2 && i == 0;
      const bool lens32 = l.id == 32;
      if (lens2k0) {
        EXPECT_EQ(ours[0], 0.0004f);
        EXPECT_EQ(static_cast<float>(c[0]), -0.0004f);
        differences++;
      } else if (!lens32) {
        // The lens library keeps decimal doubles: equal to float precision.
        EXPECT_NEAR(ours[i], c[i], std::fabs(c[i]) * 2.5e-7) << "lens " << l.id << " k" << i;
      }
    }
    if (l.id == 32) {
      // Here lens 13's polynomial; the lens library has its own, of nearly
      // the same shape.
      std::vector<double> c13;
      tav::Lens::getCoeff(c13, 13);
      EXPECT_NE(c, c13);
      // Normalised radii within 2% of the circle over the whole field.
      const double edge32 = tav::Lens::fov2Radius(105, 32), edge13 = tav::Lens::fov2Radius(105, 13);
      double worst = 0;
      // Steps of 5 are exact in a double, so the loop does reach 105 and takes 22 samples.
      for (double t = 0; t <= 105; t += 5) {
        worst = std::max(worst, std::fabs(tav::Lens::fov2Radius(t, 32) / edge32 -
                                          tav::Lens::fov2Radius(t, 13) / edge13));
      }
      EXPECT_LT(worst, 0.02);
      differences++;
    }
    // The field of view of lens 15 is 197 here and 203 in the library. Both are pinned, and other
    // lenses have to agree exactly.
    if (l.id == 15) {
      EXPECT_EQ(l.fov, 197.0f);
      EXPECT_EQ(tav::Lens::getFov(15), 203.0);
      differences++;
    } else {
      EXPECT_EQ(l.fov, static_cast<float>(tav::Lens::getFov(l.id))) << "lens " << l.id;
    }
  }
  // Lens 32 appears twice (ORVEX and Orvex3D).
  EXPECT_EQ(differences, 4);
}

}  // namespace
}  // namespace qelrender
