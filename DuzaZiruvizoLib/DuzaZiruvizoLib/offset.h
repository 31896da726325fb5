// In-memory model of the offset string: lens count, version and the per-lens
// circle, size, lens type and orientation of a fisheye rig.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "DuzaZiruvizoLib/lens.h"

namespace tav {

class Offset {
 public:
  Offset() = default;

  // Parses `offset`. A string whose lens count is negative or larger than its
  // tokens can describe leaves an empty model (no lenses, version 0).
  void setOffset(const std::string& offset);
  bool getOffset(std::string& out);

  void setCircleNum(int n) { circleNum = n; }
  bool getCircleNum(int& n) const;
  void setVersion(Lens::LENSVER v) { version = v; }
  bool getVersion(Lens::LENSVER& v) const;

  void setLensType(std::vector<Lens::LENSTYPE> types) { lensTypes = std::move(types); }
  bool getLensType(std::vector<Lens::LENSTYPE>& types) const;
  bool getLensType(Lens::LENSTYPE& type, int index) const;

  void setSize(std::vector<int> w, std::vector<int> h);
  bool getSize(std::vector<int>& w, std::vector<int>& h) const;
  bool getSize(int& width, int& height, int index) const;

  void setCircle(std::vector<float> x, std::vector<float> y, std::vector<float> r);
  bool getCircle(std::vector<float>& x, std::vector<float>& y, std::vector<float>& r) const;
  bool getCircle(float& x, float& y, float& r, int index) const;

  void setEuler(std::vector<float> r, std::vector<float> p, std::vector<float> y);
  bool getEuler(std::vector<float>& r, std::vector<float>& p, std::vector<float>& y) const;

 private:
  void clearModel();

  std::string text;
  int32_t circleNum = 0;
  Lens::LENSVER version = 0;
  std::vector<Lens::LENSTYPE> lensTypes;
  std::vector<int32_t> widths;
  std::vector<int32_t> heights;
  std::vector<float> circleX;
  std::vector<float> circleY;
  std::vector<float> circleR;
  std::vector<float> roll;
  std::vector<float> pitch;
  std::vector<float> yaw;
  std::vector<std::array<float, 3>> extras;
};

}  // namespace tav
