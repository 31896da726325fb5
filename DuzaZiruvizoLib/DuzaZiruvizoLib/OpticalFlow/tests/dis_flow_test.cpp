// DIS flow: presets and pyramid depth, preconditions, recovery of known
// affine motions, agreement with OpenCV's DIS, initial flow and motion mask,
// mean normalisation and thread-count independence.
#include "DuzaZiruvizoLib/OpticalFlow/dis_flow.h"
#include "testsupport/flow_pairs.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <functional>

namespace {

using cv::tavOptflow::DISOpticalFlow;
using cv::tavOptflow::DISOpticalFlowImpl;
using zelvo::test::AffineAboutCentre;
using zelvo::test::EndPointError;
using zelvo::test::FlowOfAffine;
using zelvo::test::SmoothTexture;
using zelvo::test::WarpByAffine;

// Border strip, in pixels, kept out of the accuracy means. The reverse runs widen it by 8, and the
// brightness test passes 0 instead.
constexpr int kMargin = 16;

struct Pair {
  cv::Mat a, b, truth;
};

// One matrix drives both the warp and the true flow, so `truth` runs from `a` to `b` in the order
// calc(a, b, flow) takes them. Swapping the images calls for its negative.
Pair affinePair(cv::Size size, double degrees, double scale, double dx, double dy, int seed) {
  const cv::Matx23d m = AffineAboutCentre(size, degrees, scale, dx, dy);
  const cv::Mat a = SmoothTexture(size, 2.0, seed);
  return {a, WarpByAffine(a, m), FlowOfAffine(size, m)};
}

// An empty `flow` makes the run start without a seed. The parameter is a Mat header passed by
// value and may share its pixels with the caller's matrix, so a caller that still needs its seed
// passes a clone. The returned header holds the result even if calc had to allocate it.
cv::Mat ours(const cv::Mat& a, const cv::Mat& b, cv::Mat flow = cv::Mat(), int preset = 2) {
  cv::tavOptflow::createOptFlow_DIS(preset)->calc(a, b, flow);
  return flow;
}

TEST(DISPresets, ParametersAndCoarsestLevel) {
  struct Preset {
    // Columns after the preset number are finest scale, patch stride, descent iterations and
    // refinement iterations. The last row uses 7, which the enum does not define, and expects the
    // same numbers as preset 1, so an unknown preset falls back to those values instead of
    // failing.
    int preset, finest, stride, descent, refinement;
  } const presets[] = {{0, 2, 4, 12, 0}, {1, 2, 4, 16, 5}, {2, 1, 3, 25, 5}, {7, 2, 4, 16, 5}};
  for (const Preset& p : presets) {
    auto dis = cv::tavOptflow::createOptFlow_DIS(p.preset);
    EXPECT_EQ(dis->getPatchSize(), 8);
    EXPECT_EQ(dis->getFinestScale(), p.finest) << p.preset;
    EXPECT_EQ(dis->getPatchStride(), p.stride) << p.preset;
    EXPECT_EQ(dis->getDescentIterations(), p.descent) << p.preset;
    EXPECT_EQ(dis->getRefinementIterations(), p.refinement) << p.preset;
    EXPECT_EQ(dis->getRefinementAlpha(), 20.f);
    EXPECT_EQ(dis->getRefinementDelta(), 5.f);
    EXPECT_EQ(dis->getRefinementGamma(), 10.f);
    EXPECT_TRUE(dis->getMeanNormalization());
    EXPECT_TRUE(dis->getSpatialPropagation());
  }
  // The expected levels follow from the width first and are then lowered if the image is too flat.
  // For 3240 x 180, level 4 still has 180 / 16 = 11 rows, enough for an 8-pixel patch, while level
  // 5 would have only 5, so the answer is 4.
  struct Level {
    int preset;
    cv::Size size;
    int threeInput, fourInput;
  } const levels[] = {
      {0, {256, 256}, 3, 3},       {2, {256, 256}, 3, 3},
      {2, {40, 40}, 1, 2},         // f - 1 = 0 lies below the finest scale
      {0, {40, 64}, 2, 3},
      {2, {2000, 40}, 2, 2},       // capped: level 3 would be 5 rows high
      {2, {60000, 60000}, 9, 9},   // capped at the tenth refinement instance
      {2, {3240, 180}, 4, 4},      // width 3240 alone would ask for 7
  };
  for (const Level& l : levels) {
    auto dis = cv::tavOptflow::createOptFlow_DIS(l.preset);
    // coarsestScaleFor is declared on the implementation class only, hence the downcast. The
    // ASSERT ends the test before a null pointer could be used.
    auto* impl = dynamic_cast<DISOpticalFlowImpl*>(dis.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->coarsestScaleFor(l.size, false), l.threeInput) << l.size;
    EXPECT_EQ(impl->coarsestScaleFor(l.size, true), l.fourInput) << l.size;
  }
  // A tall band: the width sets the depth.
  auto dis = cv::tavOptflow::createOptFlow_DIS(2);
  // The same two lengths swapped, 3240 wide and 180 high, give 4 in the table above. Here the
  // width of 180 leads to 2, and the large height adds no levels.
  EXPECT_EQ(dynamic_cast<DISOpticalFlowImpl*>(dis.get())->coarsestScaleFor({180, 3240}, false), 2);
}

// The expected strings are the literal text of the asserted conditions, and the function name must
// be `calc`. Rewording a condition, or moving the check into a helper with another name, therefore
// breaks this test even if the same inputs are still rejected.
TEST(DISPreconditions, OrderAndTexts) {
  const cv::Mat img(32, 32, CV_8UC1, cv::Scalar(9));
  const cv::Mat wide(32, 64, CV_8UC1, cv::Scalar(9));
  // A 32 x 32 view into a 64-pixel-wide image: size and type are right, but each row is followed
  // by 32 foreign pixels, so only the continuity check can reject it.
  const cv::Mat strided = wide(cv::Rect(0, 0, 32, 32));
  const cv::Mat start(32, 32, CV_32FC2, cv::Scalar(0.5, 0.25));
  const cv::Mat mask(32, 32, CV_8UC1, cv::Scalar(255));
  struct Case {
    std::function<void(DISOpticalFlow&, cv::Mat&)> call;
    const char* text;
  };
  // Some inputs break more than one condition, and the text then fixes the order of the checks.
  // The empty first image also differs in size from `img`, yet the error must name the image check
  // and not sameSize.
  const std::vector<Case> cases = {
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(cv::Mat(), img, f); }, "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1"},
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(cv::Mat(32, 32, CV_16UC1), img, f); }, "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1"},
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(img, cv::Mat(32, 32, CV_8UC3), f); }, "!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1"},
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(img, wide, f); }, "I0.sameSize(I1)"},
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(strided, img, f); }, "I0.isContinuous()"},
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(img, strided, f); }, "I1.isContinuous()"},
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(img, strided, f, mask); }, "I1.isContinuous()"},
      {[&](DISOpticalFlow& d, cv::Mat&) { cv::Mat none; d.calc(img, img, none, mask); },
       "I0.sameSize(flow) && flow.depth() == CV_32F && flow.channels() == 2"},
      {[&](DISOpticalFlow& d, cv::Mat& f) { d.calc(img, img, f, mask(cv::Rect(0, 0, 16, 16))); },
       "I0.sameSize(motion_mask) && motion_mask.type() == CV_8UC1"},
  };
  for (const Case& c : cases) {
    auto dis = cv::tavOptflow::createOptFlow_DIS(2);
    cv::Mat f = start.clone();
    try {
      c.call(*dis, f);
      ADD_FAILURE() << "no error: " << c.text;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_EQ(e.err, c.text);
      EXPECT_EQ(e.func, "calc");
      EXPECT_NE(e.file.find("OpticalFlow/dis_flow"), std::string::npos) << e.file;
    }
    // A rejected call must leave the caller's flow as it was, so the conditions have to be tested
    // before anything is written to it.
    EXPECT_EQ(cv::norm(f, start, cv::NORM_INF), 0.0) << c.text;
  }
}

struct Motion {
  const char* name;
  cv::Size size;
  double degrees, scale, dx, dy;
};

// The rotations and the zoom give a motion that varies over the image, unlike the shifts. A turn
// of 1.5 degrees moves a point 128 pixels from its centre by about 3.35 pixels.
const Motion kMotions[] = {
    {"shift 256", {256, 256}, 0, 1, 2.5, -1.5},
    {"rotation 256", {256, 256}, 1.5, 1, 0, 0},
    {"zoom 256", {256, 256}, 0, 1.025, 0.5, 0},
    {"shift band", {180, 3240}, 0, 1, -3.5, 2.0},
    {"shift 320x240", {320, 240}, 0, 1, 1.5, 3.0},
    {"rotation 320x240", {320, 240}, -1.5, 1, 0.5, 0},
};

TEST(DISRecovery, KnownMotionsWithinTwoTenths) {
  for (const Motion& m : kMotions) {
    const Pair p = affinePair(m.size, m.degrees, m.scale, m.dx, m.dy, 5);
    const auto e = EndPointError(ours(p.a, p.b), p.truth, kMargin);
    // The negated forward flow equals the reverse flow only for a pure shift. For a turn of 1.5
    // degrees the two differ by about 0.09 px at 128 pixels from the centre. The reverse error is
    // therefore printed but not bounded.
    const auto back = EndPointError(ours(p.b, p.a), -p.truth, kMargin + 8);
    std::printf("%s: mean EPE %.4f px (max %.3f), reverse %.4f px\n", m.name, e.mean, e.max, back.mean);
    EXPECT_LT(e.mean, 0.2) << m.name;
  }
}

// Each parameter is set by hand to the value that the preset test expects of preset 2, so the
// comparison does not hang on OpenCV's own defaults. A change to preset 2 has to be repeated here.
cv::Ptr<cv::DISOpticalFlow> openCvMedium() {
  auto dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  dis->setFinestScale(1);
  dis->setPatchSize(8);
  dis->setPatchStride(3);
  dis->setGradientDescentIterations(25);
  dis->setVariationalRefinementIterations(5);
  dis->setVariationalRefinementAlpha(20.f);
  dis->setVariationalRefinementDelta(5.f);
  dis->setVariationalRefinementGamma(10.f);
  dis->setUseMeanNormalization(true);
  dis->setUseSpatialPropagation(true);
  return dis;
}

TEST(DISReference, AgreesWithOpenCvMedium) {
  for (const Motion& m : kMotions) {
    if (m.size.width < m.size.height) continue;  // OpenCV sizes tall images by their height
    const Pair p = affinePair(m.size, m.degrees, m.scale, m.dx, m.dy, 7);
    for (bool seeded : {false, true}) {
      cv::Mat seed;
      // The seed is 70 percent of the true flow: a shift of 2.5 starts at 1.75 and leaves 0.75 px
      // to be found. Without a seed the matrix stays empty, and both solvers start on their own.
      // Each solver gets its own clone because calc writes its result into the flow argument.
      if (seeded) cv::GaussianBlur(p.truth * 0.7, seed, cv::Size(), 4.0);
      cv::Mat theirs = seed.clone();
      openCvMedium()->calc(p.a, p.b, theirs);
      const cv::Mat mine = ours(p.a, p.b, seed.clone());
      const auto between = EndPointError(mine, theirs, kMargin);
      const auto eo = EndPointError(mine, p.truth, kMargin), et = EndPointError(theirs, p.truth, kMargin);
      std::printf("%s%s: mean |ours - OpenCV| %.2g px; EPE ours %.4f, OpenCV %.4f\n", m.name,
                  seeded ? " seeded" : "", between.mean, eo.mean, et.mean);
      EXPECT_LT(std::abs(eo.mean - et.mean), 0.05) << m.name << (seeded ? " seeded" : "");
      // Equal accuracy alone is not enough, since two fields can miss the truth by the same amount
      // in different directions. This bound compares them pixel by pixel.
      EXPECT_LT(between.mean, 0.05) << m.name << (seeded ? " seeded" : "");
    }
  }
}

TEST(DISInitialFlow, WrongFlowsAreReplacedAndAGoodSeedHelps) {
  const Pair p = affinePair({128, 96}, 0, 1, 2.5, -1.0, 11);
  const cv::Mat fresh = ours(p.a, p.b);
  // Each entry has one defect: too few columns, double depth, three channels or one channel. The
  // three-input form must ignore such a flow and start afresh, so the result equals the unseeded
  // one bit for bit and the 4s leave no trace. The four-input form, by contrast, requires a flow
  // of matching size and type.
  const cv::Mat wrong[] = {cv::Mat(96, 120, CV_32FC2, cv::Scalar(4, 4)),
                           cv::Mat(96, 128, CV_64FC2, cv::Scalar(4, 4)),
                           cv::Mat(96, 128, CV_32FC3, cv::Scalar(4, 4, 4)),
                           cv::Mat(96, 128, CV_32FC1, cv::Scalar(4))};
  for (const cv::Mat& w : wrong) {
    cv::Mat f = w.clone();
    cv::tavOptflow::createOptFlow_DIS(2)->calc(p.a, p.b, f);
    ASSERT_EQ(f.type(), CV_32FC2);
    ASSERT_EQ(f.size(), p.a.size());
    EXPECT_EQ(cv::norm(f, fresh, cv::NORM_INF), 0.0) << w.size() << " type " << w.type();
  }
  // With a tiny descent budget and no refinement, the seed decides.
  auto lowBudget = [&](cv::Mat seed) {
    auto dis = cv::tavOptflow::createOptFlow_DIS(2);
    // Two descent steps replace the preset's 25, too few to make up for a poor start.
    dis->setDescentIterations(2);
    dis->setRefinementIterations(0);
    dis->calc(p.a, p.b, seed);
    return EndPointError(seed, p.truth, kMargin).mean;
  };
  const double fromZero = lowBudget(cv::Mat::zeros(p.a.size(), CV_32FC2));
  // The clone matters: the lambda lets calc write into its argument and then measures that against
  // `p.truth`. With shared pixels, the result could be compared with itself.
  const double fromTruth = lowBudget(p.truth.clone());
  std::printf("low budget: EPE from zero %.3f px, from the true flow %.3f px\n", fromZero, fromTruth);
  EXPECT_LT(fromTruth, fromZero);
}

TEST(DISMotionMask, FullMaskMatchesThreeInputAndZeroMaskHoldsTheStart) {
  const Pair p = affinePair({256, 256}, 0, 1, 3.0, -2.0, 13);
  cv::Mat seed;
  cv::GaussianBlur(p.truth * 0.5, seed, cv::Size(), 4.0);
  cv::Mat three = seed.clone(), four = seed.clone();
  cv::tavOptflow::createOptFlow_DIS(2)->calc(p.a, p.b, three);
  // A mask value of 1 must count as moving just as 255 would. Exact equality also needs both forms
  // to start at the same pyramid level, which they do for 256 x 256 (level 3 in both). At 40 x 40
  // they would start at levels 1 and 2.
  cv::tavOptflow::createOptFlow_DIS(2)->calc(p.a, p.b, four,
                                             cv::Mat(p.a.size(), CV_8UC1, cv::Scalar(1)));
  EXPECT_EQ(cv::norm(three, four, cv::NORM_INF), 0.0);

  cv::Mat held = cv::Mat::zeros(p.a.size(), CV_32FC2);
  cv::tavOptflow::createOptFlow_DIS(2)->calc(p.a, p.b, held, cv::Mat::zeros(p.a.size(), CV_8UC1));
  const cv::Scalar mean = cv::mean(held(cv::Rect(kMargin, kMargin, 256 - 2 * kMargin, 256 - 2 * kMargin)));
  std::printf("zero mask, zero start, shift (3, -2): mean flow (%.4f, %.4f)\n", mean[0], mean[1]);
  // Where the mask is zero the flow is held near its start but not frozen: about 2 percent of the
  // shift is expected to come through, that is 0.06 and -0.04. With a tolerance of 0.03, a mean of
  // exactly zero would fail as well.
  EXPECT_NEAR(mean[0], 0.02 * 3.0, 0.03);
  EXPECT_NEAR(mean[1], 0.02 * -2.0, 0.03);
}

// The patch costs ignore a brightness offset. The densification weights and
// the refinement do not, so the check takes them out of play: one patch per
// pixel (stride = patch size) and no refinement.
TEST(DISMeanNormalisation, BrightnessOffsetLeavesTheFlow) {
  const Pair p = affinePair({128, 128}, 0, 1, 2.0, 1.0, 17);
  // The addition saturates at 255, so the offset stays uniform only where the grey level is at
  // most 235.
  const cv::Mat brighter = p.b + cv::Scalar(20);
  auto run = [&](const cv::Mat& second, bool normalise) {
    auto dis = cv::tavOptflow::createOptFlow_DIS(2);
    dis->setPatchStride(8);
    dis->setRefinementIterations(0);
    dis->setMeanNormalization(normalise);
    cv::Mat f;
    dis->calc(p.a, second, f);
    return f;
  };
  // Single-precision sums of offset values round differently: a few pixels
  // move by about 1e-3 px.
  const auto normalised = EndPointError(run(p.b, true), run(brighter, true), 0);
  const auto plain = EndPointError(run(p.b, false), run(brighter, false), 0);
  std::printf("offset of 20 grey levels: flow change mean %.3g / max %.3g px normalised, "
              "mean %.3g px without\n", normalised.mean, normalised.max, plain.mean);
  EXPECT_LT(normalised.mean, 1e-3);
  EXPECT_LT(normalised.max, 5e-3);
  // Without normalisation the same offset has to disturb the flow. Otherwise the small bounds
  // above would say nothing about the normalisation.
  EXPECT_GT(plain.mean, 0.1);
}

TEST(DISThreads, ThreadCountGarbageCollectionAndWideInputs) {
  const Pair p = affinePair({200, 120}, 1.0, 1.01, 1.5, 0.5, 19);
  const int threads = cv::getNumThreads();
  auto dis = cv::tavOptflow::createOptFlow_DIS(2);
  cv::Mat many, single, again;
  dis->calc(p.a, p.b, many);
  // The thread count is a process-wide OpenCV setting, so it is put back right after the
  // single-threaded run. The two flows must match exactly, which means that the way work is split
  // into stripes may not influence any value.
  cv::setNumThreads(1);
  cv::tavOptflow::createOptFlow_DIS(2)->calc(p.a, p.b, single);
  cv::setNumThreads(threads);
  EXPECT_EQ(cv::norm(many, single, cv::NORM_INF), 0.0);

  // The same object must work again after its buffers are released, and give the identical flow.
  // It then goes on to a different image size, so its buffers have to follow the input of each
  // call.
  dis->collectGarbage();
  dis->calc(p.a, p.b, again);
  EXPECT_EQ(cv::norm(many, again, cv::NORM_INF), 0.0);

  // Far wider than tall: the capped pyramid keeps every read inside.
  const Pair wide = affinePair({2000, 40}, 0, 1, 2.0, 0.5, 23);
  cv::Mat f;
  dis->calc(wide.a, wide.b, f);
  EXPECT_EQ(f.size(), cv::Size(2000, 40));
  // checkRange fails on NaN and infinity, which makes it a test for usable values, not for
  // accuracy.
  EXPECT_TRUE(cv::checkRange(f));
  cv::Mat start = cv::Mat::zeros(wide.a.size(), CV_32FC2);
  dis->calc(wide.a, wide.b, start, cv::Mat(wide.a.size(), CV_8UC1, cv::Scalar(255)));
  EXPECT_TRUE(cv::checkRange(start));
}

}  // namespace
