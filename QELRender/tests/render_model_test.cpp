// Render models on Mesa's software GL (xvfb-run): the fitted viewport, the
// sphere and flat models' objects and rebuilds, the logo and stickers, the
// lens set-up of a dewarp, the composite's layouts and frame routing, and
// the stereo panorama.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Core/AppContext.h"
#include "Core/Clock.h"
#include "Engine/Base/Camera.h"
#include "Engine/Control/InteractionDispatcher.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "Gfx/OffscreenEnv.h"
#include "Input/private/inputMgrBase.h"
#include "QELRender/Base/SphereViewMode.h"
#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/TextureFrame.h"
#include "QELRender/RenderModel/CompositeRenderModel.h"
#include "QELRender/RenderModel/PlaneRenderModel.h"
#include "QELRender/RenderModel/SphereRenderModel.h"
#include "QELRender/RenderObject/DoubleFisheyeStitchObject.h"
#include "QELRender/RenderObject/SingleFisheyeRenderObject.h"
#include "QELRender/RenderObject/SingleFisheyeStitchObject.h"
#include "QELRender/RenderObject/StickerRenderObject.h"
#include "QELRender/RenderObject/TextureRenderObject.h"
#include "QELRender/Renderer/RenderFrame.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/Util/GeometryBuilder.h"
#include "stitch_fixture.h"
#include "render_test_util.h"
#include "editor2/utils/media_sample.h"
#include "testsupport/testsupport.h"

namespace qelrender {
namespace render_model_test {

using zelvo::test::DualFisheyeCalibration;
using test::kPi;
using Sticker = StickerFeature::StickerSetup;
constexpr int kBackFacing = (4 << 8) | 4;  // a catalogue camera: default facing 1

// The fixture's calibration at another frame size.
DualFisheyeCalibration Calibration(int width, int height) {
  DualFisheyeCalibration cal = test::TestCalibration();
  const double s = double(width) / cal.width;
  cal.width = width;
  cal.height = height;
  for (auto& l : cal.lens) {
    l.radius *= s;
    l.cx *= s;
    l.cy *= s;
  }
  return cal;
}

std::shared_ptr<FisheyeModel> LensModel(int width = 1536, int height = 768) {
  return FisheyeModel::ModelFromOffset(test::OffsetText(Calibration(width, height), kBackFacing));
}

// The same lenses under a lens type no catalogue camera has: default facing 0.
std::shared_ptr<FisheyeModel> FrontFacing(const FisheyeModel& model) {
  return std::make_shared<FisheyeModel>(model.Images(), model.blendAngle, 77);
}

const char* const kOneLensOffset = "1_760_760_760_0_0_0_3040_1520_1028";

RenderModelType TypeWith(RenderModelType::Type t, const std::shared_ptr<FisheyeModel>& lens,
                         bool preferDynamic = false) {
  RenderModelType type(t);
  type.SetFisheyeModel(lens);
  type.SetPreferDynamicVertex(preferDynamic);
  return type;
}

// A dewarp type of another category carries the fisheye index.
RenderModelType DewarpType(RenderModelType::Type t, const std::shared_ptr<FisheyeModel>& lens,
                           int index, ImageLayout layout = ImageLayout::HORIZONTAL_MERGED,
                           EquirectangularType output = EQUIRECTANGULAR_FULL) {
  RenderModelType type =
      RenderModelType::PlaneFisheyeDewrapType(lens, index, false, output, layout, 0);
  type.SetType(t);
  return type;
}

// A PNG (or any bytes) in the test's folder, read through an image asset.
std::shared_ptr<ImageAsset> ImageFile(const std::string& dir, const std::string& name,
                                      const cv::Mat& bgr) {
  const std::string path = dir + "/" + name;
  if (bgr.empty()) {
    zelvo::test::WriteFileText(path, "not an image at all");
  } else {
    cv::imwrite(path, bgr);
  }
  return std::make_shared<ImageAsset>(path);
}

// Left half red, right half blue.
cv::Mat TwoColours(int size) {
  cv::Mat m(size, size, CV_8UC3, cv::Scalar(255, 0, 0));
  m(cv::Rect(0, 0, size / 2, size)).setTo(cv::Scalar(0, 0, 255));
  return m;
}

class ModelTest : public test::StitchObjectTest {
 protected:
  RgbFrames Uniform(int w, int h, const cv::Scalar& bgr) {
    return {Upload(cv::Mat(h, w, CV_8UC3, bgr))};
  }

  // The model drawn into a w x h pass with depth and multisampling, as the
  // frame renderer does; BGR, bottom row first.
  cv::Mat Render(RenderModel& model, int w, int h) {
    return DrawWith(w, h, [&] { model.RenderScene(glm::vec4(0, 0, w, h)); });
  }

  zelvo::test::TempDir dir;
};

// Bounding box (x, y, w, h; bottom row first) of the pixels brighter than 40.
cv::Rect Lit(const cv::Mat& bgr) {
  cv::Mat grey, mask;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, mask, 40, 255, cv::THRESH_BINARY);
  std::vector<cv::Point> points;
  cv::findNonZero(mask, points);
  return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

// A model of its own preferred ratio and content mode over a flat stitch of
// a uniform frame: the picture is wherever the fitted viewport is.
class FitProbeModel : public RenderModel {
 public:
  FitProbeModel(int contentMode, float ratio, std::shared_ptr<FisheyeModel> lens)
      : RenderModel(RenderModelType::PlaneFisheyeDewrapType(
            nullptr, 0, false, EQUIRECTANGULAR_FULL, ImageLayout::HORIZONTAL_MERGED, contentMode)),
        ratio_(ratio),
        lens_(std::move(lens)) {}
  void UpdateModel(const RenderModelType&) override {}
  bool SupportModel(const RenderModelType&) override { return true; }
  unsigned ReqiuredTextureCount() const override { return 1; }
  bool UpdateFrame(const RgbFrames& frames, double t) override {
    return object_->UpdateFrame(frames, t);
  }
  Lumen::Camera* GetCamera() override { return &camera_; }
  float PreferredContentAspectRatio() const override { return ratio_; }

  int inits = 0;
  std::vector<glm::vec4> seen;

 protected:
  void OnInit() override {
    inits++;
    EXPECT_TRUE(IsInited());
    object_ = std::make_shared<DoubleFishEyeStitchObject>(20, 10, lens_, "stitch");
    Scene().AddChild(object_);
  }
  void OnBeforeRender(const glm::vec4& viewport) override { seen.push_back(viewport); }

 private:
  float ratio_;
  std::shared_ptr<FisheyeModel> lens_;
  std::shared_ptr<DoubleFishEyeStitchObject> object_;
  Lumen::OrthographicCamera camera_;
};

TEST_F(ModelTest, ContentModeFitsThePicture) {
  struct Case {
    int mode;
    float ratio;
    int w, h;
    cv::Rect picture;
  };
  const Case cases[] = {
      {1, 2.0f, 800, 600, cv::Rect(0, 100, 800, 400)},
      {1, 2.0f, 1600, 600, cv::Rect(200, 0, 1200, 600)},
      {0, 2.0f, 800, 600, cv::Rect(0, 100, 800, 400)},  // the base's default mode is 1
      {1, 0.0f, 800, 600, cv::Rect(0, 0, 800, 600)},
      {2, 2.0f, 800, 600, cv::Rect(0, 0, 800, 600)},
  };
  const auto lens = LensModel();
  const RgbFrames frame = Uniform(1536, 768, cv::Scalar(200, 200, 200));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " ratio " << c.ratio << " pass "
                                    << c.w << " x " << c.h);
    FitProbeModel model(c.mode, c.ratio, lens);
    model.Init(ctx);
    model.Init(ctx);
    EXPECT_EQ(model.inits, 1) << "a second Init with the same context";
    model.UpdateFrame(frame, 0);
    EXPECT_EQ(Lit(Render(model, c.w, c.h)), c.picture);
    ASSERT_EQ(model.seen.size(), 1u);
    EXPECT_EQ(model.seen[0], glm::vec4(0, 0, c.w, c.h)) << "OnBeforeRender gets the viewport";
  }
}

// Sticker matrices S = R RotY(rotation): R turns straight down to the position.
TEST(StickerMatrixTest, TurnsStraightDownToThePosition) {
  struct Case {
    glm::vec3 position;
    bool shortestArc;
    float rotation;
    glm::mat4 expected;
  };
  const glm::mat4 id(1.0f);
  const glm::mat4 halfTurnX = glm::rotate(id, float(kPi), glm::vec3(1, 0, 0));
  const glm::mat4 quarterY = glm::rotate(id, float(kPi / 2), glm::vec3(0, 1, 0));
  // a = b = pi/2: columns (cos b, 0, sin b), (-sin a sin b, cos a, sin a cos b), (...).
  const glm::mat4 toX(glm::vec4(0, 0, 1, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, -1, 0, 0),
                      glm::vec4(0, 0, 0, 1));
  const Case cases[] = {
      {{0, -1, 0}, true, 0, id},
      {{0, -1, 0}, false, 0, id},
      {{0, 1, 0}, true, 0, halfTurnX},
      {{0, -1, 0}, true, float(kPi / 2), quarterY},
      {{1, 0, 0}, false, 0, toX},
      {{1, 0, 0}, false, float(kPi / 2), toX * quarterY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position.x << " " << c.position.y << " "
                                    << c.position.z << (c.shortestArc ? " arc" : " angles")
                                    << " rotation " << c.rotation);
    Sticker setup;
    setup.position = c.position;
    setup.shortestArc = c.shortestArc;
    setup.rotation = c.rotation;
    const glm::mat4 s = StickerRenderObject(1, setup, true, "s").StickerMatrix();
    for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) EXPECT_NEAR(s[i][j], c.expected[i][j], 1e-6) << i << j;
    }
    const glm::vec3 down = glm::vec3(s * glm::vec4(0, -1, 0, 0));
    EXPECT_NEAR(glm::distance(down, c.position), 0, 1e-6);
  }
  // Straight up by angles: a = pi, R maps down to up too.
  Sticker up;
  up.position = glm::vec3(0, 1, 0);
  up.shortestArc = false;
  const glm::vec4 d = StickerRenderObject(1, up, false, "s").StickerMatrix() * glm::vec4(0, -1, 0, 0);
  EXPECT_NEAR(glm::distance(glm::vec3(d), up.position), 0, 1e-6);
}


// The lens of a dewarp addresses its own strip of a merged frame in the lens
// model's pixel units; the second lens is turned by pi about y.
TEST(DewarpLensTest, LensStripAndRotation) {
  const auto lens = LensModel(5760, 2880);
  ASSERT_NE(lens, nullptr);
  const FisheyeImageModel& l1 = lens->Images()[1];
  struct Case {
    int index;
    ImageLayout layout;
    int width;
    float centerX;
    bool turned;
  };
  const Case cases[] = {
      {1, ImageLayout::HORIZONTAL_MERGED, 2880, l1.centerX - 2880, true},
      {0, ImageLayout::HORIZONTAL_MERGED, 2880, lens->Images()[0].centerX, false},
      {1, ImageLayout::RESPECTIVE_2_IMAGES, 5760, l1.centerX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lens " << c.index << " layout " << int(c.layout.Byte()));
    FisheyeImageModel got;
    glm::mat4 rotation;
    ASSERT_TRUE(DewarpLens(DewarpType(RenderModelType::SPHERE_FISHEYE_DEWARP, lens, c.index,
                                      c.layout),
                           &got, &rotation));
    EXPECT_EQ(got.width, c.width);
    EXPECT_FLOAT_EQ(got.centerX, c.centerX);
    EXPECT_EQ(got.centerY, lens->Images()[c.index].centerY);
    const glm::mat4 expected(glm::vec4(-1, 0, 8.742278e-08f, 0), glm::vec4(0, 1, 0, 0),
                             glm::vec4(-8.742278e-08f, 0, -1, 0), glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(rotation, c.turned ? expected : glm::mat4(1.0f));
  }
  glm::mat4 rotation;
  FisheyeImageModel got;
  const std::string log = test::CapturedLog([&] {
    EXPECT_FALSE(DewarpLens(DewarpType(RenderModelType::PLANE_FISHEYE_DEWARP,
                                       FisheyeModel::ModelFromOffset(kOneLensOffset), 1),
                            &got, &rotation));
  });
  EXPECT_NE(log.find("nothing is built"), std::string::npos) << log;
}

// The nearest sticker within its own angular radius of the view point wins;
// exactly half its size still counts.
TEST(SphereHitTest, NearestStickerWithinItsRadius) {
  SphereRenderModel model(TypeWith(RenderModelType::SPHERE_STITCHING, LensModel()));
  ICameraController& controller = *model.GetCameraController();
  controller.SetTransformState(CameraTransformState{});
  controller.SetProjection(CameraProjectionState(float(kPi / 2), 1.0f, 0, 0, 0));
  glm::vec3 centre;
  ASSERT_TRUE(ProjectionUtil::ViewPointToSpherePos(glm::vec2(0.5f), centre,
                                                   controller.GetTransformState(),
                                                   controller.GetProjection()));
  ASSERT_NEAR(centre.z, -1, 1e-6);
  auto at = [](double a) {
    return glm::vec3(float(std::sin(a)), 0.0f, float(-std::cos(a)));
  };
  Sticker hit;
  EXPECT_FALSE(model.HitTest(glm::vec2(0.5f), hit)) << "no stickers";
  Sticker s;
  s.size = 0.5f;
  s.position = at(0.1);
  EXPECT_EQ(model.AddSticker(s), 1);
  s.position = at(0.05);
  EXPECT_EQ(model.AddSticker(s), 2);
  ASSERT_TRUE(model.HitTest(glm::vec2(0.5f), hit));
  EXPECT_EQ(hit.id, 2);
  EXPECT_EQ(hit.position, at(0.05));
  model.RemoveSticker(1);
  model.RemoveSticker(2);
  EXPECT_EQ(model.AddSticker(s), 3) << "ids are never reused";

  model.RemoveSticker(3);
  s.position = at(0.3);
  const float angle = float(std::abs(std::acos(double(glm::dot(s.position, centre)))));
  s.size = 2 * angle;
  const int edge = model.AddSticker(s);
  EXPECT_TRUE(model.HitTest(glm::vec2(0.5f), hit));
  EXPECT_EQ(hit.id, edge);
  s.id = edge;
  s.size = std::nextafter(2 * angle, 0.0f);
  model.UpdateSticker(s);
  EXPECT_FALSE(model.HitTest(glm::vec2(0.5f), hit)) << "a hair smaller misses";
  // Unknown ids change nothing.
  s.id = 99;
  s.size = 4;
  model.UpdateSticker(s);
  model.RemoveSticker(99);
  ASSERT_EQ(model.GetStickerFeatureState().stickers.size(), 1u);
  EXPECT_FALSE(model.HitTest(glm::vec2(0.5f), hit));
}

// Preferred ratios: the plane model's from its first frame (any sign or
// number of turns), the flat stitch's from the equirectangular type.
TEST(PlaneModelTest, PreferredRatios) {
  struct Case {
    double rotation;
    float ratio;
  };
  for (const Case& c : {Case{0, 2.0f}, Case{90, 0.5f}, Case{-90, 0.5f}, Case{270, 0.5f},
                        Case{-270, 0.5f}, Case{450, 0.5f}, Case{180, 2.0f}, Case{90.00005, 0.5f},
                        Case{45, 2.0f}}) {
    SCOPED_TRACE(c.rotation);
    PlaneRenderModel model(RenderModelType(RenderModelType::PLANE));
    EXPECT_EQ(model.PreferredContentAspectRatio(), 0.0f) << "before any frame";
    auto frame = std::make_shared<LumenRgbTextureFrame>(Lumen::Id::InvalidId(), 3840, 1920, true);
    frame->SetRotation(c.rotation);
    model.UpdateFrame({frame}, 0);
    EXPECT_FLOAT_EQ(model.PreferredContentAspectRatio(), c.ratio);
    model.UpdateFrame({}, 0);
    EXPECT_EQ(model.PreferredContentAspectRatio(), 0.0f) << "an empty list";
  }

  const auto lens = LensModel();
  struct Flat {
    RenderModelType type;
    float ratio;
  };
  RenderModelType equi(RenderModelType::PLANE_EQUIRECTANGULAR);
  const Flat flats[] = {
      {DewarpType(RenderModelType::PLANE_FISHEYE_DEWARP, lens, 0, ImageLayout::HORIZONTAL_MERGED,
                  EQUIRECTANGULAR_HALF),
       1.0f},
      {DewarpType(RenderModelType::PLANE_FISHEYE_DEWARP, lens, 0), 2.0f},
      {TypeWith(RenderModelType::PLANE_STITCHING, lens), 2.0f},
      // The input type counts here: the output type is HALF, the input FULL.
      {DewarpType(RenderModelType::PLANE_EQUIRECTANGULAR, nullptr, 0,
                  ImageLayout::HORIZONTAL_MERGED, EQUIRECTANGULAR_HALF),
       2.0f},
  };
  for (const Flat& f : flats) {
    SCOPED_TRACE(f.type.ToString());
    PlaneStitchingRenderModel model(f.type);
    EXPECT_EQ(model.PreferredContentAspectRatio(), f.ratio);
    EXPECT_EQ(model.GetDefaultContentMode(), 1);
    Sticker s;
    s.size = 6;
    model.AddSticker(s);
    Sticker hit;
    EXPECT_FALSE(model.HitTest(glm::vec2(0.5f), hit)) << "no picking on the flat picture";
  }
}

TEST(CompositeLayoutTest, ResolvesRectangles) {
  struct Case {
    const char* what;
    ModelLayout layout;
    glm::vec4 frame;
    double ratio;
    glm::vec4 input, render;
  };
  ModelLayout centred(0.5f, 0.5f, 0.5f, 0.5f);
  centred.anchor = 1;
  ModelLayout corner(0.5f, 0.5f, 0.5f, 0.25f);
  corner.anchor = 7;
  const Case cases[] = {
      {"left half", ModelLayout(0, 0, 0.5f, 1.0f), {0, 0, 2000, 1000}, 1, {0, 0, 1000, 1000},
       {0, 0, 1000, 1000}},
      {"right half", ModelLayout(0.5f, 0.0f, 0.5f, 1.0f), {0, 0, 2000, 1000}, 1,
       {1000, 0, 1000, 1000}, {1000, 0, 1000, 1000}},
      {"top half", ModelLayout(0, 0, 1.0f, 0.5f), {0, 0, 1000, 2000}, 1, {0, 0, 1000, 1000},
       {0, 1000, 1000, 1000}},
      {"bottom half", ModelLayout(0.0f, 0.5f, 1.0f, 0.5f), {0, 0, 1000, 2000}, 1,
       {0, 1000, 1000, 1000}, {0, 0, 1000, 1000}},
      {"pixels at ratio 2", ModelLayout(100, 50, 0.5f, 0.5f), {0, 0, 1000, 1000}, 2,
       {200, 100, 500, 500}, {200, 400, 500, 500}},
      {"centre anchor", centred, {0, 0, 1000, 1000}, 1, {250, 250, 500, 500},
       {250, 250, 500, 500}},
      {"other anchor", corner, {0, 0, 1000, 1000}, 1, {0, 0, 500, 250}, {0, 750, 500, 250}},
      {"frame origin ignored", ModelLayout(0.5f, 0.0f, 0.5f, 1.0f), {30, 40, 2000, 1000}, 1,
       {1000, 0, 1000, 1000}, {1000, 0, 1000, 1000}},
      {"whole frame", ModelLayout(), {0, 0, 640, 480}, 1, {0, 0, 640, 480}, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.layout.ResolveInputFrame(c.frame, c.ratio), c.input);
    EXPECT_EQ(c.layout.ResolveRenderFrame(c.frame, c.ratio), c.render);
  }
}

// Takes the frames it is given.
class RecordingModel : public RenderModel {
 public:
  explicit RecordingModel(unsigned required)
      : RenderModel(RenderModelType(RenderModelType::PLANE)), required_(required) {}
  void UpdateModel(const RenderModelType&) override {}
  bool SupportModel(const RenderModelType&) override { return true; }
  unsigned ReqiuredTextureCount() const override { return required_; }
  bool UpdateFrame(const RgbFrames& f, double t) override {
    frames = f;
    time = t;
    return true;
  }
  Lumen::Camera* GetCamera() override { return &camera_; }

  RgbFrames frames;
  double time = -1;

 protected:
  void OnInit() override {}

 private:
  unsigned required_;
  Lumen::OrthographicCamera camera_;
};

TEST(CompositeRoutingTest, FramesByIndexPaddedToEachModel) {
  auto frameAt = [](int64_t ms, int width) {
    auto meta = std::make_shared<tav::MediaSampleMeta>();
    meta->srcTimeMs = ms;
    auto texture = std::make_shared<LumenRgbTextureFrame>(Lumen::Id::InvalidId(), width, 8, true);
    return std::make_shared<RenderFrame>(meta, texture, nullptr, Lumen::ResourceLabel());
  };
  auto group = std::make_shared<RenderFrameGroup>(
      nullptr, std::vector<std::shared_ptr<RenderFrame>>{frameAt(40, 1), frameAt(41, 2)});
  auto all = std::make_shared<RecordingModel>(3);
  auto second = std::make_shared<RecordingModel>(1);
  auto beyond = std::make_shared<RecordingModel>(2);
  auto mixed = std::make_shared<RecordingModel>(3);
  CompositeSetup setup;
  setup.subModels.emplace_back(all, ModelLayout(), "", std::vector<size_t>{});
  setup.subModels.emplace_back(second, ModelLayout(), "", std::vector<size_t>{1});
  setup.subModels.emplace_back(beyond, ModelLayout(), "", std::vector<size_t>{5});
  setup.subModels.emplace_back(mixed, ModelLayout(), "", std::vector<size_t>{1, 7});
  CompositeRenderModel composite(setup);
  EXPECT_TRUE(composite.UpdateFrameGroup(group));

  auto widths = [](const RgbFrames& frames) {
    std::vector<int> w;
    for (const auto& f : frames) w.push_back(f->GetWidth());
    return w;
  };
  EXPECT_EQ(widths(all->frames), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(all->time, 40);
  EXPECT_EQ(widths(second->frames), (std::vector<int>{2}));
  EXPECT_EQ(second->time, 41);
  EXPECT_EQ(widths(beyond->frames), (std::vector<int>{0, 0})) << "placeholders";
  EXPECT_EQ(beyond->time, 0) << "an index beyond the group leaves the time";
  EXPECT_EQ(widths(mixed->frames), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(mixed->time, 41);
  EXPECT_FALSE(beyond->frames[0]->GetLumenTexture().IsValid());
}

TEST(StereoFactoryTest, EyesSideBySideOrStacked) {
  const auto lens = LensModel();
  struct Case {
    ImageLayout input, output;
    bool swap;
    unsigned required;
    size_t rightIndex;
    int leftLayout, rightLayout;
    glm::vec4 left, right;  // input rectangles in a 2000 x 1000 frame
  };
  const Case cases[] = {
      {ImageLayout::HORIZONTAL_MERGED, ImageLayout::LEFT_RIGHT, false, 1, 0, 3, 4,
       {0, 0, 1000, 1000}, {1000, 0, 1000, 1000}},
      {ImageLayout::HORIZONTAL_MERGED, ImageLayout::TOP_BOTTOM, false, 1, 0, 3, 4,
       {0, 0, 2000, 500}, {0, 500, 2000, 500}},
      {ImageLayout::RESPECTIVE_2_IMAGES, ImageLayout::LEFT_RIGHT, true, 2, 1, 0, 0,
       {1000, 0, 1000, 1000}, {0, 0, 1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << int(c.input.Byte()) << " output "
                                    << int(c.output.Byte()) << (c.swap ? " swapped" : ""));
    const auto composite = RenderModelFactory::CreateFisheye3DVRPanorama(
        lens, c.input, true, EQUIRECTANGULAR_HALF, c.output, c.swap);
    const CompositeSetup& setup = composite->GetSetup();
    EXPECT_EQ(composite->ToCompositeRenderModel(), composite.get());
    EXPECT_EQ(setup.mode, 0);
    EXPECT_EQ(composite->ReqiuredTextureCount(), c.required);
    ASSERT_EQ(setup.subModels.size(), 2u);
    const CompositeSubModel& l = setup.subModels[0];
    const CompositeSubModel& r = setup.subModels[1];
    EXPECT_EQ(l.name, "plane_l");
    EXPECT_EQ(r.name, "plane_r");
    EXPECT_EQ(l.frameIndices, std::vector<size_t>{0});
    EXPECT_EQ(r.frameIndices, std::vector<size_t>{c.rightIndex});
    EXPECT_EQ(l.layout.ResolveInputFrame(glm::vec4(0, 0, 2000, 1000), 1), c.left);
    EXPECT_EQ(r.layout.ResolveInputFrame(glm::vec4(0, 0, 2000, 1000), 1), c.right);
    const RenderModelType& lt = l.model->GetRenderModelType();
    const RenderModelType& rt = r.model->GetRenderModelType();
    EXPECT_EQ(lt.GetType(), RenderModelType::PLANE_FISHEYE_DEWARP);
    EXPECT_EQ(lt.GetFisheyeIndex(), 0);
    EXPECT_EQ(rt.GetFisheyeIndex(), 1);
    EXPECT_EQ(lt.GetImageLayout().Byte(), c.leftLayout);
    EXPECT_EQ(rt.GetImageLayout().Byte(), c.rightLayout);
    EXPECT_TRUE(lt.GetPreferDynamicVertex());
    EXPECT_EQ(rt.GetOutputEquiType(), EQUIRECTANGULAR_HALF);
    EXPECT_EQ(l.model->PreferredContentAspectRatio(), 1.0f);
  }
}

// Before Init the feature operations only store (they used to reach for an
// object that did not exist yet); OnInit builds what was stored. A
// stabiliser switch of a dynamic-vertex stitching model rebuilds the object,
// keeping its local matrix, the frames and the stickers.
TEST_F(ModelTest, SphereRebuildKeepsMatrixFramesAndStickers) {
  const auto lens = LensModel();
  const RenderModelType type = TypeWith(RenderModelType::SPHERE_STITCHING, lens, true);
  auto model = std::make_shared<SphereRenderModel>(type);
  Sticker s;
  s.size = 0.4f;
  s.image = ImageFile(dir.path(), "s.png", TwoColours(32));
  EXPECT_EQ(model->AddSticker(s), 1);
  EXPECT_EQ(model->AddSticker(s), 2);
  s.id = 2;
  s.rotation = 1;
  model->UpdateSticker(s);
  model->RemoveSticker(1);
  model->SetLogoSize(0.3f);
  model->EnableLogoFeature(true);
  EXPECT_EQ(model->GetRenderObject(), nullptr);

  model->Init(ctx);
  model->GetCameraController()->SetTransformState(CameraTransformState{});
  const auto first = model->GetRenderObject();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), "DoubleFisheyeRenderObject");
  EXPECT_EQ(first->FindChild("sticker1"), nullptr);
  ASSERT_NE(first->FindChild("sticker2"), nullptr);
  EXPECT_NE(first->FindChild("LogoObject"), nullptr);
  ASSERT_EQ(model->GetStickerFeatureState().stickers.size(), 1u);
  EXPECT_EQ(model->GetStickerFeatureState().stickers[0].rotation, 1);

  model->UpdateFrame(Uniform(1536, 768, cv::Scalar(200, 200, 200)), 5.0);
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
  first->SetTransformMatrix(turn);
  std::string log = test::CapturedLog([&] { model->EnableStabilizerFeature(true); });
  const auto second = model->GetRenderObject();
  EXPECT_NE(second, first) << "rebuilt";
  EXPECT_EQ(second->Name(), "DynamicVertexDoubleFisheyeRenderObject");
  EXPECT_NE(log.find("RebuildObject for type: SPHERE_STITCHING"), std::string::npos) << log;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) EXPECT_NEAR(second->GetLocalMatrix()[i][j], turn[i][j], 1e-6);
  }
  EXPECT_NE(second->FindChild("sticker2"), nullptr) << "the stickers survive the rebuild";
  EXPECT_NE(second->FindChild("LogoObject"), nullptr);
  auto* feature = dynamic_cast<StabilizerObjectFeature*>(second.get());
  ASSERT_NE(feature, nullptr);
  EXPECT_TRUE(feature->IsStabilizerEnabled());
  // The stored frame is replayed: the new object draws without a new frame.
  cv::Mat view = Render(*model, 64, 64);
  EXPECT_EQ(Lit(view), cv::Rect(0, 0, 64, 64));

  log = test::CapturedLog([&] { model->UpdateModel(RenderModelType(type)); });
  EXPECT_EQ(log.find("RebuildObject"), std::string::npos) << "the same model: " << log;
  EXPECT_EQ(model->GetRenderObject(), second);

  // Another image layout rebuilds; the stored single frame does not fit the
  // two-image object, which waits for frames of its own.
  RenderModelType two = type;
  two.SetImageLayout(ImageLayout::RESPECTIVE_2_IMAGES);
  log = test::CapturedLog([&] { model->UpdateModel(two); });
  EXPECT_NE(log.find("RebuildObject for type: "), std::string::npos) << log;
  EXPECT_EQ(model->ReqiuredTextureCount(), 2u);
  const RgbFrames halves = {Upload(cv::Mat(768, 768, CV_8UC3, cv::Scalar(200, 200, 200))),
                            Upload(cv::Mat(768, 768, CV_8UC3, cv::Scalar(200, 200, 200)))};
  model->UpdateFrame(halves, 6.0);
  EXPECT_EQ(Lit(Render(*model, 64, 64)), cv::Rect(0, 0, 64, 64));
}

// A lens model too short for the requested lens builds no object and logs;
// the model's operations skip the missing object and it draws nothing.
TEST_F(ModelTest, MissingLensBuildsNothing) {
  const auto oneLens = FisheyeModel::ModelFromOffset(kOneLensOffset);
  ASSERT_NE(oneLens, nullptr);
  const auto stereo = RenderModelFactory::CreateFisheye3DVRPanorama(
      oneLens, ImageLayout::HORIZONTAL_MERGED, false, EQUIRECTANGULAR_HALF,
      ImageLayout::LEFT_RIGHT, false);
  std::vector<std::shared_ptr<FeaturedRenderModel>> models = {
      std::make_shared<SphereRenderModel>(
          DewarpType(RenderModelType::SPHERE_FISHEYE_DEWARP, oneLens, 1)),
      std::make_shared<PlaneStitchingRenderModel>(
          DewarpType(RenderModelType::PLANE_FISHEYE_DEWARP, oneLens, 1)),
      std::dynamic_pointer_cast<FeaturedRenderModel>(stereo->GetSetup().subModels[1].model)};
  const std::string log = test::CapturedLog([&] { stereo->Init(ctx); });
  EXPECT_NE(log.find("nothing is built"), std::string::npos) << "the stereo right eye: " << log;
  for (auto& model : models) {
    SCOPED_TRACE(model->GetRenderModelType().ToString());
    Sticker s;
    s.size = 0.5f;
    model->AddSticker(s);
    model->EnableLogoFeature(true);
    if (!model->IsInited()) {
      const std::string initLog = test::CapturedLog([&] { model->Init(ctx); });
      EXPECT_NE(initLog.find("nothing is built"), std::string::npos) << initLog;
    }
    EXPECT_EQ(model->GetRenderObject(), nullptr);
    EXPECT_FALSE(model->UpdateFrame(Uniform(16, 16, cv::Scalar(255, 255, 255)), 0));
    model->SetStablizer(std::make_shared<test::TurningStabilizer>(glm::mat4(1.0f)));
    model->EnableStabilizerFeature(true);
    model->SetLogoPosition(glm::vec3(1, 0, 0));
    s.id = 1;
    s.size = 1;
    model->UpdateSticker(s);
    model->RemoveSticker(1);
    EXPECT_EQ(Lit(Render(*model, 32, 32)), cv::Rect());
  }
}

// On a sphere model showing a uniform picture, a two-coloured logo of size
// 0.5 straight down appears centred when the camera looks straight down. For
// a camera of default facing 1 the logo object is turned by pi about y and
// the logo by pi about its own axis: straight down the two cancel, so the
// logo reads the same way for either facing.
TEST_F(ModelTest, LogoOnTheSphere) {
  const int n = 161;
  cv::Point2d split[2];
  for (int facing : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "facing " << facing);
    const auto lens = facing == 1 ? LensModel() : FrontFacing(*LensModel());
    const RenderModelType type = TypeWith(RenderModelType::SPHERE_STITCHING, lens);
    ASSERT_EQ(type.GetDefaultFacing(), facing);
    SphereRenderModel model(type);
    model.UpdateLogoImage(ImageFile(dir.path(), "logo.png", TwoColours(64)));
    model.SetLogoSize(0.5f);
    model.SetLogoPosition(glm::vec3(0, -1, 0));
    model.EnableLogoFeature(true);
    std::string log = test::CapturedLog([&] {
      model.Init(ctx);
      model.UpdateFrame(Uniform(1536, 768, cv::Scalar(90, 90, 90)), 0);
    });
    const std::string line =
        facing == 1 ? "GetLogoTransform mat4x4((-1.000000, 0.000000, 0.000000, 0.000000), "
                      "(0.000000, 1.000000, 0.000000, 0.000000), (-0.000000, 0.000000, "
                      "-1.000000, 0.000000), (0.000000, 0.000000, 0.000000, 1.000000))\n"
                    : "GetLogoTransform mat4x4((1.000000, 0.000000, 0.000000, 0.000000), "
                      "(0.000000, 1.000000, 0.000000, 0.000000), (0.000000, 0.000000, "
                      "1.000000, 0.000000), (0.000000, 0.000000, 0.000000, 1.000000))\n";
    EXPECT_EQ(test::CountOf(log, line), 2) << "built, then the frame: " << log;
    ICameraController& controller = *model.GetCameraController();
    CameraTransformState down;
    down.pitch = float(-kPi / 2);
    controller.SetTransformState(down);
    controller.SetProjection(CameraProjectionState(float(kPi / 2), 1.0f, 0, 0, 0));
    const cv::Mat view = Render(model, n, n);
    cv::Mat red, blue;
    cv::inRange(view, cv::Scalar(0, 0, 150), cv::Scalar(100, 100, 255), red);
    cv::inRange(view, cv::Scalar(150, 0, 0), cv::Scalar(255, 100, 100), blue);
    const cv::Rect logo = cv::boundingRect(red | blue);
    const double half = n / 2.0 * std::tan(0.25);
    EXPECT_NEAR(logo.x + logo.width / 2.0, n / 2.0, 1.0);
    EXPECT_NEAR(logo.y + logo.height / 2.0, n / 2.0, 1.0);
    EXPECT_NEAR(logo.width, 2 * half, 2.0);
    EXPECT_NEAR(logo.height, 2 * half, 2.0);
    const cv::Moments r = cv::moments(red, true), b = cv::moments(blue, true);
    ASSERT_GT(r.m00, 0.4 * half * half);
    ASSERT_GT(b.m00, 0.4 * half * half);
    split[facing] = cv::Point2d(r.m10 / r.m00 - b.m10 / b.m00, r.m01 / r.m00 - b.m01 / b.m00);
  }
  EXPECT_GT(cv::norm(split[0]), 15);
  EXPECT_NEAR(split[1].x, split[0].x, 1.5);
  EXPECT_NEAR(split[1].y, split[0].y, 1.5);
}

// Which pixels of a w x h flat panorama (bottom row first) a sticker of
// `size` covers, for the sticker matrix S and stabiliser P: both angles of
// the pixel's direction in the sticker's frame lie within size / 2 of
// straight down. 1 inside by a margin, 0 outside by a margin, 2 near the edge.
cv::Mat FlatStickerTruth(int w, int h, float size, const glm::mat4& s, const glm::mat4& p) {
  const glm::dmat4 d = glm::inverse(glm::dmat4(s)) * glm::inverse(glm::dmat4(p));
  cv::Mat truth(h, w, CV_8U);
  for (int row = 0; row < h; row++) {
    const double v = 1 - (row + 0.5) / h;  // bottom row first
    for (int x = 0; x < w; x++) {
      const double u = (x + 0.5) / w;
      const double phi = v * kPi, theta = u * 2 * kPi + kPi / 2;
      const glm::dvec4 q = d * glm::dvec4(std::sin(phi) * std::cos(theta), std::cos(phi),
                                          std::sin(phi) * std::sin(theta), 0);
      auto off = [](double a, double b) {
        double angle = std::atan2(a, b);
        if (angle < 0) angle += 2 * kPi;
        return std::abs(angle - kPi);
      };
      const double worst = std::max(off(q.x, q.y), off(q.z, q.y));
      truth.at<uint8_t>(row, x) = worst < size / 2 - 0.03 ? 1 : worst > size / 2 + 0.03 ? 0 : 2;
    }
  }
  return truth;
}

// Pixels (of those the truth decides) where the red mask disagrees.
int Disagreements(const cv::Mat& view, const cv::Mat& truth) {
  cv::Mat red;
  cv::inRange(view, cv::Scalar(0, 0, 150), cv::Scalar(100, 100, 255), red);
  int wrong = 0;
  for (int y = 0; y < truth.rows; y++) {
    for (int x = 0; x < truth.cols; x++) {
      const uint8_t t = truth.at<uint8_t>(y, x);
      if (t != 2 && (t == 1) != (red.at<uint8_t>(y, x) != 0)) wrong++;
    }
  }
  return wrong;
}

// On the flat panorama the logo fills the nadir cap, stretched across the
// bottom band; it moves with the stabiliser matrix and with SetLogoPosition
// (the same object); a sticker of size 0.5 is transparent beyond 0.25 rad; an
// image that does not decode leaves a sticker textureless until a good one.
TEST_F(ModelTest, LogoAndStickersOnTheFlatPanorama) {
  const int w = 512, h = 256;
  const auto lens = FrontFacing(*LensModel());
  PlaneStitchingRenderModel model(TypeWith(RenderModelType::PLANE_STITCHING, lens));
  const cv::Mat redImage(32, 32, CV_8UC3, cv::Scalar(0, 0, 255));
  model.UpdateLogoImage(ImageFile(dir.path(), "logo.png", redImage));
  model.SetLogoSize(0.5f);
  model.EnableLogoFeature(true);
  model.Init(ctx);
  model.UpdateFrame(Uniform(1536, 768, cv::Scalar(90, 90, 90)), 3.0);
  const glm::mat4 id(1.0f);
  cv::Mat view = Render(model, w, h);
  EXPECT_EQ(Disagreements(view, FlatStickerTruth(w, h, 0.5f, id, id)), 0) << "the nadir cap";
  EXPECT_EQ(cv::countNonZero(FlatStickerTruth(w, h, 0.5f, id, id).row(0) == 1), w)
      << "the bottom row lies wholly on the logo";

  const glm::mat4 tilt = glm::rotate(id, 0.4f, glm::vec3(1, 0, 0));
  model.SetStablizer(std::make_shared<test::TurningStabilizer>(tilt));
  model.EnableStabilizerFeature(true);
  model.UpdateFrame(Uniform(1536, 768, cv::Scalar(90, 90, 90)), 4.0);
  view = Render(model, w, h);
  EXPECT_EQ(Disagreements(view, FlatStickerTruth(w, h, 0.5f, id, tilt)), 0) << "stabilised";
  model.EnableStabilizerFeature(false);

  const auto logo = model.GetRenderObject()->FindChild("LogoObject");
  model.SetLogoPosition(glm::vec3(1, 0, 0));
  EXPECT_EQ(model.GetRenderObject()->FindChild("LogoObject"), logo) << "no rebuild";
  view = Render(model, w, h);
  const glm::mat4 toX = glm::rotate(id, float(kPi / 2), glm::vec3(0, 0, 1));  // down to +X
  EXPECT_EQ(Disagreements(view, FlatStickerTruth(w, h, 0.5f, toX, id)), 0) << "moved to +X";
  model.EnableLogoFeature(false);
  EXPECT_EQ(model.GetRenderObject()->FindChild("LogoObject"), nullptr);

  Sticker s;
  s.size = 0.5f;
  s.image = ImageFile(dir.path(), "broken.png", cv::Mat());
  std::string log;
  int id1 = 0;
  log = test::CapturedLog([&] { id1 = model.AddSticker(s); });
  EXPECT_NE(log.find("failed to load image"), std::string::npos) << log;
  auto* sticker =
      dynamic_cast<StickerRenderObject*>(model.GetRenderObject()->FindChild("sticker1").get());
  ASSERT_NE(sticker, nullptr);
  EXPECT_FALSE(sticker->HasTexture());
  s.id = id1;
  s.image = ImageFile(dir.path(), "red.png", redImage);
  model.UpdateSticker(s);
  EXPECT_EQ(model.GetRenderObject()->FindChild("sticker1").get(), sticker) << "same size, same object";
  EXPECT_TRUE(sticker->HasTexture()) << "restored";
  view = Render(model, w, h);
  EXPECT_EQ(Disagreements(view, FlatStickerTruth(w, h, 0.5f, id, id)), 0) << "the sticker";
  s.size = 0.3f;
  model.UpdateSticker(s);
  EXPECT_NE(model.GetRenderObject()->FindChild("sticker1").get(), sticker) << "a new size, a new object";
  view = Render(model, w, h);
  EXPECT_EQ(Disagreements(view, FlatStickerTruth(w, h, 0.3f, id, id)), 0) << "smaller";

  // Default facing 1: the logo turned by pi about its own axis, then by the
  // half turn about y: at (1, 0, 0) it shows at -X.
  PlaneStitchingRenderModel back(TypeWith(RenderModelType::PLANE_STITCHING, LensModel()));
  ASSERT_EQ(back.GetRenderModelType().GetDefaultFacing(), 1);
  back.UpdateLogoImage(ImageFile(dir.path(), "logo.png", redImage));
  back.SetLogoSize(0.5f);
  back.SetLogoPosition(glm::vec3(1, 0, 0));
  back.EnableLogoFeature(true);
  back.Init(ctx);
  back.UpdateFrame(Uniform(1536, 768, cv::Scalar(90, 90, 90)), 3.0);
  const glm::mat4 turned = toX * glm::rotate(id, float(kPi), glm::vec3(0, 1, 0));
  view = Render(back, w, h);
  EXPECT_EQ(Disagreements(view, FlatStickerTruth(w, h, 0.5f, turned, HalfTurnAboutY())), 0);
  cv::Mat red;
  cv::inRange(view, cv::Scalar(0, 0, 150), cv::Scalar(100, 100, 255), red);
  const cv::Moments m = cv::moments(red, true);
  ASSERT_GT(m.m00, 0);
  EXPECT_NEAR(m.m10 / m.m00, 0.25 * w, 2.0) << "-X";
}

// Input goes through the framework's dispatcher to the camera controller of
// the sub-model under the gesture's start. The drags come from the mouse
// device, at one time of the test clock (no fling).
TEST_F(ModelTest, InputReachesTheSubModelUnderIt) {
  Lumen::TestTimeScope clock;
  const RenderModelType type = TypeWith(RenderModelType::SPHERE_STITCHING, LensModel());
  auto left = std::make_shared<SphereRenderModel>(type);
  auto right = std::make_shared<SphereRenderModel>(type);
  CompositeSetup setup;
  setup.subModels.emplace_back(left, ModelLayout(0, 0, 0.5f, 1.0f), "l", std::vector<size_t>{0});
  setup.subModels.emplace_back(right, ModelLayout(0.5f, 0.0f, 0.5f, 1.0f), "r",
                               std::vector<size_t>{0});
  CompositeRenderModel composite(setup);
  test::CapturedLog([&] { composite.Init(ctx); });
  EXPECT_TRUE(left->IsInited());
  EXPECT_TRUE(right->IsInited());
  Lumen::InteractionDispatcher dispatcher(false, ctx);
  dispatcher.Activate();
  composite.EnableInteraction(dispatcher);
  composite.UpdateInteractionArea(dispatcher, glm::vec4(0, 0, 800, 400), 0);
  Lumen::_priv::inputMgrBase input;
  input.mouse.attached = true;
  // Button events are placed by the window input's pointer, which this
  // context has none of; the gesture events carry their own positions.
  input.dispatcher.subscribeEvents([&](const Lumen::InputEvent& e) {
    if (e.Type >= Lumen::InputEvent::PanningStarted) dispatcher.OnInputEvent(e);
  });
  // Pressed at x, the pan started, then one step of 40 pixels.
  auto dragAt = [&](float x) {
    input.mouse.onButtonDown(Lumen::MouseButton::Left, glm::vec2(x, 100));
    input.mouse.onPosMov(glm::vec2(x + 1, 100));
    input.mouse.onPosMov(glm::vec2(x + 41, 100));
    input.mouse.onButtonUp(Lumen::MouseButton::Left, glm::vec2(x + 41, 100));
  };
  auto yaw = [](SphereRenderModel& m) { return m.GetCameraController()->GetTransformState().yaw; };
  const float l0 = yaw(*left), r0 = yaw(*right);
  dragAt(100);
  const float l1 = yaw(*left);
  EXPECT_NE(l1, l0);
  EXPECT_EQ(yaw(*right), r0);
  dragAt(700);
  EXPECT_EQ(yaw(*left), l1);
  const float r1 = yaw(*right);
  EXPECT_NE(r1, r0);
  composite.DisableInteraction(dispatcher);
  dragAt(100);
  dragAt(700);
  EXPECT_EQ(yaw(*left), l1);
  EXPECT_EQ(yaw(*right), r1);
}

// A type of the wrong category and use before Init stay fatal.
TEST(RenderModelDeathTest, ProgrammingErrorsAreFatal) {
  const auto lens = LensModel();
  EXPECT_DEATH(
      {
        dup2(2, 1);
        SphereRenderModel model(TypeWith(RenderModelType::PLANE_STITCHING, lens));
      },
      "SupportModel");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        PlaneStitchingRenderModel model(TypeWith(RenderModelType::SPHERE_STITCHING, lens));
      },
      "SupportModel");
  SphereRenderModel sphere(TypeWith(RenderModelType::SPHERE_STITCHING, lens));
  EXPECT_DEATH(
      {
        dup2(2, 1);
        sphere.UpdateFrame({}, 0);
      },
      "IsInited");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        PlaneRenderModel plane(RenderModelType(RenderModelType::PLANE));
        plane.UpdateModel(RenderModelType(RenderModelType::PLANE_STITCHING));
      },
      "SupportModel");
}

// The object each model builds, by its name, for type x stabiliser switch x
// dynamic-vertex preference; a stabiliser switch of a dewarp model only
// flips its object's flag.
TEST_F(ModelTest, ObjectTable) {
  const auto lens = LensModel();
  struct Case {
    RenderModelType type;
    bool stabilizer;
    const char* object;
  };
  auto dyn = [&](RenderModelType t) {
    t.SetPreferDynamicVertex(true);
    return t;
  };
  const RenderModelType sphereStitch = TypeWith(RenderModelType::SPHERE_STITCHING, lens);
  const RenderModelType sphereDewarp = DewarpType(RenderModelType::SPHERE_FISHEYE_DEWARP, lens, 1);
  const RenderModelType planeStitch = TypeWith(RenderModelType::PLANE_STITCHING, lens);
  const RenderModelType planeDewarp = DewarpType(RenderModelType::PLANE_FISHEYE_DEWARP, lens, 0);
  const Case cases[] = {
      {sphereStitch, false, "DoubleFisheyeRenderObject"},
      {sphereStitch, true, "DoubleFisheyeRenderObject"},
      {dyn(sphereStitch), false, "DoubleFisheyeRenderObject"},
      {dyn(sphereStitch), true, "DynamicVertexDoubleFisheyeRenderObject"},
      {sphereDewarp, true, "SingleFisheyeRenderObject"},
      {dyn(sphereDewarp), false, "SingleFisheyeRenderObject"},
      {dyn(sphereDewarp), true, "DynamicVertexSingleFisheyeRenderObject"},
      {RenderModelType(RenderModelType::SPHERE_EQUIRECTANGULAR), true, "PanoramaRenderObject"},
      {planeStitch, false, "DoubleFishEyeStitchObject"},
      {planeStitch, true, "DoubleFishEyeStitchObject"},
      {dyn(planeStitch), false, "DoubleFishEyeStitchObject"},
      {dyn(planeStitch), true, "DynamicVertexDoubleFisheyeStitchObject"},
      {planeDewarp, true, "SingleFisheyeStitchObject"},
      {dyn(planeDewarp), false, "SingleFisheyeStitchObject"},
      {dyn(planeDewarp), true, "DynamicVertexSingleFisheyeStitchObject"},
      {RenderModelType(RenderModelType::PLANE_EQUIRECTANGULAR), true, "PlaneRenderObject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type.ToString() << (c.stabilizer ? " stabilised" : "")
                                    << (c.type.GetPreferDynamicVertex() ? " dynamic" : ""));
    std::shared_ptr<FeaturedRenderModel> model;
    if (c.type.GetCategory() == 1) {
      model = std::make_shared<SphereRenderModel>(c.type);
    } else {
      model = std::make_shared<PlaneStitchingRenderModel>(c.type);
    }
    model->EnableStabilizerFeature(c.stabilizer);
    test::CapturedLog([&] { model->Init(ctx); });
    const auto object = model->GetRenderObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Name(), c.object);
    EXPECT_EQ(model->GetScene()->FindChild(c.object), object);
    auto* feature = dynamic_cast<StabilizerObjectFeature*>(object.get());
    if (feature != nullptr) {
      EXPECT_EQ(feature->IsStabilizerEnabled(), c.stabilizer);
    }
    // Dewarp models keep their object and only flip its flag.
    if (c.type.GetType() == RenderModelType::SPHERE_FISHEYE_DEWARP ||
        c.type.GetType() == RenderModelType::PLANE_FISHEYE_DEWARP) {
      model->EnableStabilizerFeature(!c.stabilizer);
      EXPECT_EQ(model->GetRenderObject(), object);
      ASSERT_NE(feature, nullptr);
      EXPECT_EQ(feature->IsStabilizerEnabled(), !c.stabilizer);
    }
  }
}

// Half-width flat dewarps span pi, full ones 2 pi.
TEST_F(ModelTest, DewarpSpans) {
  const auto lens = LensModel();
  for (EquirectangularType output : {EQUIRECTANGULAR_HALF, EQUIRECTANGULAR_FULL}) {
    PlaneStitchingRenderModel model(DewarpType(RenderModelType::PLANE_FISHEYE_DEWARP, lens, 1,
                                               ImageLayout::HORIZONTAL_MERGED, output));
    test::CapturedLog([&] { model.Init(ctx); });
    auto* object = dynamic_cast<SingleFisheyeStitchObject*>(model.GetRenderObject().get());
    ASSERT_NE(object, nullptr);
    const float span = output == EQUIRECTANGULAR_HALF ? 3.1415927f : 6.2831855f;
    EXPECT_FLOAT_EQ(object->Params().span.x, -span);
    EXPECT_FLOAT_EQ(model.PreferredContentAspectRatio(), span / 3.1415927f);
  }
}

// A camera whose second lens, recorded half turned, looks forward too (a
// stereo camera): a dewarp of either lens shows the scene ahead.
DualFisheyeCalibration StereoCalibration() {
  DualFisheyeCalibration cal = test::TestCalibration();
  cal.lens[1].yaw += 180;
  return cal;
}

// The dewarp model of lens 1 of a merged frame's lens model shows that
// lens's image as the single-fisheye object alone does with the lens taken
// from the generator's calibration of that half.
TEST_F(ModelTest, MergedDewarpMatchesTheLensAlone) {
  const DualFisheyeCalibration cal = StereoCalibration();
  const auto lens = FisheyeModel::ModelFromOffset(test::OffsetText(cal, kBackFacing));
  ASSERT_NE(lens, nullptr);
  const cv::Mat merged = test::GeneratedFrame(cal, *lens);
  const int half = cal.width / 2;
  const RgbFrames lensImage = {Upload(merged(cv::Rect(half, 0, half, cal.height)).clone())};
  SphereRenderModel model(DewarpType(RenderModelType::SPHERE_FISHEYE_DEWARP, lens, 1));
  test::CapturedLog([&] { model.Init(ctx); });
  model.UpdateFrame(lensImage, 0);
  CameraTransformState view;
  view.yaw = 0.3f;
  view.pitch = -0.2f;
  model.GetCameraController()->SetTransformState(view);
  model.GetCameraController()->SetProjection(CameraProjectionState(float(kPi / 2), 1, 0, 0, 0));
  const int n = 160;
  const cv::Mat got = Render(model, n, n);

  FisheyeImageModel own = lens->Images()[1];
  own.width = half;
  own.centerX = float(cal.lens[1].cx - half);
  own.centerY = float(cal.lens[1].cy);
  Lumen::Scene scene("scene", test::kUp);
  auto alone = std::make_shared<SingleFisheyeRenderObject>(
      1.0f, 100, 50, own, glm::rotate(glm::mat4(1.0f), float(kPi), glm::vec3(0, 1, 0)), "alone");
  scene.AddChild(alone);
  ASSERT_EQ(scene.Init(ctx), 0);
  alone->UpdateFrame(lensImage[0], 0);
  const cv::Mat want = Draw(scene, model.GetCamera(), n, n);
  cv::Mat diff;
  cv::absdiff(got, want, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  EXPECT_LE(worst, 1.0);
  EXPECT_GT(cv::mean(got)[1], 20) << "a picture";
}

// The plain plane model fits its frame's ratio, portrait for -90 degrees.
TEST_F(ModelTest, PlaneModelFitsItsFrame) {
  PlaneRenderModel model(RenderModelType(RenderModelType::PLANE));
  model.Init(ctx);
  EXPECT_EQ(Lit(Render(model, 800, 600)), cv::Rect()) << "no frame yet";
  auto frame = Upload(cv::Mat(100, 400, CV_8UC3, cv::Scalar(200, 200, 200)));
  frame->SetRotation(-90);
  model.UpdateFrame({frame}, 0);
  EXPECT_EQ(Lit(Render(model, 800, 600)), cv::Rect(325, 0, 150, 600));
}

// Mode 0 planes sit at their layout rectangles; an unchanged viewport does
// not lay them out again. The stereo panorama's halves (side by side or
// stacked) equal each eye's dewarp drawn alone.
TEST_F(ModelTest, StereoPanoramaHalvesAreTheEyes) {
  const DualFisheyeCalibration cal = StereoCalibration();
  const auto lens = FisheyeModel::ModelFromOffset(test::OffsetText(cal, kBackFacing));
  ASSERT_NE(lens, nullptr);
  const cv::Mat merged = test::GeneratedFrame(cal, *lens);
  const RgbFrames frame = {Upload(merged)};
  for (ImageLayout output : {ImageLayout::LEFT_RIGHT, ImageLayout::TOP_BOTTOM}) {
    SCOPED_TRACE(int(output.Byte()));
    const bool sideBySide = output == ImageLayout::LEFT_RIGHT;
    const int w = sideBySide ? 640 : 320, h = sideBySide ? 320 : 640;
    const auto stereo = RenderModelFactory::CreateFisheye3DVRPanorama(
        lens, ImageLayout::HORIZONTAL_MERGED, false, EQUIRECTANGULAR_HALF, output, false);
    test::CapturedLog([&] { stereo->Init(ctx); });
    auto group = std::make_shared<RenderFrameGroup>(
        nullptr, std::vector<std::shared_ptr<RenderFrame>>{std::make_shared<RenderFrame>(
                     nullptr, frame[0], nullptr, Lumen::ResourceLabel())});
    stereo->UpdateFrameGroup(group);
    // What the frame renderer does: each eye into a pass of its rectangle.
    RgbFrames eyes;
    std::vector<cv::Mat> alone;
    std::vector<Lumen::RenderPassItem> items;
    for (const CompositeSubModel& sub : stereo->GetSetup().subModels) {
      const glm::vec4 r = sub.layout.ResolveRenderFrame(glm::vec4(0, 0, w, h), 1.0);
      Lumen::RenderPassItem item = passes->FetchRenderPass(int(r.z), int(r.w), true, true);
      gfx().BeginPass(item.pass, Lumen::PassAction::Clear(Lumen::ColorF{0, 0, 0, 1}));
      gfx().ApplyViewPort(0, 0, int(r.z), int(r.w));
      sub.model->RenderScene(glm::vec4(0, 0, r.z, r.w));
      gfx().EndPass();
      eyes.push_back(std::make_shared<LumenRgbTextureFrame>(item.passSetup.ColorAttachments[0].Texture,
                                                          int(r.z), int(r.w), true));
      items.push_back(item);
      // The same lens dewarped by a model of its own.
      PlaneStitchingRenderModel eye(sub.model->GetRenderModelType());
      test::CapturedLog([&] { eye.Init(ctx); });
      eye.UpdateFrame(frame, 0);
      alone.push_back(Render(eye, int(r.z), int(r.w)));
    }
    stereo->UpdateFrame(eyes, 0);
    const cv::Mat got = Render(*stereo, w, h);
    for (auto& item : items) passes->ReturnRenderPass(item);
    auto plane = [&](const char* name) { return stereo->GetScene()->FindChild(name); };
    ASSERT_NE(plane("plane_l"), nullptr);
    const glm::vec3 leftAt = sideBySide ? glm::vec3(-0.5f, 0, 0) : glm::vec3(0, 0.5f, 0);
    EXPECT_EQ(plane("plane_l")->Position(), leftAt);
    EXPECT_EQ(plane("plane_r")->Position(), -leftAt);
    EXPECT_EQ(plane("plane_l")->Scale(),
              sideBySide ? glm::vec3(0.5f, 1, 1) : glm::vec3(1, 0.5f, 1));
    // Bottom row first: the left eye is the upper half when stacked.
    const cv::Rect leftRect = sideBySide ? cv::Rect(0, 0, w / 2, h) : cv::Rect(0, h / 2, w, h / 2);
    const cv::Rect rightRect =
        sideBySide ? cv::Rect(w / 2, 0, w / 2, h) : cv::Rect(0, 0, w, h / 2);
    for (int eye = 0; eye < 2; eye++) {
      cv::Mat diff;
      cv::absdiff(got(eye == 0 ? leftRect : rightRect), alone[eye], diff);
      double worst = 0;
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      EXPECT_LE(worst, 1.0) << "eye " << eye;
      EXPECT_GT(cv::mean(alone[eye])[1], 20) << "eye " << eye << " shows a picture";
    }
    // Both eyes look ahead and the dewarp undoes each lens's pose: the
    // halves agree.
    const double between = zelvo::test::Psnr(alone[0], alone[1]);
    std::printf("stereo %s: eyes %.1f dB apart\n", sideBySide ? "side by side" : "stacked",
                between);
    EXPECT_GT(between, 40.0);
    // An unchanged viewport leaves the planes where they are.
    plane("plane_l")->SetPosition(glm::vec3(0.25f, 0, 0));
    Render(*stereo, w, h);
    EXPECT_EQ(plane("plane_l")->Position(), glm::vec3(0.25f, 0, 0));
  }
}

}  // namespace render_model_test
}  // namespace qelrender
