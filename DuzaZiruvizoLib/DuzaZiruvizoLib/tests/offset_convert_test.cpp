/*
 * Checks the text-to-text conversion of lens offset strings: convertOffset rescales, crops or
 * restacks the circles, and alignOffset turns a lens to its nominal angles. Conversion results are
 * compared as whole strings or read back through parse into a Model, so that single fields can be
 * compared. Alignment inputs come from withAngles, and relative judges most outputs as rotation
 * matrices, because different angles can describe one rotation. The expected numbers are tied to
 * the fields of kBase, so an edit there means working them out again.
 */
#include "DuzaZiruvizoLib/offset_convert.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"

namespace tav {
namespace {

// Fields are the lens count, then radius, centre x, centre y, yaw, pitch and roll for each lens,
// then one shared width and height. The last field holds the version above its low byte and the
// lens type in it: 772 = 3 * 256 + 4. The circles lie side by side, so lens 1's x of 2280.5 falls
// in the right 1520-pixel half.
const std::string kBase =
    "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_3040_1520_772";

// Expected strings worked out from the conversion table in single precision.
TEST(OffsetConvertTest, ConversionTable) {
  // Radius and x scale by 3840 / 3040, so 745.5 becomes 941.684. The y values scale too, then drop
  // by 879.5: 760.125 gives 960.158, then 80.658.
  const std::string t0 =
      "2_941.684_970.421_80.658_0.000_0.000_0.000_940.737_2880.631_80.342_0.125_-0.500_180.250_3840_960_772";
  // The scale is 1920 / 3040 although the new frame is 3840 wide, and y then rises by 879.5:
  // 480.079 becomes 1359.579.
  const std::string t1 =
      "2_470.842_485.211_1359.579_0.000_0.000_0.000_470.368_1440.316_1359.421_0.125_-0.500_180.250_3840_1920_772";
  // Lens 1 moves from the right half to the lower one: x is 2280.5 - 1520 and y is 759.875 + 1520.
  // Lens 0 and both radii keep their values.
  const std::string t2 =
      "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_760.500_2279.875_0.125_-0.500_180.250_1520_3040_772";
  // The crop takes 8 pixels off each side of both square halves. Lens 1's x falls by 24, not 8,
  // because the 16 pixels cut from lens 0's half also lie to its left.
  const std::string t8 =
      "2_745.500_760.250_752.125_0.000_0.000_0.000_744.750_2256.500_751.875_0.125_-0.500_180.250_3008_1504_772";
  // The offset is scaled to a width of 3008 before the 8-pixel margins go back on: 768.25 * 3008 /
  // 3040 + 8 = 768.163. Lens 1's x gains 24.
  const std::string t9 =
      "2_737.653_768.163_760.124_0.000_0.000_0.000_736.911_2280.495_759.876_0.125_-0.500_180.250_3040_1520_772";
  // Scaled to 6080 x 3040 first, then cropped by 80 a side: 768.25 * 2 - 80 = 1456.5, and lens 1
  // gets 4561 - 240 = 4321.
  const std::string t10 =
      "2_1491.000_1456.500_1440.250_0.000_0.000_0.000_1489.500_4321.000_1439.750_0.125_-0.500_180.250_5760_2880_772";
  // Scaled to a width of 5760, then padded by 80 a side: 1455.632 + 80 = 1535.632.
  const std::string t11 =
      "2_1412.526_1535.632_1520.237_0.000_0.000_0.000_1411.105_4560.947_1519.763_0.125_-0.500_180.250_6080_3040_772";
  // Types 4 to 7 replace the lens type and rescale the radii, leaving centres and size alone. Type
  // 4 gives 745.5 * 1.016 = 757.428 and a last field of 785 = 3 * 256 + 17.
  struct Case {
    std::vector<int> types;  // rows of the table that run the same code
    std::string expected;
  } cases[] = {
      {{0}, t0},
      {{1}, t1},
      {{2, 12, 14, 20}, t2},
      {{4}, "2_757.428_768.250_760.125_0.000_0.000_0.000_756.666_2280.500_759.875_0.125_-0.500_180.250_3040_1520_785"},
      {{5}, "2_676.169_768.250_760.125_0.000_0.000_0.000_675.488_2280.500_759.875_0.125_-0.500_180.250_3040_1520_795"},
      {{6}, "2_764.138_768.250_760.125_0.000_0.000_0.000_763.369_2280.500_759.875_0.125_-0.500_180.250_3040_1520_792"},
      {{7}, "2_741.773_768.250_760.125_0.000_0.000_0.000_741.026_2280.500_759.875_0.125_-0.500_180.250_3040_1520_797"},
      {{8, 16}, t8},
      {{9, 17}, t9},
      {{10, 18}, t10},
      {{11, 19}, t11},
      {{22, 100, -1}, kBase},
  };
  for (const Case& c : cases) {
    for (int type : c.types) {
      std::string out;
      OffsetConvert::convertOffset(kBase, out, type);
      EXPECT_EQ(out, c.expected) << "type " << type;
    }
  }
  // Stacked to side by side undoes side by side to stacked (even width).
  for (int type : {3, 13, 15, 21}) {
    std::string out;
    OffsetConvert::convertOffset(t2, out, type);
    EXPECT_EQ(out, kBase) << "type " << type;
  }
}

TEST(OffsetConvertTest, InPlaceAndPassThrough) {
  // One string serves as input and output, so the text must be fully read before the result
  // replaces it. After the crop the width is already 3008, which makes the second call's scale 1:
  // 768.25 - 8 + 8.
  std::string s = kBase;
  OffsetConvert::convertOffset(s, s, 8);
  OffsetConvert::convertOffset(s, s, 9);
  // Crop and its inverse restore centres and size of a 3040 x 1520 offset.
  Offset o;
  o.setOffset(s);
  std::vector<float> x, y, r;
  o.getCircle(x, y, r);
  EXPECT_FLOAT_EQ(x[0], 768.25f);
  EXPECT_FLOAT_EQ(x[1], 2280.5f);
  EXPECT_FLOAT_EQ(y[0], 760.125f);
  int w, h;
  o.getSize(w, h, 0);
  EXPECT_EQ(w, 3040);
  EXPECT_EQ(h, 1520);

  // Unknown types copy the text, whatever it holds.
  std::string junk = "not an offset";
  OffsetConvert::convertOffset(junk, s, 22);
  EXPECT_EQ(s, junk);

  // A crop of a 6080 x 3040 offset scales by one half first.
  OffsetConvert::convertOffset(
      "2_1491.000_1536.500_1520.250_0.000_0.000_0.000_1489.500_4561.000_1519.750_0.000_0.000_0.000_6080_3040_772", s,
      8);
  EXPECT_EQ(s,
            "2_745.500_760.250_752.125_0.000_0.000_0.000_744.750_2256.500_751.875_0.000_0.000_0.000_3008_1504_772");
}

struct Model {
  int n = 0;
  Lens::LENSVER version = 0;
  std::vector<float> x, y, r, roll, pitch, yaw;
  std::vector<int> w, h;
  std::vector<Lens::LENSTYPE> types;
};

Model parse(const std::string& text) {
  Offset o;
  o.setOffset(text);
  Model m;
  o.getCircleNum(m.n);
  o.getVersion(m.version);
  o.getCircle(m.x, m.y, m.r);
  o.getEuler(m.roll, m.pitch, m.yaw);
  o.getSize(m.w, m.h);
  o.getLensType(m.types);
  return m;
}

// Lenses 0 and 1 of a three-lens string convert as the same pair in two-lens
// form does; lens 2 and the version come through untouched.
TEST(OffsetConvertTest, ThreeLensStringsConvertTheirFirstPairOnly) {
  // In this form each lens carries its own width, height and type, and the last field is the bare
  // version 6. The two-lens form below shares them, with 1540 = 6 * 256 + 4.
  const std::string three =
      "3_700.000_760.000_760.000_0.000_0.000_0.000_1520_1520_4_700.000_2280.000_760.000_120.000_0.000_0.000_1520_1520_"
      "4_700.000_3800.000_760.000_240.000_0.000_0.000_1520_1520_4_6";
  const std::string pair =
      "2_700.000_760.000_760.000_0.000_0.000_0.000_700.000_2280.000_760.000_120.000_0.000_0.000_1520_1520_1540";
  const Model in = parse(three);
  ASSERT_EQ(in.n, 3);
  for (int type = 0; type <= 21; ++type) {
    std::string out, pairOut;
    OffsetConvert::convertOffset(three, out, type);
    OffsetConvert::convertOffset(pair, pairOut, type);
    const Model m = parse(out), p = parse(pairOut);
    ASSERT_EQ(m.n, 3) << type;
    for (size_t size : {m.x.size(), m.y.size(), m.r.size(), m.roll.size(), m.w.size(), m.h.size(), m.types.size()}) {
      EXPECT_EQ(size, 3u) << "type " << type << ": " << out;
    }
    EXPECT_EQ(m.version, 6) << type;
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(m.x[i], p.x[i]) << type;
      EXPECT_FLOAT_EQ(m.y[i], p.y[i]) << type;
      EXPECT_FLOAT_EQ(m.r[i], p.r[i]) << type;
      EXPECT_EQ(m.h[i], p.h[i]) << type;
      EXPECT_EQ(m.types[i], p.types[i]) << type;
    }
    EXPECT_EQ(m.w[0], p.w[0]) << type;
    // The last "_700.000_" is lens 2's radius, so this tail covers all of lens 2 and the version,
    // compared character by character.
    EXPECT_EQ(out.substr(out.rfind("_700.000_")), three.substr(three.rfind("_700.000_"))) << type;
  }
  // Value 2 does not select the third lens: it acts on the first pair just as it does for a
  // two-lens string.
  for (int lens : {0, 1, 2}) {
    std::string out, pairOut;
    OffsetConvert::alignOffset(three, out, lens);
    OffsetConvert::alignOffset(pair, pairOut, lens);
    const Model m = parse(out), p = parse(pairOut);
    ASSERT_EQ(m.n, 3) << lens;
    EXPECT_EQ(m.roll.size(), 3u);
    EXPECT_EQ(m.pitch.size(), 3u);
    EXPECT_EQ(m.yaw.size(), 3u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(m.roll[i], p.roll[i]) << lens;
      EXPECT_FLOAT_EQ(m.pitch[i], p.pitch[i]) << lens;
      EXPECT_FLOAT_EQ(m.yaw[i], p.yaw[i]) << lens;
    }
    EXPECT_EQ(out.substr(out.rfind("_700.000_")), three.substr(three.rfind("_700.000_"))) << lens;
  }
}

// Sizes near the int limit: a doubled size that does not fit leaves the
// string unchanged; one that fits converts as before.
TEST(OffsetConvertTest, SizesThatWouldOverflowAreRefused) {
  auto sized = [](long long w, long long h) {
    return "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_" +
           std::to_string(w) + "_" + std::to_string(h) + "_772";
  };
  // Type 2 halves the width and doubles the height, type 3 does the reverse. 1073741823 doubles to
  // 2147483646 and fits, one more does not; on the negative side -1073741824 doubles to exactly
  // the smallest int. Refused rows leave outW and outH unused.
  struct Case {
    int type;
    long long w, h;
    bool converts;
    long long outW, outH;
  } cases[] = {
      {2, 2147483647, 2147483647, false, 0, 0},
      {2, 3040, 1073741824, false, 0, 0},
      {2, 3040, -1073741825, false, 0, 0},
      {2, 3040, 1073741823, true, 1520, 2147483646},
      {2, 3040, -1073741824, true, 1520, -2147483648LL},
      {3, 1073741824, 1520, false, 0, 0},
      {3, 2147483647, 2147483647, false, 0, 0},
      {3, 1073741823, 1520, true, 2147483646, 760},
      {14, 2147483647, 1520, true, 1073741823, 3040},
  };
  for (const Case& c : cases) {
    const std::string in = sized(c.w, c.h);
    std::string out;
    OffsetConvert::convertOffset(in, out, c.type);
    if (!c.converts) {
      EXPECT_EQ(out, in) << c.type;
      continue;
    }
    const Model m = parse(out);
    EXPECT_EQ(m.w[0], c.outW) << in << " type " << c.type;
    EXPECT_EQ(m.h[0], c.outH) << in << " type " << c.type;
  }
}

using Mat3 = Eigen::Matrix3d;

double rad(double deg) { return deg * M_PI / 180.0; }

// Lens orientations rebuilt independently of the library's rotation products.
Mat3 orientation(double roll, double pitch, double yaw, bool halfTurn) {
  using Eigen::AngleAxisd;
  using Eigen::Vector3d;
  // The rightmost factor acts first: half turn, roll, yaw, then pitch. With all angles at zero the
  // added 90 degrees carry +Z onto +X.
  return (AngleAxisd(rad(pitch + 90), Vector3d::UnitY()) * AngleAxisd(rad(yaw), Vector3d::UnitZ()) *
          AngleAxisd(rad(roll), Vector3d::UnitX()) * AngleAxisd(halfTurn ? M_PI : 0.0, Vector3d::UnitZ()))
      .toRotationMatrix();
}

// The transpose of a rotation is its inverse, so this is the turn from lens 0's orientation to
// lens 1's. Lens 0 takes the extra half turn, so the two calls must not be swapped.
Mat3 relative(const std::string& text) {
  Offset o;
  o.setOffset(text);
  std::vector<float> r, p, y;
  o.getEuler(r, p, y);
  return orientation(r[1], p[1], y[1], false) * orientation(r[0], p[0], y[0], true).transpose();
}

// Arguments run roll, pitch, yaw, the reverse of their order in the text. The lens type of kBase
// stays, so version 4 ends the string with 1028.
std::string withAngles(int version, float r0, float p0, float y0, float r1, float p1, float y1) {
  Offset o;
  o.setOffset(kBase);
  o.setVersion(version);
  o.setEuler({r0, r1}, {p0, p1}, {y0, y1});
  std::string s;
  o.getOffset(s);
  return s;
}

TEST(OffsetConvertTest, AlignmentKeepsTheRelativeRotation) {
  const std::string inputs[] = {
      withAngles(4, 91.2f, 1.5f, -0.75f, 88.6f, -2.25f, 1.125f),
      withAngles(11, 89.5f, -0.5f, 0.25f, -90.75f, 0.5f, 179.5f),
      withAngles(3, 0.5f, 0.25f, -0.125f, 180.75f, -1.0f, 0.5f),
  };
  for (const std::string& in : inputs) {
    for (int lens : {0, 1}) {
      std::string out;
      OffsetConvert::alignOffset(in, out, lens);
      // The string holds three decimals per angle (about 9e-6 rad each), so
      // the relative rotation survives to that resolution, not beyond.
      EXPECT_LT((relative(out) - relative(in)).cwiseAbs().maxCoeff(), 3e-5) << in << " lens " << lens << " -> " << out;

      Offset o;
      o.setOffset(out);
      std::vector<float> r, p, y, nr, np, ny;
      o.getEuler(r, p, y);
      Lens::LENSVER v;
      o.getVersion(v);
      // The nominal angles depend on the version: for version 11 they are roll 90 and yaw 0 for
      // lens 0, roll -90 and yaw 180 for lens 1.
      Lens::getEuler(nr, np, ny, v);
      // The chosen lens sits at its nominal orientation.
      EXPECT_LT((orientation(r[lens], p[lens], y[lens], lens == 0) -
                 orientation(nr[lens], np[lens], ny[lens], lens == 0))
                    .cwiseAbs()
                    .maxCoeff(),
                1e-5);
      // Circles, sizes, lens type and version are written back unchanged.
      EXPECT_EQ(out.substr(0, 24), in.substr(0, 24));
      // The width is the first field starting with 3040, so the tail holds both sizes and the
      // packed version and lens type, but no angles.
      EXPECT_EQ(out.substr(out.find("_3040")), in.substr(in.find("_3040")));
    }
  }
  // Version 4, lens 1: its angles come out exactly as the nominal ones.
  std::string out;
  OffsetConvert::alignOffset(inputs[0], out, 1);
  Offset o;
  o.setOffset(out);
  std::vector<float> r, p, y;
  o.getEuler(r, p, y);
  EXPECT_EQ(r[1], 90.0f);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(y[1], 0.0f);
}

TEST(OffsetConvertTest, AlignmentOfNominalAnglesAndOtherLensValues) {
  const std::string nominal = withAngles(3, 0, 0, 0, 180, 0, 0);
  for (int lens : {0, 1}) {
    std::string out;
    OffsetConvert::alignOffset(nominal, out, lens);
    // Compared as rotations, since a roll of 180 and one of -180 are the same turn but different
    // text.
    EXPECT_LT((relative(out) - relative(nominal)).cwiseAbs().maxCoeff(), 1e-5) << out;
  }
  // Any other lens value resets both lenses and drops the relative rotation.
  std::string out;
  OffsetConvert::alignOffset(withAngles(4, 91.2f, 1.5f, -0.75f, 88.6f, -2.25f, 1.125f), out, 2);
  EXPECT_EQ(out, withAngles(4, 90, 0, 0, 90, 0, 0));
}

}  // namespace
}  // namespace tav
