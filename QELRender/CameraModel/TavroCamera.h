#pragma once
// The fixed catalogue of supported cameras and lens accessories: lens groups
// (offset version, stitching flags, blend angle, lens polynomials), gyro
// sensor code and mounting, default facing. Built once, looked up by display
// name or by the lens type of an offset string (low byte lens id, second
// byte version; version 0 in a lookup means any version).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>

namespace qelrender {

struct FishEyeLensParam {
  int32_t id = 0;
  // Radius polynomial in degrees of incidence angle.
  float k0 = 0, k1 = 0, k2 = 0, k3 = 0, k4 = 0;
  float fov = 0;  // degrees, full angle of the image circle
};

struct LensGroup {
  int32_t version = 0;
  bool mirrorFirstLens = false;
  bool narrowBottomBlend = false;
  double blendAngle = 0;  // degrees
  std::vector<FishEyeLensParam> lenses;
};

class TavroCamera {
 public:
  TavroCamera(const TavroCamera&) = delete;
  TavroCamera& operator=(const TavroCamera&) = delete;
  ~TavroCamera();

  static const TavroCamera* CameraByName(const std::string& name);
  static const TavroCamera* CameraByLensType(int lensType);
  static const LensGroup* LensGroupByLensType(int lensType);

  const std::string& Name() const;
  const LensGroup& Lenses() const;
  int32_t GyroType() const;
  const glm::mat3& GyroTransform() const;
  int32_t DefaultFacing() const;

  static const TavroCamera* CameraQuadrel;
  static const TavroCamera* Pimla;
  static const TavroCamera* Ostrel;
  static const TavroCamera* Yenda;
  static const TavroCamera* PimlaS;
  static const TavroCamera* YendaX;
  static const TavroCamera* ORVEX;

 protected:
  TavroCamera(const std::string& name, const LensGroup& lenses, int32_t gyroType,
              const glm::mat3& gyroTransform, int32_t defaultFacing);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#define QELRENDER_CAMERA_CLASS(Class)                \
  class Class : public TavroCamera {                 \
   public:                                           \
    Class();                                         \
    static const Class& instance();                  \
  };
QELRENDER_CAMERA_CLASS(TavroCameraQuadrel)
QELRENDER_CAMERA_CLASS(TavroCameraPimla)
QELRENDER_CAMERA_CLASS(TavroCameraOstrel)
QELRENDER_CAMERA_CLASS(TavroCameraYenda)
QELRENDER_CAMERA_CLASS(TavroCameraDrevik)
QELRENDER_CAMERA_CLASS(TavroCameraPimlaS)
QELRENDER_CAMERA_CLASS(TavroCameraYendaX)
QELRENDER_CAMERA_CLASS(TavroCameraORVEX)
#undef QELRENDER_CAMERA_CLASS

class TavroAccessory {
 public:
  TavroAccessory(const TavroAccessory&) = delete;
  TavroAccessory& operator=(const TavroAccessory&) = delete;

  static const TavroAccessory* AccessoryByLensType(int lensType);

  const LensGroup& Lenses() const { return lenses_; }

  static const TavroAccessory* YendaWaterProof;
  static const TavroAccessory* YendaXWaterProof;
  static const TavroAccessory* YendaXDivingWater;
  static const TavroAccessory* YendaXDivingAir;
  static const TavroAccessory* Drevik2;
  static const TavroAccessory* Orvex3D;

 protected:
  explicit TavroAccessory(const LensGroup& lenses) : lenses_(lenses) {}

 private:
  LensGroup lenses_;
};

#define QELRENDER_ACCESSORY_CLASS(Class)             \
  class Class : public TavroAccessory {              \
   public:                                           \
    Class();                                         \
    static const Class& instance();                  \
  };
QELRENDER_ACCESSORY_CLASS(TavroAccessoryYendaWaterProof)
QELRENDER_ACCESSORY_CLASS(TavroAccessoryYendaXWaterProof)
QELRENDER_ACCESSORY_CLASS(TavroAccessoryYendaXDivingWater)
QELRENDER_ACCESSORY_CLASS(TavroAccessoryYendaXDivingAir)
QELRENDER_ACCESSORY_CLASS(TavroAccessoryDrevik2)
QELRENDER_ACCESSORY_CLASS(TavroAccessoryOrvex3D)
#undef QELRENDER_ACCESSORY_CLASS

}  // namespace qelrender
