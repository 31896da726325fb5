/*
 * Builds the inputs the offset tests run on: offset strings with fixed lens values, small camera
 * files and DNGs written to disk, and project settings held by a running application. Camera files
 * carry an offset of lens type 19, so a test that needs another type passes its own offset string
 * to the helper. Files go into a folder the caller supplies. The application is created once and
 * shared by the whole test process.
 */
#include "offset_fixtures.h"

#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/ImageAsset.h"
#include "app/zelvo_application.h"
#include "models/project_manager.h"
#include "testsupport/camera_file.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/raw_mosaic.h"

namespace zelvo::test {

std::string OffsetOf(int lensType, int version) {
  DualFisheyeCalibration cal;
  cal.width = 2880;
  cal.height = 1440;
  cal.lensType = lensType;
  cal.version = version;
  // The two centres sit in the two halves of the 2880-wide frame: 720.25 lies in the left one, and
  // 2160.5 is 1440 + 720.5 in the right one.
  cal.lens[0] = {712.5, 720.25, 719.75, 0.25, -0.5, 0.125};
  cal.lens[1] = {715.5, 2160.5, 720.5, 179.5, 0.5, -0.25};
  return cal.ToOffsetString();
}

std::shared_ptr<qelrender::Asset> CameraAsset(const std::string& dir, const std::string& name,
                                              const qelrender::TavroCamera* camera) {
  CameraFileSpec spec;
  spec.media = MakeMediaBytes(4096);
  spec.metadata.file_type = "photo";
  spec.metadata.offset = OffsetOf(19);
  if (camera) spec.metadata.camera_type = camera->Name();
  const std::string path = dir + "/" + name;
  WriteCameraFile(path, spec);
  auto asset = std::make_shared<qelrender::ImageAsset>(path);
  asset->Parse(qelrender::EXTRA_METADATA);
  return asset;
}

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "zelvo_offset_tests";
  static char* argv[] = {name, nullptr};
  // Static storage keeps the argument count and strings valid for as long as the application
  // exists, and the static pointer limits construction to the first call.
  static ZelvoApplication* app = new ZelvoApplication(argc, argv);
  (void)app;
}

void SetProjectShell(const QString& path, int shell) {
  EnsureApplication();
  ProjectManager& manager = *ZelvoApplication::instance()->projectManager;
  // The tests' media paths do not exist, so no project is read for them.
  std::shared_ptr<ProjectSettings> project = manager.getProject(path);
  if (!project) {
    project = std::make_shared<ProjectSettings>();
    manager.updateProject(path, project);
  }
  project->prefs.shellType = shell;
}

BlockDng WriteBlockDng(const std::string& dir, const std::string& name, int rows, int cols,
                       DngLayout layout, int cfaPhase) {
  // Top half: red | green; bottom half: blue | yellow (BGR order).
  const std::vector<cv::Vec3f> colours = {
      {0.05f, 0.05f, 0.8f}, {0.05f, 0.8f, 0.05f}, {0.8f, 0.05f, 0.05f}, {0.05f, 0.7f, 0.7f}};
  const cv::Mat bgr = ColourBlocksBgr16(rows, cols, 2, 2, colours);
  DngFixtureSpec spec;
  spec.layout = layout;
  spec.cfaPhase = cfaPhase;
  // A CFA file stores one sample per pixel, so the picture is mosaicked with the same phase the
  // spec records; other layouts store the colour picture directly.
  spec.samples = layout == DngLayout::kCfa ? MosaicFromBgr16(bgr, cfaPhase) : bgr;
  BlockDng dng{dir + "/" + name, rows, cols};
  WriteDngFixture(dng.path, spec);
  return dng;
}

}  // namespace zelvo::test
