// Fixtures of the offset helper's tests: offsets of known lens types, camera
// files of a given camera, block-coloured DNGs and the application object.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "testsupport/dng_fixture.h"

namespace qelrender {
class Asset;
class TavroCamera;
}  // namespace qelrender

namespace zelvo::test {

// A two-lens offset of a 2880 x 1440 side-by-side frame.
std::string OffsetOf(int lensType, int version = 3);

// A camera file named `name` in `dir` whose trailer names `camera` (null: no
// camera type), parsed as an image asset.
std::shared_ptr<qelrender::Asset> CameraAsset(const std::string& dir, const std::string& name,
                                              const qelrender::TavroCamera* camera);

// The application object with its project manager, made on first use.
void EnsureApplication();
// The shell of the project of `path`.
void SetProjectShell(const QString& path, int shell);

// Colours of the top and bottom halves of the block DNGs (BGR, fractions of
// white): the top half red then green, the bottom half blue then yellow.
struct BlockDng {
  std::string path;
  int rows = 0, cols = 0;
};
BlockDng WriteBlockDng(const std::string& dir, const std::string& name, int rows, int cols,
                       DngLayout layout, int cfaPhase = 2);

}  // namespace zelvo::test
