// The raw Bayer road: split with bad-pixel repair, merge, and the raw blend of
// a mosaicked synthetic frame, for every Bayer phase.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/TemplateBlender/BlenderRaw/TemplateBlenderRaw.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/stitch_fixture.h"
#include "DuzaZiruvizoLib/TemplateBlender/tests/template_probe.h"
#include "DuzaZiruvizoLib/tests/lens_model_fixture.h"
#include "testsupport/raw_mosaic.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

// Tests the raw path from single samples up to whole panoramas. Flat mosaics pin down which plane
// each cell goes to, hand-placed samples pin down the repair rule, and referenceRepair restates
// that rule for random mosaics, where split followed by merge must reproduce it exactly. The last
// test repeats blendImage by hand as split, relay to side by side, blend per plane and merge, then
// demosaics the result to compare it with the colour blend. Types 0 to 3 are the four layouts; 7
// goes through the split and merge tests as well, with greens where x + y is even.
const int kPhases[] = {0, 1, 2, 3, 7};

// With one flat colour, each sample's value tells which channel it came from. The parameters run
// b, g, r because the image handed over is BGR.
cv::Mat flatMosaic(int rows, int cols, int type, ushort b, ushort g, ushort r) {
  return zelvo::test::MosaicFromBgr16(cv::Mat(rows, cols, CV_16UC3, cv::Scalar(b, g, r)), type);
}

// Green has the size of the mosaic's even part, with the red and blue sites filled in; red and
// blue have half that width and height.
struct Planes {
  cv::Mat r, g, b;
};

// Keeps the ratio at 1.6 for all callers, the value that referenceRepair also uses. The planes
// start empty, so a refused split can be recognised by empty planes.
Planes split(const cv::Mat& src, int type) {
  Planes p;
  TemplateBlenderRaw::splitRawWidthFixBadPixels(src, p.r, p.g, p.b, static_cast<RAWTYPE>(type), 1.6f);
  return p;
}

TEST(RawSplitMergeTest, PhasesAndPlaneSizes) {
  for (int type : kPhases) {
    const Planes p = split(flatMosaic(8, 12, type, 1000, 2000, 3000), type);
    // Flat colours survive both the repair and the filling of green, so a wrong value here means
    // swapped planes.
    EXPECT_EQ(test::MaxDiff(p.b, cv::Scalar(1000)), 0) << type;
    EXPECT_EQ(test::MaxDiff(p.g, cv::Scalar(2000)), 0) << type;
    EXPECT_EQ(test::MaxDiff(p.r, cv::Scalar(3000)), 0) << type;
  }
  // The layouts of the table: first cell read row by row.
  const int want[4][4] = {{2000, 1000, 3000, 2000}, {1000, 2000, 2000, 3000}, {3000, 2000, 2000, 1000},
                          {2000, 3000, 1000, 2000}};
  // Checks the mosaic generator itself, since the other tests rely on it. For type 1 the row 1000,
  // 2000, 2000, 3000 reads as blue, green over green, red.
  for (int type = 0; type < 4; ++type) {
    const cv::Mat m = flatMosaic(4, 4, type, 1000, 2000, 3000);
    EXPECT_EQ(m.at<ushort>(0, 0), want[type][0]);
    EXPECT_EQ(m.at<ushort>(0, 1), want[type][1]);
    EXPECT_EQ(m.at<ushort>(1, 0), want[type][2]);
    EXPECT_EQ(m.at<ushort>(1, 1), want[type][3]);
  }
  // An odd last row and column are ignored.
  const Planes odd = split(flatMosaic(7, 9, 1, 1, 2, 3), 1);
  // cv::Size is width first: 7 rows by 9 columns shrink to 6 by 8, and red and blue to 3 by 4.
  EXPECT_EQ(odd.g.size(), cv::Size(8, 6));
  EXPECT_EQ(odd.r.size(), cv::Size(4, 3));
  EXPECT_EQ(odd.b.size(), cv::Size(4, 3));
}

TEST(RawSplitMergeTest, HotSamplesAgainstTheirSameColourNeighbours) {
  // GBRG: greens where x + y is even, blue on even rows, red on odd rows.
  struct Site {
    int y, x;
    ushort v;
  };
  // The sites are mosaic coordinates, but py and px belong to the plane: the red sample at (5, 4)
  // is found at (2, 2).
  struct Case {
    const char* name;
    std::vector<Site> sites;
    char plane;  // 'g', 'b' or 'r'
    int py, px;  // where to look in that plane
    ushort want;
  };
  // Unlisted samples are 1000. A sample is hot only if a 1.6th of it exceeds all four neighbours:
  // 1600 gives 1000, which is not above 1000, while 1601 gives about 1000.6. 3000 gives 1875,
  // which a neighbour of 1900 stops. Three neighbours of 1001 and one of 1000 average 1000.75,
  // stored as 1000. In the last case, unrepaired greens would average (5000 + 3 * 1000) / 4 = 2000
  // instead of 1000.
  const Case cases[] = {
      {"exactly 1.6 times stays", {{4, 4, 1600}}, 'g', 4, 4, 1600},
      {"a little more becomes the mean", {{4, 4, 1601}}, 'g', 4, 4, 1000},
      {"mean rounds down", {{4, 4, 3000}, {3, 3, 1001}, {3, 5, 1001}, {5, 3, 1001}}, 'g', 4, 4, 1000},
      {"one neighbour not exceeded", {{4, 4, 3000}, {5, 5, 1900}}, 'g', 4, 4, 3000},
      {"two hot neighbours both stay", {{4, 4, 5000}, {5, 5, 5000}}, 'g', 5, 5, 5000},
      {"first row mirrors to row 1", {{0, 4, 1500}, {1, 3, 700}, {1, 5, 700}}, 'g', 0, 4, 700},
      {"dark samples untouched", {{4, 4, 10}}, 'g', 4, 4, 10},
      {"blue in the first cell row mirrors to cell row 1", {{0, 5, 1500}, {2, 5, 700}, {0, 3, 700}, {0, 7, 700}},
       'b', 0, 2, 700},
      {"hot red", {{5, 4, 2000}}, 'r', 2, 2, 1000},
      {"green at a red site from the repaired greens", {{4, 4, 5000}}, 'g', 5, 4, 1000},
  };
  for (const Case& c : cases) {
    cv::Mat m(10, 12, CV_16UC1, cv::Scalar(1000));
    for (const Site& s : c.sites) m.at<ushort>(s.y, s.x) = s.v;
    const Planes p = split(m, RAW_GBRG);
    const cv::Mat& plane = c.plane == 'g' ? p.g : c.plane == 'b' ? p.b : p.r;
    EXPECT_EQ(plane.at<ushort>(c.py, c.px), c.want) << c.name;
  }
}

// The repair of one site written out plainly: same-colour neighbours at
// distance 1 diagonally for greens, 2 along rows and columns otherwise.
cv::Mat referenceRepair(const cv::Mat& src, int type) {
  // Parity of the green sites: 0 where greens have an even x + y, 1 for types 1 and 2, where they
  // have an odd one.
  const int p = type == 1 || type == 2 ? 1 : 0;
  const int H = src.rows & ~1, W = src.cols & ~1;
  // Reflects without repeating the edge: -1 becomes 1 and n becomes n - 2. As n is even for the
  // greens, parity is kept and the mirrored site is green again.
  auto mir = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
  cv::Mat out = src(cv::Rect(0, 0, W, H)).clone();
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int n[4][2];
      if ((x + y + p) % 2 == 0) {
        const int d[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        for (int k = 0; k < 4; ++k) n[k][0] = mir(y + d[k][0], H), n[k][1] = mir(x + d[k][1], W);
      } else {
        const int ci = y / 2, cj = x / 2, dy = y % 2, dx = x % 2;
        const int d[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
          // Red and blue are mirrored in whole 2 x 2 cells, then the offset inside the cell is put
          // back to keep the colour. Above row 1 lies cell -1, which becomes cell 1 and so row 3;
          // mirroring the row itself would return to row 1.
          n[k][0] = 2 * mir(ci + d[k][0], H / 2) + dy;
          n[k][1] = 2 * mir(cj + d[k][1], W / 2) + dx;
        }
      }
      const float v = src.at<ushort>(y, x) / 1.6f;
      int sum = 0;
      bool hot = true;
      for (auto& q : n) {
        // Reads the untouched source, not out, so a repaired sample never influences the next one.
        const ushort s = src.at<ushort>(q[0], q[1]);
        hot = hot && v > s;
        sum += s;
      }
      // Four 16-bit samples fit an int, and the shift rounds the mean down.
      if (hot) out.at<ushort>(y, x) = static_cast<ushort>(sum >> 2);
    }
  }
  return out;
}

TEST(RawSplitMergeTest, SplitThenMergeReturnsTheEvenPartWithHotSamplesRepaired) {
  for (int type : kPhases) {
    // 37 rows, so that the last one must be dropped; the merge target has 36.
    cv::Mat m(37, 50, CV_16UC1);
    cv::RNG rng(type + 1);
    // Values run from 800 to 1199. Even 1199 / 1.6 is about 749, below the smallest neighbour, so
    // only the planted 4000s can be hot.
    rng.fill(m, cv::RNG::UNIFORM, 800, 1200);
    for (int k = 0; k < 40; ++k) m.at<ushort>(rng.uniform(0, 37), rng.uniform(0, 50)) = 4000;  // hot samples
    Planes p = split(m, type);
    cv::Mat merged(36, 50, CV_16UC1, cv::Scalar(0));
    TemplateBlenderRaw::mergeRaw(p.r, p.g, p.b, merged, static_cast<RAWTYPE>(type));
    EXPECT_EQ(cv::norm(merged, referenceRepair(m, type), cv::NORM_INF), 0) << type;
    // Merging into the green plane itself gives the same mosaic.
    TemplateBlenderRaw::mergeRaw(p.r, p.g, p.b, p.g, static_cast<RAWTYPE>(type));
    // The green plane already has the mosaic's size, which is what lets it be input and output at
    // once.
    EXPECT_EQ(cv::norm(p.g, merged, cv::NORM_INF), 0) << type;
    // Buffers of the right size and type are reused.
    const uchar* data[3] = {p.r.data, p.g.data, p.b.data};
    TemplateBlenderRaw::splitRawWidthFixBadPixels(m, p.r, p.g, p.b, static_cast<RAWTYPE>(type), 1.6f);
    EXPECT_EQ(p.r.data, data[0]);
    EXPECT_EQ(p.g.data, data[1]);
    EXPECT_EQ(p.b.data, data[2]);
  }
}

TEST(TemplateBlenderRawTest, RefusesMosaicsAndOutputsItCannotServe) {
  struct Case {
    const char* name;
    cv::Mat mosaic, out;
    int result;
  };
  const Case cases[] = {
      {"8-bit mosaic", cv::Mat(40, 80, CV_8UC1, cv::Scalar(9)), cv::Mat(20, 40, CV_16UC1, cv::Scalar(3)), -2},
      {"16-bit three-channel mosaic", cv::Mat(40, 80, CV_16UC3, cv::Scalar::all(9)),
       cv::Mat(20, 40, CV_16UC1, cv::Scalar(3)), -2},
      {"3 x 3 mosaic", cv::Mat(3, 3, CV_16UC1, cv::Scalar(9)), cv::Mat(20, 40, CV_16UC1, cv::Scalar(3)), -2},
      {"odd output", cv::Mat(40, 80, CV_16UC1, cv::Scalar(9)), cv::Mat(21, 40, CV_16UC1, cv::Scalar(3)), -2},
      {"8-bit output", cv::Mat(40, 80, CV_16UC1, cv::Scalar(9)), cv::Mat(20, 40, CV_8UC1, cv::Scalar(3)), -2},
      {"7 x 9 mosaic is served", cv::Mat(7, 9, CV_16UC1, cv::Scalar(9)), cv::Mat(20, 40, CV_16UC1, cv::Scalar(3)), 0},
  };
  for (const Case& c : cases) {
    TemplateBlenderRaw b;
    b.init(test::TwoLensOffset(4));
    // Copies of a cv::Mat share pixels; without the clone the blend would write into c.out, the
    // reference for the untouched check.
    cv::Mat out = c.out.clone();
    // Errors arrive on descriptor 2; descriptor 1 is captured apart to keep the timing line out of
    // the error text.
    zelvo::test::FdCapture err(2);
    zelvo::test::FdCapture quiet(1);
    EXPECT_EQ(b.blendImage(c.mosaic, out), c.result) << c.name;
    quiet.Stop();
    const std::string text = err.Stop();
    if (c.result == 0) {
      EXPECT_EQ(text, "") << c.name;
      // The output started at 3, so a difference shows that the blend really wrote.
      EXPECT_GT(test::MaxDiff(out, cv::Scalar(3)), 0) << c.name;
      continue;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name << ": " << text;
    EXPECT_NE(text.find(" E TemplateBlenderRaw:"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(cv::norm(out, c.out, cv::NORM_INF), 0) << c.name;
  }
  // The split leaves nothing behind for a later blend to use; the merge writes nothing.
  Planes p = split(cv::Mat(40, 80, CV_8UC1), 1);
  EXPECT_TRUE(p.r.empty() && p.g.empty() && p.b.empty());
  // The odd height of 21 is what makes the merge refuse here.
  cv::Mat dst(21, 40, CV_16UC1, cv::Scalar(3));
  TemplateBlenderRaw::mergeRaw(cv::Mat(10, 20, CV_16UC1), cv::Mat(21, 40, CV_16UC1), cv::Mat(10, 20, CV_16UC1), dst,
                               RAW_BGGR);
  EXPECT_EQ(test::MaxDiff(dst, cv::Scalar(3)), 0);
}

TEST(TemplateBlenderRawTest, RawBlendMatchesItsStepsAndTheColourBlend) {
  const zelvo::test::SpherePattern pattern = zelvo::test::SinePattern(40);
  const zelvo::test::DualFisheyeCalibration cal = test::StitchRig(4, 3);
  const cv::Mat frame = zelvo::test::RenderDualFisheye(cal, test::GeneratorLensModel(4), pattern);
  cv::Mat frame16;
  // 255 * 257 = 65535, so the 8-bit range fills the 16-bit one exactly; the division by 257
  // further down undoes it.
  frame.convertTo(frame16, CV_16U, 257);
  cv::Mat stacked;  // lens 0 above lens 1, as the cameras write raw photos
  cv::vconcat(frame16.colRange(0, 1440), frame16.colRange(1440, 2880), stacked);

  TemplateBlenderImpl colour;
  colour.init(cal.ToOffsetString());
  cv::Mat bgr(960, 1920, CV_8UC3);
  ASSERT_EQ(colour.blendImage(frame, bgr), 0);

  std::vector<int> codes;
  for (int type : {0, 1, 2, 3}) {
    const cv::Mat mosaic = zelvo::test::MosaicFromBgr16(stacked, type);
    TemplateBlenderRaw raw;
    raw.setRawType(static_cast<RAWTYPE>(type));
    raw.init(cal.ToOffsetString());
    cv::Mat out(960, 1920, CV_16UC1, cv::Scalar(0));
    zelvo::test::FdCapture capture(1);
    ASSERT_EQ(raw.blendImage(mosaic, out), 0);
    const std::string line = capture.Stop();
    EXPECT_EQ(line.rfind("blendImage time:", 0), 0u) << line;
    // The prefix is 16 characters long, so the number starts right after it.
    EXPECT_GT(std::stod(line.substr(16)), 0.0) << line;

    // The same steps, written out.
    Planes p = split(mosaic, type);
    cv::Mat g, b, r;
    RelayTopBottomToSideBySide(p.g, g);
    RelayTopBottomToSideBySide(p.b, b);
    RelayTopBottomToSideBySide(p.r, r);
    // red needs its own clone, as a plain copy would share blue's pixels.
    cv::Mat mine(960, 1920, CV_16UC1, cv::Scalar(0)), blue(480, 960, CV_16UC1, cv::Scalar(0)), red = blue.clone();
    ASSERT_EQ(raw.blend(g, mine, 0), 0);
    ASSERT_EQ(raw.blend(b, blue, 0), 0);
    ASSERT_EQ(raw.blend(r, red, 0), 0);
    // mine serves as green plane and as target, the in-place merge tested above.
    TemplateBlenderRaw::mergeRaw(red, mine, blue, mine, static_cast<RAWTYPE>(type));
    EXPECT_EQ(cv::norm(out, mine, cv::NORM_INF), 0) << type;

    const int code = zelvo::test::BayerToBgrCode(type);
    ASSERT_GE(code, 0) << type;
    codes.push_back(code);
    cv::Mat demosaiced, demosaiced8;
    cv::cvtColor(out, demosaiced, code);
    demosaiced.convertTo(demosaiced8, CV_8U, 1.0 / 257);
    // Leaves out 8 pixels at each border, where demosaicing lacks real neighbours.
    const cv::Rect inner(8, 8, 1920 - 16, 960 - 16);
    const double psnr = zelvo::test::Psnr(demosaiced8(inner), bgr(inner));
    std::cout << "phase " << type << ": demosaiced raw blend against the colour blend " << psnr << " dB\n";
    EXPECT_GE(psnr, 35.0) << type;
  }
  // std::unique only drops adjacent repeats, so the codes must be sorted first.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end());  // four phases, four codes
}

}  // namespace
}  // namespace tav
