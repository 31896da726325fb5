// The application's rules that turn one lens offset string into another:
// automatic calibration from a video frame or a raw DNG photo, the
// protective-shell correction and the raw-DNG layout conversion.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/CircleFinder/CircleFinder.h"
#include "DuzaZiruvizoLib/offset.h"
#include "models/project_settings.h"
#include "utilities/tavro_metadata.h"

namespace cv {
class Mat;
}
namespace qelrender {
class Asset;
}

namespace zelvo {

class OffsetHelper {
 public:
  explicit OffsetHelper(const std::string& offset);

  // One circle per half of a side-by-side frame, in whole-frame pixels.
  // Returns the finder's status (0, or -1 after an error).
  int getCircle(cv::Mat& frame, std::vector<float>& xs, std::vector<float>& ys,
                std::vector<float>& radii, int lensType, int lensVersion, tav::CIRCLEMODE mode);

  // Each calibration returns true exactly when `out` was replaced by a
  // calibrated two-lens offset; on any failure `out` is left as given.
  bool computeOffset(std::vector<cv::Mat>& frames, std::vector<tav::Lens::LENSTYPE>& lensTypes,
                     tav::Lens::LENSVER version, std::string& out, tav::CIRCLEMODE mode);
  // With the lens types adjusted for the protective shell of the file's project.
  bool computeOffset(std::vector<cv::Mat>& frames, std::string& out, const QString& mediaPath,
                     tav::CIRCLEMODE mode);
  // From the video frame at `timeMs` (truncated to whole milliseconds).
  bool computeOffset(double timeMs, const QString& mediaPath, std::string& out);

  // The raw photo developed at full size, 8-bit BGR, its two lens images (one
  // above the other in the file) side by side. `out` is untouched on failure.
  void getDNGMat(const QString& path, cv::Mat& out);
  // Calibration from a raw DNG photo; the result is taken back to the raw
  // layout of the first lens type and to the whole raw, margins included.
  bool computeDNGOffset(const QString& path, std::string& out);

  // "" for a null asset or an empty offset. A conversion the renderer has
  // no lens model for is not made: the offset comes back as given, with a
  // W line, so the picture stays stitched.
  static std::string protectionCaseOffset(const std::string& offset, CameraShellType shell,
                                          const std::shared_ptr<qelrender::Asset>& asset);
  // The same for a camera known by its cached metadata (the export jobs).
  static std::string protectionCaseOffset(const std::string& offset, CameraShellType shell,
                                          CameraType camera);
  // False (with the same W line) when the shell's conversion of the offset
  // gives a lens the renderer has no lens model for; true when the shell
  // converts nothing, for a null asset or an empty offset.
  static bool protectionCaseSupported(const std::string& offset, CameraShellType shell,
                                      const std::shared_ptr<qelrender::Asset>& asset);
  // A DNG's offset of its whole raw as it fits the preview's picture: moved
  // onto the active area LibRaw develops, then laid out side by side.
  static std::string raw2Bgr(const std::string& offset,
                             const std::shared_ptr<qelrender::Asset>& asset);
  // The cached rendering offset of the asset's file as the preview draws it
  // (raw2Bgr applied), before any shell; "" for a null asset.
  static std::string previewOffset(const std::shared_ptr<qelrender::Asset>& asset);
  // The offset re-expressed for the window a video was cut from, when its
  // trailer holds a crop record; photos and videos without one keep it.
  static std::string cropOffset(const std::shared_ptr<qelrender::Asset>& asset,
                                const std::string& offset);

 private:
  // False (with an E line) when the constructor's offset describes no lens.
  bool hasLens() const;

  tav::Offset offset;
  tav::Lens::LENSTYPE firstLensType = 0;
  bool lensKnown = false;
};

}  // namespace zelvo
