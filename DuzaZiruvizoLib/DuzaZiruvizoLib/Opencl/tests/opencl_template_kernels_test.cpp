// The blend kernels on tables made here: two lenses, known lens maps and
// weights, constant, ramp and coordinate pictures. A coordinate picture holds
// 100 x column (or row) in 16 bits, and lens 0's map is the identity, so a
// 16-bit blend writes 100 times the table position it sampled. One case per
// group, so the device starts once.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "opencl_test_util.h"
#include "testsupport/opencl_device.h"

namespace tav {
namespace {

using namespace opencl_template;
using test::ToMat;
using test::ToU;

// Two lenses over a W x H table: lens maps (x / (W - 1), y / (H - 1)) on both
// planes, constant weights, the index from the weights, the sphere map.
struct KernelRig {
  // The size of one lens plane. The map and weight tables stack two planes, so they have 2 * H
  // rows: with H = 80, row 85 is row 5 of lens 1.
  int W = 160, H = 80;
  cv::UMat f2s, alpha, index, sphere, rotation, noRotation;

  // a0 and a1 are the constant weights of lens 0 and lens 1. The weights need not add up to 1, and
  // a weight of 0 also takes the lens out of the index.
  KernelRig(float a0, float a1, int width = 160, int height = 80) : W(width), H(height) {
    cv::Mat map(2 * H, W, CV_32FC2), weights(2 * H, W, CV_32FC1), bits(H, W, CV_8UC1);
    for (int y = 0; y < 2 * H; ++y)
      for (int x = 0; x < W; ++x) {
        // Dividing by W - 1 and H - 1 puts the last column and row at exactly 1. The modulo
        // restarts the rows for lens 1: y = 85 gives 5 / 79, the same as y = 5.
        map.at<cv::Vec2f>(y, x) = {static_cast<float>(x) / (W - 1), static_cast<float>(y % H) / (H - 1)};
        weights.at<float>(y, x) = y < H ? a0 : a1;
      }
    // Bit i is set when lens i has weight: 0.25 and 0.75 give 3, 1 and 0 give 1, and two zeros
    // give 0.
    bits.setTo(static_cast<int>(a0 > 0) | (static_cast<int>(a1 > 0) << 1));
    f2s = ToU(map);
    alpha = ToU(weights);
    index = ToU(bits);
    sphere = cv::UMat(H, W, CV_32FC3);
    // EXPECT is needed here because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(getSphereMap(sphere), 0);
    rotation = ToU(cv::Mat::eye(3, 3, CV_32FC1));
    noRotation = ToU(cv::Mat(3, 3, CV_32FC1, cv::Scalar(7)));  // garbage, never read
  }

  // Returns the wrapper's status instead of checking it, so the same call serves the blends that
  // must give 0 and the refusals. Without rotate it passes the garbage matrix, which would spoil
  // the result if it were read.
  int plain(const std::vector<cv::UMat>& images, cv::UMat& out, bool rotate = false, const cv::UMat& logo = {},
            const cv::UMat& logoAlpha = {}, int offset = 0) const {
    return alphaBlendLogo(images, out, f2s, alpha, index, sphere, rotate ? rotation : noRotation, logo, logoAlpha,
                          rotate, W, H, 2, offset);
  }
  // The overload with a gain table: gains needs two stacked planes like the weights, 160 rows for
  // H = 80.
  int gain(const std::vector<cv::UMat>& images, cv::UMat& out, const cv::UMat& gains) const {
    return alphaBlendLogo(images, out, f2s, alpha, gains, index, sphere, noRotation, cv::UMat(), cv::UMat(), false, W,
                          H, 2, 0);
  }
  int cube(const std::vector<cv::UMat>& images, cv::UMat& out) const {
    return alphaCubeBlendLogo(images, out, f2s, alpha, index, sphere, noRotation, cv::UMat(), cv::UMat(), false, W, H,
                              2, 0);
  }
};

// Scalar::all matters for pictures of several channels; a plain cv::Scalar(v) would fill the first
// one only.
cv::UMat constant(int rows, int cols, int type, double v) { return ToU(cv::Mat(rows, cols, type, cv::Scalar::all(v))); }

// 100 x column (axis 0) or 100 x row (axis 1) of a W x H picture, 16-bit.
cv::UMat coordinatePicture(int W, int H, int axis) {
  // The largest value for a 160-column picture is 100 * 159 = 15900, well inside 16 bits. The
  // factor 100 keeps two decimals of the sampled position.
  cv::Mat p(H, W, CV_16UC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) p.at<ushort>(y, x) = static_cast<ushort>(100 * (axis == 0 ? x : y));
  return ToU(p);
}

// A textured 8-bit picture.
cv::Mat texture(int rows, int cols, int type) {
  cv::Mat t(rows, cols, type);
  // The upper bound of randu is exclusive, so the values run from 0 to 255.
  cv::randu(t, 0, 256);
  return t;
}

int maxDiff(const cv::Mat& a, const cv::Mat& b) { return static_cast<int>(cv::norm(a, b, cv::NORM_INF)); }

TEST(OpenclTemplateKernels, WeightsSamplingLogoAndOffsets) {
  if (!zelvo::test::requireOpenCL()) return;
  // Every kernel of the text builds, those no wrapper launches included.
  const cv::ocl::ProgramSource program(templateBlendProgramText());
  for (const char* name :
       {"kernel_template_alphaBlend_ucharN", "kernel_template_alphaBlend_ucharN_logo",
        "kernel_template_alphaBlend_ucharN_BGRAlpha", "kernel_template_alphaBlend_ucharN_BGRAlpha_logo",
        "kernel_alphaBlend_template_logo_BGRAlpha", "kernel_template_alphaBlend_ushort",
        "kernel_template_alphaBlend_ushort_logo", "kernel_template_alphaBlend_ushort_BGRAlpha",
        "kernel_template_alphaBlend_ushort_BGRAlpha_logo", "kernel_template_alphaBlend_cube_ucharN",
        "kernel_template_alphaBlend_cube_ucharN_logo", "kernel_template_alphaBlend_cube_ushort",
        "kernel_template_alphaBlend_cube_ushort_logo", "kernel_template_alphaBlend3d_ucharN",
        "kernel_template_alphaBlend3d_ushort", "kernel_template_alphaBlend3d_PanoLeftRight_uchar1",
        "kernel_template_alphaBlend3d_PanoLeftRight_uchar2", "kernel_template_alphaBlend3d_PanoLeftRight_uchar3"}) {
    // A kernel that fails to build, or whose name is not in the program, comes back empty, so this
    // finds compile errors as well as renamed kernels.
    cv::ocl::Kernel k(name, program, "");
    EXPECT_FALSE(k.empty()) << name;
  }
  // The per-lens kernel: lens i's sample, unweighted, in half i; a lens
  // without weight leaves its half alone.
  for (float second : {0.75f, 0.f}) {
    // With second = 0 the index holds 1 instead of 3, so lens 1 has no bit in it.
    const KernelRig rig(0.25f, second);
    const std::vector<cv::UMat> p{constant(80, 160, CV_8UC1, 100), constant(80, 160, CV_8UC1, 200)};
    cv::UMat out = constant(40, 30, CV_8UC1, 9);
    cv::ocl::Kernel k("kernel_template_alphaBlend3d_ucharN", program, "");
    int i = 0;
    // k.set returns the next argument position, so the order of these loops is the parameter order
    // of the kernel: pictures, output, tables, then the integers. A new kernel parameter has to be
    // added at the same place here.
    for (const cv::UMat* m : {&p[0], &p[1]}) i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(*m));
    i = k.set(i, cv::ocl::KernelArg::PtrWriteOnly(out));
    for (const cv::UMat* m : {&rig.f2s, &rig.alpha, &rig.index, &rig.sphere, &rig.noRotation})
      i = k.set(i, cv::ocl::KernelArg::PtrReadOnly(*m));
    for (int v : {160, 80, 160, 80, 30, 20, 0, 0, 1, 2, 0}) i = k.set(i, v);
    // OpenCL counts columns first: 30 across and 40 down, the reverse of the rows and columns
    // given to cv::Mat. The last argument of run waits for the end, so out can be read straight
    // after.
    size_t global[2] = {30, 40};
    ASSERT_TRUE(k.run(2, global, nullptr, true));
    const cv::Mat m = ToMat(out);
    // Row 5 lies in the upper half of 20 rows and row 25 in the lower one. A weighted sample would
    // be 25 here, not 100. The 9 below is the filler, left in place when lens 1 has no weight.
    EXPECT_EQ(m.at<uchar>(5, 7), 100) << second;
    EXPECT_EQ(m.at<uchar>(25, 7), second > 0 ? 200 : 9) << second;
  }
  // The blend divides by the sum of the weights. 0.25 * 100 + 0.75 * 200 is 175; 0.125 * 100 +
  // 0.375 * 200 is 87.5, and over the sum 0.5 that is 175 again. With no lens at all the pixel
  // becomes 0.
  const KernelRig quarter(0.25f, 0.75f), halfSum(0.125f, 0.375f), none(0.f, 0.f);
  const std::vector<cv::UMat> pictures{constant(80, 160, CV_8UC3, 100), constant(80, 160, CV_8UC3, 200)};
  struct WeightCase {
    const char* what;
    const KernelRig* rig;
    double want;
  } weightCases[] = {{"0.25 / 0.75", &quarter, 175}, {"sum 0.5", &halfSum, 175}, {"no lens", &none, 0}};
  for (const auto& c : weightCases) {
    // The filler 77 differs from each expected value, so a pixel that was never written shows up,
    // also in the case without a lens.
    cv::UMat out = constant(40, 90, CV_8UC3, 77);
    ASSERT_EQ(c.rig->plain(pictures, out), 0) << c.what;
    EXPECT_EQ(maxDiff(ToMat(out), cv::Mat(40, 90, CV_8UC3, cv::Scalar::all(c.want))), 0) << c.what;
  }

  // Rotation off ignores the matrix; a half turn of yaw moves the columns by half the width.
  const KernelRig lens0(1.f, 0.f);
  const cv::Mat tex = texture(80, 160, CV_8UC1);
  const std::vector<cv::UMat> textured{ToU(tex), ToU(tex)};
  cv::UMat plain(60, 120, CV_8UC1), turned(60, 120, CV_8UC1);
  ASSERT_EQ(lens0.plain(textured, plain), 0);
  // The copy shares its tables with lens0. Assigning a new rotation only changes which buffer yaw
  // refers to, so lens0 keeps its own matrix.
  KernelRig yaw = lens0;
  yaw.rotation = ToU(cv::Mat(cv::Matx33f(-1, 0, 0, 0, -1, 0, 0, 0, 1)));
  ASSERT_EQ(yaw.plain(textured, turned, true), 0);
  cv::Mat a = ToMat(plain), b = ToMat(turned), shifted;
  cv::hconcat(a.colRange(60, 120), a.colRange(0, 60), shifted);
  // The first and last rows are left out because they lie at the poles, where a turn hardly moves
  // the direction. The slack of 1 covers rounding on the longer path through the sphere map.
  EXPECT_LE(maxDiff(b.rowRange(1, 59), shifted.rowRange(1, 59)), 1);

  // The first output row samples the first table row, the last the last.
  cv::UMat rows16(41, 50, CV_16UC1);
  ASSERT_EQ(lens0.plain({coordinatePicture(160, 80, 1), coordinatePicture(160, 80, 1)}, rows16), 0);
  EXPECT_EQ(ToMat(rows16).at<ushort>(0, 7), 0);
  EXPECT_EQ(ToMat(rows16).at<ushort>(40, 7), 7900);
  EXPECT_EQ(ToMat(rows16).at<ushort>(20, 7), 3950);

  // u just above 1 wraps to the first column, v above 1 clamps to the last row.
  {
    cv::Mat pic(10, 20, CV_8UC1, cv::Scalar(0));
    pic.col(0).setTo(200);
    pic.col(19).setTo(100);
    pic.row(9).setTo(60);
    pic.at<uchar>(9, 0) = 220;
    pic.at<uchar>(9, 19) = 120;
    KernelRig edge(1.f, 0.f, 8, 4);
    struct {
      cv::Vec2f uv;
      int want;
    } edges[] = {{{1.f + 0.5f / 19, 0.5f}, 150}, {{0.5f, 1.5f}, 60}, {{1.f + 0.5f / 19, 2.f}, 170}};
    for (const auto& e : edges) {
      // The map is 8 x 8 because the table is 8 wide and 4 high with two planes stacked. Each
      // entry is the same, so whichever pixel is read samples the point under test.
      edge.f2s = ToU(cv::Mat(8, 8, CV_32FC2, cv::Scalar(e.uv[0], e.uv[1])));
      cv::UMat out(4, 8, CV_8UC1);
      ASSERT_EQ(edge.plain({ToU(pic), ToU(pic)}, out), 0);
      EXPECT_EQ(ToMat(out).at<uchar>(1, 3), e.want) << e.uv;
    }
  }

  // The logo band: 1000 x 100 is 20 % of the table rows at the bottom.
  {
    // Scaled to the table width of 160, the logo is 160 * 100 / 1000 = 16 rows high and covers
    // rows 64 to 79. Inside the band the results are one level above the plain value, 101 for 100
    // and 51 for 50, while 255 stays at the top of the range.
    const std::vector<cv::UMat> grey{constant(80, 160, CV_8UC1, 50), constant(80, 160, CV_8UC1, 50)};
    struct {
      const char* what;
      cv::UMat logo, alpha;
      int inBand;
    } logos[] = {
        {"opaque 100", constant(100, 1000, CV_8UC1, 100), constant(100, 1000, CV_8UC1, 255), 101},
        {"opaque 255", constant(100, 1000, CV_8UC1, 255), constant(100, 1000, CV_8UC1, 255), 255},
        // The band's own half level stays even where the logo is clear.
        {"transparent", constant(100, 1000, CV_8UC1, 255), constant(100, 1000, CV_8UC1, 0), 51},
        {"empty", cv::UMat(), cv::UMat(), 50},
    };
    for (const auto& l : logos) {
      // The output has the size of the table, so output rows are table rows and row 64 can be
      // checked directly.
      cv::UMat out(80, 160, CV_8UC1);
      ASSERT_EQ(lens0.plain(grey, out, false, l.logo, l.alpha), 0) << l.what;
      const cv::Mat m = ToMat(out);
      EXPECT_EQ(m.at<uchar>(63, 40), 50) << l.what;  // just above the band (row 64)
      EXPECT_EQ(m.at<uchar>(64, 40), l.inBand) << l.what;
      EXPECT_EQ(m.at<uchar>(79, 100), l.inBand) << l.what;
    }
  }

  // index_offset moves every write; what falls past the end is dropped.
  {
    cv::UMat base(20, 30, CV_8UC1), moved = constant(20, 30, CV_8UC1, 9);
    ASSERT_EQ(lens0.plain(textured, base), 0);
    ASSERT_EQ(lens0.plain(textured, moved, false, {}, {}, 7), 0);
    // As one row of 600 elements, the shift runs on across the row ends: element k of the plain
    // blend lands at k + 7. Elements 0 to 6 keep the filler 9, and the last 7 results have no
    // place, which leaves 593 to compare.
    const cv::Mat flatBase = ToMat(base).reshape(1, 1), flatMoved = ToMat(moved).reshape(1, 1);
    EXPECT_EQ(maxDiff(flatMoved.colRange(7, 600), flatBase.colRange(0, 593)), 0);
    EXPECT_EQ(maxDiff(flatMoved.colRange(0, 7), cv::Mat(1, 7, CV_8UC1, cv::Scalar(9))), 0);
  }
}

TEST(OpenclTemplateKernels, GainsCubeVr180AndRefusals) {
  if (!zelvo::test::requireOpenCL()) return;
  const KernelRig halves(0.5f, 0.5f);
  // Gains on channels 0-2 only; the 16-bit gain form has none.
  const cv::UMat gains = constant(160, 160, CV_32FC3, 1.5);
  {
    const std::vector<cv::UMat> p4{constant(80, 160, CV_8UC4, 100), constant(80, 160, CV_8UC4, 60)};
    cv::UMat out(30, 60, CV_8UC4);
    ASSERT_EQ(halves.gain(p4, out, gains), 0);
    // Channels 0 to 2 get (0.5 * 100 + 0.5 * 60) * 1.5 = 120, while channel 3 stays at 80.
    EXPECT_EQ(ToMat(out).at<cv::Vec4b>(10, 10), cv::Vec4b(120, 120, 120, 80));
    const std::vector<cv::UMat> p16{constant(80, 160, CV_16UC1, 1000), constant(80, 160, CV_16UC1, 3000)};
    cv::UMat out16(30, 60, CV_16UC1);
    ASSERT_EQ(halves.gain(p16, out16, gains), 0);
    // 0.5 * 1000 + 0.5 * 3000 is 2000; a gain of 1.5 would have made it 3000.
    EXPECT_EQ(ToMat(out16).at<ushort>(10, 10), 2000);
  }

  // Cube 768 x 512: faces of 256; each pixel samples the table at the
  // direction of its face, widened by 1.01.
  {
    const KernelRig lens0(1.f, 0.f);
    cv::UMat cx(512, 768, CV_16UC1), cy(512, 768, CV_16UC1);
    // One blend records the table column that each output pixel sampled, the next one the row.
    // Together they give the sampled position without reading the kernel's inner values.
    ASSERT_EQ(lens0.cube({coordinatePicture(160, 80, 0), coordinatePicture(160, 80, 0)}, cx), 0);
    ASSERT_EQ(lens0.cube({coordinatePicture(160, 80, 1), coordinatePicture(160, 80, 1)}, cy), 0);
    const cv::Mat mx = ToMat(cx), my = ToMat(cy);
    double worst = 0;
    int compared = 0;
    for (int y = 0; y < 512; y += 3) {
      for (int x = 0; x < 768; x += 3) {
        const int col = x / 256, row = y / 256;
        // The position is taken at the pixel centre and then widened about the middle of the face,
        // so it passes the edges slightly: the first pixel gives (0.5 / 256 - 0.5) * 1.01 + 0.5,
        // about -0.003.
        const double tx = ((x - col * 256 + 0.5) / 256 - 0.5) * 1.01 + 0.5;
        const double ty = ((y - row * 256 + 0.5) / 256 - 0.5) * 1.01 + 0.5;
        // Directions by face row and column. The component fixed at 0.5 or -0.5 tells which side
        // of the cube the face is; the lengths differ, hence the normalize below.
        const cv::Vec3d faces[2][3] = {
            {{tx - 0.5, 0.5, 0.5 - ty}, {0.5 - tx, -0.5, 0.5 - ty}, {0.5 - ty, tx - 0.5, 0.5}},
            {{ty - 0.5, tx - 0.5, -0.5}, {-0.5, tx - 0.5, 0.5 - ty}, {0.5, 0.5 - tx, 0.5 - ty}}};
        const cv::Vec3d d = cv::normalize(faces[row][col]);
        double phi = std::atan2(-d[1], d[0]) / (2 * M_PI);
        if (phi < 0) phi += 1;
        // Columns go round, so a full turn spans all 160 of them. Rows end at the poles, so half a
        // turn spans the 79 steps from row 0 to row 79.
        const double wantX = phi * 160, wantY = std::acos(d[2]) / M_PI * 79;
        if (wantX > 158.5 || wantX < 0.5) continue;  // the wrap column mixes both ends
        worst = std::max({worst, std::fabs(mx.at<ushort>(y, x) / 100.0 - wantX),
                          std::fabs(my.at<ushort>(y, x) / 100.0 - wantY)});
        ++compared;
      }
    }
    // The steps of 3 visit 171 * 256 = 43776 pixels. The lower bound makes sure that the skip at
    // the wrap column did not empty the comparison.
    EXPECT_GT(compared, 40000);
    EXPECT_LT(worst, 0.02);
    // (256, 0) is the first column of face (0, 1): direction (0.5 - tx, -0.5, 0.5 - ty).
    const double t0 = (0.5 / 256 - 0.5) * 1.01 + 0.5;
    const cv::Vec3d first = cv::normalize(cv::Vec3d(0.5 - t0, -0.5, 0.5 - t0));
    // The loop above cannot reach this pixel, since 256 is not a multiple of 3. It shows that a
    // face starts exactly at its first column and does not carry on the face before it.
    EXPECT_NEAR(mx.at<ushort>(0, 256) / 100.0, std::atan2(-first[1], first[0]) / (2 * M_PI) * 160, 0.02);
    // Face centres: face (0, 0) looks along +y, face (1, 1) along -x.
    EXPECT_NEAR(mx.at<ushort>(128, 128) / 100.0, 120, 0.3);
    EXPECT_NEAR(my.at<ushort>(128, 128) / 100.0, 39.5, 0.3);
    EXPECT_NEAR(mx.at<ushort>(384, 384) / 100.0, 80, 0.3);
  }

  // VR180: lens 0 on the left half, lens 1 on the right, faded into blackVal.
  {
    const KernelRig lens(1.f, 1.f);
    const std::vector<cv::UMat> pictures{constant(80, 160, CV_8UC2, 60), constant(80, 160, CV_8UC2, 180)};
    struct {
      double mask;
      int black;
      int left, right;
    } cases[] = {{1.0, 0, 60, 180}, {0.0, 0, 0, 0}, {0.0, 128, 128, 128}, {0.5, 128, 94, 154}};
    for (const auto& c : cases) {
      cv::UMat out = constant(40, 100, CV_8UC2, 7);
      // The mask is a single plane of 80 rows that serves both lenses, unlike the stacked weight
      // table that the other blends take.
      ASSERT_EQ(alphaBlend3d_PanoLeftRight(pictures, out, constant(80, 160, CV_32FC1, c.mask), lens.f2s, lens.sphere,
                                           lens.noRotation, false, 160, 80, 2, c.black),
                0);
      const cv::Mat m = ToMat(out);
      EXPECT_EQ(m.at<cv::Vec2b>(20, 10), cv::Vec2b(c.left, c.left)) << c.mask << " " << c.black;
      EXPECT_EQ(m.at<cv::Vec2b>(20, 90), cv::Vec2b(c.right, c.right)) << c.mask << " " << c.black;
    }
  }

  // Refusals: -5 with one line each, the output untouched.
  const char* utils = "OpenclTemplateBlenderUtils.cpp";
  const KernelRig rig(1.f, 1.f);
  struct Refusal {
    const char* what;
    // The type of the output, which also appears as a number in some of the lines: CV_16UC3 is 18,
    // CV_8UC4 is 24, CV_32FC1 is 5 and CV_8UC3 is 16.
    int type;
    cv::Size size;
    std::string line;
    std::function<int(cv::UMat&)> call;
  };
  const std::vector<cv::UMat> bgr{constant(80, 160, CV_8UC3, 1), constant(80, 160, CV_8UC3, 1)};
  // The lambdas hold rig and bgr by reference, so the list must not outlive them.
  const std::vector<Refusal> refusals = {
      {"16UC3", CV_16UC3, {20, 10}, "Not Support kernel_alphaBlendLogoTexture type :18",
       [&](cv::UMat& o) {
         return rig.plain({constant(80, 160, CV_16UC3, 1), constant(80, 160, CV_16UC3, 1)}, o);
       }},
      {"VR180 8UC4", CV_8UC4, {20, 10}, "Not Support kernel_alphaBlendLogoTexture type :24",
       [&](cv::UMat& o) {
         return alphaBlend3d_PanoLeftRight({constant(80, 160, CV_8UC4, 1), constant(80, 160, CV_8UC4, 1)}, o,
                                           constant(80, 160, CV_32FC1, 1), rig.f2s, rig.sphere, rig.noRotation, false,
                                           160, 80, 2, 0);
       }},
      {"cube float", CV_32FC1, {30, 20}, "Not Support kernel_template_alphaBlend_cube_ushort_logo type :5",
       [&](cv::UMat& o) {
         return rig.cube({constant(80, 160, CV_32FC1, 1), constant(80, 160, CV_32FC1, 1)}, o);
       }},
      {"gain form 16UC3", CV_16UC3, {20, 10}, "Not Support kernel_alphaBlendLogoTexture type :18",
       [&](cv::UMat& o) {
         return rig.gain({constant(80, 160, CV_16UC3, 1), constant(80, 160, CV_16UC3, 1)}, o,
                         constant(160, 160, CV_32FC3, 1));
       }},
      {"planes of another type", CV_8UC1, {20, 10},
       "alphaBlendLogo refused: lens picture 0 of type 16 differs from the output type 0",
       [&](cv::UMat& o) { return rig.plain(bgr, o); }},
      {"one row", CV_8UC3, {20, 1}, "alphaBlendLogo refused: the output needs at least 2 rows",
       [&](cv::UMat& o) { return rig.plain(bgr, o); }},
      {"cube of 2 columns", CV_8UC3, {2, 10}, "alphaCubeBlendLogo refused: a cube map needs at least 3 columns",
       [&](cv::UMat& o) { return rig.cube(bgr, o); }},
      {"short table", CV_8UC3, {20, 10},
       "alphaBlendLogo refused: tables smaller than 2 planes of 160 x 80 or of another type",
       [&](cv::UMat& o) {
         // The copy shares the tables of rig, and only its own alpha is replaced, by one plane of
         // 80 rows where 160 are needed. The cases that follow still see the full table.
         KernelRig small = rig;
         small.alpha = constant(80, 160, CV_32FC1, 1);
         return small.plain(bgr, o);
       }},
      {"logo of another type", CV_8UC3, {20, 10},
       "alphaBlendLogo refused: logo of type 0 needs type 16 and an opacity plane of its size",
       [&](cv::UMat& o) {
         return rig.plain(bgr, o, false, constant(10, 20, CV_8UC1, 1), constant(10, 20, CV_8UC1, 1));
       }},
  };
  for (const auto& r : refusals) {
    // The output is filled with 42 before the call and compared byte by byte afterwards, so even a
    // partial write before the refusal would be found.
    const cv::Mat sentinel(r.size, r.type, cv::Scalar::all(42));
    cv::UMat out = ToU(sentinel);
    test::ErrorCapture err;
    EXPECT_EQ(r.call(out), opencl_kernel::kNotServed) << r.what;
    EXPECT_EQ(test::LinesOf(err.Stop(), utils, r.line), 1) << r.what;
    EXPECT_TRUE(test::SameBytes(ToMat(out), sentinel)) << r.what;
  }

  // Failures of the program itself, through the runner's test seam: -2 and
  // -3 (no launch), each with its line, the output untouched.
  struct Fault {
    const char* what;
    // The first text does not compile, so no kernel can be created. The second compiles, but takes
    // one parameter, so setting the next argument fails. Both use the name of the kernel that an
    // 8-bit blend without a logo asks for.
    std::string text;
    int status;
    std::string line;
  } faults[] = {
      {"broken", "__kernel void kernel_template_alphaBlend_ucharN(__global int* a) { no }", opencl_kernel::kNotCreated,
       "Opencl Kernel Error:kernel_template_alphaBlend_ucharN  Create Kernel  error!"},
      {"fewer parameters", "__kernel void kernel_template_alphaBlend_ucharN(__global uchar* a) { }",
       opencl_kernel::kArgsNotSet, "Opencl Kernel Error:kernel_template_alphaBlend_ucharN  set arg  error!"},
  };
  for (const auto& f : faults) {
    // Declared inside the loop, so each replacement lasts for one case only.
    opencl_kernel::ScopedProgramText replaced("templateBlend", f.text);
    const cv::Mat sentinel(10, 20, CV_8UC3, cv::Scalar::all(42));
    cv::UMat out = ToU(sentinel);
    test::ErrorCapture err;
    // The arguments themselves are valid here, so the call gets past the refusals above and fails
    // at the program, with a status other than kNotServed.
    EXPECT_EQ(rig.plain(bgr, out), f.status) << f.what;
    EXPECT_EQ(test::LinesOf(err.Stop(), utils, f.line), 1) << f.what;
    EXPECT_TRUE(test::SameBytes(ToMat(out), sentinel)) << f.what;
  }
}

}  // namespace
}  // namespace tav
