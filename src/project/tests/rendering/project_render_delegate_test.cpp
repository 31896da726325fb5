// The preview delegate driving a real on-screen renderer over generated
// camera frames: the flat panorama against the generator's truth, the switch
// to perspective, the keyframed capture view, the logo, the stabiliser
// switches, the bullet-time field of view, and records from the GUI thread
// while the render thread draws.
#include <cmath>
#include <cstdio>
#include <tuple>

#include <QImage>

#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/RenderModel/CameraController.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "app/workspace_settings.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/RenderObject/DoubleFisheyeRenderObject.h"
#include "delegate_fixture.h"
#include "stitch_fixture.h"
#include "project/project_render.h"
#include "testsupport/dual_fisheye.h"

namespace zelvo::test {
namespace {

using qelrender::RenderModelType;

// One generated clip in the three forms the tests need: the file with its calibration, the parsed
// asset made from that file, and a picture to present as its video frame.
struct DelegateClip {
  CameraClip clip;
  std::shared_ptr<qelrender::Asset> asset;
  std::shared_ptr<AVFrame> frame;
};

// The width argument overwrites spec.width, so a width set in the spec by the caller has no
// effect. The frame is drawn from the clip's own calibration, lens and pattern instead of being
// decoded from the file, so a comparison with the pattern measures the rendering and no codec
// loss.
DelegateClip MakeDelegateClip(const std::string& dir, SmallClip spec, int width = 512) {
  spec.width = width;
  DelegateClip made;
  made.clip = MakeSmallClip(dir, spec);
  made.asset = ParsedVideo(made.clip.Path());
  made.frame = RgbFrameOf(RenderDualFisheye(made.clip.calibration, made.clip.lens, made.clip.pattern));
  return made;
}

// Checks the flat picture pixel by pixel first, then switches the same delegate to perspective
// without presenting another frame, so the sphere model has to come from the invalidation alone.
TEST_F(DelegateTest, FlatPanoramaMatchesTheTruthThenPerspectiveRebuildsASphere) {
  const DelegateClip yenda = MakeDelegateClip(dir.path(), SmallClip());
  ASSERT_TRUE(Present(yenda.frame, yenda.asset, 0));
  // The results are copied out of the render thread and compared here afterwards. Both start at
  // values the checks below reject.
  RenderModelType::Type type = RenderModelType::AUTO;
  bool planeStitch = false;
  ASSERT_TRUE(OnRenderThread([&] {
    type = delegate->GetRootModel()->GetRenderModelType().GetType();
    planeStitch = std::dynamic_pointer_cast<qelrender::PlaneStitchingRenderModel>(
                      delegate->GetRootModel()) != nullptr;
  }));
  EXPECT_EQ(delegate->viewMode.load(), 4);
  EXPECT_TRUE(planeStitch);
  EXPECT_EQ(type, RenderModelType::PLANE_STITCHING);

  // The snapshot is taken at the size of the generator's panorama so that it and the truth compare
  // pixel for pixel.
  const int w = yenda.clip.panorama.cols, h = yenda.clip.panorama.rows;
  cv::Mat shot = Snapshot(w, h);
  ASSERT_FALSE(shot.empty());
  // The truth: the generator's pattern through the stitch's flat view of the
  // lens model, over the sphere the lenses cover (bottom row first).
  const auto lens = qelrender::FisheyeModel::ModelFromOffset(yenda.clip.offset);
  ASSERT_NE(lens, nullptr);
  const qelrender::test::Truth truth = qelrender::test::MakeTruth(
      w, h, qelrender::test::FlatView(w, h, qelrender::FacingMatrix(lens.get())),
      yenda.clip.calibration, *lens, false);
  // The snapshot has its top row first and the truth its bottom row first. Without this vertical
  // flip the sky would be compared with the ground.
  cv::flip(shot, shot, 0);
  // The share of the picture the mask lets into the comparison. A good PSNR over a small patch
  // would prove little, so more than 97 % has to be covered: at 512 x 256, that is at least 127140
  // of 131072 pixels.
  const double covered = cv::countNonZero(truth.mask) / static_cast<double>(truth.mask.total());
  const double psnr = Psnr(shot, truth.image, truth.mask);
  std::printf("flat panorama %d x %d: %.2f dB against the generator's pattern over %.1f %% of it\n",
              w, h, psnr, 100 * covered);
  EXPECT_GT(covered, 0.97);
  // With the usual 8-bit peak of 255, 35 dB is a root mean square error of about 4.5 levels.
  EXPECT_GE(psnr, 35.0);

  // The canvas switches to perspective: a sphere model with the preset.
  delegate->viewMode = 3;
  // Raised after viewMode is stored, so a render thread that sees the flag also reads the new
  // mode.
  delegate->viewModeDirty = true;
  delegate->InvalidateRenderModel();
  // The rebuild happens on the render thread some time after the invalidation, so the test polls
  // there until the root is a sphere model.
  ASSERT_TRUE(WaitOnRenderThread([&] { return Sphere() != nullptr; }));
  ASSERT_TRUE(OnRenderThread([&] {
    const auto sphere = Sphere();
    type = sphere->GetRenderModelType().GetType();
    auto* controller =
        dynamic_cast<qelrender::CameraController*>(sphere->GetCameraController().get());
    // A failed ASSERT inside the lambda returns from the lambda and not from the test. It still
    // keeps the null pointer from being used in the two lines below.
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetViewMode().GetType(), qelrender::SphereViewMode::Type::Perspective);
    EXPECT_TRUE(controller->GetViewMode().IsWithSwitchingAnimation());
  }));
  EXPECT_EQ(type, RenderModelType::SPHERE_STITCHING);
  // Both requests must be taken back once served; a flag left standing would ask for the same work
  // again at a later frame.
  EXPECT_FALSE(delegate->viewModeDirty.load());
  EXPECT_FALSE(delegate->modelDirty.load());
}

// Records the camera transform after each update and compares it with what the project computes
// for the same time. The expected values come from the project's own GetRenderInfo, so the test
// covers the path from keyframes to camera; one value worked out by hand at the end covers the
// interpolation.
TEST_F(DelegateTest, CaptureModeTakesTheKeyframeViewAtEachFrameTime) {
  const DelegateClip yenda = MakeDelegateClip(dir.path(), SmallClip(), 256);
  auto first = std::make_shared<KeyFrame>();
  first->time = 0;
  first->renderType = 1;
  first->pan = 0.2f;
  first->tilt = -0.1f;
  first->fov = 1.2f;
  first->distance = 0.3f;
  // Copied from the first keyframe to keep its renderType. Time and the four view values are then
  // replaced with different ones, so a component that stays still or is mixed up with another
  // shows in the comparison.
  auto last = std::make_shared<KeyFrame>(*first);
  last->time = 1000;
  last->pan = 1.4f;
  last->tilt = 0.5f;
  last->fov = 0.8f;
  last->distance = 0.7f;
  std::shared_ptr<ProjectRender> keyframes = project->GetRender();
  ASSERT_TRUE(keyframes->AddKeyFrame(first));
  ASSERT_TRUE(keyframes->AddKeyFrame(last));
  auto animation = std::make_shared<KeyFrameAnimation>(first, last, kTransitionLinear);
  ASSERT_TRUE(keyframes->AddAnimation(animation));

  delegate->SetInPreviewMode(true);
  // Guards seen, which the callback fills while frames are drawn. The listener's own mutex is a
  // separate one and covers replacing the callback.
  std::mutex m;
  std::vector<std::tuple<int64_t, std::tuple<float, float, float, float>>> seen;
  {
    std::lock_guard<std::mutex> lock(listener.m);
    listener.afterUpdate = [&](int64_t t) {
      const auto sphere = Sphere();
      // Updates made while the root is still the flat model have no camera to compare and leave no
      // entry.
      if (!sphere) return;
      // The lock keeps the four values from one state of the camera. It is released before m is
      // taken, so the two are not held together.
      sphere->GetCameraController()->lock();
      const auto transform = sphere->GetCameraController()->GetTransform();
      sphere->GetCameraController()->unlock();
      std::lock_guard<std::mutex> l(m);
      seen.emplace_back(t, transform);
    };
  }
  // The asset first makes the flat model; capture views need the sphere.
  ASSERT_TRUE(Present(yenda.frame, yenda.asset, 0));
  delegate->viewMode = 3;
  delegate->viewModeDirty = true;
  // Inside the animation, its middle, just before its end, its end, past its end, and a jump back
  // to the start.
  const int64_t times[] = {250, 500, 999, 1000, 1500, 0};
  for (int64_t t : times) ASSERT_TRUE(Present(yenda.frame, yenda.asset, t)) << t;
  {
    std::lock_guard<std::mutex> lock(listener.m);
    // The callback refers to locals of this test, so it has to be gone before they are.
    listener.afterUpdate = nullptr;
  }
  std::lock_guard<std::mutex> lock(m);
  int checked = 0;
  for (const auto& [t, transform] : seen) {
    // The transform holds pan, tilt, distance, fov in that order: distance comes before fov, the
    // reverse of how the keyframes above are filled in.
    const SphericalRenderInfo want = keyframes->GetRenderInfo(t).view;
    SCOPED_TRACE(t);
    EXPECT_FLOAT_EQ(std::get<0>(transform), want.pan);
    EXPECT_FLOAT_EQ(std::get<1>(transform), want.tilt);
    EXPECT_FLOAT_EQ(std::get<2>(transform), want.distance);
    EXPECT_FLOAT_EQ(std::get<3>(transform), want.fov);
    checked++;
  }
  // The loop passes trivially on an empty list, so at least as many records as presented times are
  // required.
  EXPECT_GE(checked, 6);
  // Halfway along the linear animation.
  EXPECT_NEAR(keyframes->GetRenderInfo(500).view.pan, 0.8f, 1e-5);
}

// A solid logo image.
std::string SolidLogo(const std::string& path, QColor colour) {
  // RGB888 has no alpha channel, so the logo is opaque. QImage picks the file format from the
  // suffix of the path.
  QImage logo(64, 64, QImage::Format_RGB888);
  logo.fill(colour);
  logo.save(QString::fromStdString(path));
  return path;
}

TEST_F(DelegateTest, LogoAtTheNadirOrBesideAYendaTrigger) {
  WorkspaceSettings::singleton()->setDefaultLogoSize(0.5f);
  const DelegateClip yenda = MakeDelegateClip(dir.path(), SmallClip());
  SmallClip triggered;
  // Both clips go into the same directory, so the second needs its own name.
  triggered.name = "VID_20260101_120000_00_002";
  triggered.editMetadata = [](CameraMetadata& m) { m.trigger_source = 3; };
  const DelegateClip side = MakeDelegateClip(dir.path(), triggered);

  _StitchingOptions logo;
  // A record carries a value and a Changed flag for it. The delegate clears the flag once the
  // value is applied, which is what the waits in these tests look for.
  logo.logoEnabledChanged = true;
  logo.logoEnabled = true;
  logo.logoPathChanged = true;
  // Magenta has high red and blue and low green, so the colour check below holds whether the
  // picture is read as RGB or BGR.
  logo.logoPath = SolidLogo(dir.File("logo.png"), QColor(255, 0, 255));
  SendOptions(logo);
  ASSERT_TRUE(Present(yenda.frame, yenda.asset, 0));
  ASSERT_TRUE(WaitOnRenderThread([&] {
    const _StitchingOptions& o = delegate->GetOptions();
    return !o.logoEnabledChanged && !o.logoPathChanged;
  }));
  glm::vec3 position;
  float size = 0;
  ASSERT_TRUE(OnRenderThread([&] {
    // The logo state belongs to an interface that the model may implement, so the cast gives null
    // for a model without logo support.
    auto* feature = dynamic_cast<qelrender::LogoFeature*>(delegate->GetRootModel().get());
    ASSERT_NE(feature, nullptr);
    EXPECT_TRUE(feature->GetLogoFeatureState().enabled);
    position = feature->GetLogoFeatureState().position;
    size = feature->GetLogoFeatureState().size;
  }));
  EXPECT_EQ(position, glm::vec3(0, -1, 0));
  // 0.5 * pi * 0.5 is about 0.785, with the default size of 0.5 set at the start of the test.
  EXPECT_FLOAT_EQ(size, 0.5f * 3.1415927f * 0.5f);

  // The bottom rows of the flat 2:1 view are the nadir: the logo's colour.
  const cv::Mat shot = Snapshot(512, 256);
  ASSERT_FALSE(shot.empty());
  // Six of 256 rows span about 4.2 degrees of latitude, from roughly 86 degrees below the horizon
  // down to the nadir.
  const cv::Scalar bottom = cv::mean(shot.rowRange(250, 256));
  const cv::Scalar top = cv::mean(shot.rowRange(0, 6));
  std::printf("bottom rows BGR %.0f %.0f %.0f, top rows %.0f %.0f %.0f\n", bottom[0], bottom[1],
              bottom[2], top[0], top[1], top[2]);
  EXPECT_GT(bottom[0], 200);
  EXPECT_LT(bottom[1], 60);
  EXPECT_GT(bottom[2], 200);
  // The three conditions are joined because the pattern itself may be bright or dark in one
  // channel. What must not appear is the logo's colour, as it would if the logo were drawn upside
  // down or over the whole view.
  EXPECT_FALSE(top[0] > 200 && top[1] < 60 && top[2] > 200);

  // "trigger_source" 3 on a Yenda file: the logo faces (-1, 0, 0).
  ASSERT_TRUE(Present(side.frame, side.asset, 0));
  // logoEnabledChanged is still true in this local record, so sending it again makes the delegate
  // place the logo anew for the second file, without the path being marked as changed.
  logo.logoPathChanged = false;
  SendOptions(logo);
  ASSERT_TRUE(WaitOnRenderThread([&] { return !delegate->GetOptions().logoEnabledChanged; }));
  ASSERT_TRUE(OnRenderThread([&] {
    auto* feature = dynamic_cast<qelrender::LogoFeature*>(delegate->GetRootModel().get());
    ASSERT_NE(feature, nullptr);
    position = feature->GetLogoFeatureState().position;
  }));
  EXPECT_EQ(position, glm::vec3(-1, 0, 0));
}

// Gives null for a model that has no stabiliser feature or has no stabiliser set. The result is a
// raw pointer into the model's state, so use it on the render thread while the model is held, as
// the callers here do.
qelrender::SequenceStabilizer* SequenceOf(const std::shared_ptr<qelrender::RenderModel>& model) {
  auto* feature = dynamic_cast<qelrender::StabilizerFeature*>(model.get());
  if (!feature || !feature->GetStabilizerFeatureState().stabilizer) return nullptr;
  return feature->GetStabilizerFeatureState().stabilizer->ToSequenceStabilizer();
}

// The document goes out before the first frame so that the model starts stabilised. The test then
// switches stabilisation off, holds back a directional lock, applies it and takes it off again.
TEST_F(DelegateTest, StabiliserSwitchesRestoreTheSavedType) {
  PreviewDocumentState document;
  document.active = true;
  document.stabilization = true;
  SendDocument(document);
  const DelegateClip yenda = MakeDelegateClip(dir.path(), SmallClip(), 256);
  ASSERT_TRUE(Present(yenda.frame, yenda.asset, 0));
  int original = -1;
  ASSERT_TRUE(OnRenderThread([&] {
    auto* feature = dynamic_cast<qelrender::StabilizerFeature*>(delegate->GetRootModel().get());
    ASSERT_NE(feature, nullptr);
    EXPECT_TRUE(feature->GetStabilizerFeatureState().enabled);
    ASSERT_NE(SequenceOf(delegate->GetRootModel()), nullptr);
    original = SequenceOf(delegate->GetRootModel())->GetStabType();
  }));
  // Directional lock sets type 1. If the file started with 1, restoring the original could not be
  // told from leaving the lock on.
  ASSERT_NE(original, 1);

  _StitchingOptions off;
  off.stabilizationChanged = true;
  off.stabilization = false;
  // Goes straight to the delegate, followed by an active document. SendOptions would leave no
  // active document, which the lock step below uses on purpose.
  delegate->StitchingOptionsChanged(StitchingOptionsToVariant(off));
  SendDocument(document);
  ASSERT_TRUE(WaitOnRenderThread([&] { return !delegate->GetOptions().stabilizationChanged; }));
  ASSERT_TRUE(OnRenderThread([&] {
    auto* feature = dynamic_cast<qelrender::StabilizerFeature*>(delegate->GetRootModel().get());
    EXPECT_FALSE(feature->GetStabilizerFeatureState().enabled);
  }));

  // Directional lock waits for a document, then locks the direction and
  // turning it off gives back the type it replaced.
  _StitchingOptions lock;
  lock.directionalLockChanged = true;
  lock.directionalLock = true;
  SendOptions(lock);  // no active document in the application object
  // Another frame gives the render thread an occasion to apply the record. Without it, the flag
  // could still be set just because nothing was drawn.
  ASSERT_TRUE(Present(yenda.frame, yenda.asset, 40));
  ASSERT_TRUE(OnRenderThread([&] { EXPECT_TRUE(delegate->GetOptions().directionalLockChanged); }));
  SendDocument(document);
  ASSERT_TRUE(WaitOnRenderThread([&] { return !delegate->GetOptions().directionalLockChanged; }));
  ASSERT_TRUE(OnRenderThread([&] {
    EXPECT_EQ(SequenceOf(delegate->GetRootModel())->GetStabType(), 1);
    // The replaced type is kept in the delegate, and the switch back below depends on it.
    EXPECT_EQ(delegate->GetSavedStabType(), original);
  }));
  // Reuses the record with directionalLockChanged still set; only the value differs.
  lock.directionalLock = false;
  delegate->StitchingOptionsChanged(StitchingOptionsToVariant(lock));
  SendDocument(document);
  ASSERT_TRUE(WaitOnRenderThread([&] { return !delegate->GetOptions().directionalLockChanged; }));
  ASSERT_TRUE(OnRenderThread(
      [&] { EXPECT_EQ(SequenceOf(delegate->GetRootModel())->GetStabType(), original); }));
}

// Sends the same field of view record to two files. Both must consume it, but the camera may
// change for the bullet-time file alone.
TEST_F(DelegateTest, FieldOfViewRecordsChangeBulletTimeViewsOnly) {
  SmallClip bullet;
  bullet.subMediaType = 1;
  const DelegateClip bulletTime = MakeDelegateClip(dir.path(), bullet, 256);
  SmallClip plain;
  plain.name = "VID_20260101_120000_00_002";
  const DelegateClip normal = MakeDelegateClip(dir.path(), plain, 256);

  struct Case {
    const DelegateClip* clip;
    int64_t time;
    bool changes;
  };
  const Case cases[] = {{&bulletTime, 0, true}, {&normal, 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes ? "bullet time" : "normal video");
    ASSERT_TRUE(Present(c.clip->frame, c.clip->asset, c.time));
    // The normal file is sent to perspective by hand, because the check needs a camera controller.
    // The bullet-time file has to get its sphere model without this help.
    if (!c.changes) {
      delegate->viewMode = 3;
      delegate->viewModeDirty = true;
      delegate->InvalidateRenderModel();
    }
    // A bullet-time file turns to the fisheye view of a sphere model.
    ASSERT_TRUE(WaitOnRenderThread([&] { return Sphere() != nullptr; }));
    if (c.changes) {
      EXPECT_EQ(delegate->viewMode.load(), 0);
    }
    float before = 0;
    ASSERT_TRUE(OnRenderThread([&] {
      const auto sphere = Sphere();
      sphere->GetCameraController()->lock();
      // Starts at fov 1.0, away from the 1.1 sent below, so a change is visible. The distance of
      // 0.5 must survive in both cases, which shows that the record replaces a single component.
      sphere->GetCameraController()->SetTransform(std::make_tuple(0.0f, 0.0f, 0.5f, 1.0f));
      // Read back instead of assuming 1.0, so the comparison holds even if the controller adjusts
      // the value it was given.
      before = std::get<3>(sphere->GetCameraController()->GetTransform());
      sphere->GetCameraController()->unlock();
    }));
    _StitchingOptions fov;
    fov.fovChanged = true;
    fov.fov = 1.1f;
    SendOptions(fov);
    // The flag clears for the normal file too, so its unchanged camera means the record was
    // handled and not that it is still waiting.
    ASSERT_TRUE(WaitOnRenderThread([&] { return !delegate->GetOptions().fovChanged; }));
    ASSERT_TRUE(OnRenderThread([&] {
      const auto sphere = Sphere();
      sphere->GetCameraController()->lock();
      const auto transform = sphere->GetCameraController()->GetTransform();
      sphere->GetCameraController()->unlock();
      EXPECT_FLOAT_EQ(std::get<3>(transform), c.changes ? 1.1f : before);
      EXPECT_FLOAT_EQ(std::get<2>(transform), 0.5f);
    }));
  }
}

// A GUI thread sends panel records, document copies and view switches at
// 200 Hz while the render thread draws and the source presents frames; run
// under ThreadSanitizer, this shows the hand-over between the threads.
TEST_F(DelegateTest, RecordsFromTheGuiThreadWhileTheRenderThreadDraws) {
  const DelegateClip yenda = MakeDelegateClip(dir.path(), SmallClip(), 256);
  const std::string logoPath = SolidLogo(dir.File("logo.png"), QColor(0, 255, 0));
  ASSERT_TRUE(Present(yenda.frame, yenda.asset, 0));
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // The times advance by 33 while the thread sleeps 15 ms, so the presented clock runs at about
    // twice real speed.
    for (int64_t t = 1; !stop; t++) {
      source->PutSample(PresentedGroup(yenda.frame, yenda.asset, t * 33));
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  int sent = 0;
  // Until enough records went out while the render thread presented a good
  // number of frames; the deadline only bounds a hang.
  const int64_t presentedBefore = source->PresentedGroups();
  const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // A timeout is noted and reported after the join. Returning from inside the loop would destroy a
  // running std::thread, which ends the process.
  bool hung = false;
  // Both conditions must be met. 150 records take at least 0.75 s at 5 ms apiece, and a slow
  // renderer keeps the loop going until 20 groups were presented.
  while (sent < 150 || source->PresentedGroups() - presentedBefore < 20) {
    if (std::chrono::steady_clock::now() > hang) {
      hung = true;
      break;
    }
    _StitchingOptions o;
    // The fields change at different periods so that records carry many mixtures of flags.
    // Stabilisation, for example, is flagged at 0, 3, 6, 9 and its value alternates on, off, on,
    // off.
    o.logoEnabledChanged = true;
    o.logoEnabled = sent % 2 == 0;
    o.logoPathChanged = sent % 5 == 0;
    o.logoPath = logoPath;
    o.stabilizationChanged = sent % 3 == 0;
    o.stabilization = sent % 6 == 0;
    o.directionalLockChanged = sent % 4 == 0;
    o.directionalLock = sent % 8 == 0;
    o.fovChanged = true;
    o.fov = 1.0f + 0.001f * (sent % 100);
    o.offsetChanged = sent % 50 == 0;
    o.logoSizeChanged = sent % 7 == 0;
    delegate->StitchingOptionsChanged(StitchingOptionsToVariant(o));
    PreviewDocumentState document;
    document.active = sent % 2 == 1;
    document.stabilization = true;
    document.directionalLock = sent % 3 == 1;
    delegate->SetDocumentState(document);
    if (sent % 40 == 0) {
      // Counts 0 and 80 ask for perspective, 40 and 120 for the flat view, so the model is
      // replaced while records are still arriving.
      delegate->viewMode = sent % 80 == 0 ? 3 : 4;
      delegate->viewModeDirty = true;
      delegate->InvalidateRenderModel();
    }
    delegate->getKeyframe(sent);
    sent++;
    // The test occupies the GUI thread and no event loop runs, so events are delivered here, for
    // about 1 ms per round.
    QApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  feeder.join();
  ASSERT_FALSE(hung) << sent << " records sent";
  // The last record's choices reach the model.
  _StitchingOptions last;
  last.logoEnabledChanged = true;
  last.logoEnabled = true;
  last.logoPathChanged = true;
  last.logoPath = logoPath;
  SendOptions(last);
  // The view switch follows the record, so the logo has to reach whichever model is the root at
  // the end, not just the one that was current when the record was sent.
  delegate->viewMode = 4;
  delegate->viewModeDirty = true;
  delegate->InvalidateRenderModel();
  ASSERT_TRUE(WaitOnRenderThread([&] {
    auto* feature = dynamic_cast<qelrender::LogoFeature*>(delegate->GetRootModel().get());
    return feature && feature->GetLogoFeatureState().enabled && !delegate->GetOptions().logoPathChanged;
  }));
  std::printf("%d records sent while %lld groups were presented\n", sent,
              static_cast<long long>(source->PresentedGroups() - presentedBefore));
}

}  // namespace
}  // namespace zelvo::test
