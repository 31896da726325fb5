// How a decoded picture is laid out for drawing, and whether the renderer can
// draw it at all. The renderer uploads a memory picture plane by plane as it
// lies (8 or 16 bits a sample, one to four samples a texel) and converts it
// on the GPU; a picture it cannot read is refused when the file opens, and
// when an export meets it, with a code that names its pixel format.
#pragma once

struct AVFrame;

namespace tav {

struct PicturePlane {
  int widthShift = 0;   // log2 of the horizontal subsampling
  int heightShift = 0;  // log2 of the vertical subsampling
  int channels = 1;     // samples a texel: 1 to 4
  int bytesPerSample = 1;
};

struct PictureLayout {
  // Components R, G, B; otherwise Y, Cb, Cr.
  bool rgb = false;
  int planeCount = 0;  // planes the colour components use, from plane 0
  PicturePlane planes[3];
  // Per colour component: its plane, or -1 when the picture has none (the
  // chroma of a monochrome picture), and its channel in that plane's texel.
  int plane[3] = {-1, -1, -1};
  int channel[3] = {0, 0, 0};
  int depth = 8;  // significant bits of a sample
  int shift = 0;  // bits the value lies above the sample's lowest bit
  bool bigEndian = false;
};

// The layout of a memory pixel format (planar, semi-planar, packed RGB or
// 4:4:4, monochrome; 8 to 16 bits); false for a format the renderer cannot
// read as it lies (hardware surfaces, palettes, bit-packed, Bayer, float,
// XYZ, and packed 4:2:2 or 4:1:1).
bool DescribePicture(int format, PictureLayout* layout);

// Whether the renderer draws this frame: a memory picture DescribePicture
// knows, or a hardware frame of bi-planar 8-bit 4:2:0.
bool PictureDrawable(const AVFrame* frame);

// The error code of a picture the renderer cannot draw, carrying its pixel
// format; and the format back from a code (-1 for every other code).
int PictureFormatRefusalCode(int format);
int RefusedPictureFormat(int code);

}  // namespace tav
