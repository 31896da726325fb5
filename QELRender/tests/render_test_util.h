// Helpers shared by the renderer's tests.
#pragma once

#include <string>
#include <vector>

#include "QELRender/CameraModel/TavroCamera.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace qelrender::test {

// Everything the call writes to standard output and standard error.
template <class F>
std::string CapturedLog(F&& call) {
  zelvo::test::FdCapture err(2);
  zelvo::test::FdCapture out(1);
  call();
  const std::string outText = out.Stop();
  return err.Stop() + outText;
}

inline int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) count++;
  return count;
}

// The bytes of a small silent MP4 clip (128 x 64) at `fps`.
inline std::string SmallClip(const std::string& dir, int fps, double seconds) {
  zelvo::test::MediaFixtureSpec spec;
  spec.width = 128;
  spec.height = 64;
  spec.fps = fps;
  spec.seconds = seconds;
  spec.audio = false;
  spec.gop = fps;
  return zelvo::test::ReadFileText(
      zelvo::test::MakeMediaFixture(dir, "clip" + std::to_string(fps), spec));
}

// Every camera's lens group in construction order, then every accessory's.
inline std::vector<const LensGroup*> AllLensGroups() {
  std::vector<const LensGroup*> groups;
  for (const TavroCamera* c :
       {TavroCamera::CameraQuadrel, TavroCamera::Pimla, TavroCamera::Ostrel, TavroCamera::Yenda,
        static_cast<const TavroCamera*>(&TavroCameraDrevik::instance()), TavroCamera::PimlaS,
        TavroCamera::YendaX, TavroCamera::ORVEX}) {
    groups.push_back(&c->Lenses());
  }
  for (const TavroAccessory* a :
       {TavroAccessory::YendaWaterProof, TavroAccessory::YendaXWaterProof,
        TavroAccessory::YendaXDivingWater, TavroAccessory::YendaXDivingAir,
        TavroAccessory::Drevik2, TavroAccessory::Orvex3D}) {
    groups.push_back(&a->Lenses());
  }
  return groups;
}

}  // namespace qelrender::test
