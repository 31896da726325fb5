/*
 * Answers questions about a lens kind from two fixed tables: normalised radius for an incidence
 * angle, the inverse, the field of view, and the nominal angles of a rig version. The low 8 bits
 * of a type pick the row through coeffRow, which the polynomial methods share, while getFov
 * applies the same rule to its own table. The inverse hands a shifted copy of the row to the
 * closed-form quartic solver in lens_root.h. No state is kept, so calls may come in any order.
 */
#include "DuzaZiruvizoLib/lens.h"

#include <cmath>

#include "DuzaZiruvizoLib/lens_root.h"

namespace tav {
namespace {

constexpr int kKinds = 32;

// Full view in degrees at index kind - 1, in step with kCoeff: a new kind needs a row in both
// tables and a larger kKinds.
const double kFov[kKinds] = {
    220, 210, 170, 236, 236, 211, 236, 220, 210, 200.3, 214, 200, 210, 210, 203, 210,
    210, 191, 200, 236, 190, 208, 205, 196, 200, 210, 190, 203, 196, 190, 200, 210,
};

// Some entries are spelled with 16-17 digits on purpose: the stored doubles are
// not the ones nearest to the short decimal forms.
const double kCoeff[kKinds][5] = {
    {-0.0004, 0.0192, -7.896999999999999e-06, -1.0449999999999999e-07, -2.4940000000000003e-09},
    {-0.0004, 0.0192, -7.896999999999999e-06, -1.0449999999999999e-07, -2.4940000000000003e-09},
    {0, 0.033707, 0.00010995, -3.4202e-06, 9.3345e-09},
    {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09},
    {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09},
    {-0.0008, 0.018, -1.252e-05, -6.696e-08, -1.437e-09},
    {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09},
    {-0.0025, 0.0169, -3.679e-05, 6.757499999999999e-07, -4.1093e-09},
    {0.0026, 0.0171, 1.2190000000000002e-05, -2.7019e-07, -9.5596e-10},
    {0, 0.0166, -1.1297e-05, 1.3325e-07, -2.015e-09},
    {0, 0.0169, -1.8189e-05, 2.4828e-07, -2.6403e-09},
    {-0.001, 0.0331, -1.6306e-05, 1.3047e-07, -3.2436e-09},
    {-0.0028074, 0.024317, -5.045e-05, 1.1095e-06, -8.8568e-09},
    {-0.00087373, 0.015051, -1.3445e-05, 2.2256e-07, -2.0802e-09},
    {0, 0.018777, 1.3379e-05, -1.7029e-07, -3.38e-09},
    {0, 0.018393, -2.1462e-05, 4.0165e-07, -3.7618e-09},
    {-0.0028074, 0.024317, -5.045e-05, 1.1095e-06, -8.8568e-09},
    {0, 0.031036, -8.0394e-06, -3.3297e-07, -2.9722e-09},
    {0, 0.024134, -7.4557e-05, 2.0846e-06, -1.4576e-08},
    {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09},
    {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09},
    {0, 1.0, 0.000268828, 1.82414e-05, -1.54088e-07},
    {0, 0.020237, 1.2379e-05, -6.4541e-07, -4.954e-10},
    {0, 0.0256, -7.0571e-05, 2.2326e-06, -1.7215e-08},
    {-0.001, 0.0331, -1.6306e-05, 1.3047e-07, -3.2436e-09},
    {-0.0028074, 0.024317, -5.045e-05, 1.1095e-06, -8.8568e-09},
    {0, 0.023693, -5.9584e-05, 1.8402e-06, -1.4809e-08},
    {0, 0.018777, 1.3379e-05, -1.7029e-07, -3.38e-09},
    {0, 0.024029, -6.86e-05, 2.0052e-06, -1.4266e-08},
    {0, 0.019269, 6.4339e-06, 9.0452e-07, -9.2109e-09},
    {0, 0.10392, 1.8477e-05, 3.6264e-08, -2.2362e-08},
    {0, 1.0, -0.001663, 4.0685e-05, -3.4541e-07},
};

// Equal to the row of kind 4, whose view is also 236 degrees, so an unknown kind gives the same
// results as kind 4.
const double kDefaultCoeff[5] = {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09};

const double* coeffRow(int type) {
  // 260 gives kind 4 and reads index 3; -1 gives 255, which is outside the table and takes the
  // default row.
  const int kind = type & 255;
  return (kind >= 1 && kind <= kKinds) ? kCoeff[kind - 1] : kDefaultCoeff;
}

}  // namespace

double Lens::getFov(int type) {
  const int kind = type & 255;
  return (kind >= 1 && kind <= kKinds) ? kFov[kind - 1] : kDefaultFov;
}

void Lens::getCoeff(std::vector<double>& coeffs, int type) {
  const double* row = coeffRow(type);
  coeffs.assign(row, row + 5);
}

double Lens::fov2Radius(double angle, int type) {
  const double* c = coeffRow(type);
  const double a2 = angle * angle;
  // The grouping fixes the order in which the doubles round, so rearranging the terms can change
  // the last bits.
  return c[3] * (a2 * angle) + (c[2] * a2 + (c[1] * angle + c[0])) + c[4] * (a2 * a2);
}

double Lens::radius2Fov(float radius, int type) {
  const double* k = coeffRow(type);
  // Taking the radius off the constant term turns rho(x) = radius into a search for a zero. For
  // kind 3 the search runs from 0 to 85 degrees, half of its 170.
  const double coeff[5] = {k[0] - static_cast<double>(radius), k[1], k[2], k[3], k[4]};
  return lensroot::quarticRoot<double>(coeff, 0.0, getFov(type) * 0.5, -1.0);
}

// The version alone sets the number of entries: six for 6 and 7, eight for 10, two otherwise. A
// caller with another lens count has to resize the lists, as alignOffset does.
void Lens::getEuler(std::vector<float>& roll, std::vector<float>& pitch, std::vector<float>& yaw,
                    int version) {
  roll.clear();
  pitch.clear();
  yaw.clear();
  auto add = [&](float r, float p, float y) {
    roll.push_back(r);
    pitch.push_back(p);
    yaw.push_back(y);
  };
  switch (version) {
    case 2:
    case 3:
    case 9:
      add(0, 0, 0);
      add(180, 0, 0);
      break;
    case 4:
    case 5:
      add(90, 0, 0);
      add(90, 0, 0);
      break;
    case 6:
      for (int i = 0; i < 6; ++i) add(180, 0, -60.0f * i);
      break;
    case 7:
      for (int i = 0; i < 6; ++i) add(0, 0, 60.0f * i);
      break;
    case 10:
      for (int i = 0; i < 8; ++i) add(0, 0, 45.0f * i);
      break;
    case 11:
      add(90, 0, 0);
      add(-90, 0, 180);
      break;
    default:  // 0, 1, 8 and every value outside 0..11
      add(0, 0, 0);
      add(0, 0, 0);
      break;
  }
}

}  // namespace tav
