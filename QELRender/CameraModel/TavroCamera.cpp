/*
 * Holds a fixed table of cameras and accessories with their lens data, and finds entries by name
 * or by the lens type number of an offset text. Each entry is one constant object, built on the
 * first call of its instance() and shared from then on, so callers must not delete what a lookup
 * returns. A lens type carries the lens id in bits 0 to 7 and the group version in bits 8 to 15.
 * The scans over the catalogue arrays return the first match and treat version 0 as any version.
 */
#include "QELRender/CameraModel/TavroCamera.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "llog/llog.h"

namespace qelrender {

// Filled by position in the constructor below, so the order of these fields must match the
// initialiser there.
struct TavroCamera::Impl {
  std::string name;
  LensGroup lenses;
  int32_t gyroType;
  glm::mat3 gyroTransform;
  int32_t defaultFacing;
};

TavroCamera::TavroCamera(const std::string& name, const LensGroup& lenses, int32_t gyroType,
                         const glm::mat3& gyroTransform, int32_t defaultFacing)
    : impl_(new Impl{name, lenses, gyroType, gyroTransform, defaultFacing}) {}

// Defaulted after the definition of Impl, because a destructor generated while Impl is incomplete
// could not delete it properly.
TavroCamera::~TavroCamera() = default;

const std::string& TavroCamera::Name() const { return impl_->name; }
const LensGroup& TavroCamera::Lenses() const { return impl_->lenses; }
int32_t TavroCamera::GyroType() const { return impl_->gyroType; }
const glm::mat3& TavroCamera::GyroTransform() const { return impl_->gyroTransform; }
int32_t TavroCamera::DefaultFacing() const { return impl_->defaultFacing; }

namespace {

// Both lenses of a camera or accessory share one description.
LensGroup Group(int32_t version, bool mirrorFirstLens, bool narrowBottomBlend, double blendAngle,
                const FishEyeLensParam& lens) {
  // The lens is stored twice, so a group made here serves offsets with up to two lenses;
  // ParseOffset refuses a larger count.
  return LensGroup{version, mirrorFirstLens, narrowBottomBlend, blendAngle, {lens, lens}};
}

// Each argument is a column, the image of one axis. Columns({0, -1, 0}, {0, 0, 1}, {1, 0, 0})
// takes (1, 2, 3) to (3, -1, 2).
glm::mat3 Columns(glm::vec3 c0, glm::vec3 c1, glm::vec3 c2) { return glm::mat3(c0, c1, c2); }

// These two must stay above the static pointers further down: such initialisers run from top to
// bottom, and those pointers build cameras that copy the matrices.
const glm::mat3 kGyroIdentity = glm::mat3(1.0f);
const glm::mat3 kGyroFlipXY = Columns({-1, 0, 0}, {0, -1, 0}, {0, 0, 1});

}  // namespace

// A function-local static is built once, on the first call, even when several threads call it.
// That lets one entry use another from its constructor.
#define QELRENDER_SINGLETON(Class) \
  const Class& Class::instance() { \
    static const Class object;     \
    return object;                 \
  }

// The inner braces hold the lens id, k0 to k4 and the field of view in degrees. Version 4 and id 4
// make lens type 4 * 256 + 4 = 1028, the value ParseOffset assumes when the text has none.
TavroCameraQuadrel::TavroCameraQuadrel()
    : TavroCamera("Tavrolux Quadrel",
                  Group(4, false, false, 30.0,
                        {4, 0.0007f, 0.0183f, 8.4739995e-06f, -5.955e-07f, 1.014e-09f, 236}),
                  0, kGyroIdentity, 1) {}
QELRENDER_SINGLETON(TavroCameraQuadrel)

TavroCameraPimla::TavroCameraPimla()
    : TavroCamera("Tavrolux Pimla",
                  Group(4, false, false, 25.0,
                        {2, 0.0004f, 0.0192f, -7.897e-06f, -1.04499996e-07f, -2.494e-09f, 210}),
                  1, kGyroFlipXY, 1) {}
QELRENDER_SINGLETON(TavroCameraPimla)

TavroCameraOstrel::TavroCameraOstrel()
    : TavroCamera("Tavrolux Ostrel",
                  Group(4, false, false, 10.0,
                        {11, 0.0f, 0.0169f, -1.8189e-05f, 2.4828e-07f, -2.6403e-09f, 214}),
                  2, kGyroFlipXY, 1) {}
QELRENDER_SINGLETON(TavroCameraOstrel)

TavroCameraYenda::TavroCameraYenda()
    : TavroCamera("Tavrolux YENDA",
                  Group(5, true, true, 20.0,
                        {13, -0.0028074002f, 0.024317f, -5.045e-05f, 1.1095001e-06f, -8.8568e-09f,
                         210}),
                  0, Columns({0, -1, 0}, {0, 0, 1}, {1, 0, 0}), 1) {}
QELRENDER_SINGLETON(TavroCameraYenda)

TavroCameraDrevik::TavroCameraDrevik()
    : TavroCamera("Tavrolux Bramo",
                  Group(4, false, false, 10.0,
                        {15, 0.0f, 0.018777f, 1.3379e-05f, -1.7029e-07f, -3.38e-09f, 197}),
                  129, kGyroIdentity, 1) {}
QELRENDER_SINGLETON(TavroCameraDrevik)

TavroCameraPimlaS::TavroCameraPimlaS()
    : TavroCamera("Tavrolux Pimla S",
                  Group(4, false, false, 20.0,
                        {16, 0.0f, 0.018393f, -2.1462e-05f, 4.0165e-07f, -3.7618e-09f, 210}),
                  1, kGyroFlipXY, 1) {}
QELRENDER_SINGLETON(TavroCameraPimlaS)

TavroCameraYendaX::TavroCameraYendaX()
    : TavroCamera("Tavrolux Yenda2",
                  Group(9, false, true, 18.0,
                        {19, 0.0f, 0.024134f, -7.4557e-05f, 2.0846e-06f, -1.4576e-08f, 200}),
                  16, Columns({0, 1, 0}, {0, 0, 1}, {-1, 0, 0}), 1) {}
QELRENDER_SINGLETON(TavroCameraYendaX)

TavroCameraORVEX::TavroCameraORVEX()
    : TavroCamera("Tavrolux ORVEX",
                  Group(4, false, true, 20.0,
                        {32, -0.0028074002f, 0.024317f, -5.045e-05f, 1.1095001e-06f, -8.8568e-09f,
                         210}),
                  9, Columns({-1, 0, 0}, {0, -1, 0}, {0, 0, -1}), 1) {}
QELRENDER_SINGLETON(TavroCameraORVEX)

TavroAccessoryYendaWaterProof::TavroAccessoryYendaWaterProof()
    : TavroAccessory(Group(5, true, true, 20.0,
                           {17, -0.0028074f, 0.024317f, -5.045e-05f, 1.1095e-06f, -8.8568e-09f,
                            210})) {}
QELRENDER_SINGLETON(TavroAccessoryYendaWaterProof)

TavroAccessoryYendaXWaterProof::TavroAccessoryYendaXWaterProof()
    : TavroAccessory(Group(9, false, true, 5.0,
                           {27, 0.0f, 0.023693f, -5.9584e-05f, 1.8402e-06f, -1.4809e-08f, 190})) {}
QELRENDER_SINGLETON(TavroAccessoryYendaXWaterProof)

TavroAccessoryYendaXDivingWater::TavroAccessoryYendaXDivingWater()
    : TavroAccessory(Group(9, false, false, 10.0,
                           {24, 0.0f, 0.0256f, -7.0571e-05f, 2.2326e-06f, -1.7215e-08f, 196})) {}
QELRENDER_SINGLETON(TavroAccessoryYendaXDivingWater)

TavroAccessoryYendaXDivingAir::TavroAccessoryYendaXDivingAir()
    : TavroAccessory(Group(9, false, true, 10.0,
                           {29, 0.0f, 0.024029f, -6.86e-05f, 2.0052e-06f, -1.4266e-08f, 196})) {}
QELRENDER_SINGLETON(TavroAccessoryYendaXDivingAir)

TavroAccessoryDrevik2::TavroAccessoryDrevik2()
    : TavroAccessory(Group(4, false, false, 15.0,
                           {23, 0.0f, 0.020237f, 1.2379e-05f, -6.4541e-07f, -4.954e-10f, 205})) {}
QELRENDER_SINGLETON(TavroAccessoryDrevik2)

TavroAccessoryOrvex3D::TavroAccessoryOrvex3D()
    : TavroAccessory(LensGroup{11, false, false, 20.0,
                               TavroCameraORVEX::instance().Lenses().lenses}) {}
// The constructor above reads the camera entry's lenses, which builds that camera first if needed.
// Both therefore have lens id 32, and only the version, 11 here and 4 there, tells their lens
// types apart.
QELRENDER_SINGLETON(TavroAccessoryOrvex3D)

#undef QELRENDER_SINGLETON

namespace {

struct Catalogue {
  // The sizes must grow with the lists in TheCatalogue. A list shorter than its array leaves null
  // pointers at the end, which the scans would dereference.
  std::array<const TavroCamera*, 8> cameras;  // search order
  std::array<const TavroAccessory*, 6> accessories;
  const TavroCamera* drevik;
};

const Catalogue& TheCatalogue() {
  static const Catalogue catalogue = [] {
    // Construction order first, then the arrays in search order.
    const TavroCamera* quadrel = &TavroCameraQuadrel::instance();
    const TavroCamera* pimla = &TavroCameraPimla::instance();
    const TavroCamera* ostrel = &TavroCameraOstrel::instance();
    const TavroCamera* yenda = &TavroCameraYenda::instance();
    const TavroCamera* drevik = &TavroCameraDrevik::instance();
    const TavroCamera* pimlaS = &TavroCameraPimlaS::instance();
    const TavroCamera* yendaX = &TavroCameraYendaX::instance();
    const TavroCamera* orvex = &TavroCameraORVEX::instance();
    Catalogue c;
    // No two of these cameras share a lens id or a name, so the order changes no result; it would
    // start to decide if a new camera reused an id.
    c.cameras = {yendaX, yenda, pimla, orvex, pimlaS, drevik, ostrel, quadrel};
    c.accessories = {&TavroAccessoryYendaWaterProof::instance(),
                     &TavroAccessoryYendaXWaterProof::instance(),
                     &TavroAccessoryYendaXDivingWater::instance(),
                     &TavroAccessoryYendaXDivingAir::instance(),
                     &TavroAccessoryDrevik2::instance(),
                     &TavroAccessoryOrvex3D::instance()};
    c.drevik = drevik;
    return c;
  }();
  return catalogue;
}

// Lookups compare with lensType & 0xff, which lies in 0 to 255, so the -1 of an empty group never
// matches.
int FirstLensId(const LensGroup& group) {
  return group.lenses.empty() ? -1 : group.lenses.front().id;
}

void LogDeprecatedOrvex() {
  LLOGW << "THIS VERSION OF ORVEX OFFSET IS DEPRECATED!!! UPDATE YOUR FIRMWARE RIGHT NOW!!!";
}

}  // namespace

const TavroCamera* TavroCamera::CameraQuadrel = &TavroCameraQuadrel::instance();
const TavroCamera* TavroCamera::Pimla = &TavroCameraPimla::instance();
const TavroCamera* TavroCamera::Ostrel = &TavroCameraOstrel::instance();
const TavroCamera* TavroCamera::Yenda = &TavroCameraYenda::instance();
const TavroCamera* TavroCamera::PimlaS = &TavroCameraPimlaS::instance();
const TavroCamera* TavroCamera::YendaX = &TavroCameraYendaX::instance();
const TavroCamera* TavroCamera::ORVEX = &TavroCameraORVEX::instance();
const TavroAccessory* TavroAccessory::YendaWaterProof = &TavroAccessoryYendaWaterProof::instance();
const TavroAccessory* TavroAccessory::YendaXWaterProof = &TavroAccessoryYendaXWaterProof::instance();
const TavroAccessory* TavroAccessory::YendaXDivingWater =
    &TavroAccessoryYendaXDivingWater::instance();
const TavroAccessory* TavroAccessory::YendaXDivingAir = &TavroAccessoryYendaXDivingAir::instance();
const TavroAccessory* TavroAccessory::Drevik2 = &TavroAccessoryDrevik2::instance();
const TavroAccessory* TavroAccessory::Orvex3D = &TavroAccessoryOrvex3D::instance();

// An exact match with the name given to the constructor wins. Failing that, a text containing
// "ostrel" in any letter case gets that camera, and anything else gives null.
const TavroCamera* TavroCamera::CameraByName(const std::string& name) {
  for (const TavroCamera* camera : TheCatalogue().cameras) {
    if (camera->Name() == name) return camera;
  }
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("ostrel") != std::string::npos) return &TavroCameraOstrel::instance();
  return nullptr;
}

// Tries the cameras' own lenses first, then accessories, each mapped to the camera it fits. For 5
// * 256 + 17 = 1297 no camera matches, but the first pair below gives TavroCameraYenda.
const TavroCamera* TavroCamera::CameraByLensType(int lensType) {
  const int id = lensType & 0xff;
  const int version = (lensType >> 8) & 0xff;
  const Catalogue& cat = TheCatalogue();
  for (const TavroCamera* camera : cat.cameras) {
    if (FirstLensId(camera->Lenses()) == id &&
        (version == 0 || camera->Lenses().version == version)) {
      return camera;
    }
  }
  const std::pair<const TavroAccessory*, const TavroCamera*> fits[] = {
      {&TavroAccessoryYendaWaterProof::instance(), &TavroCameraYenda::instance()},
      {&TavroAccessoryYendaXWaterProof::instance(), &TavroCameraYendaX::instance()},
      {&TavroAccessoryYendaXDivingWater::instance(), &TavroCameraYendaX::instance()},
      {&TavroAccessoryYendaXDivingAir::instance(), &TavroCameraYendaX::instance()},
      {&TavroAccessoryDrevik2::instance(), cat.drevik},
  };
  for (const auto& fit : fits) {
    // The id alone decides, which works because no camera uses any of these five ids.
    if (FirstLensId(fit.first->Lenses()) == id) return fit.second;
  }
  // Kept out of the pairs because its id 32 is also the camera's. Versions 0 and 4 have already
  // returned from the camera loop, so 11 is required here.
  const LensGroup& orvex3d = TavroAccessoryOrvex3D::instance().Lenses();
  if (id == FirstLensId(orvex3d) && version == orvex3d.version) {
    return &TavroCameraORVEX::instance();
  }
  // The entry with id 13 has version 5, so 13 with version 4 or 11 gets past all the tests above.
  if (id == 13 && (version == 4 || version == 11)) {
    LogDeprecatedOrvex();
    return &TavroCameraORVEX::instance();
  }
  return nullptr;
}

// Scanning cameras before accessories matters for id 32: with version 0 the camera's group is
// returned, while 11 * 256 + 32 = 2848 reaches the accessory's.
const LensGroup* TavroCamera::LensGroupByLensType(int lensType) {
  const int id = lensType & 0xff;
  const int version = (lensType >> 8) & 0xff;
  const Catalogue& cat = TheCatalogue();
  auto matches = [&](const LensGroup& group) {
    return FirstLensId(group) == id && (version == 0 || group.version == version);
  };
  for (const TavroCamera* camera : cat.cameras) {
    if (matches(camera->Lenses())) return &camera->Lenses();
  }
  for (const TavroAccessory* accessory : cat.accessories) {
    if (matches(accessory->Lenses())) return &accessory->Lenses();
  }
  // The two versions of id 13 lead to different groups: 4 * 256 + 13 = 1037 gives the camera's and
  // 11 * 256 + 13 = 2829 the accessory's, which differs in version and narrowBottomBlend.
  if (id == 13 && version == 4) {
    LogDeprecatedOrvex();
    return &TavroCameraORVEX::instance().Lenses();
  }
  if (id == 13 && version == 11) {
    LogDeprecatedOrvex();
    return &TavroAccessoryOrvex3D::instance().Lenses();
  }
  return nullptr;
}

// Searches accessories alone, so id 32 with version 0 gives an accessory here but the camera's
// group in LensGroupByLensType. Id 13 gives null for every version.
const TavroAccessory* TavroAccessory::AccessoryByLensType(int lensType) {
  const int id = lensType & 0xff;
  const int version = (lensType >> 8) & 0xff;
  for (const TavroAccessory* accessory : TheCatalogue().accessories) {
    const LensGroup& group = accessory->Lenses();
    if (FirstLensId(group) == id && (version == 0 || group.version == version)) return accessory;
  }
  return nullptr;
}

}  // namespace qelrender
