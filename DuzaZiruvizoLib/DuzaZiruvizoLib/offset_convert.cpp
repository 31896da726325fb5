/*
 * Rewrites offset strings by parsing them into an Offset, changing lenses 0 and 1, and printing
 * the result. convertOffset works on a Geometry copy of circles and sizes and stores it back once
 * the chosen case is done, whereas alignOffset replaces the angles through rotation matrices.
 * Strings with fewer than two lenses, including ones that setOffset rejects, are copied through
 * verbatim. Other results are printed afresh, so their numbers take getOffset's three-decimal
 * form.
 */
#include "DuzaZiruvizoLib/offset_convert.h"

#include <Eigen/Dense>

#include <cstdint>
#include <limits>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"
#include "DuzaZiruvizoLib/offset.h"
#include "DuzaZiruvizoLib/transform.h"

namespace tav {
namespace {

// Holds an entry for each lens, but the helpers touch just the first two; the rest pass through to
// the setters unchanged.
struct Geometry {
  std::vector<float> x, y, r;
  std::vector<int> w, h;
};

// Lens 0's height gives the factor for both circles. The sizes stay as they were, so this must run
// before setSize overwrites h[0].
void scaleToHeight(Geometry& g, int height) {
  const float s = static_cast<float>(height) / static_cast<float>(g.h[0]);
  for (size_t i = 0; i < 2; ++i) {
    g.x[i] *= s;
    g.y[i] *= s;
    g.r[i] *= s;
  }
}

void setSize(Geometry& g, int w, int h) {
  g.w[0] = g.w[1] = w;
  g.h[0] = g.h[1] = h;
}

// Crop of `border` pixels from every side of each half-image, or its inverse
// for a negative border.
void crop(Geometry& g, float border) {
  g.x[0] -= border;
  // Lens 1 sits in the right half, past both cropped sides of the left half and its own left side.
  // With border 8, a centre at 2280 of 3040 moves to 2256 of 3008, still the middle of its half.
  g.x[1] -= 3 * border;
  g.y[0] -= border;
  g.y[1] -= border;
}

bool fitsInt(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

using Mat3 = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;

Mat3 orientation(float roll, float pitch, float yaw, bool halfTurn) {
  // The 90 degrees added to pitch are taken off again in decompose; the two have to change
  // together.
  Mat3 m = Mat3::Identity();
  Transform::rotPitch(pitch + 90.0f, m.data());
  Transform::rotYaw(yaw, m.data());
  Transform::rotRoll(roll, m.data());
  if (halfTurn) Transform::rotYaw(180.0f, m.data());
  return m;
}

void decompose(const Mat3& m, float& roll, float& pitch, float& yaw) {
  const Eigen::Matrix3f plain = m;
  // Axes 1, 2, 0 mean a turn about Y, then Z, then X in the matrix product. The angles may differ
  // from those that built the matrix and still describe the same rotation.
  const Eigen::Vector3f e = plain.eulerAngles(1, 2, 0);
  const float pi = 3.1415927f;
  pitch = e[0] * 180.0f / pi - 90.0f;
  yaw = e[1] * 180.0f / pi;
  roll = e[2] * 180.0f / pi;
}

}  // namespace

void OffsetConvert::convertOffset(const std::string& in, std::string& out, CONVERTTYPE type) {
  // The cast turns negative values into large ones, so a single comparison refuses both ends of
  // the range.
  if (static_cast<unsigned int>(type) > 21u) {
    out = in;
    return;
  }
  Offset offset;
  offset.setOffset(in);
  int n = 0;
  offset.getCircleNum(n);
  if (n < 2) {  // nothing a two-lens conversion could touch
    out = in;
    return;
  }
  Geometry g;
  offset.getCircle(g.x, g.y, g.r);
  offset.getSize(g.w, g.h);

  switch (type) {
    case 0:
      scaleToHeight(g, 1920);
      setSize(g, 3840, 960);
      // Applied after scaling, in pixels of the 1920-high frame: a centre at 960 moves to 80.5,
      // and case 1 moves it back.
      g.y[0] += -879.5f;
      g.y[1] += -879.5f;
      break;
    case 1:
      scaleToHeight(g, 960);
      setSize(g, 3840, 1920);
      g.y[0] += 879.5f;
      g.y[1] += 879.5f;
      break;
    case 2:
    case 12:
    case 14:
    case 20: {
      // Sizes come from file data: a doubled one that leaves int refuses the string.
      if (!fitsInt(int64_t{g.h[0]} * 2) || !fitsInt(int64_t{g.h[1]} * 2)) {
        out = in;
        return;
      }
      // Moves the right half below the left one. In a 3040x1520 frame, lens 1 at (2280, 760) goes
      // to (760, 2280) and the size becomes 1520x3040. The shift in y needs the old height, so it
      // comes before the doubling.
      const double half = g.w[1] * 0.5;
      g.x[1] = static_cast<float>(g.x[1] - half);
      g.y[1] = g.y[1] + static_cast<float>(g.h[1]);
      g.w[0] = static_cast<int>(g.w[0] * 0.5);
      g.w[1] = static_cast<int>(half);
      g.h[0] *= 2;
      g.h[1] *= 2;
      break;
    }
    case 3:
    case 13:
    case 15:
    case 21:
      if (!fitsInt(int64_t{g.w[0]} * 2) || !fitsInt(int64_t{g.w[1]} * 2)) {
        out = in;
        return;
      }
      g.w[0] *= 2;
      g.w[1] *= 2;
      g.h[0] = static_cast<int>(g.h[0] * 0.5);
      g.h[1] = static_cast<int>(g.h[1] * 0.5);
      // Inverse of the stacking case. The sizes are already updated here, so half the new width is
      // the old width, and (760, 2280) in 1520x3040 returns to (2280, 760).
      g.x[1] = static_cast<float>(g.x[1] + g.w[1] * 0.5);
      g.y[1] = g.y[1] - static_cast<float>(g.h[1]);
      break;
    case 4:
    case 5:
    case 6:
    case 7: {
      const float factors[4] = {1.016f, 0.907f, 1.025f, 0.995f};
      const Lens::LENSTYPE types[4] = {17, 27, 24, 29};
      // The two arrays run in parallel from type 4: type 5 shrinks a radius of 1000 to 907 and
      // sets lens type 27.
      g.r[0] *= factors[type - 4];
      g.r[1] *= factors[type - 4];
      // The case covers lenses 0 and 1; further lenses keep their own type.
      std::vector<Lens::LENSTYPE> lensTypes;
      offset.getLensType(lensTypes);
      lensTypes[0] = lensTypes[1] = types[type - 4];
      offset.setLensType(lensTypes);
      break;
    }
    case 8:
    case 16:
      scaleToHeight(g, 1520);
      // A border of 8 takes 4 * 8 from the width and 2 * 8 from the height, 3040x1520 to
      // 3008x1504. The radius is scaled but not cropped.
      crop(g, 8);
      setSize(g, 3008, 1504);
      break;
    case 9:
    case 17:
      scaleToHeight(g, 1504);
      crop(g, -8);
      setSize(g, 3040, 1520);
      break;
    case 10:
    case 18:
      scaleToHeight(g, 3040);
      crop(g, 80);
      setSize(g, 5760, 2880);
      break;
    case 11:
    case 19:
      scaleToHeight(g, 2880);
      crop(g, -80);
      setSize(g, 6080, 3040);
      break;
    default:
      break;
  }
  offset.setCircle(g.x, g.y, g.r);
  offset.setSize(g.w, g.h);
  offset.getOffset(out);
}

void OffsetConvert::alignOffset(const std::string& in, std::string& out, int lens) {
  Offset offset;
  offset.setOffset(in);
  int n = 0;
  offset.getCircleNum(n);
  if (n < 2) {
    out = in;
    return;
  }
  std::vector<float> parsedRoll, parsedPitch, parsedYaw;
  offset.getEuler(parsedRoll, parsedPitch, parsedYaw);
  Lens::LENSVER version = 0;
  offset.getVersion(version);

  const Mat3 o0 = orientation(parsedRoll[0], parsedPitch[0], parsedYaw[0], true);
  const Mat3 o1 = orientation(parsedRoll[1], parsedPitch[1], parsedYaw[1], false);
  // The rotation that carries lens 0 onto lens 1, since rel * o0 = o1. Keeping it while one lens
  // goes to its nominal angles preserves the measured relation of the pair.
  const Mat3 rel = o1 * o0.transpose();

  // Alignment concerns the pair of lenses 0 and 1; further lenses keep their angles.
  std::vector<float> roll, pitch, yaw;
  Lens::getEuler(roll, pitch, yaw, version);
  // getEuler may return six or eight entries for some versions. Cutting to two and appending the
  // parsed rest brings the lists back to the lens count, which getOffset indexes by.
  roll.resize(2);
  pitch.resize(2);
  yaw.resize(2);
  roll.insert(roll.end(), parsedRoll.begin() + 2, parsedRoll.end());
  pitch.insert(pitch.end(), parsedPitch.begin() + 2, parsedPitch.end());
  yaw.insert(yaw.end(), parsedYaw.begin() + 2, parsedYaw.end());
  if (lens == 0) {
    const Mat3 n0 = orientation(roll[0], pitch[0], yaw[0], true);
    // Lens 1 carries no half turn in `orientation`, so the product decomposes straight into its
    // angles.
    decompose(rel * n0, roll[1], pitch[1], yaw[1]);
  } else if (lens == 1) {
    // The extra half turn is lens 0's own; a half turn is its own inverse.
    const Mat3 n1 = orientation(roll[1], pitch[1], yaw[1], true);
    decompose(rel.transpose() * n1, roll[0], pitch[0], yaw[0]);
  }
  offset.setEuler(roll, pitch, yaw);
  offset.getOffset(out);
}

}  // namespace tav
