#include "QELRender/ColorConvert/DisplayCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "av_toolbox/ffmpeg_headers.h"

namespace qelrender {

// The curve, from the non-linear BT.2020 R'G'B' that the YCbCr matrix gives
// to non-linear BT.709 R'G'B' for an SDR screen. It works on display light:
// what the HDR display shows is what the SDR screen, a BT.1886 display of
// gamma 2.4 with black at 0 and white at 100 cd/m2, is to show.
//
// 1. To display light, relative to SDR white: 1.0 = 100 cd/m2.
//    - PQ: the SMPTE ST 2084 EOTF gives cd/m2; divided by 100.
//    - HLG: the EOTF of the nominal 1000 cd/m2 display: the BT.2100 inverse
//      OETF gives scene light E in [0, 1], and the OOTF of system gamma 1.2
//      (black 0) display light Fd = 1000 * E^1.2, on each component as the
//      codec library's zscale applies it (BT.2100 scales by luminance,
//      1000 * Ys^0.2 * E; the two agree on greys, and material made with
//      the library keeps its saturation only with the form it was made
//      with); divided by 100.
//    - Wide-gamut SDR: the BT.1886 EOTF, L = V^2.4; white stays 1.0.
// 2. BT.2020 primaries to BT.709 primaries: the linear 3x3 matrix of
//    BT.2087 (kGamut below); colours outside BT.709 lose their negative
//    parts (clipped to 0).
// 3. HLG and PQ only, the tone map: on m = max(R, G, B), linear up to the
//    knee k = 0.8; above it m' = k + (1 - k) g(u), u = (m - k) / (P - k),
//    g(u) = (1 + a) u / (a + u), a = (1 - k) / (P - 1), with the peak
//    P = 10 (1000 cd/m2) reaching white and the slope 1 at the knee; the
//    colour is scaled by m' / m, which keeps its hue. SDR white (m = 1)
//    lands at (1 + k) / 2; an SDR picture re-expressed at 100 cd/m2 keeps
//    its colours below the knee exactly. Wide-gamut SDR is clipped to 1.
// 4. The inverse of the BT.1886 EOTF, V = L^(1/2.4).
//
// DisplayCurve below and the GLSL of DisplayCurveGlsl are the same steps;
// the GLSL takes its constants from here.

namespace {

constexpr double kReferenceWhite = 100.0;  // cd/m2 of SDR white
constexpr double kSdrGamma = 2.4;          // BT.1886
constexpr double kHlgPeak = 1000.0;        // cd/m2 of the HLG display
constexpr double kHlgGamma = 1.2;
constexpr double kKnee = 0.8;
constexpr double kPeak = 10.0;  // relative to reference white: 1000 cd/m2
constexpr double kRollOff = (1.0 - kKnee) / (kPeak - 1.0);

// SMPTE ST 2084.
constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;
constexpr double kPqPeak = 10000.0;
// ARIB STD-B67; c = 0.5 - a ln(4a).
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 1.0 - 4.0 * kHlgA;
constexpr double kHlgC = 0.55991072952956202;
// BT.2087: linear BT.2020 to linear BT.709, rows R, G, B.
constexpr double kGamut[3][3] = {{1.660491, -0.587641, -0.072850},
                                 {-0.124550, 1.132900, -0.008349},
                                 {-0.018151, -0.100579, 1.118730}};

double PqToRelative(double signal) {
  const double p = std::pow(std::max(signal, 0.0), 1.0 / kPqM2);
  return kPqPeak / kReferenceWhite * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
}

double HlgToScene(double signal) {
  signal = std::max(signal, 0.0);
  return signal <= 0.5 ? signal * signal / 3.0 : (std::exp((signal - kHlgC) / kHlgA) + kHlgB) / 12.0;
}

double SdrToLight(double v) { return std::pow(std::max(v, 0.0), kSdrGamma); }

double LightToSdr(double l) { return std::pow(std::clamp(l, 0.0, 1.0), 1.0 / kSdrGamma); }

double ToneMap(double m) {
  if (m >= kPeak) return 1.0;
  const double u = (m - kKnee) / (kPeak - kKnee);
  return kKnee + (1.0 - kKnee) * (1.0 + kRollOff) * u / (kRollOff + u);
}

// The constants as GLSL source.
std::string GlslConstants() {
  char text[1536];
  std::snprintf(text, sizeof(text),
                "const float kReferenceWhite = %.9g;\n"
                "const float kSdrGamma = %.9g;\n"
                "const float kHlgPeak = %.9g;\n"
                "const float kHlgGamma = %.9g;\n"
                "const float kKnee = %.9g;\n"
                "const float kPeak = %.9g;\n"
                "const float kRollOff = %.9g;\n"
                "const float kPqM1 = %.9g;\n"
                "const float kPqM2 = %.9g;\n"
                "const float kPqC1 = %.9g;\n"
                "const float kPqC2 = %.9g;\n"
                "const float kPqC3 = %.9g;\n"
                "const float kPqPeak = %.9g;\n"
                "const float kHlgA = %.9g;\n"
                "const float kHlgB = %.9g;\n"
                "const float kHlgC = %.9g;\n"

                "const mat3 kGamut = mat3(%.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g);\n",
                kReferenceWhite, kSdrGamma, kHlgPeak, kHlgGamma, kKnee, kPeak, kRollOff, kPqM1, kPqM2, kPqC1, kPqC2,
                kPqC3, kPqPeak, kHlgA, kHlgB, kHlgC,
                // GLSL fills a matrix column by column.
                kGamut[0][0], kGamut[1][0], kGamut[2][0], kGamut[0][1], kGamut[1][1], kGamut[2][1],
                kGamut[0][2], kGamut[1][2], kGamut[2][2]);
  return text;
}

const char* const kGlslSteps = R"(
vec3 PqToRelative(vec3 s) {
  vec3 p = pow(max(s, vec3(0.0)), vec3(1.0 / kPqM2));
  return kPqPeak / kReferenceWhite * pow(max(p - kPqC1, vec3(0.0)) / (kPqC2 - kPqC3 * p), vec3(1.0 / kPqM1));
}
vec3 HlgToScene(vec3 s) {
  s = max(s, vec3(0.0));
  vec3 low = s * s / 3.0;
  vec3 high = (exp((s - kHlgC) / kHlgA) + kHlgB) / 12.0;
  return mix(low, high, vec3(greaterThan(s, vec3(0.5))));
}
vec3 SdrToLight(vec3 v) { return pow(max(v, vec3(0.0)), vec3(kSdrGamma)); }
vec3 LightToSdr(vec3 l) { return pow(clamp(l, 0.0, 1.0), vec3(1.0 / kSdrGamma)); }
float ToneMap(float m) {
  if (m >= kPeak) return 1.0;
  float u = (m - kKnee) / (kPeak - kKnee);
  return kKnee + (1.0 - kKnee) * (1.0 + kRollOff) * u / (kRollOff + u);
}
vec3 DisplayCurve(vec3 rgb) {
  rgb = clamp(rgb, 0.0, 1.0);
#if DISPLAY_TRANSFER == 3
  vec3 light = PqToRelative(rgb);
#elif DISPLAY_TRANSFER == 2
  vec3 light = kHlgPeak * pow(HlgToScene(rgb), vec3(kHlgGamma)) / kReferenceWhite;
#else
  vec3 light = SdrToLight(rgb);
#endif
  vec3 mapped = max(kGamut * light, vec3(0.0));
#if DISPLAY_TRANSFER >= 2
  float m = max(mapped.r, max(mapped.g, mapped.b));
  if (m > kKnee) mapped *= ToneMap(m) / m;
#endif
  return LightToSdr(mapped);
}
)";

}  // namespace

ColorTransfer ColorTransferOf(const AVFrame* frame) {
  if (frame->color_trc == AVCOL_TRC_SMPTE2084) return ColorTransfer::PQ;
  if (frame->color_trc == AVCOL_TRC_ARIB_STD_B67) return ColorTransfer::HLG;
  if (frame->color_primaries == AVCOL_PRI_BT2020 || ColorSpaceOf(frame) == ColorSpace::BT2020) {
    return ColorTransfer::WIDE_GAMUT_SDR;
  }
  return ColorTransfer::SDR;
}

ColorSpace ColorSpaceOf(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return ColorSpace::BT709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return ColorSpace::BT2020;
    default:
      return ColorSpace::BT601;
  }
}

bool FullRangeOf(const AVFrame* frame) {
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return frame->color_range == AVCOL_RANGE_JPEG;
  }
}

void DisplayCurve(ColorTransfer transfer, const float in[3], float out[3]) {
  if (transfer == ColorTransfer::SDR) {
    for (int c = 0; c < 3; ++c) out[c] = in[c];
    return;
  }
  double light[3];
  for (int c = 0; c < 3; ++c) {
    const double v = std::clamp(static_cast<double>(in[c]), 0.0, 1.0);
    switch (transfer) {
      case ColorTransfer::PQ:
        light[c] = PqToRelative(v);
        break;
      case ColorTransfer::HLG:
        light[c] = HlgToScene(v);
        break;
      default:
        light[c] = SdrToLight(v);
        break;
    }
  }
  if (transfer == ColorTransfer::HLG) {
    for (double& l : light) l = kHlgPeak * std::pow(l, kHlgGamma) / kReferenceWhite;
  }
  double mapped[3];
  for (int r = 0; r < 3; ++r) {
    mapped[r] = std::max(kGamut[r][0] * light[0] + kGamut[r][1] * light[1] + kGamut[r][2] * light[2], 0.0);
  }
  if (transfer == ColorTransfer::HLG || transfer == ColorTransfer::PQ) {
    const double m = std::max({mapped[0], mapped[1], mapped[2]});
    if (m > kKnee) {
      const double scale = ToneMap(m) / m;
      for (double& v : mapped) v *= scale;
    }
  }
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(LightToSdr(mapped[c]));
}

std::string DisplayCurveGlsl(ColorTransfer transfer) {
  return "#define DISPLAY_TRANSFER " + std::to_string(static_cast<int>(transfer)) + "\n" + GlslConstants() +
         kGlslSteps;
}

}  // namespace qelrender
