// Source resolvers over generated camera files: model types with their
// down-grades, offset conversions (accessories, crops, firmware order) and
// the stabilisers made for videos and stills.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QELRender/CameraModel/FisheyeModel.h"
#include "QELRender/CameraModel/TavroCamera.h"
#include "QELRender/Media/ImageAsset.h"
#include "QELRender/Media/VideoAsset.h"
#include "QELRender/Source/Source.h"
#include "QELRender/Stabilization/Stabilizer.h"
#include "QELRender/tests/render_test_util.h"
#include "editor2/utils/exiv2_image.h"
#include "testsupport/camera_file.h"
#include "testsupport/media_fixtures.h"

namespace qelrender {
namespace {

using T = RenderModelType;

// Builds the underscore-separated text the tests use as an offset: lens count, six numbers per
// lens, frame size, lens type. Offset(1028) gives
// "2_760_760_760_0_0_0_760_2280_760_0_0_0_3040_1520_1028"; the second lens differs only by 1520
// added to its second number. With lenses = 0 the loop adds nothing and "0_3040_1520_1028"
// remains.
std::string Offset(int lensTypeValue, int lenses = 2) {
  std::string text = std::to_string(lenses) + "_";
  for (int i = 0; i < lenses; i++) text += i == 0 ? "760_760_760_0_0_0_" : "760_2280_760_0_0_0_";
  return text + "3040_1520_" + std::to_string(lensTypeValue);
}

// Notes every conversion and marks the offset with its type.
class RecordingConverter : public OffsetConverter {
 public:
  // The appended mark shows in the resolver's result that it returned the converted text and not
  // its input: a conversion of type 5 ends in "#5", and a second one would add another mark behind
  // it.
  std::string Convert(const std::string& offset, OffsetConvertType type) override {
    types.push_back(type);
    return offset + "#" + std::to_string(type);
  }
  // In call order; an empty list means the resolver did not convert at all.
  std::vector<int> types;
};

class ResolverTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zelvo::test::TempDir();
    // Both clips are made once for the whole suite. The comparison is the index: 30 fps goes to
    // media_[0], 100 fps to media_[1].
    for (int fps : {30, 100}) media_[fps == 100] = test::SmallClip(dir_->path(), fps, 0.3);
  }
  static void TearDownTestSuite() { delete dir_; }

  // Writes the spec around a shared clip and parses the file it wrote. The spec is a copy, so
  // setting its media leaves the caller's untouched. Calls that keep the default name overwrite
  // the same file, so tests that hold two assets at once pass different names.
  std::unique_ptr<VideoAsset> Video(zelvo::test::CameraFileSpec spec, int fps = 30,
                                    const std::string& name = "v.tavv") {
    // Any rate other than 100 gets the 30 fps clip.
    spec.media = media_[fps == 100];
    const std::string path = dir_->File(name);
    zelvo::test::WriteCameraFile(path, spec);
    auto asset = std::make_unique<VideoAsset>(path);
    // ASSERT_TRUE needs a function returning void, so a failed parse is recorded here and the
    // asset is still returned.
    EXPECT_TRUE(asset->Parse(0x1021d));
    return asset;
  }

  static zelvo::test::TempDir* dir_;
  static std::string media_[2];
};
zelvo::test::TempDir* ResolverTest::dir_ = nullptr;
std::string ResolverTest::media_[2];

zelvo::test::CameraFileSpec Camera(const std::string& offset, const std::string& type = "") {
  zelvo::test::CameraFileSpec spec;
  spec.metadata.offset = offset;
  spec.metadata.camera_type = type;
  return spec;
}

TEST_F(ResolverTest, ModelTypes) {
  const std::string quadrel = Offset(1028);
  auto withMode = Camera(quadrel);
  // The single difference from the plain camera rows: with the mode set, the automatic sphere and
  // plane requests resolve to the fisheye dewarp types and not to stitching.
  withMode.metadata.orvex_status_mode = 1;
  const struct {
    const char* what;
    zelvo::test::CameraFileSpec spec;
    const char* name;
    T::Type requested;
    T::Type expect;
    // A piece of the expected log text; null means the log is not checked, not that it must be
    // empty.
    const char* line;
  } cases[] = {
      {"camera video", Camera(quadrel), "a.tavv", T::AUTO, T::SPHERE_STITCHING, nullptr},
      {"180-degree mode", withMode, "b.tavv", T::SPHERE_AUTO, T::SPHERE_FISHEYE_DEWARP, nullptr},
      {"flat", Camera(quadrel), "c.tavv", T::PLANE_AUTO, T::PLANE_STITCHING, nullptr},
      {"flat 180-degree", withMode, "d.tavv", T::PLANE_AUTO, T::PLANE_FISHEYE_DEWARP, nullptr},
      {"plain mp4", Camera(""), "e.mp4", T::AUTO, T::PLANE,
       "asset does not fits SPHERE_AUTO, down-grade to PLANE"},
      {"plain mp4 flat", Camera(""), "f.mp4", T::PLANE_AUTO, T::PLANE,
       "asset does not fits PLANE_AUTO, down-grade to PLANE"},
      {"unparseable offset", Camera("2,760,760"), "g.tavv", T::PLANE_STITCHING, T::PLANE,
       "asset does not contain an valid offset, down-grade to PLANE fromPLANE_STITCHING(offset:  )"},
      // The lenient parser takes one or no lens; stitching needs two.
      {"one lens", Camera(Offset(1028, 1)), "h.tavv", T::AUTO, T::PLANE,
       "down-grade to PLANE fromSPHERE_STITCHING"},
      {"no lens", Camera(Offset(1028, 0)), "i.tavv", T::PLANE_AUTO, T::PLANE,
       "down-grade to PLANE fromPLANE_STITCHING"},
      {"plane stays", Camera(quadrel), "j.tavv", T::PLANE, T::PLANE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own file name because the extension is part of the case: the .mp4 rows are
    // the ones without camera data.
    auto asset = Video(c.spec, 30, c.name);
    T resolved(T::AUTO);
    const std::string log = test::CapturedLog(
        [&] { resolved = Source::ResolveRenderModelType(asset.get(), T(c.requested)); });
    EXPECT_EQ(resolved.GetType(), c.expect);
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    if (T::RenderModelTypeRequireOffset(c.expect)) {
      // Fatal, since the next line dereferences the model. It ends the whole test, so the cases
      // after it do not run.
      ASSERT_NE(resolved.GetFisheyeModel(), nullptr);
      EXPECT_EQ(resolved.GetFisheyeModel()->Images().size(), 2u);
    }
  }

  // A dewarp of lens 1 needs two lenses, of lens 0 one.
  T dewarp = T::PlaneFisheyeDewrapType(nullptr, 1, false, EQUIRECTANGULAR_FULL,
                                       ImageLayout::HORIZONTAL_MERGED, 0);
  auto oneLens = Video(Camera(Offset(1028, 1)), 30, "k.tavv");
  EXPECT_EQ(Source::ResolveRenderModelType(oneLens.get(), dewarp).GetType(), T::PLANE);
  // The same one-lens file with only the lens index changed from 1 to 0, so the index alone
  // decides between the down-grade and the dewarp.
  dewarp = T::PlaneFisheyeDewrapType(nullptr, 0, false, EQUIRECTANGULAR_FULL,
                                     ImageLayout::HORIZONTAL_MERGED, 0);
  EXPECT_EQ(Source::ResolveRenderModelType(oneLens.get(), dewarp).GetType(),
            T::PLANE_FISHEYE_DEWARP);

  // An equirectangular still.
  const std::string still = dir_->File("pano.jpg");
  cv::imwrite(still, cv::Mat(16, 32, CV_8UC3, cv::Scalar(1, 2, 3)));
  {
    auto image = tav::OpenExiv2Image(still);
    // Read before changing: writeMetadata replaces the file's metadata with what the object holds.
    // The enclosing block releases the Exiv2 object before ImageAsset opens the file.
    image->readMetadata();
    image->xmpData()["Xmp.GPano.ProjectionType"] = "equirectangular";
    image->writeMetadata();
  }
  ImageAsset pano(still);
  pano.Parse(0x11d);
  // Here the requested family picks between the sphere and plane variants, while the projection
  // tag makes both equirectangular.
  EXPECT_EQ(Source::ResolveRenderModelType(&pano, T(T::AUTO)).GetType(), T::SPHERE_EQUIRECTANGULAR);
  EXPECT_EQ(Source::ResolveRenderModelType(&pano, T(T::PLANE_AUTO)).GetType(),
            T::PLANE_EQUIRECTANGULAR);
}

TEST_F(ResolverTest, OffsetConversions) {
  // The lens type packs two numbers: (9 << 8) | 19 is 2304 + 19 = 2323. The waterproof one below
  // shares the 9 and ends in 27, giving 2331.
  const std::string yendaX = Offset((9 << 8) | 19);
  const std::string waterproof = Offset((9 << 8) | 27);
  auto reverted = Camera(waterproof, "Tavrolux Yenda2");
  // With the original offset in the file the resolver can swap back without a converter, which is
  // why the rows using this spec expect no conversion types.
  reverted.metadata.original_offset = yendaX;
  auto crop = [&](uint32_t src, uint32_t dst, const std::string& offset) {
    auto spec = Camera(offset);
    // Source width and height, then target width and height, each height half its width:
    // crop(1520, 1504, ...) stores 1520, 760, 1504, 752.
    spec.metadata.window_crop = std::array<uint32_t, 4>{src, src / 2, dst, dst / 2};
    return spec;
  };
  // The version rows need a comparison by number, part by part. As text "v1.9.0" sorts after
  // "v1.13.1", yet it must get no conversion while v1.13.1 and v1.13.10 do.
  auto firmware = [&](const std::string& fw) {
    auto spec = Camera(yendaX);
    spec.metadata.fw_version = fw;
    return spec;
  };
  auto bullet = Camera(Offset((5 << 8) | 13));
  bullet.metadata.sub_media_type = 1;
  OffsetConvertOptions none, water;
  water.waterProof = true;
  const struct {
    const char* what;
    zelvo::test::CameraFileSpec spec;
    int fps;
    OffsetConvertOptions options;
    std::string expect;
    std::vector<int> types;
  } cases[] = {
      {"waterproof reverted", reverted, 30, none, yendaX, {}},
      {"waterproof asked", reverted, 30, water, waterproof, {}},
      {"waterproof without original", Camera(waterproof), 30, none, waterproof, {}},
      {"waterproof applied", Camera(yendaX), 30, water, yendaX + "#5", {5}},
      {"crop 1520/1504", crop(1520, 1504, yendaX), 30, none, yendaX + "#8", {8}},
      {"crop 3040/2880", crop(3040, 2880, yendaX), 30, none, yendaX + "#10", {10}},
      {"orvex crop", crop(1520, 1504, Offset((4 << 8) | 32)), 30, none,
       Offset((4 << 8) | 32) + "#16", {16}},
      {"firmware v1.13.1 at 100", firmware("v1.13.1"), 100, none, yendaX + "#8", {8}},
      {"firmware v1.13.1 at 30", firmware("v1.13.1"), 30, none, yendaX + "#10", {10}},
      {"firmware v1.13.10", firmware("v1.13.10"), 30, none, yendaX + "#10", {10}},
      {"firmware v1.9.0", firmware("v1.9.0"), 100, none, yendaX, {}},
      {"firmware v1.12.9", firmware("v1.12.9"), 100, none, yendaX, {}},
      {"no firmware", firmware(""), 100, none, yendaX, {}},
      {"bullet time", bullet, 30, none, Offset((5 << 8) | 13) + "#0", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto asset = Video(c.spec, c.fps);
    // New for each case, so the recorded types start empty.
    RecordingConverter converter;
    std::string offset;
    const std::string log = test::CapturedLog(
        [&] { offset = Source::ResolveRenderOffset(asset.get(), &converter, c.options); });
    EXPECT_EQ(offset, c.expect);
    EXPECT_EQ(converter.types, c.types);
    // The missing original is not an error: the offset comes back unchanged and only the log
    // tells. The cast to std::string makes this compare text and not pointers.
    if (std::string(c.what) == "waterproof without original") {
      EXPECT_NE(log.find("accessory offset, but original_offset is missing"), std::string::npos);
    }
  }
  // The default converter crops the offset it is given.
  auto cropped = Video(firmware("v1.13.1"), 100);
  const std::string converted =
      Source::ResolveRenderOffset(cropped.get(), OffsetConverter::DefaultConverter(), none);
  // The frame shrinks from 3040x1520 to 3008x1504, and the lens type 2323 stays as it was.
  EXPECT_NE(converted.find("_3008_1504_2323"), std::string::npos) << converted;
  // An .mp4 with an offset counts as a camera file; without one it has none.
  auto plain = Video(Camera(yendaX), 30, "plain.mp4");
  EXPECT_EQ(Source::ResolveRenderOffset(plain.get(), OffsetConverter::DefaultConverter(), none),
            yendaX);
  auto nothing = Video(Camera(""), 30, "nothing.mp4");
  EXPECT_EQ(Source::ResolveRenderOffset(nothing.get(), OffsetConverter::DefaultConverter(), none),
            "");
}

TEST_F(ResolverTest, Stabilisers) {
  const std::string quadrel = Offset(1028);
  auto gyro = [&](size_t samples) {
    auto spec = Camera(quadrel, "Tavrolux Quadrel");
    spec.gyro = zelvo::test::MakeMotionSamples(samples, 1000, 0, 0, 0.3);
    return spec;
  };
  // One sample is too few for a stabiliser; the next case shows that two are enough.
  EXPECT_EQ(Source::ResolveSequenceStabilizer(Video(gyro(1)).get(), false), nullptr);
  // The temporary asset is destroyed at the end of this statement, so the checks below also use a
  // stabiliser that has outlived its asset.
  auto two = Source::ResolveSequenceStabilizer(Video(gyro(2)).get(), false);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(static_cast<int>(two->GetStabType()), 0);
  EXPECT_EQ(static_cast<int>(two->GetFilterType()), 8);

  auto bullet = gyro(200);
  bullet.metadata.sub_media_type = 1;
  // 14.5 and 7.25 are exact in binary, so the float comparisons below can ask for equality.
  bullet.metadata.gyro_delay_time = 14.5;
  bullet.metadata.rolling_shutter_time = 7.25;
  for (bool streamed : {false, true}) {
    auto s = Source::ResolveSequenceStabilizer(Video(bullet).get(), streamed);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(static_cast<int>(s->GetStabType()), 5);
    EXPECT_EQ(static_cast<int>(s->GetFilterType()), 6);
    EXPECT_EQ(s->gyroDelayTime, 14.5f);
    EXPECT_EQ(s->sweepTime, 7.25f);
  }
  // Set on top of the bullet-time flag, this moves the stabiliser type from 5 to 1 and leaves the
  // filter type at 6.
  bullet.metadata.orvex_status_mode = 1;
  auto orvex = Source::ResolveSequenceStabilizer(Video(bullet).get(), false);
  EXPECT_EQ(static_cast<int>(orvex->GetStabType()), 1);
  EXPECT_EQ(static_cast<int>(orvex->GetFilterType()), 6);
  ResolveGyroOptions fixed;
  // An explicit type wins over the one derived from the file: the same kind of clip resolved to
  // type 0 above.
  fixed.stabType = 2;
  auto manual = Source::ResolveSequenceStabilizer(Video(gyro(50)).get(), fixed);
  EXPECT_EQ(static_cast<int>(manual->GetStabType()), 2);

  // Stills: a gravity sample, a known camera and a non-zero vector.
  auto still = [&](double x, double y, double z, const std::string& type) {
    zelvo::test::CameraFileSpec spec = Camera(quadrel, type);
    spec.metadata.gravity = zelvo::test::CameraMotionSample{0, x, y, z, 0, 0, 0};
    // Filler bytes, not a picture; the parse below asks only for metadata and gyro data.
    spec.media = std::string(64, 'j');
    const std::string path = dir_->File("s.tavp");
    zelvo::test::WriteCameraFile(path, spec);
    auto asset = std::make_unique<ImageAsset>(path);
    asset->Parse(EXTRA_METADATA | EXTRA_GYRO);
    return asset;
  };
  ResolveGyroOptions automatic;
  automatic.autoStabType = true;
  // The baseline; the next two checks each change one thing, first the gravity vector, then the
  // camera type, and get no stabiliser.
  EXPECT_NE(Source::ResolveSingleGyroStabilizer(still(0, -1, 0, "Tavrolux Quadrel").get(), automatic),
            nullptr);
  EXPECT_EQ(Source::ResolveSingleGyroStabilizer(still(0, 0, 0, "Tavrolux Quadrel").get(), automatic),
            nullptr);
  EXPECT_EQ(Source::ResolveSingleGyroStabilizer(still(0, -1, 0, "").get(), automatic), nullptr);
  auto level = Source::ResolveSingleGyroStabilizer(still(0, 1, 0, "Tavrolux Quadrel").get(), fixed);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(static_cast<int>(level->GetStabType()), 2);
  // Gravity opposite to the baseline's (0, -1, 0) takes a half turn about x, whose quaternion has
  // x = sin(90°) = 1. The sign is ignored because q and -q are the same rotation.
  EXPECT_NEAR(std::fabs(level->GetSphereFrameQuatinion(0).x), 1.0f, 1e-6f);
}

// Damaged gyro tables: the resolver loads what is usable and throws nothing.
// Items whose time leaves int64 once the record's offset is taken are
// dropped; samples whose time does not move forward are dropped before the
// gyro library sees them, so the stabiliser turns as one made from a file
// holding only the kept samples.
TEST_F(ResolverTest, DamagedGyroTimesLoadTheUsableSamples) {
  using Samples = std::vector<zelvo::test::CameraMotionSample>;
  const Samples base = zelvo::test::MakeMotionSamples(400, 1000, 0.1, 0, 0.3);  // 1000..2995 ms
  // Ranges are half-open indexes into the samples. {0, 200}, {150, 400} plays samples 150 to 199
  // twice; dropping the second pass leaves exactly 0 to 399, the base.
  auto join = [](std::initializer_list<std::pair<size_t, size_t>> ranges, const Samples& from) {
    Samples out;
    for (const auto& r : ranges) out.insert(out.end(), from.begin() + r.first, from.begin() + r.second);
    return out;
  };
  Samples doubled;
  for (const auto& s : base) doubled.insert(doubled.end(), {s, s});
  // Taking this offset from a time t gives 2^63 + t - 2000, which fits int64 only up to t = 1999.
  // Sample 199 is at 1995 ms and fits, sample 200 at 2000 ms is one too many, so the first 200 are
  // kept.
  const int64_t nearMin = std::numeric_limits<int64_t>::min() + 2000;
  const struct {
    const char* name;
    int version;
    int64_t recordOffset;  // version 2 only
    Samples damaged, kept;
    bool bullet;  // the per-sample filter instead of the batch one
  } cases[] = {
      {"times leave int64", 2, nearMin, base, join({{0, 200}}, base), false},
      {"time steps back", 3, 0, join({{0, 200}, {150, 400}}, base), base, false},
      {"time steps back, bullet", 3, 0, join({{0, 200}, {150, 400}}, base), base, true},
      {"every time twice", 3, 0, doubled, base, true},
      {"times to and fro", 3, 0, join({{0, 100}, {50, 60}, {100, 300}, {0, 10}, {300, 400}}, base), base,
       false},
  };
  for (const auto& c : cases) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (streamed ? ", streamed" : ""));
      auto file = [&](const Samples& gyro, const std::string& name) {
        auto spec = Camera(Offset(1028), "Tavrolux Quadrel");
        spec.trailer_version = c.version;
        spec.gyro = gyro;
        spec.gyro_time_offset = c.recordOffset;
        if (c.bullet) spec.metadata.sub_media_type = 1;
        return Video(spec, 30, name);
      };
      // Both files are in use at once, so they need different names.
      auto damagedAsset = file(c.damaged, "damaged.tavv");
      auto keptAsset = file(c.kept, "kept.tavv");
      auto items = [&](Asset* asset) {
        std::vector<int64_t> times;
        asset->CopyGyroRawData(streamed)->Consume(64, [&](RawGyroItem* got, size_t n, size_t, bool&) {
          for (size_t i = 0; i < n; i++) times.push_back(got[i].time);
        });
        return times;
      };
      // In version 2 files the unusable items are already missing from the raw data, so they are
      // checked here. For version 3 the drop is checked through the resolver's log.
      if (c.version == 2) {
        const std::vector<int64_t> times = items(damagedAsset.get());
        ASSERT_EQ(times.size(), c.kept.size());
        EXPECT_EQ(times.front(), c.kept.front().time_ms - c.recordOffset);
        EXPECT_EQ(times, items(keptAsset.get()));
      }
      std::shared_ptr<SequenceStabilizer> damaged, kept;
      const std::string log = test::CapturedLog(
          [&] { damaged = Source::ResolveSequenceStabilizer(damagedAsset.get(), streamed); });
      kept = Source::ResolveSequenceStabilizer(keptAsset.get(), streamed);
      ASSERT_NE(damaged, nullptr);
      ASSERT_NE(kept, nullptr);
      // Confirms that the case really ran through the filter it was written for.
      EXPECT_EQ(static_cast<int>(damaged->GetFilterType()), c.bullet ? 6 : 8);
      if (c.version == 3) {
        EXPECT_NE(log.find("whose time does not increase"), std::string::npos) << log;
      }
      for (double t : {0.0, 250.0, 900.0, 1700.0}) {
        const glm::quat a = damaged->GetFrameQuaternion(t), b = kept->GetFrameQuaternion(t);
        // Exact equality, with no tolerance: both stabilisers should have been fed the same
        // samples.
        EXPECT_EQ(a, b) << t;
        // Two infinite values would compare equal, so finiteness is checked separately.
        EXPECT_TRUE(std::isfinite(a.w)) << t;
      }
    }
  }

  // Times that jump by years: the bullet-time footage filter would be fed a
  // step every 25 ms across the gap without end. It is left out, with an E
  // line, and the gyro path still turns.
  Samples gap = base;
  for (auto s : base) {
    // 2^45 ms is about 1100 years, or some 1.4 * 10^12 steps of 25 ms. Times still increase
    // throughout, so this is not a case for the filter that drops samples going backwards.
    s.time_ms += int64_t{1} << 45;
    gap.push_back(s);
  }
  auto spec = Camera(Offset(1028), "Tavrolux Quadrel");
  spec.gyro = gap;
  spec.metadata.sub_media_type = 1;
  auto gapAsset = Video(spec, 30, "gap.tavv");
  std::shared_ptr<SequenceStabilizer> gapped;
  const std::string log =
      test::CapturedLog([&] { gapped = Source::ResolveSequenceStabilizer(gapAsset.get(), false); });
  ASSERT_NE(gapped, nullptr);
  EXPECT_EQ(static_cast<int>(gapped->GetStabType()), 5);
  EXPECT_NE(log.find("footage smoothing skipped"), std::string::npos) << log;
  const float turn = glm::dot(glm::normalize(gapped->GetFrameQuaternion(200)),
                              glm::normalize(gapped->GetFrameQuaternion(1500)));
  // The dot product of unit quaternions is the cosine of half the angle between them. fabs treats
  // q and -q as one rotation, and min keeps a value rounded above 1 out of acos, which would
  // return NaN. The turn must exceed 0.2 rad, about 11 degrees, so a stabiliser stuck in one pose
  // fails.
  EXPECT_GT(2 * std::acos(std::min(1.0f, std::fabs(turn))), 0.2f);
}

}  // namespace
}  // namespace qelrender
