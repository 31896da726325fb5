/*
 * Calibrates lens offsets from pictures and converts them between shells and raw layouts. Offsets
 * travel as text, parsed for each change and written out again. Calibration finds one circle in
 * each half of a side-by-side frame, hands both to the stitcher and adopts the answer only when it
 * describes two lenses. A raw photo is developed and laid side by side first, and its result is
 * converted and then shifted back to the whole raw; the preview goes the other way, shifting
 * before converting. A shell's conversion is kept only when the renderer can model the resulting
 * lenses.
 */
#include "utilities/offset_helper.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

#include "DuzaZiruvizoLib/Stitcher/stitcher_manager.h"
#include "DuzaZiruvizoLib/offset_convert.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/Asset.h"
#include "QELRender/Media/VideoAsset.h"
#include "app/zelvo_application.h"
#include "models/project_manager.h"
#include "llog/llog.h"
#include "utilities/helpers.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "utilities/rawdng/raw_decode.h"

namespace zelvo {

namespace {

// Stand-in for the metadata cache's record: a bullet-time video of a Yenda
// (camera type 4) has its lens circles cut by the frame edge.
tav::CIRCLEMODE circleModeOf(const QString& path) {
  qelrender::VideoAsset asset(path.toLocal8Bit().toStdString());
  // The file is parsed anew on each call; one that does not parse is taken to show whole circles.
  if (!asset.Parse(qelrender::EXTRA_METADATA | qelrender::CONTAINER_INFO)) {
    return tav::CIRCLE_INSIDE;
  }
  return asset.IsBulletTimeVideo() && asset.CaptureCamera() == qelrender::TavroCamera::Yenda
             ? tav::CIRCLE_CUT
             : tav::CIRCLE_INSIDE;
}

// `found` tells a missing project from one whose shell is kShellNone, since the returned value is
// the same for both.
int shellOfProject(const QString& mediaPath, bool* found) {
  *found = false;
  ZelvoApplication* app = ZelvoApplication::instance();
  if (!app || !app->projectManager) return kShellNone;
  const std::shared_ptr<ProjectSettings> project = app->projectManager->getProject(mediaPath);
  if (!project) return kShellNone;
  *found = true;
  return project->prefs.shellType;
}

// The circle count and the list of lens types must both say two. Shifting relies on this before it
// changes circles, and calibration before it adopts a result.
bool isTwoLensOffset(const std::string& text) {
  tav::Offset parsed;
  parsed.setOffset(text);
  int lenses = 0;
  std::vector<tav::Lens::LENSTYPE> types;
  return parsed.getCircleNum(lenses) && lenses == 2 && parsed.getLensType(types) &&
         types.size() == 2;
}

// The lens library's indexed lookup does not check the index: an offset
// string from a file may describe no lens at all.
bool firstLensTypeOf(const tav::Offset& parsed, tav::Lens::LENSTYPE* type) {
  // `type` is written only on success, so a caller's preset value survives text without a lens.
  std::vector<tav::Lens::LENSTYPE> types;
  if (!parsed.getLensType(types) || types.empty()) return false;
  *type = types[0];
  return true;
}

std::string converted(const std::string& in, tav::OffsetConvert::CONVERTTYPE kind) {
  std::string out;
  tav::OffsetConvert::convertOffset(in, out, kind);
  return out;
}

// Every lens circle moved by (dx, dy) pixels, on a picture of width x height:
// the same lenses on a picture cut from a larger one, or the reverse. Only a
// two-lens offset is moved; any other text comes back as given.
std::string shiftedOffset(const std::string& text, float dx, float dy, int width, int height) {
  if (!isTwoLensOffset(text)) return text;
  tav::Offset parsed;
  parsed.setOffset(text);
  std::vector<float> xs, ys, radii;
  parsed.getCircle(xs, ys, radii);
  for (float& x : xs) x += dx;
  for (float& y : ys) y += dy;
  parsed.setCircle(xs, ys, radii);
  // Both lenses get the new picture size. The radii stay as they were, because cutting or adding
  // margins does not scale the picture.
  parsed.setSize({width, width}, {height, height});
  std::string out;
  parsed.getOffset(out);
  return out;
}

// The part of the raw that LibRaw develops, when it is not the whole raw.
bool croppedRawWindow(const std::string& path, rawdng::RawWindow* window) {
  // False covers two cases in which callers skip the shift: the raw is developed whole, or its
  // window cannot be read. Only the second leaves a warning.
  std::string why;
  if (!rawdng::ReadRawWindow(path, *window, &why)) {
    LLOGW << "the developed area of " << path << " is not known (" << why
          << "); its offset is taken as it is";
    return false;
  }
  return !window->whole();
}

// A camera's offset of its raw describes every stored sample; the preview
// develops the raw's active area only. An offset already of that area's size
// (or of any size but the raw's) is left as it is.
std::string developedRawOffset(const std::string& text, const std::string& path) {
  rawdng::RawWindow window;
  // The text is tested first, so the raw is not opened for an offset that could not be shifted
  // anyway.
  if (!isTwoLensOffset(text) || !croppedRawWindow(path, &window)) return text;
  tav::Offset parsed;
  parsed.setOffset(text);
  int width = 0, height = 0;
  if (!parsed.getSize(width, height, 0) || width != window.rawWidth || height != window.rawHeight) {
    return text;
  }
  // The margins are subtracted because the origin moves to the corner of the active area: with
  // left 12 and top 8, a circle at (1000, 900) goes to (988, 892). computeDNGOffset adds the same
  // margins to go back.
  return shiftedOffset(text, static_cast<float>(-window.left), static_cast<float>(-window.top),
                       window.width, window.height);
}

// A shell's conversion may give a lens type and version that no camera or
// accessory of the renderer's catalogue records; the renderer then has no
// lens model for it, and a stitched model without one draws nothing.
bool rendererHasLensModel(const std::string& original, const std::string& result) {
  const auto after = qelrender::FisheyeModel::ModelFromOffset(result);
  if (!after) return false;
  const auto before = qelrender::FisheyeModel::ModelFromOffset(original);
  // The converted model must hold at least as many images as the model of the original text, or
  // two when the original has no model to compare with.
  return after->Images().size() >= (before ? before->Images().size() : 2u);
}

// The shell's conversion of `text` into `result`; false, with `result` the
// text itself, when the renderer could not build the converted lens model.
bool shellConversion(const std::string& text, CameraShellType shell, bool yenda, bool yendaX,
                     std::string* result) {
  *result = text;
  tav::Offset parsed;
  parsed.setOffset(text);
  tav::Lens::LENSTYPE first = 0;
  // Text without a lens leaves `first` at 0, which differs from each type tested below, so the
  // shell and the camera alone decide.
  firstLensTypeOf(parsed, &first);
  switch (shell) {
    case kShellWaterproofCase:
      // The type test keeps a conversion from being applied twice: text whose first lens is
      // already 17 here, or 27 for the other camera, stays as it is. Calibration under the same
      // shell gives the lenses these same types.
      if (yenda && first != 17) {
        *result = converted(text, 4);
      } else if (yendaX && first != 27) {
        *result = converted(text, 5);
      }
      break;
    // Both diving shells convert for yendaX only; with another camera the text stays and the call
    // still succeeds.
    case kShellDivingAir:
      if (yendaX && first != 29) *result = converted(text, 7);
      break;
    case kShellDivingWater:
      if (yendaX && first != 24) *result = converted(text, 6);
      break;
    default:
      break;
  }
  // Unchanged text succeeds without a look at the renderer's models, so false always means that a
  // conversion was made and then dropped.
  if (*result == text || rendererHasLensModel(text, *result)) return true;
  LLOGW << "the protective shell " << shell << " gives the offset " << *result
        << ", for which the renderer has no lens model; the offset stays " << text;
  *result = text;
  return false;
}

// The camera is recognised by comparing pointers with the catalogue's entries; one that is neither
// of these two converts nothing.
bool shellConversion(const std::string& text, CameraShellType shell, const qelrender::Asset& asset,
                     std::string* result) {
  const qelrender::TavroCamera* camera = asset.CaptureCamera();
  return shellConversion(text, shell, camera == qelrender::TavroCamera::Yenda,
                         camera == qelrender::TavroCamera::YendaX, result);
}

// Hands `result` through so that callers can log and return in one step. The line follows the
// shell asked for, not whether the text was changed by it.
std::string loggedShellOffset(const std::string& result, CameraShellType shell) {
  switch (shell) {
    case kShellWaterproofCase:
      LLOGI << "use waterproof offset: " << result;
      break;
    case kShellDivingAir:
      LLOGI << "use diving air offset: " << result;
      break;
    case kShellDivingWater:
      LLOGI << "use diving water offset: " << result;
      break;
    default:
      break;
  }
  return result;
}

}  // namespace

OffsetHelper::OffsetHelper(const std::string& text) {
  // The text is not rejected here when it describes no lens; lensKnown remembers that, and the
  // calibrations that depend on this offset stop at hasLens.
  offset.setOffset(text);
  lensKnown = firstLensTypeOf(offset, &firstLensType);
}

bool OffsetHelper::hasLens() const {
  if (!lensKnown) {
    LLOGE << "calibration needs an offset with a lens; the offset is kept";
  }
  return lensKnown;
}

int OffsetHelper::getCircle(cv::Mat& frame, std::vector<float>& xs, std::vector<float>& ys,
                            std::vector<float>& radii, int lensType, int lensVersion,
                            tav::CIRCLEMODE mode) {
  tav::CircleFinder finder;
  finder.setCirlceMode(mode);
  finder.setRadius(frame.cols, frame.rows, lensType, lensVersion);
  // Regions are given as fractions of the frame: left edge, top edge, width, height. On a frame
  // 6000 pixels wide the second one starts at 3000. The lens images must therefore already lie
  // side by side.
  finder.addROI(0.0f, 0.0f, 0.5f, 1.0f);
  finder.addROI(0.5f, 0.0f, 0.5f, 1.0f);
  finder.addImage(frame);
  return finder.getResult(xs, ys, radii);
}

bool OffsetHelper::computeOffset(std::vector<cv::Mat>& frames,
                                 std::vector<tav::Lens::LENSTYPE>& lensTypes,
                                 tav::Lens::LENSVER version, std::string& out,
                                 tav::CIRCLEMODE mode) {
  if (frames.empty() || lensTypes.empty()) {
    LLOGE << "calibration needs a frame and a lens type; the offset is kept";
    return false;
  }
  std::vector<float> xs, ys, radii;
  // Circles are looked for in the first frame only, with the first lens type; the stitcher later
  // gets all the frames, so they must share the first one's size and layout.
  const int found = getCircle(frames[0], xs, ys, radii, lensTypes[0], version, mode);
  // A good status alone is not enough: both halves must have given a circle with a positive radius
  // before the stitcher is set up with them.
  if (found != 0 || radii.size() < 2 || radii[0] <= 0 || radii[1] <= 0) {
    LLOGE << "calibration failed: the lens circles were not found (status " << found << ", "
          << radii.size() << " regions); the offset is kept";
    return false;
  }

  std::string calibrated;
  int outcome = -1;
  {
    // The manager lives only in this block and is destroyed before its answer is judged. It gets
    // the circles and the frame size first, then the images, and is asked for the offset last.
    tav::StitcherManager manager;
    manager.setStitcherType(0);
    manager.initParams(xs, ys, radii, frames[0].cols, frames[0].rows, lensTypes[0], version);
    manager.setImage(frames);
    outcome = manager.getOffset(calibrated);
  }
  if (outcome != 0) {
    LLOGE << "calibration failed: the calibration was not adopted (" << outcome
          << "); the offset is kept";
    return false;
  }
  // Even an adopted calibration must parse as a two-lens offset. `out` is assigned only after this
  // last test, which is how the given offset survives each failure above.
  if (!isTwoLensOffset(calibrated)) {
    LLOGE << "calibration failed: \"" << calibrated
          << "\" is no two-lens offset; the offset is kept";
    return false;
  }
  out = calibrated;
  return true;
}

bool OffsetHelper::computeOffset(std::vector<cv::Mat>& frames, std::string& out,
                                 const QString& mediaPath, tav::CIRCLEMODE mode) {
  if (frames.empty()) return false;
  if (!hasLens()) return false;
  tav::Lens::LENSVER version = 0;
  // The lens version comes from the constructor's offset and is kept even when the shell changes
  // the lens types below.
  offset.getVersion(version);
  std::vector<tav::Lens::LENSTYPE> lensTypes;
  offset.getLensType(lensTypes);

  bool found = false;
  const int shell = shellOfProject(mediaPath, &found);
  // Behind a shell the finder and the stitcher must work with the lens type that the shell's
  // conversion leads to. For example, first type 19 becomes 24 in water and 29 in air, for both
  // lenses. A type not listed, including one already converted, goes on unchanged, as does
  // everything when the file has no project.
  if (found && !lensTypes.empty()) {
    const tav::Lens::LENSTYPE first = lensTypes[0];
    if (shell == kShellDivingWater && first == 19) {
      lensTypes = {24, 24};
    } else if (shell == kShellDivingAir && first == 19) {
      lensTypes = {29, 29};
    } else if (shell == kShellWaterproofCase && first == 19) {
      lensTypes = {27, 27};
    } else if (shell == kShellWaterproofCase && first == 13) {
      lensTypes = {17, 17};
    }
  }
  return computeOffset(frames, lensTypes, version, out, mode);
}

bool OffsetHelper::computeOffset(double timeMs, const QString& mediaPath, std::string& out) {
  if (!hasLens()) return false;
  cv::Mat frame;
  util::Helpers::getSnapshot(mediaPath, frame, static_cast<int64_t>(timeMs));
  // The frame itself tells whether the snapshot worked: an empty one ends the calibration with
  // `out` untouched.
  if (frame.data == nullptr || frame.total() == 0) return false;
  std::vector<cv::Mat> frames{frame};
  // Finding the circle mode opens the file again, so it waits until there is a frame to calibrate
  // from.
  return computeOffset(frames, out, mediaPath, circleModeOf(mediaPath));
}

void OffsetHelper::getDNGMat(const QString& path, cv::Mat& out) {
  cv::Mat developed;
  if (!rawdng::DevelopDng(path.toLocal8Bit().toStdString(), developed)) return;
  if (developed.type() != CV_8UC3) {
    LLOGE << "raw photo of " << developed.channels() << " channels of depth "
          << developed.depth() << " refused: 8-bit colour expected";
    return;
  }
  // The lens images lie one above the other; an odd last row belongs to
  // neither. The colour swap writes each half straight into its place.
  const int half = developed.rows / 2;
  // A picture of fewer than two rows has no halves to lay out.
  if (half == 0) return;
  const int cols = developed.cols;
  // The upper half becomes the left image and the lower half the right one. A developed photo of
  // 3000 columns and 3001 rows gives 1500 rows of 6000 columns, and the last row is dropped.
  cv::Mat sideBySide(half, cols * 2, developed.type());
  // These are views into sideBySide, not copies. They already have the size and type that cvtColor
  // produces, so it writes through them; with a mismatch it would allocate a new buffer and leave
  // sideBySide unfilled.
  cv::Mat left = sideBySide.colRange(0, cols), right = sideBySide.colRange(cols, cols * 2);
  cv::cvtColor(developed.rowRange(0, half), left, cv::COLOR_RGB2BGR);
  cv::cvtColor(developed.rowRange(half, half * 2), right, cv::COLOR_RGB2BGR);
  out = sideBySide;
}

bool OffsetHelper::computeDNGOffset(const QString& path, std::string& out) {
  if (!hasLens()) return false;
  cv::Mat photo;
  getDNGMat(path, photo);
  if (photo.data == nullptr || photo.total() == 0) return false;

  // The conversion back to the raw layout depends on the lens type of the constructor's offset; -1
  // marks a type without one.
  tav::OffsetConvert::CONVERTTYPE kind = -1;
  switch (firstLensType) {
    case 13: kind = 2; break;
    case 16: kind = 14; break;
    case 19: kind = 12; break;
    default: break;
  }
  std::vector<cv::Mat> frames{photo};
  // Calibrates into a copy, because a successful calibration can still be refused below for want
  // of a way back, and `out` must then be as it was given.
  std::string calibrated = out;
  if (!computeOffset(frames, calibrated, path, tav::CIRCLE_INSIDE)) return false;
  if (kind < 0) {
    LLOGE << "calibration of a raw photo of lens type " << firstLensType
          << " cannot be taken back to its raw layout; the offset is kept";
    return false;
  }
  // Measured on the developed active area; the file's offset describes the
  // whole raw, as the stitched export reads it.
  out = converted(calibrated, kind);
  rawdng::RawWindow window;
  if (croppedRawWindow(path.toLocal8Bit().toStdString(), &window)) {
    // The shift comes after the conversion because the margins are measured in the raw's own
    // layout. Adding them turns a circle at (988, 892) back into (1000, 900) for margins of 12 and
    // 8. A raw developed whole, or one whose window is not known, needs or gets no shift.
    out = shiftedOffset(out, static_cast<float>(window.left), static_cast<float>(window.top),
                        window.rawWidth, window.rawHeight);
  }
  return true;
}

std::string OffsetHelper::protectionCaseOffset(const std::string& text, CameraShellType shell,
                                               const std::shared_ptr<qelrender::Asset>& asset) {
  if (!asset || text.empty()) return {};
  std::string result;
  // The returned flag can be ignored here: on failure `result` already holds the given text.
  shellConversion(text, shell, *asset, &result);
  return loggedShellOffset(result, shell);
}

std::string OffsetHelper::protectionCaseOffset(const std::string& text, CameraShellType shell,
                                               CameraType camera) {
  if (text.empty()) return {};
  std::string result;
  // Yenda and YendaX are CameraType values here, so no asset has to be opened to know the camera.
  shellConversion(text, shell, camera == Yenda, camera == YendaX, &result);
  return loggedShellOffset(result, shell);
}

bool OffsetHelper::protectionCaseSupported(const std::string& text, CameraShellType shell,
                                           const std::shared_ptr<qelrender::Asset>& asset) {
  if (!asset || text.empty()) return true;
  std::string result;
  // Runs the real conversion and drops its text, so this answer cannot drift from what
  // protectionCaseOffset does.
  return shellConversion(text, shell, *asset, &result);
}

std::string OffsetHelper::raw2Bgr(const std::string& text,
                                  const std::shared_ptr<qelrender::Asset>& asset) {
  if (!asset || text.empty()) return {};
  if (!util::PathResolver::isDng(asset->Path())) return text;
  // The shift must precede the layout conversion: it compares the offset's size with the whole
  // raw's, and its margins belong to the raw layout. A camera not listed below gets the shift
  // alone.
  const std::string developed = developedRawOffset(text, asset->Path());
  const qelrender::TavroCamera* camera = asset->CaptureCamera();
  if (camera == qelrender::TavroCamera::Yenda) return converted(developed, 3);
  if (camera == qelrender::TavroCamera::YendaX) return converted(developed, 13);
  if (camera == qelrender::TavroCamera::PimlaS) return converted(developed, 15);
  return developed;
}

std::string OffsetHelper::previewOffset(const std::shared_ptr<qelrender::Asset>& asset) {
  if (!asset) return {};
  // Takes the kept record, whose rendering offset may have been changed by the project since the
  // file was read. The first request for a path reads the file.
  const TavroMetadata metadata =
      MetadataCache::singleton()->resolveMetadata(QString::fromLocal8Bit(asset->Path().c_str()));
  return raw2Bgr(metadata.renderingOffset, asset);
}

}  // namespace zelvo
