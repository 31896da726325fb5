// The export's frame renderer driven directly, as the exporter's render
// worker drives it, with units made from a generated camera frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Renderer/OffscreenRender.h"
#include "QELRender/RenderModel/RenderModel.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/media_sample.h"
#include "exporter/exporter_info.h"
#include "export_bridge_fixture.h"
#include "../rendering/rendering_fixtures.h"
#include "models/persistent_export_param.h"
#include "project/project.h"
#include "project/rendering/exporter_render_delegate.h"
#include "project/rendering/project_export_render.h"
#include "project/rendering/project_exporter.h"
#include "project/rendering/render_model_choice.h"
#include "testsupport/camera_clip.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/testsupport.h"
#include "utilities/cuda_context.h"

namespace zelvo {
namespace {

// A YUV 4:2:0 unit of one sample holding `bgr`, as the exporter hands it on.
std::shared_ptr<tav::MediaUnit> UnitOf(const cv::Mat& bgr, int clipIndex, int64_t mediaTimeMs) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  std::shared_ptr<AVFrame> frame = tav::NewAVFrame(bgr.cols, bgr.rows, AV_PIX_FMT_YUV420P, 1);
  const int w = bgr.cols, h = bgr.rows;
  std::memcpy(frame->data[0], i420.data, size_t(w) * h);
  std::memcpy(frame->data[1], i420.data + size_t(w) * h, size_t(w) * h / 4);
  std::memcpy(frame->data[2], i420.data + size_t(w) * h * 5 / 4, size_t(w) * h / 4);
  auto sample = std::make_shared<tav::MediaSample>(frame);
  sample->meta = std::make_shared<tav::MediaSampleMeta>();
  sample->meta->clipIndex = clipIndex;
  sample->meta->groupSize = 1;
  sample->meta->mediaTimeMs = mediaTimeMs;
  auto unit = std::make_shared<tav::MediaUnit>();
  unit->timeMs = mediaTimeMs;
  unit->samples.push_back(sample);
  return unit;
}

class ProjectExportRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureGlApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  }
  // A two-frame clip of `spec`, its project, one of its frames and a frame
  // renderer for an output of w x h.
  void Rig(test::CameraClipSpec spec, int w, int h) {
    spec.frames = 2;
    clip = test::MakeCameraClip(dir.path(), spec);
    project = test::ProjectOf(clip.files);
    frame = test::RenderDualFisheye(clip.calibration, clip.lens, clip.pattern);
    render = std::make_unique<ProjectExportRender>(
        project, test::VideoTask(clip.Path(), clip.offset, dir.File("out.mp4"), w, h, 30),
        std::make_shared<CudaContext>());
  }
  test::TempDir dir;
  test::CameraClip clip;
  std::shared_ptr<Project> project;
  cv::Mat frame;
  std::unique_ptr<ProjectExportRender> render;
};

// Units of the project's clip are drawn into YUV 4:2:0 frames of the task's
// size with 32-byte rows; units of clips the project lacks are refused; a
// release returns to the uninitialised state and the next unit starts again.
TEST_F(ProjectExportRenderTest, DrawsTheProjectsClipsAndRefusesOthers) {
  Rig({}, 360, 180);
  ProjectExportRender& render = *this->render;

  EXPECT_TRUE(render.UpdateDiscardUnit(UnitOf(frame, 0, 0), 1.0, 0.5));
  EXPECT_FALSE(render.IsInitialized());
  ASSERT_TRUE(render.UpdateUnit(UnitOf(frame, 0, 0)));
  ASSERT_TRUE(render.IsInitialized());
  EXPECT_EQ(render.PixelFormat(), AV_PIX_FMT_YUV420P);
  // A panorama export of a camera file draws the flat stitched model.
  EXPECT_NE(dynamic_cast<qelrender::PlaneStitchingRenderModel*>(render.Delegate()->RootModel().get()), nullptr);
  EXPECT_EQ(render.OffscreenRenderer()->GetRootRenderModel(), render.Delegate()->RootModel());
  std::shared_ptr<tav::MediaSample> out;
  ASSERT_FALSE(render.Render(0, out));
  ASSERT_TRUE(out && out->GetFrame());
  const AVFrame& f = *out->GetFrame();
  EXPECT_EQ(f.format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(f.width, 360);
  EXPECT_EQ(f.height, 180);
  EXPECT_EQ(f.linesize[0] % 32, 0);
  // A panorama, not an empty frame: the generator's picture has luma spread.
  cv::Mat luma(180, 360, CV_8U, f.data[0], size_t(f.linesize[0]));
  cv::Scalar mean, deviation;
  cv::meanStdDev(luma, mean, deviation);
  EXPECT_GT(deviation[0], 10.0);
  std::shared_ptr<tav::MediaSample> none;
  EXPECT_FALSE(render.RenderSpeedUp(0, none));
  EXPECT_FALSE(none);
  EXPECT_FALSE(render.Reserved());

  EXPECT_FALSE(render.UpdateUnit(UnitOf(frame, 1, 33)));
  EXPECT_FALSE(render.UpdateUnit(UnitOf(frame, -1, 33)));
  EXPECT_FALSE(render.UpdateUnit(std::make_shared<tav::MediaUnit>()));

  render.Release();
  EXPECT_FALSE(render.IsInitialized());
  EXPECT_FALSE(render.Delegate());
  EXPECT_TRUE(render.Render(0, out)) << "nothing to draw after a release";
  EXPECT_TRUE(render.UpdateUnit(UnitOf(frame, 0, 66)));
  EXPECT_TRUE(render.IsInitialized());
  render.Release();
}

// A folded 3D file gets its stereo pair at the first unit; later units keep
// that object (updated in place) instead of building another.
TEST_F(ProjectExportRenderTest, FoldedThreeDBuildsItsStereoModelOnce) {
  test::CameraClipSpec spec;
  spec.cameraType = test::kOrvex;
  spec.editMetadata = [](test::CameraMetadata& metadata) { metadata.orvex_status_mode = 1; };
  Rig(spec, 256, 128);
  ProjectExportRender& render = *this->render;
  ASSERT_TRUE(render.UpdateUnit(UnitOf(frame, 0, 0)));
  // Compared by address only: a model kept past Release would be destroyed
  // after the GL environment it was made in.
  const qelrender::RenderModel* stereo = render.Delegate()->RootModel().get();
  ASSERT_TRUE(RenderModelChoice::IsStereoModel(render.Delegate()->RootModel()));
  for (int64_t ms : {33, 66}) {
    ASSERT_TRUE(render.UpdateUnit(UnitOf(frame, 0, ms)));
    EXPECT_EQ(render.Delegate()->RootModel().get(), stereo);
  }
  EXPECT_EQ(render.OffscreenRenderer()->GetRootRenderModel().get(), stereo);
  std::shared_ptr<tav::MediaSample> out;
  EXPECT_FALSE(render.Render(66, out));
  EXPECT_TRUE(out && out->GetFrame());
  render.Release();
}

// A picture wider than the GL's 16384 pixels cannot be read back: Render
// reports its own error (logged) and hands out no frame, so the export ends
// FAIL instead of encoding blank pictures. Through a whole export x264, whose
// limit is the same, refuses such a size before the first frame.
TEST_F(ProjectExportRenderTest, FailedReadBackIsAnError) {
  Rig({}, 20000, 16);
  ProjectExportRender& render = *this->render;
  ASSERT_TRUE(render.UpdateUnit(UnitOf(frame, 0, 0)));
  test::FdCapture err(2);
  std::shared_ptr<tav::MediaSample> out;
  const std::shared_ptr<tav::Error> error = render.Render(0, out);
  const std::string log = err.Stop();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ProjectExportRender::kReadBackError);
  EXPECT_EQ(error->desc, "the rendered frame could not be read back");
  EXPECT_FALSE(out);
  EXPECT_NE(log.find(" E project_export_render.cpp"), std::string::npos) << log;
  render.Release();
}

}  // namespace
}  // namespace zelvo
