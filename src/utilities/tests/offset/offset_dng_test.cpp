// Raw DNG photos developed for calibration: the side-by-side layout, the
// refusals, and the pixels against LibRaw's own dcraw_emu.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <fstream>

#include "offset_fixtures.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/offset_helper.h"

namespace zelvo::test {
namespace {

// The dominant channel (0 B, 1 G, 2 R; 3 for G and R together) of the pixel.
int Dominant(const cv::Vec3b& p) {
  // Has to come before the green test: (40, 200, 110) is yellow here, but its green also leads red
  // by more than 60 and would return 1 below.
  if (p[1] > 100 && p[2] > 100 && p[0] < 60) return 3;
  if (p[0] > p[1] + 60 && p[0] > p[2] + 60) return 0;
  if (p[1] > p[0] + 60 && p[1] > p[2] + 60) return 1;
  if (p[2] > p[0] + 60 && p[2] > p[1] + 60) return 2;
  // No clear winner, as for a grey (150, 150, 150); -1 equals none of the expected channels, so
  // the check fails.
  return -1;
}

TEST(OffsetHelperDng, TopHalfLeftBottomHalfRight) {
  TempDir dir;
  struct Case {
    DngLayout layout;
    int phase;
    int rows;
  };
  // The odd row counts check the rounding: 129 / 2 gives halves of 64 rows, the same output size
  // as for 128, with the last row left out.
  const Case cases[] = {{DngLayout::kCfa, 2, 128},   {DngLayout::kCfa, 0, 129},
                        {DngLayout::kCfa, 1, 128},   {DngLayout::kCfa, 3, 128},
                        {DngLayout::kLinear, 0, 128}, {DngLayout::kLinear, 0, 129}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("layout " + std::to_string(int(c.layout)) + ", phase " +
                 std::to_string(c.phase) + ", rows " + std::to_string(c.rows));
    const BlockDng dng =
        WriteBlockDng(dir.path(), "p" + std::to_string(n++) + ".dng", c.rows, 96, c.layout, c.phase);
    OffsetHelper helper(OffsetOf(19));
    cv::Mat out;
    helper.getDNGMat(QString::fromStdString(dng.path), out);
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.rows, 64);
    ASSERT_EQ(out.cols, 192);
    // Block centres: top half red | green on the left, bottom half blue |
    // yellow on the right.
    EXPECT_EQ(Dominant(out.at<cv::Vec3b>(16, 24)), 2);
    EXPECT_EQ(Dominant(out.at<cv::Vec3b>(16, 72)), 1);
    // Columns from 96 on hold the bottom half, so output (48, 120) comes from photo row 64 + 48 =
    // 112, column 24.
    EXPECT_EQ(Dominant(out.at<cv::Vec3b>(48, 96 + 24)), 0);
    EXPECT_EQ(Dominant(out.at<cv::Vec3b>(48, 96 + 72)), 3);
  }
}

TEST(OffsetHelperDng, UndecodableFilesLeaveOutUntouchedAndLogNothing) {
  TempDir dir;
  const BlockDng dng = WriteBlockDng(dir.path(), "whole.dng", 128, 96, DngLayout::kCfa);
  const std::string bytes = ReadFileText(dng.path);
  // The damaged files are cut from a valid DNG, so their opening bytes are genuine and decoding
  // has to fail later than it does for the text or empty file.
  WriteFileText(dir.File("truncated.dng"), bytes.substr(0, bytes.size() / 2));
  WriteFileText(dir.File("header-only.dng"), bytes.substr(0, 600));
  WriteFileText(dir.File("text.dng"), "not a raw photo");
  WriteFileText(dir.File("empty.dng"), "");
  // A DNG that is not one: a JPEG under the extension.
  cv::imwrite(dir.File("jpeg.jpg"), cv::Mat(32, 64, CV_8UC3, cv::Scalar(10, 200, 30)));
  // imwrite picks its encoder from the extension, so the JPEG is written as .jpg first and renamed
  // afterwards.
  std::rename(dir.File("jpeg.jpg").c_str(), dir.File("jpeg.dng").c_str());

  // missing.dng is never created, which covers a path that cannot be opened.
  for (const char* name :
       {"truncated.dng", "header-only.dng", "text.dng", "empty.dng", "jpeg.dng", "missing.dng"}) {
    SCOPED_TRACE(name);
    OffsetHelper helper(OffsetOf(19));
    // A shape and type no developed photo here would have. Comparing the data pointer as well as
    // the rows also catches a reallocation to the same size.
    cv::Mat out(3, 5, CV_8UC1, cv::Scalar(7));
    const uchar* before = out.data;
    // Descriptors 1 and 2 are captured only after the helper is built, so just the output of
    // getDNGMat counts.
    FdCapture o(1), e(2);
    helper.getDNGMat(QString::fromStdString(dir.File(name)), out);
    EXPECT_EQ(e.Stop(), "");
    EXPECT_EQ(o.Stop(), "");
    EXPECT_EQ(out.data, before);
    EXPECT_EQ(out.rows, 3);
  }
}

TEST(OffsetHelperDng, GreyPhotoRefused) {
  TempDir dir;
  DngFixtureSpec spec;
  spec.layout = DngLayout::kLinear;
  // One sample per pixel makes this a grey photo. Unlike the undecodable files above, it has to
  // leave a message containing "refused" on stderr, while the output keeps its 3 rows.
  spec.samples = cv::Mat(64, 64, CV_16UC1, cv::Scalar(30000));
  WriteDngFixture(dir.File("grey.dng"), spec);
  OffsetHelper helper(OffsetOf(19));
  cv::Mat out(3, 5, CV_8UC1, cv::Scalar(7));
  FdCapture e(2);
  helper.getDNGMat(QString::fromStdString(dir.File("grey.dng")), out);
  EXPECT_NE(e.Stop().find("refused"), std::string::npos);
  EXPECT_EQ(out.rows, 3);
}

// Same file, same settings (8-bit sRGB, camera white balance, full size):
// our pixels are dcraw_emu's after the colour swap and the rearrangement.
TEST(OffsetHelperDng, PixelsEqualDcrawEmu) {
  if (!ToolAvailable("dcraw_emu")) GTEST_SKIP() << "dcraw_emu (libraw-bin) is not installed";
  TempDir dir;
  for (DngLayout layout : {DngLayout::kCfa, DngLayout::kLinear}) {
    SCOPED_TRACE(int(layout));
    const std::string name = layout == DngLayout::kCfa ? "cfa.dng" : "linear.dng";
    // With 161 rows each half gets 80 and the last row is dropped; two halves of 120 columns side
    // by side make the 240 of the expected image.
    const BlockDng dng = WriteBlockDng(dir.path(), name, 161, 120, layout, 1);
    std::string output;
    // Here -w takes the camera white balance and -o 1 selects sRGB. The tool appends .ppm to the
    // full input name, so cfa.dng becomes cfa.dng.ppm.
    ASSERT_EQ(RunProcess({"dcraw_emu", "-w", "-o", "1", dng.path}, &output), 0) << output;
    const cv::Mat theirs = cv::imread(dng.path + ".ppm", cv::IMREAD_COLOR);  // BGR
    // imread returns an empty Mat when it cannot read the file, so this stops the test before the
    // row ranges below are taken.
    ASSERT_EQ(theirs.rows, 161);
    ASSERT_EQ(theirs.cols, 120);
    cv::Mat expected(80, 240, CV_8UC3);
    // The column range already has the source's size and type, so copyTo writes into the pixels of
    // expected instead of allocating a new image.
    theirs.rowRange(0, 80).copyTo(expected.colRange(0, 120));
    theirs.rowRange(80, 160).copyTo(expected.colRange(120, 240));

    OffsetHelper helper(OffsetOf(19));
    cv::Mat ours;
    helper.getDNGMat(QString::fromStdString(dng.path), ours);
    ASSERT_EQ(ours.size(), expected.size());
    // NORM_INF is the largest difference in any channel of any pixel, so 0 demands exact equality.
    // The sizes are asserted first because norm throws when they differ.
    EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace zelvo::test
