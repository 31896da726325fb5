/*
 * Carries the nine calibrated numbers between an Offset and a flat array and builds a lens's
 * rotation matrix. directParams and setDirectParams must keep the same order, as one reads back
 * what the other writes.
 */
#include "Stitcher/lens_params.h"

#include <algorithm>
#include <vector>

#include "DuzaZiruvizoLib/transform.h"

namespace tav {

void directParams(const Offset& offset, float p[9]) {
  std::vector<float> x, y, r, e1, e2, e3;
  offset.getCircle(x, y, r);
  offset.getEuler(e1, e2, e3);
  x.resize(2);
  y.resize(2);
  r.resize(2);
  e1.resize(2);
  e2.resize(2);
  e3.resize(2);
  const float v[9] = {x[0], y[0], r[0], x[1], y[1], r[1], e1[1], e2[1], e3[1]};
  std::copy(v, v + 9, p);
}

// Lens 0's angles are not among the nine, so the lists are read first and e1[0], e2[0] and e3[0]
// go back as they were.
void setDirectParams(Offset& offset, const float p[9]) {
  std::vector<float> x, y, r, e1, e2, e3;
  offset.getCircle(x, y, r);
  offset.getEuler(e1, e2, e3);
  for (auto* list : {&x, &y, &r, &e1, &e2, &e3}) {
    if (list->size() < 2) list->resize(2);
  }
  x[0] = p[0];
  y[0] = p[1];
  r[0] = p[2];
  x[1] = p[3];
  y[1] = p[4];
  r[1] = p[5];
  e1[1] = p[6];
  e2[1] = p[7];
  e3[1] = p[8];
  offset.setCircle(x, y, r);
  offset.setEuler(e1, e2, e3);
}

cv::Mat_<float> lensTurn(float e1, float e2, float e3, bool halfTurn) {
  cv::Mat_<float> m = cv::Mat_<float>::eye(3, 3);
  float* p = m.ptr<float>();
  Transform::rotPitch(e2 + 90.0f, p);
  Transform::rotYaw(e3, p);
  Transform::rotRoll(e1, p);
  if (halfTurn) Transform::rotYaw(180.0f, p);
  return m;
}

}  // namespace tav
