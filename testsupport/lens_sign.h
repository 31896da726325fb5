// Which way round a stitched panorama shows the world, found without any
// panorama convention: a sign stands in front of one lens, painted straight
// into the picture that lens records (as a camera looking at it records it),
// and is read back wherever it shows in the panorama, against the painted
// glyph and its mirror image under every quarter turn. A panorama seen from
// inside the sphere, as every 360 player shows one, shows the sign as the
// lens saw it; the mirror image means the world is mirrored.
//
// Typical use:
//   const cv::Mat frame = zelvo::test::SignFrame(cal, 0);
//   ... stitch frame into an equirectangular BGR panorama ...
//   const zelvo::test::SignReading r = zelvo::test::ReadSign(panorama);
//   EXPECT_TRUE(r.found && r.Straight());
#pragma once

#include <opencv2/core.hpp>

#include "testsupport/dual_fisheye.h"

namespace zelvo::test {

// The plate: a white square holding a black block "P" (no quarter turn of
// its mirror image comes near it), `side` pixels, 8-bit grey.
cv::Mat SignPlate(int side);

// The side-by-side 8-bit BGR frame a camera with `cal` records when the plate
// stands upright (along the picture's rows) in front of lens `lens`, centred
// on its circle centre and `sideFraction` of the circle radius wide. Both
// circles are light grey elsewhere, the frame black outside them. A lens the
// camera stores mirrored (RecordsMirrored) holds the plate mirrored in its
// half, as the camera stores it.
cv::Mat SignFrame(const DualFisheyeCalibration& cal, int lens, double sideFraction = 0.3);

struct SignReading {
  bool found = false;
  // The plate's bounding box; it may run past the right edge (the panorama
  // wraps), and its centre column is taken modulo the width.
  cv::Rect box;
  cv::Point2d centre;
  // Best overlap (intersection over union of the dark strokes) with the
  // glyph under a quarter turn, and with its mirror image under a quarter
  // turn: 1 for a perfect match, about 0.3 between the two glyphs.
  double straight = 0, mirrored = 0;
  // Quarter turns (counter-clockwise) of the best straight match.
  int turns = 0;
  // Whether the glyph reads straight (or mirrored) by a clear margin.
  bool Straight() const { return found && straight >= 0.6 && straight - mirrored >= 0.25; }
  bool Mirrored() const { return found && mirrored >= 0.6 && mirrored - straight >= 0.25; }
};

// Finds the plate (the largest white region) in an 8-bit BGR panorama and reads its glyph.
SignReading ReadSign(const cv::Mat& panoramaBgr);

}  // namespace zelvo::test
