#pragma once
// The one conversion of wide-gamut and HDR pictures to what an SDR BT.709
// screen and the SDR export show. The curve, its constants and its two
// codings live in DisplayCurve.cpp: the GLSL function that every colour
// converter compiles (preview, export, snapshot and stills all draw through
// them) and the C++ function of the CPU frame grabs; tests hold the two to
// one level of each other.
#include <string>

#include "QELRender/Media/TextureFrame.h"

struct AVFrame;

namespace qelrender {

// The transfer a frame's tags give: PQ (SMPTE ST 2084) and HLG (ARIB
// STD-B67) by their transfer tag, wide-gamut SDR for BT.2020 primaries or
// matrix with any other transfer, else SDR (drawn as it is).
ColorTransfer ColorTransferOf(const AVFrame* frame);
// The matrix a frame's tags give: BT.709, BT.2020 (non-constant luminance;
// the rare constant-luminance tag is drawn the same way), else BT.601.
ColorSpace ColorSpaceOf(const AVFrame* frame);
// Full range by the frame's tag or by the library's legacy full-range
// formats (yuvj*); decoders and copies of hardware frames also tag plain
// formats full.
bool FullRangeOf(const AVFrame* frame);

// The curve, from non-linear BT.2020 R'G'B' in [0, 1] to non-linear BT.709
// R'G'B' in [0, 1]. SDR passes unchanged.
void DisplayCurve(ColorTransfer transfer, const float in[3], float out[3]);

// The same curve in GLSL 330: the function `vec3 DisplayCurve(vec3 rgb)`
// for `transfer` (not SDR), with its constants.
std::string DisplayCurveGlsl(ColorTransfer transfer);

}  // namespace qelrender
