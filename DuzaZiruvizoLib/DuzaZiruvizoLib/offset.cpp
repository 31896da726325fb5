/*
 * Converts between the underscore-separated offset string and lists of per-lens values. setOffset
 * splits the text, checks the lens count against the number of tokens, and fills the lists from
 * one of three layouts: a packed one for two lenses, or 9 or 12 fields per lens. The setters then
 * replace whole lists without comparing their lengths with circleNum, and getOffset prints the
 * model back in the matching layout. Callers that change the lens count must therefore bring the
 * lists in line before getOffset, which indexes them by that count.
 */
#include "DuzaZiruvizoLib/offset.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "llog/llog.h"

namespace tav {
namespace {

// Returns at least one token, even for empty text, so setOffset may read the first and last
// without a check. Adjacent or trailing separators give empty tokens: "2_" becomes "2" and "".
std::vector<std::string> splitTokens(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find('_', start);
    if (pos == std::string::npos) {
      tokens.push_back(text.substr(start));
      return tokens;
    }
    tokens.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// atoi semantics, but saturating instead of undefined on overflow.
int toInt(const std::string& s) {
  errno = 0;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Text that does not start with a number gives 0, as in toInt, so a malformed field does not stop
// the parse.
float toFloat(const std::string& s) { return static_cast<float>(std::strtod(s.c_str(), nullptr)); }

void appendf(std::string& out, const char* fmt, double v) {
  char buf[64];
  // snprintf returns the length without the terminator, so 63 characters are the most that fit
  // here; the heap path adds 1 for the same reason.
  const int n = std::snprintf(buf, sizeof buf, fmt, v);
  if (n >= 0 && n < static_cast<int>(sizeof buf)) {
    out.append(buf, n);
    return;
  }
  // Values too large for the buffer (huge floats in "%0.3f").
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::snprintf(big.data(), big.size(), fmt, v);
  out.append(big.data(), n);
}

void appendi(std::string& out, const char* fmt, long long v) {
  // Enough for the formats used here: the longest long long takes 20 characters with its sign,
  // plus the underscore and the terminator.
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, fmt, v);
  out.append(buf, n);
}

}  // namespace

// Leaves `text` alone. A getOffset after this prints "0_0", which parses back to the same empty
// model.
void Offset::clearModel() {
  circleNum = 0;
  version = 0;
  lensTypes.clear();
  widths.clear();
  heights.clear();
  circleX.clear();
  circleY.clear();
  circleR.clear();
  roll.clear();
  pitch.clear();
  yaw.clear();
  extras.clear();
}

void Offset::setOffset(const std::string& offset) {
  text = offset;
  const std::vector<std::string> tok = splitTokens(text);
  const int n = toInt(tok[0]);
  // Kept in 64 bits because toInt can return INT_MAX, and 12 * n would then overflow an int.
  const long long count = static_cast<long long>(tok.size());
  const bool twoLens = n == 2;
  // The 12-field form needs an exact token count, 38 for three lenses. Any other count is read as
  // 9 fields per lens, which needs at least 29 for three.
  const bool form12 = !twoLens && count == 12LL * n + 2;
  // The lens count comes from file data: check it against the tokens before
  // any list is sized by it.
  const long long needed = twoLens ? 16 : (form12 ? 12LL * n + 2 : (n == 0 ? 1 : 9LL * n + 2));
  if (n < 0 || count < needed) {
    LLOGW << "rejected offset string: lens count " << n << " with " << count << " tokens";
    clearModel();
    return;
  }

  circleNum = n;
  circleX.resize(n);
  circleY.resize(n);
  circleR.resize(n);
  roll.resize(n);
  pitch.resize(n);
  yaw.resize(n);
  widths.resize(n);
  heights.resize(n);
  lensTypes.resize(n);

  // The final token closes each layout. With two lenses it packs version and type: 783 is 3 * 256
  // + 15, so version 3 and type 15. Otherwise it is the plain version.
  const int last = toInt(tok.back());
  auto readCircleAndAngles = [&](int i, size_t base) {
    circleR[i] = toFloat(tok[base]);
    circleX[i] = toFloat(tok[base + 1]);
    circleY[i] = toFloat(tok[base + 2]);
    yaw[i] = toFloat(tok[base + 3]);
    pitch[i] = toFloat(tok[base + 4]);
    roll[i] = toFloat(tok[base + 5]);
  };

  if (twoLens) {
    for (int i = 0; i < n; ++i) {
      readCircleAndAngles(i, 6 * i + 1);
      // Both lenses share one size and one type in this layout; tokens 1 to 12 hold their circles
      // and angles.
      widths[i] = toInt(tok[13]);
      heights[i] = toInt(tok[14]);
      lensTypes[i] = last & 255;
    }
    version = last >> 8;
    extras.clear();
    return;
  }

  const size_t fields = form12 ? 12 : 9;
  // Extras of an earlier 12-field string must not be written into this one.
  if (form12) {
    extras.resize(n);
  } else {
    extras.clear();
  }
  for (int i = 0; i < n; ++i) {
    // The 1 skips the lens count: with 9 fields, lens 1 starts at token 10.
    const size_t base = fields * i + 1;
    readCircleAndAngles(i, base);
    widths[i] = toInt(tok[base + 6]);
    heights[i] = toInt(tok[base + 7]);
    lensTypes[i] = toInt(tok[base + 8]);
    if (form12) {
      for (int k = 0; k < 3; ++k) extras[i][k] = toFloat(tok[base + 9 + k]);
    }
  }
  version = last;
}

bool Offset::getOffset(std::string& out) {
  std::string s;
  appendi(s, "%lld_", static_cast<unsigned int>(circleNum));
  auto appendCircleAndAngles = [&](int i) {
    // The text order is radius first and yaw before roll, unlike the accessors, and must match
    // readCircleAndAngles. Three decimals are kept, so 700.12345 comes back as 700.123.
    for (float v : {circleR[i], circleX[i], circleY[i], yaw[i], pitch[i], roll[i]}) {
      appendf(s, "%0.3f_", v);
    }
  };
  if (circleNum == 2) {
    for (int i = 0; i < circleNum; ++i) appendCircleAndAngles(i);
    // Only lens 0's size and type are written for a pair, so values set for lens 1 alone are lost
    // on output.
    appendi(s, "%lld_", widths[0]);
    appendi(s, "%lld_", heights[0]);
    // Shifting as unsigned keeps a negative or large version defined. The type has to fit in 8
    // bits, or it would run into the version.
    appendi(s, "%lld", static_cast<int32_t>(static_cast<uint32_t>(version) << 8) | lensTypes[0]);
  } else {
    // The extras have no setter; they are written back only while their number still equals the
    // lens count.
    const bool form12 = static_cast<long long>(extras.size()) == circleNum;
    for (int i = 0; i < circleNum; ++i) {
      appendCircleAndAngles(i);
      appendi(s, "%lld_", widths[i]);
      appendi(s, "%lld_", heights[i]);
      appendi(s, "%lld_", lensTypes[i]);
      if (form12) {
        for (float v : extras[i]) appendf(s, "%0.3f_", v);
      }
    }
    appendi(s, "%lld", version);
  }
  text = s;
  out = text;
  return true;
}

bool Offset::getCircleNum(int& n) const {
  n = circleNum;
  return true;
}

bool Offset::getVersion(Lens::LENSVER& v) const {
  v = version;
  return true;
}

bool Offset::getLensType(std::vector<Lens::LENSTYPE>& types) const {
  types = lensTypes;
  return true;
}

bool Offset::getLensType(Lens::LENSTYPE& type, int index) const {
  // A text that did not parse leaves no lens; callers pass lens indices from
  // elsewhere (a damaged camera file's offset reaches here).
  if (index < 0 || static_cast<size_t>(index) >= lensTypes.size()) return false;
  type = lensTypes[static_cast<size_t>(index)];
  return true;
}

void Offset::setSize(std::vector<int> w, std::vector<int> h) {
  widths = std::move(w);
  heights = std::move(h);
}

bool Offset::getSize(std::vector<int>& w, std::vector<int>& h) const {
  w = widths;
  h = heights;
  return true;
}

// Unlike getLensType, this does not check `index`; the caller must keep it within the stored
// sizes.
bool Offset::getSize(int& width, int& height, int index) const {
  width = widths[index];
  height = heights[index];
  return true;
}

void Offset::setCircle(std::vector<float> x, std::vector<float> y, std::vector<float> r) {
  circleX = std::move(x);
  circleY = std::move(y);
  circleR = std::move(r);
}

// Returns circleNum entries whatever is stored, with zeros filling the gap: a count of 3 with two
// stored circles gives a third of 0, 0, 0. convertOffset relies on this length.
bool Offset::getCircle(std::vector<float>& x, std::vector<float>& y, std::vector<float>& r) const {
  const int n = circleNum < 0 ? 0 : circleNum;
  x.assign(n, 0.0f);
  y.assign(n, 0.0f);
  r.assign(n, 0.0f);
  const size_t stored = std::min({circleX.size(), circleY.size(), circleR.size(), static_cast<size_t>(n)});
  for (size_t i = 0; i < stored; ++i) {
    x[i] = circleX[i];
    y[i] = circleY[i];
    r[i] = circleR[i];
  }
  return true;
}

bool Offset::getCircle(float& x, float& y, float& r, int index) const {
  x = circleX[index];
  y = circleY[index];
  r = circleR[index];
  return true;
}

void Offset::setEuler(std::vector<float> r, std::vector<float> p, std::vector<float> y) {
  roll = std::move(r);
  pitch = std::move(p);
  yaw = std::move(y);
}

bool Offset::getEuler(std::vector<float>& r, std::vector<float>& p, std::vector<float>& y) const {
  r = roll;
  p = pitch;
  y = yaw;
  return true;
}

}  // namespace tav
