/*
 * Checks rotation products, bilinear sampling, map merging and the threaded remap against
 * independent references: Eigen's rotations, cv::remap, scalar runs and values worked out by hand.
 * applied() turns in-place rotation calls into a matrix, while gridMap() supplies the entries that
 * expectMatchesCvRemap() sends through both libraries. Wrap codes 0 to 3 use bit 2 for x and bit 1
 * for y, and the norm flag says that entries are fractions of size minus one. Destinations are
 * often filled with a known value first, so that a pixel left alone can be told from a written
 * one. The hook that makes a thread start fail outlives the call it is set for, so it has to be
 * cleared afterwards.
 */
#include "DuzaZiruvizoLib/transform.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <system_error>
#include <vector>

#include "guarded_buffer.h"

namespace tav {
namespace {

using RowMat3 = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;

// Starting from the identity leaves just the product of the calls in the result. The matrix must
// be row-major because the rotation functions write element (row, col) at 3 * row + col; Eigen's
// default order would show the transpose.
RowMat3 applied(const std::function<void(float*)>& products) {
  RowMat3 m = RowMat3::Identity();
  products(m.data());
  return m;
}

TEST(TransformTest, RotationProductsAreRightHandedRotations) {
  // Pairs each rotation function with the axis it should turn about, so that one loop can test all
  // three.
  struct Axis {
    void (*rot)(float, float*);
    Eigen::Vector3f axis;
  } axes[] = {{Transform::rotRoll, Eigen::Vector3f::UnitX()},
              {Transform::rotPitch, Eigen::Vector3f::UnitY()},
              {Transform::rotYaw, Eigen::Vector3f::UnitZ()}};
  for (const Axis& a : axes) {
    // Angles outside one turn exercise the reduction modulo 360: 725 has to act as 5, and -270 as
    // 90.
    for (float deg : {-270.0f, -90.0f, -33.5f, 0.0f, 12.25f, 90.0f, 179.0f, 450.0f, 725.0f}) {
      const RowMat3 m = applied([&](float* p) { a.rot(deg, p); });
      const Eigen::Matrix3f expected =
          Eigen::AngleAxisf(static_cast<float>(deg * M_PI / 180.0), a.axis).toRotationMatrix();
      EXPECT_LT((m - expected).cwiseAbs().maxCoeff(), 2e-6f) << deg;
      // A product with its own transpose equal to the identity means orthonormal rows; the
      // determinant of +1 then rules out a reflection.
      EXPECT_LT((m * m.transpose() - RowMat3::Identity()).cwiseAbs().maxCoeff(), 1e-6f);
      EXPECT_NEAR(m.determinant(), 1.0f, 1e-6f);
    }
  }
  RowMat3 yaw90;
  // Written out by hand to fix the sign independently of Eigen: a yaw of 90 degrees takes x to y.
  yaw90 << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  EXPECT_LT((applied([](float* m) { Transform::rotYaw(90, m); }) - yaw90).cwiseAbs().maxCoeff(), 1e-7f);
  // 450 reduces to exactly 90 before any trigonometry, so the matrices must be identical. Below,
  // -90 and 270 stay different angles that round differently, hence the tolerance.
  EXPECT_EQ(applied([](float* m) { Transform::rotRoll(450, m); }),
            applied([](float* m) { Transform::rotRoll(90, m); }));
  EXPECT_LT((applied([](float* m) { Transform::rotPitch(-90, m); }) -
             applied([](float* m) { Transform::rotPitch(270, m); }))
                .cwiseAbs()
                .maxCoeff(),
            1e-6f);
  // Products apply in call order: pitch then yaw gives Ry(p) Rz(q).
  const RowMat3 composed = applied([](float* m) {
    Transform::rotPitch(30, m);
    Transform::rotYaw(-50, m);
  });
  const RowMat3 ry = applied([](float* m) { Transform::rotPitch(30, m); });
  const RowMat3 rz = applied([](float* m) { Transform::rotYaw(-50, m); });
  EXPECT_LT((composed - ry * rz).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(TransformTest, SlerpFloatWrapsBothAxes) {
  const int w = 4, h = 3, ch = 2;
  std::vector<float> img(w * h * ch);
  // An uneven pattern, so that a wrong neighbour or channel is likely to change the result.
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<float>(i * i % 17);
  auto px = [&](int x, int y, int k) { return img[(y * w + x) * ch + k]; };
  float a[2], b[2];

  // At whole coordinates the weight of the pixel itself is 1 and the other three are 0, which is
  // why exact equality can be asked for.
  Transform::slerpFloat(img.data(), 2, 1, a, w, h, ch);
  EXPECT_EQ(a[0], px(2, 1, 0));
  EXPECT_EQ(a[1], px(2, 1, 1));

  // x = 3.5 lies between column 3 and, across the seam, column 0. The -0.5 below is brought to the
  // same 3.5, so both calls must agree to the last bit.
  Transform::slerpFloat(img.data(), w - 0.5f, 1, a, w, h, ch);
  EXPECT_FLOAT_EQ(a[0], 0.5f * (px(w - 1, 1, 0) + px(0, 1, 0)));
  Transform::slerpFloat(img.data(), -0.5f, 1, b, w, h, ch);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);

  // One period further on both axes: 5.25 reduces to 1.25 modulo 4, and 3.5 to 0.5 modulo 3.
  Transform::slerpFloat(img.data(), w + 1.25f, h + 0.5f, a, w, h, ch);
  Transform::slerpFloat(img.data(), 1.25f, 0.5f, b, w, h, ch);
  EXPECT_FLOAT_EQ(a[0], b[0]);
  EXPECT_FLOAT_EQ(a[1], b[1]);
  // The last row's lower neighbour is the first row.
  Transform::slerpFloat(img.data(), 1, h - 0.5f, a, w, h, ch);
  EXPECT_FLOAT_EQ(a[0], 0.5f * (px(1, h - 1, 0) + px(1, 0, 0)));

  // With zero channels the call returns before it writes, so the marker survives.
  a[0] = a[1] = -7;
  Transform::slerpFloat(img.data(), 1, 1, a, w, h, 0);
  EXPECT_EQ(a[0], -7);
}

TEST(TransformTest, MapMergeComposesMaps) {
  const int w = 5, h = 4;
  std::vector<float> identity(2 * w * h), mapB(2 * w * h), out(2 * w * h, -1);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      identity[2 * (r * w + c)] = static_cast<float>(c);
      identity[2 * (r * w + c) + 1] = static_cast<float>(r);
      // Linear in column and row, so a blended value inside the map can be worked out directly as
      // (10x + 0.5, 3y - 1).
      mapB[2 * (r * w + c)] = 10.0f * c + 0.5f;
      mapB[2 * (r * w + c) + 1] = 3.0f * r - 1.0f;
    }
  }
  // Each entry of the identity map hits a pixel of mapB exactly, so the output must equal mapB
  // without any tolerance.
  Transform::mapMerge(identity.data(), mapB.data(), out.data(), w, h, w, h, MAPTYPE_PIXEL);
  EXPECT_EQ(out, mapB);

  // Half-pixel positions blend, and positions beyond mapB wrap around.
  std::vector<float> a = {1.5f, 2.0f, w + 1.0f, 0.0f};
  std::vector<float> o(4);
  // Entry (1.5, 2) gives 10 x 1.5 + 0.5 = 15.5 and 3 x 2 - 1 = 5. Entry (6, 0) wraps to column 1
  // of the five and gives 10.5.
  Transform::mapMerge(a.data(), mapB.data(), o.data(), 2, 1, w, h, MAPTYPE_PIXEL);
  EXPECT_FLOAT_EQ(o[0], 15.5f);
  EXPECT_FLOAT_EQ(o[1], 5.0f);
  EXPECT_FLOAT_EQ(o[2], 10.5f);

  // An output without columns or rows must be left alone entirely.
  std::vector<float> untouched(2 * w * h, -1);
  Transform::mapMerge(identity.data(), mapB.data(), untouched.data(), 0, h, w, h, MAPTYPE_PIXEL);
  Transform::mapMerge(identity.data(), mapB.data(), untouched.data(), w, 0, w, h, MAPTYPE_PIXEL);
  EXPECT_EQ(untouched, std::vector<float>(2 * w * h, -1));
}

// Map entries on the 1/32 grid that cv::remap quantises to, so both agree up
// to our truncation (8-bit) or float rounding.
cv::Mat gridMap(int rows, int cols, cv::Size src, int wrap, int norm, cv::RNG& rng) {
  cv::Mat map(rows, cols, CV_32FC2);
  const bool wrapX = wrap & 2, wrapY = wrap & 1;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      // A wrapped axis (or both clamped) may go far outside; otherwise stay inside
      // so the single border mode of cv::remap still matches.
      const bool outside = wrap == 0 || wrap == 3;
      // Draws one coordinate: from two sizes below to three sizes above zero where going outside
      // is allowed, else between 0 and size - 1. Rounding to 1/32 then puts it on the grid.
      auto coord = [&](bool wraps, int size) {
        const float lo = (outside || wraps) ? -2.0f * size : 0.0f;
        const float hi = (outside || wraps) ? 3.0f * size : static_cast<float>(size - 1);
        return std::round(rng.uniform(lo, hi) * 32.0f) / 32.0f;
      };
      float x = coord(wrapX, src.width), y = coord(wrapY, src.height);
      // (0, 0) marks an entry the remap skips, whereas cv::remap would sample it; one grid step in
      // y keeps the two comparable.
      if (x == 0 && y == 0) y = 1.0f / 32;
      // Undoes in advance the scaling by size minus one that the norm kernels apply.
      if (norm) {
        x /= static_cast<float>(src.width - 1);
        y /= static_cast<float>(src.height - 1);
      }
      map.at<cv::Vec2f>(i, j) = cv::Vec2f(x, y);
    }
  }
  return map;
}

// Runs the same random image and maps through cv::remap and getImageT for all wrap and norm
// combinations, and bounds the largest difference over all channels. `T` is the pixel type, and
// `depth` has to be the matching OpenCV depth of its elements.
template <typename T>
void expectMatchesCvRemap(int depth, double tolerance) {
  cv::RNG rng(1234);
  const int n = T::channels;
  cv::Mat src(37, 53, CV_MAKETYPE(depth, n));
  if (depth == CV_32F) {
    rng.fill(src, cv::RNG::UNIFORM, 0.0, 1.0);
  } else {
    // The upper bound is exclusive for integers, so 256 and 65536 cover the full range of the
    // type.
    rng.fill(src, cv::RNG::UNIFORM, 0, depth == CV_8U ? 256 : 65536);
  }
  for (int wrap = 0; wrap < 4; ++wrap) {
    for (int norm = 0; norm < 2; ++norm) {
      const cv::Mat map = gridMap(29, 31, src.size(), wrap, norm, rng);
      cv::Mat pixelMap = map.clone();
      // cv::remap knows only pixel coordinates, so its copy of the map is scaled back while
      // getImageT receives the normalised one.
      if (norm) pixelMap = pixelMap.mul(cv::Scalar(src.cols - 1, src.rows - 1));
      // Replicating the border is the same as clamping. In the mixed cases the clamped axis never
      // leaves the image, so wrapping is the right mode for the other axis.
      const int border = wrap == 0 ? cv::BORDER_REPLICATE : cv::BORDER_WRAP;
      cv::Mat expected;
      cv::remap(src, expected, pixelMap, cv::noArray(), cv::INTER_LINEAR, border);
      cv::Mat dst(map.size(), src.type(), cv::Scalar::all(0));
      Transform::getImageT<T>(src, dst, map, wrap, norm, 4);
      cv::Mat diff;
      // Seen as one channel, because minMaxLoc locates extremes only in single-channel data.
      cv::absdiff(dst.reshape(1), expected.reshape(1), diff);
      double worst;
      cv::minMaxLoc(diff, nullptr, &worst);
      EXPECT_LE(worst, tolerance) << "wrap " << wrap << " norm " << norm << " depth " << depth;
    }
  }
}

TEST(TransformTest, KernelsMatchCvRemap) {
  expectMatchesCvRemap<cv::Vec<uchar, 1>>(CV_8U, 1);
  expectMatchesCvRemap<cv::Vec3b>(CV_8U, 1);
  expectMatchesCvRemap<cv::Vec<ushort, 1>>(CV_16U, 1);
  expectMatchesCvRemap<cv::Vec<float, 1>>(CV_32F, 1e-4);
  expectMatchesCvRemap<cv::Vec2f>(CV_32F, 1e-4);
  expectMatchesCvRemap<cv::Vec3f>(CV_32F, 1e-4);
}

// The vectorised 8-bit colour path must give exactly what the scalar
// single-channel path gives for each plane.
TEST(TransformTest, ColourPixelsMatchTheirPlanesExactly) {
  cv::RNG rng(99);
  cv::Mat src(57, 91, CV_8UC3);
  rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  std::vector<cv::Mat> planes;
  cv::split(src, planes);
  cv::Mat map(40, 50, CV_32FC2);
  // Entries from -0.3 to 1.3 of the image size fall on both sides of each border, so clamping and
  // wrapping are both exercised.
  rng.fill(map, cv::RNG::UNIFORM, -0.3, 1.3);
  for (int wrap = 0; wrap < 4; ++wrap) {
    for (int norm = 0; norm < 2; ++norm) {
      cv::Mat pixelMap = norm ? map : map.mul(cv::Scalar(src.cols, src.rows));
      cv::Mat colour(map.size(), CV_8UC3, cv::Scalar::all(3));
      // The colour call gets a mask of ones and the plane calls get none, so the two forms must
      // also agree with each other.
      Transform::getImageT<cv::Vec3b>(src, colour, pixelMap, cv::Mat(map.size(), CV_8UC1, cv::Scalar(1)), wrap, norm, 2);
      std::vector<cv::Mat> got;
      cv::split(colour, got);
      for (int c = 0; c < 3; ++c) {
        cv::Mat plane(map.size(), CV_8UC1, cv::Scalar(3));
        Transform::getImageT<cv::Vec<uchar, 1>>(planes[c], plane, pixelMap, wrap, norm, 2);
        EXPECT_EQ(cv::countNonZero(plane != got[c]), 0) << "wrap " << wrap << " norm " << norm << " channel " << c;
      }
    }
  }
  // Fewer channels than the pixel holds: the rest stay as they were.
  cv::Vec3b out(7, 7, 7);
  // Only two channels are asked for, so the third must keep its 7. Channel 1 is then compared with
  // a single-channel run on its own plane.
  Transform::slerp00(src, cv::Vec2f(3.5f, 2.25f), out, 2);
  EXPECT_EQ(out[2], 7);
  cv::Vec<uchar, 1> one;
  Transform::slerp00(planes[1], cv::Vec2f(3.5f, 2.25f), one, 1);
  EXPECT_EQ(out[1], one[0]);
}

// The colour remap (eight pixels per step where the machine allows, in tiles
// of the band) gives, pixel for pixel, what its kernel gives for that entry.
TEST(TransformTest, ColourRemapIsItsKernelPixelByPixel) {
  using Kernel = void (*)(const cv::Mat&, const cv::Vec2f&, cv::Vec3b&, int);
  // Indexed by wrap + 4 * norm; wrap 2 with norm, for one, is entry 6, slerpNorm10.
  const Kernel kernels[8] = {
      Transform::slerp00<cv::Vec3b>,     Transform::slerp01<cv::Vec3b>,     Transform::slerp10<cv::Vec3b>,
      Transform::slerp11<cv::Vec3b>,     Transform::slerpNorm00<cv::Vec3b>, Transform::slerpNorm01<cv::Vec3b>,
      Transform::slerpNorm10<cv::Vec3b>, Transform::slerpNorm11<cv::Vec3b>,
  };
  cv::RNG rng(4242);
  cv::Mat src(45, 67, CV_8UC3);
  rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  // Wider and taller than one tile, with a width that is no multiple of eight.
  const cv::Size size(531, 70);
  // Of the 531 columns, 528 fill whole groups of eight and the last 3 are left over.
  cv::Mat mask(size, CV_8UC1);
  rng.fill(mask, cv::RNG::UNIFORM, 0, 8);  // about one pixel in eight masked
  for (int norm = 0; norm < 2; ++norm) {
    cv::Mat map(size, CV_32FC2);
    for (int i = 0; i < size.height; ++i) {
      // Even rows stay inside the image; odd rows also go far outside it.
      const float lo = i % 2 ? -1.5f : 0.0f, hi = i % 2 ? 2.5f : 0.9999f;
      for (int j = 0; j < size.width; ++j) {
        cv::Vec2f e(rng.uniform(lo, hi), rng.uniform(lo, hi));
        if (rng.uniform(0, 16) == 0) e = cv::Vec2f(0, 0);
        // Negative zero compares equal to zero, so this entry has to be skipped like (0, 0).
        if (rng.uniform(0, 16) == 0) e = cv::Vec2f(-0.0f, 0);
        if (rng.uniform(0, 32) == 0) e = cv::Vec2f(1, 1);  // the last pixel
        // In pixel form the entry (1, 1) becomes (67, 45), one past the last column and row, so it
        // tests clamping or wrapping there; in normalised form it is the last pixel itself.
        if (!norm) e = cv::Vec2f(e[0] * src.cols, e[1] * src.rows);
        map.at<cv::Vec2f>(i, j) = e;
      }
    }
    for (int wrap = 0; wrap < 4; ++wrap) {
      const Kernel kernel = kernels[wrap + 4 * norm];
      for (const cv::Mat& m : {cv::Mat(size, CV_8UC1, cv::Scalar(1)), mask}) {
        cv::Mat expected(size, CV_8UC3, cv::Scalar(1, 2, 3));
        for (int i = 0; i < size.height; ++i) {
          for (int j = 0; j < size.width; ++j) {
            const cv::Vec2f e = map.at<cv::Vec2f>(i, j);
            // The reference loop skips by the same rule as the remap, masked pixels and zero
            // entries, and leaves the background (1, 2, 3) in place.
            if (m.at<uchar>(i, j) == 0 || (e[0] == 0 && e[1] == 0)) continue;
            kernel(src, e, expected.at<cv::Vec3b>(i, j), 3);
          }
        }
        for (int threads : {1, 3}) {
          cv::Mat dst(size, CV_8UC3, cv::Scalar(1, 2, 3));
          Transform::getImageT<cv::Vec3b>(src, dst, map, m, wrap, norm, threads);
          // countNonZero needs a single channel, so each byte is counted on its own.
          const cv::Mat differs = dst != expected;
          EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0)
              << "wrap " << wrap << " norm " << norm << " threads " << threads;
        }
      }
    }
  }
}

// The last pixel of a colour image ends the buffer: nothing past it is read.
TEST(TransformTest, ColourKernelsStayInsideTheImage) {
  const int w = 33, h = 9;
  testing::GuardedBuffer buffer(static_cast<size_t>(w) * h * 3);
  // The matrix uses the buffer's memory without a copy, so its last byte is also the last of the
  // 33 x 9 x 3 = 891 bytes.
  const cv::Mat src(h, w, CV_8UC3, buffer.data());
  const cv::Vec3b last = src.at<cv::Vec3b>(h - 1, w - 1);
  // Eight entries make one full group for the wide path. They all point at the last pixel (32, 8),
  // except one far outside and one halfway between the last two columns.
  cv::Mat map(1, 8, CV_32FC2, cv::Scalar(w - 1, h - 1));
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(w + 5.0f, h + 5.0f);
  map.at<cv::Vec2f>(0, 2) = cv::Vec2f(w - 1.5f, h - 1.0f);
  for (int wrap = 0; wrap < 4; ++wrap) {
    cv::Mat dst(map.size(), CV_8UC3, cv::Scalar::all(0));
    Transform::getImageT<cv::Vec3b>(src, dst, map, cv::Mat(map.size(), CV_8UC1, cv::Scalar(1)), wrap, 0, 1);
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), last) << wrap;
  }
  cv::Vec3b out;
  // Normalised (1, 1) scales to (32, 8), the last pixel again.
  Transform::slerpNorm00(src, cv::Vec2f(1, 1), out, 3);
  EXPECT_EQ(out, last);
}

TEST(TransformTest, KernelEdgeCases) {
  cv::Mat img(3, 4, CV_8UC1);
  // The pixel at column x and row y holds 40y + 10x + 5, so the expected values can be traced: 5
  // is (0, 0), 35 is (3, 0) and 115 is (3, 2).
  for (int i = 0; i < 12; ++i) img.data[i] = static_cast<uchar>(10 * i + 5);
  cv::Vec<uchar, 1> out;
  Transform::slerp00(img, cv::Vec2f(-5, -5), out, 1);
  EXPECT_EQ(out[0], 5);
  Transform::slerp00(img, cv::Vec2f(14, 13), out, 1);
  EXPECT_EQ(out[0], 115);
  Transform::slerp00(img, cv::Vec2f(NAN, 0), out, 1);  // NaN clamps to the last column
  EXPECT_EQ(out[0], 35);
  // The same entry through two kernels: clamped it is column 0 of row 1, which holds 45; wrapped
  // in x it lies halfway between columns 3 and 0, 75 and 45.
  Transform::slerp00(img, cv::Vec2f(-0.5f, 1), out, 1);
  EXPECT_EQ(out[0], 45);
  Transform::slerp10(img, cv::Vec2f(-0.5f, 1), out, 1);
  EXPECT_EQ(out[0], (45 + 75) / 2);
  Transform::slerpNorm00(img, cv::Vec2f(1, 1), out, 1);
  EXPECT_EQ(out[0], 115);
  Transform::slerpNorm00(img, cv::Vec2f(0.5f, 0.5f), out, 1);  // pixel (1.5, 1)
  EXPECT_EQ(out[0], (55 + 65) / 2);
  // 1 scales to column 3, while the wrap happens at 4, so the result is the last column and not
  // the first.
  Transform::slerpNorm10(img, cv::Vec2f(1, 0), out, 1);  // modulus cols, scale cols - 1
  EXPECT_EQ(out[0], 35);
  out[0] = 99;
  Transform::slerp11(img, cv::Vec2f(1, 1), out, 0);
  EXPECT_EQ(out[0], 99);

  // Integer results are truncated, not rounded.
  cv::Mat two = (cv::Mat_<uchar>(1, 2) << 127, 128);
  // The blend is 127 x 0.01 + 128 x 0.99 = 127.99, which truncates to 127.
  Transform::slerp00(two, cv::Vec2f(0.99f, 0), out, 1);
  EXPECT_EQ(out[0], 127);
  cv::Mat shorts = (cv::Mat_<short>(1, 2) << -3, -4);
  cv::Vec<short, 1> s;
  // Halfway between -3 and -4 is -3.5; truncation goes towards zero, so the result is -3 and not
  // -4.
  Transform::slerpNorm00(shorts, cv::Vec2f(0.5f, 0), s, 1);
  EXPECT_EQ(s[0], -3);

  cv::Mat rg(2, 2, CV_8UC2, cv::Scalar(10, 200));
  rg.at<cv::Vec2b>(0, 1) = cv::Vec2b(30, 100);
  cv::Vec2b two_ch;
  // Each channel blends on its own: (10 + 30) / 2 = 20 and (200 + 100) / 2 = 150.
  Transform::slerp10(rg, cv::Vec2f(0.5f, 0), two_ch, 2);
  EXPECT_EQ(two_ch, cv::Vec2b(20, 150));
}

TEST(TransformTest, GetImageTSkipsEmptyEntriesAndMaskedPixels) {
  cv::Mat src(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat map(2, 3, CV_32FC2, cv::Scalar(1, 1));
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(0, 0);
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(-0.0f, 0);
  // Only one coordinate is zero here, so the entry is real and must be sampled.
  map.at<cv::Vec2f>(0, 2) = cv::Vec2f(0, 0.001f);
  cv::Mat mask(2, 3, CV_8UC1, cv::Scalar(1));
  mask.at<uchar>(1, 2) = 0;
  cv::Mat dst(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  Transform::getImageT<cv::Vec3b>(src, dst, map, mask, 0, 0, 2);
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 1), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 2), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(dst.at<cv::Vec3b>(1, 0), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(dst.at<cv::Vec3b>(1, 2), cv::Vec3b(1, 2, 3));
}

TEST(TransformTest, GetImageTStretchesASmallerMap) {
  cv::Mat src(1, 8, CV_32FC1);
  for (int i = 0; i < 8; ++i) src.at<float>(0, i) = static_cast<float>(i);
  // A 2 x 1 map over a 4 x 2 destination: sampled at (j / 2, i / 2), its last
  // column blended towards its first.
  cv::Mat map(1, 2, CV_32FC2);
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(2, 0.5f);
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(6, 0.5f);
  cv::Mat dst(2, 4, CV_32FC1, cv::Scalar(-1));
  Transform::getImageT<cv::Vec<float, 1>>(src, dst, map, 0, 0, 3);
  // The four columns sample the map at 0, 0.5, 1 and 1.5. That gives x = 2, 4, 6 and, between the
  // last entry and the first, (6 + 2) / 2 = 4; the source holds its own column number, so x is
  // also the result.
  const float expected[4] = {2, 4, 6, 4};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(dst.at<float>(i, j), expected[j]) << i << "," << j;
  }
}

TEST(TransformTest, GetImageTFinishesItsStartedBandsWhenAStartFails) {
  // 160 rows on 8 threads; the third start fails.
  const cv::Mat src(20, 20, CV_8UC1, cv::Scalar(9));
  const cv::Mat map(160, 30, CV_32FC2, cv::Scalar(3.5f, 4.5f));
  cv::Mat dst(map.size(), CV_8UC1, cv::Scalar(0));
  // The hook receives the number of workers already started, so throwing at 2 lets two run and
  // stops the third.
  setWorkerStartHookForTest([](int started) {
    if (started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_THROW((Transform::getImageT<cv::Vec<uchar, 1>>(src, dst, map, 0, 0, 8)), std::system_error);
  // Cleared before the checks, so that an early return from a failed assertion cannot leave it set
  // for later tests.
  setWorkerStartHookForTest(nullptr);
  // The bands the two started workers took had finished before the error came
  // out: every row is whole or untouched, and the rows written form whole bands.
  int written = 0;
  for (int y = 0; y < dst.rows; ++y) {
    const int n = cv::countNonZero(dst.row(y));
    ASSERT_TRUE(n == 0 || (n == dst.cols && cv::countNonZero(dst.row(y) != 9) == 0)) << "row " << y;
    written += n > 0;
  }
  EXPECT_EQ(written % 16, 0);  // the remap hands out bands of 16 rows
}

TEST(TransformTest, GetImageTIsTheSameForAnyThreadCount) {
  cv::RNG rng(7);
  cv::Mat src(61, 83, CV_16UC1);
  rng.fill(src, cv::RNG::UNIFORM, 0, 65536);
  cv::Mat map(45, 70, CV_32FC2);
  rng.fill(map, cv::RNG::UNIFORM, -0.2, 1.2);
  cv::Mat mask(map.size(), CV_8UC1);
  // Draws 0 or 1, so about half of the pixels are masked.
  rng.fill(mask, cv::RNG::UNIFORM, 0, 2);
  cv::Mat reference(map.size(), CV_16UC1, cv::Scalar(7));
  // The single-threaded run, wrapping on both axes with normalised entries, is the reference for
  // the others.
  Transform::getImageT<cv::Vec<ushort, 1>>(src, reference, map, mask, 3, 1, 1);
  // 44, 45 and 100 lie just below, at and well above the 45 rows of the map.
  for (int threads : {2, 3, 8, 44, 45, 100}) {
    cv::Mat dst(map.size(), CV_16UC1, cv::Scalar(7));
    Transform::getImageT<cv::Vec<ushort, 1>>(src, dst, map, mask, 3, 1, threads);
    EXPECT_EQ(cv::countNonZero(dst != reference), 0) << threads;
  }
  cv::Mat untouched(map.size(), CV_16UC1, cv::Scalar(7));
  // Zero threads means no work at all: the destination keeps its fill.
  Transform::getImageT<cv::Vec<ushort, 1>>(src, untouched, map, mask, 3, 1, 0);
  EXPECT_EQ(cv::countNonZero(untouched != 7), 0);
}

}  // namespace
}  // namespace tav
