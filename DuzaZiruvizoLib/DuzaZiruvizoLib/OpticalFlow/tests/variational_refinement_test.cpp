// Variational refinement: identities, preconditions, the checkerboard
// buffers, agreement with OpenCV's published implementation and
// independence from the thread count.
#include "DuzaZiruvizoLib/OpticalFlow/variational_refinement.h"
#include "testsupport/flow_pairs.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>

namespace {

using cv::tavOptflow::VariationalRefinementImpl;
using RBB = VariationalRefinementImpl::RedBlackBuffer;
using zelvo::test::AffineAboutCentre;
using zelvo::test::FlowOfAffine;
using zelvo::test::SmoothTexture;
using zelvo::test::WarpByAffine;

// Two images and the flow between them; b and truth come from the same affine matrix, so truth
// describes the motion from which b was made.
struct Pair {
  cv::Mat a, b, truth;
};

// Keep the warp and the flow on one matrix m: building them from separate matrices would leave
// truth describing another motion than the one in b.
Pair affinePair(cv::Size size, double degrees, double scale, double dx, double dy, int seed) {
  const cv::Matx23d m = AffineAboutCentre(size, degrees, scale, dx, dy);
  const cv::Mat a = SmoothTexture(size, 2.0, seed);
  return {a, WarpByAffine(a, m), FlowOfAffine(size, m)};
}

// A rough start near the truth, as a coarser pyramid level hands it down.
cv::Mat roughStart(const cv::Mat& truth) {
  // Scaling by 0.8 leaves the start a fifth short, so a true shift of 1.5 px begins near 1.2 px;
  // the blur also smooths its spatial variation. The empty kernel size lets OpenCV derive it from
  // the sigma of 3.
  cv::Mat start;
  cv::GaussianBlur(truth * 0.8, start, cv::Size(), 3.0);
  return start;
}

// Three identities that need no reference: zero iterations return the input bit for bit, identical
// images with zero flow stay at zero, and 8-bit and float images holding the same numbers give the
// same flow.
TEST(VariationalRefinementIdentities, UnchangedZeroAndDepthIndependent) {
  const Pair p = affinePair({64, 48}, 1.0, 1.01, 1.5, -0.5, 3);
  const cv::Mat start = roughStart(p.truth);
  // With 0 fixed-point iterations the solver loop is skipped and the copied input is merged back.
  // With 0 SOR iterations the systems are built but the increment stays zero, so input plus
  // increment is still the input.
  for (auto [fixedPoint, sor] : {std::pair<int, int>{0, 5}, {5, 0}}) {
    auto vr = cv::tavOptflow::createVariationalFlowRefinement();
    vr->setFixedPointIterations(fixedPoint);
    vr->setSorIterations(sor);
    cv::Mat flow = start.clone();
    vr->calc(p.a, p.b, flow);
    EXPECT_EQ(cv::norm(flow, start, cv::NORM_INF), 0.0) << fixedPoint << " / " << sor;
  }

  auto vr = cv::tavOptflow::createVariationalFlowRefinement();
  cv::Mat zero = cv::Mat::zeros(p.a.size(), CV_32FC2);
  // Zero flow samples the second image at whole pixels, so the temporal difference is zero. Flow
  // differences are zero too, which leaves the right-hand sides at zero and SOR with nothing to
  // move.
  vr->calc(p.a, p.a, zero);
  // countNonZero accepts one channel, so the two flow components are laid side by side first.
  EXPECT_EQ(cv::countNonZero(zero.reshape(1)), 0);

  cv::Mat a32, b32;
  // No scale factor here: the floats keep the range 0 to 255, which is what calcUV's own
  // conversion makes of the 8-bit input.
  p.a.convertTo(a32, CV_32F);
  p.b.convertTo(b32, CV_32F);
  cv::Mat from8 = start.clone(), from32 = start.clone();
  vr->calc(p.a, p.b, from8);
  vr->calc(a32, b32, from32);
  // Guards the comparison below, which would also pass if neither run had changed the start.
  EXPECT_GT(cv::norm(from8, start, cv::NORM_INF), 0.01);
  EXPECT_EQ(cv::norm(from8, from32, cv::NORM_INF), 0.0);
}

// The checks run in a fixed order, so each case satisfies the conditions ahead of the one it
// breaks. The expected text is the condition as CV_Assert turns it into a string, so rewording a
// condition in the implementation means changing it here as well.
TEST(VariationalRefinementPreconditions, OrderAndTexts) {
  const cv::Mat img(16, 12, CV_8UC1, cv::Scalar(5));
  const cv::Mat imgF(16, 12, CV_32FC1, cv::Scalar(5));
  const cv::Mat small(8, 12, CV_8UC1, cv::Scalar(5));
  const cv::Mat two(16, 12, CV_32FC2, cv::Scalar(1, 2));
  const cv::Mat one(16, 12, CV_32FC1, cv::Scalar(1));
  const cv::Mat oneSmall(8, 12, CV_32FC1, cv::Scalar(1));
  const cv::Mat empty;
  struct Case {
    const char* func;
    // The second argument receives a fresh two-channel flow and the third a fresh one-channel
    // plane; a case picks the one that fits or deliberately breaks its condition.
    std::function<void(cv::tavOptflow::VariationalRefinement&, cv::Mat&, cv::Mat&)> call;
    const char* text;
  };
  using VR = cv::tavOptflow::VariationalRefinement;
  const std::vector<Case> cases = {
      {"calc", [&](VR& v, cv::Mat& f, cv::Mat&) { v.calc(empty, img, f); }, "!I0.empty() && I0.channels() == 1"},
      {"calc", [&](VR& v, cv::Mat& f, cv::Mat&) { v.calc(img, cv::Mat(16, 12, CV_8UC3), f); }, "!I1.empty() && I1.channels() == 1"},
      {"calc", [&](VR& v, cv::Mat& f, cv::Mat&) { v.calc(img, small, f); }, "I0.sameSize(I1)"},
      {"calc", [&](VR& v, cv::Mat& f, cv::Mat&) { v.calc(img, imgF, f); },
       "(I0.depth() == CV_8U && I1.depth() == CV_8U) || (I0.depth() == CV_32F && I1.depth() == CV_32F)"},
      {"calc", [&](VR& v, cv::Mat&, cv::Mat& u) { v.calc(img, img, u); },
       "!flow.empty() && flow.depth() == CV_32F && flow.channels() == 2"},
      {"calc", [&](VR& v, cv::Mat&, cv::Mat&) { cv::Mat f(8, 12, CV_32FC2); v.calc(img, img, f); }, "I0.sameSize(flow)"},
      {"calcUV", [&](VR& v, cv::Mat& f, cv::Mat& u) { v.calcUV(img, img, f, u); },
       "!flow_u.empty() && flow_u.depth() == CV_32F && flow_u.channels() == 1"},
      {"calcUV", [&](VR& v, cv::Mat& f, cv::Mat& u) { v.calcUV(img, img, u, f); },
       "!flow_v.empty() && flow_v.depth() == CV_32F && flow_v.channels() == 1"},
      {"calcUV", [&](VR& v, cv::Mat&, cv::Mat& u) { cv::Mat s = oneSmall.clone(); v.calcUV(img, img, s, u); }, "I0.sameSize(flow_u)"},
      {"calcUV", [&](VR& v, cv::Mat&, cv::Mat& u) { cv::Mat s = oneSmall.clone(); v.calcUV(img, img, u, s); }, "flow_u.sameSize(flow_v)"},
      {"calcUV", [&](VR& v, cv::Mat&, cv::Mat& u) { v.calcUV(img, imgF, u, u); },
       "(I0.depth() == CV_8U && I1.depth() == CV_8U) || (I0.depth() == CV_32F && I1.depth() == CV_32F)"},
  };
  for (const Case& c : cases) {
    auto vr = cv::tavOptflow::createVariationalFlowRefinement();
    cv::Mat f = two.clone(), u = one.clone();
    try {
      c.call(*vr, f, u);
      ADD_FAILURE() << "no error: " << c.text;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_EQ(e.err, c.text);
      // For calc cases this also shows that calc itself refused the input, since the same
      // condition failing inside calcUV would report the other name.
      EXPECT_EQ(e.func, c.func) << c.text;
      EXPECT_NE(e.file.find("OpticalFlow/variational_refinement"), std::string::npos) << e.file;
    }
    // A refused call must leave the caller's flow as it was, which holds because the conditions
    // are tested before anything is written.
    EXPECT_EQ(cv::norm(f, two, cv::NORM_INF), 0.0) << c.text;
    EXPECT_EQ(cv::norm(u, one, cv::NORM_INF), 0.0) << c.text;
  }
}

// The value the buffer holds for image column xn (-1 .. W) as seen from row
// y, read from the colour that does not hold column x on that row.
float neighbour(const RBB& b, int colourOfPixel, int planeRow, int xn) {
  const cv::Mat_<float>& other = colourOfPixel == 0 ? b.black : b.red;
  // Column -1 needs its own case because C++ division truncates -1 / 2 to 0, which would select
  // cell 1 instead of frame cell 0. Column 4 gives 4 / 2 + 1 = cell 3.
  const int floorHalf = xn >= 0 ? xn / 2 : -1;
  return other(planeRow, floorHalf + 1);
}

// Every pixel's four neighbours, read through the checkerboard, equal the
// image's with replicated borders.
void expectNeighbours(const RBB& b, const cv::Mat& img) {
  const int H = img.rows, W = img.cols;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int colour = (x + y) & 1;
      const cv::Mat_<float>& own = colour == 0 ? b.red : b.black;
      // A wrong own cell ends this helper at once, while the neighbour checks below carry on and
      // report every mismatch.
      ASSERT_EQ(own(y + 1, x / 2 + 1), img.at<float>(y, x)) << x << "," << y;
      const auto at = [&](int yy, int xx) {
        // Clamping the coordinates is the replicated border: column -1 reads column 0 and row H
        // reads row H - 1.
        return img.at<float>(std::clamp(yy, 0, H - 1), std::clamp(xx, 0, W - 1));
      };
      EXPECT_EQ(neighbour(b, colour, y + 1, x - 1), at(y, x - 1)) << "left of " << x << "," << y;
      EXPECT_EQ(neighbour(b, colour, y + 1, x + 1), at(y, x + 1)) << "right of " << x << "," << y;
      // Plane rows are shifted by one, so plane row y is the image row above pixel row y, and y +
      // 2 is the one below.
      EXPECT_EQ(neighbour(b, colour, y, x), at(y - 1, x)) << "above " << x << "," << y;
      EXPECT_EQ(neighbour(b, colour, y + 2, x), at(y + 1, x)) << "below " << x << "," << y;
    }
  }
}

// Covers odd and even widths, since odd ones give the colours unequal rows, and the smallest
// sizes: at width 1 one colour has no pixel on a row, at height 1 both frame rows repeat the same
// image row.
TEST(RedBlackBuffer, LengthsRoundTripAndFrames) {
  for (int W : {1, 2, 5, 6}) {
    for (int H : {1, 3}) {
      SCOPED_TRACE(testing::Message() << W << " x " << H);
      RBB b;
      b.create({W, H});
      const int L = (W + 1) / 2;
      EXPECT_EQ(b.red.size(), cv::Size(L + 2, H + 2));
      EXPECT_EQ(b.black.size(), cv::Size(L + 2, H + 2));
      // Width 5 gives L = 3 with rows of 3 and 2 cells; width 6 gives 3 cells to both colours.
      const int shorter = W % 2 ? L - 1 : L;
      EXPECT_EQ(b.red_even_len, L);
      EXPECT_EQ(b.black_odd_len, L);
      EXPECT_EQ(b.red_odd_len, shorter);
      EXPECT_EQ(b.black_even_len, shorter);

      cv::Mat img(H, W, CV_32F);
      cv::randu(img, -10, 10);
      // The marker lies outside the random range of -10 to 10, so a frame cell that the split
      // forgot shows up as a wrong neighbour.
      b.red.setTo(-777);
      b.black.setTo(-777);
      VariationalRefinementImpl::splitCheckerboard(b, img);
      expectNeighbours(b, img);
      cv::Mat back(H, W, CV_32F, cv::Scalar(0));
      VariationalRefinementImpl::mergeCheckerboard(back, b);
      EXPECT_EQ(cv::norm(back, img, cv::NORM_INF), 0.0);

      // New interior values: the frame refresh follows them.
      cv::Mat next(H, W, CV_32F);
      cv::randu(next, -10, 10);
      RBB fresh;
      fresh.create({W, H});
      // Only the interior cells of this second split are copied into b, so b's frame still repeats
      // the old image until updateRepeatedBorders runs.
      VariationalRefinementImpl::splitCheckerboard(fresh, next);
      for (int y = 1; y <= H; ++y) {
        for (int colour = 0; colour < 2; ++colour) {
          // Here y is a plane row, hence y - 1 for the parity. Red on even rows and black on odd
          // rows have the longer length; stopping at the proper length keeps the shorter rows'
          // repeat cell stale, so the refresh has to rewrite it.
          const int len = (colour == 0) == ((y - 1) % 2 == 0) ? (colour == 0 ? b.red_even_len : b.black_odd_len)
                                                              : (colour == 0 ? b.red_odd_len : b.black_even_len);
          cv::Mat_<float>& dst = colour == 0 ? b.red : b.black;
          const cv::Mat_<float>& src = colour == 0 ? fresh.red : fresh.black;
          for (int k = 1; k <= len; ++k) dst(y, k) = src(y, k);
        }
      }
      VariationalRefinementImpl::updateRepeatedBorders(b);
      expectNeighbours(b, next);
    }
  }
}

void runOpenCv(const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
  cv::Ptr<cv::VariationalRefinement> ref = cv::VariationalRefinement::create();
  ref->calc(a, b, flow);
}

// Neither side sets a parameter, so agreement also rests on the two sets of defaults being equal.
TEST(VariationalRefinementReference, AgreesWithOpenCv) {
  struct Case {
    const char* name;
    cv::Size size;
    bool asFloat;
  } const cases[] = {{"8-bit", {96, 80}, false}, {"float", {96, 80}, true}, {"odd width", {97, 63}, false}};
  for (const Case& c : cases) {
    const Pair p = affinePair(c.size, 1.5, 1.02, 1.0, 0.5, 9);
    cv::Mat a = p.a, b = p.b;
    // Scaling to 0..1 changes how large the image differences are beside the fixed zeta and
    // epsilon, so this case exercises other weights than the 8-bit one.
    if (c.asFloat) {
      p.a.convertTo(a, CV_32F, 1.0 / 255);
      p.b.convertTo(b, CV_32F, 1.0 / 255);
    }
    const cv::Mat start = roughStart(p.truth);
    cv::Mat ours = start.clone(), theirs = start.clone();
    cv::tavOptflow::createVariationalFlowRefinement()->calc(a, b, ours);
    runOpenCv(a, b, theirs);
    const double diff = cv::norm(ours, theirs, cv::NORM_INF);
    // The distance moved from the start is printed too, to show how small the difference is beside
    // the refinement itself.
    std::printf("%s: max |ours - OpenCV| = %.3g px, moved %.3g px from the start\n", c.name, diff,
                cv::norm(ours, start, cv::NORM_INF));
    EXPECT_LE(diff, 1e-3) << c.name;
  }
}

// Equality is exact, not within a tolerance: within a colour pass no row may read what another row
// writes, so the split into stripes cannot alter a single bit.
TEST(VariationalRefinementThreads, SameResultAtAnyThreadCount) {
  const Pair p = affinePair({101, 77}, 1.5, 1.02, 1.0, 0.5, 13);
  const cv::Mat start = roughStart(p.truth);
  // The thread count is a process-wide setting, so it is kept here and put back after the
  // single-threaded run for the tests that follow.
  const int threads = cv::getNumThreads();
  cv::Mat many = start.clone(), single = start.clone();
  cv::tavOptflow::createVariationalFlowRefinement()->calc(p.a, p.b, many);
  cv::setNumThreads(1);
  cv::tavOptflow::createVariationalFlowRefinement()->calc(p.a, p.b, single);
  cv::setNumThreads(threads);
  EXPECT_EQ(cv::norm(many, single, cv::NORM_INF), 0.0);
}

}  // namespace
