/*
 * Draws one known picture, stores it as a PPM and has cjpeg, jpegtran and OpenCV turn it into
 * progressive JPEGs in the caller's folder. Each result is listed with its name, path and whether
 * it is grey, so a reader's output can be compared with the picture. Intermediate files go into
 * the same folder and are not removed. A tool that reports failure, or an image OpenCV cannot
 * write, ends the run with an exception.
 */
#include "testsupport/progressive_jpegs.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace zelvo::test {

const cv::Vec3b kProgressiveQuadrants[4] = {{40, 90, 200}, {200, 60, 40}, {60, 200, 80}, {210, 210, 210}};

cv::Mat ProgressiveJpegPicture(int width, int height) {
  if (width < 16 || height < 16) throw std::invalid_argument("the picture takes 16 x 16 pixels at least");
  cv::Mat picture(height, width, CV_8UC3);
  for (int q = 0; q < 4; ++q) {
    // Bit 0 of q picks the right half and bit 1 the bottom half. The right and bottom quadrants
    // take the odd pixel, so a width of 17 splits into 8 and 9 and no column stays unset.
    const cv::Rect quadrant(q % 2 ? width / 2 : 0, q / 2 ? height / 2 : 0, q % 2 ? width - width / 2 : width / 2,
                            q / 2 ? height - height / 2 : height / 2);
    picture(quadrant).setTo(kProgressiveQuadrants[q]);
  }
  // This is half the band's height: a height of 80 gives 10, so the stripes cover rows 30 to 49.
  // The minimum of 2 keeps a band in small pictures, such as rows 6 to 9 of 16.
  const int band = std::max(2, height / 8);
  // Each step draws two light columns and two dark ones; where the width is no multiple of 4, the
  // drawing is clipped at the right edge.
  for (int x = 0; x < width; x += 4) {
    cv::rectangle(picture, cv::Rect(x, height / 2 - band, 2, 2 * band), cv::Scalar(250, 250, 250), cv::FILLED);
    cv::rectangle(picture, cv::Rect(x + 2, height / 2 - band, 2, 2 * band), cv::Scalar(10, 10, 10), cv::FILLED);
  }
  return picture;
}

namespace {

// Puts the tool's collected output into the exception, so a failing test shows what the tool
// reported.
void Run(const std::vector<std::string>& argv) {
  std::string output;
  if (RunProcess(argv, &output) != 0) throw std::runtime_error(argv[0] + " failed: " + output);
}

// Binary PPM, RGB: what cjpeg reads.
void WritePpm(const std::string& path, const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  std::string bytes = "P6\n" + std::to_string(rgb.cols) + " " + std::to_string(rgb.rows) + "\n255\n";
  // Rows are copied one at a time because a cv::Mat may pad them, while a PPM holds exactly three
  // bytes per pixel.
  for (int y = 0; y < rgb.rows; ++y) bytes.append(rgb.ptr<char>(y), size_t(rgb.cols) * 3);
  WriteFileText(path, bytes);
}

// The most scans an optimising encoder's search picks (mozjpeg's: the luma's
// AC at most three bits short, the chroma's two, each in two bands): per
// component a DC scan, two band scans and a refinement scan per bit.
constexpr char kOptimisedScansColour[] =
    "0: 0-0, 0, 0;\n"
    "1 2: 0-0, 0, 0;\n"
    "0: 1-8, 0, 3;\n"
    "0: 9-63, 0, 3;\n"
    "1: 1-8, 0, 2;\n"
    "1: 9-63, 0, 2;\n"
    "2: 1-8, 0, 2;\n"
    "2: 9-63, 0, 2;\n"
    "0: 1-63, 3, 2;\n"
    "1: 1-63, 2, 1;\n"
    "2: 1-63, 2, 1;\n"
    "0: 1-63, 2, 1;\n"
    "1: 1-63, 1, 0;\n"
    "2: 1-63, 1, 0;\n"
    "0: 1-63, 1, 0;\n";
// These are the luma scans of the colour script alone, 6 of its 15, since a grey file has no
// components 1 and 2.
constexpr char kOptimisedScansGrey[] =
    "0: 0-0, 0, 0;\n"
    "0: 1-8, 0, 3;\n"
    "0: 9-63, 0, 3;\n"
    "0: 1-63, 3, 2;\n"
    "0: 1-63, 2, 1;\n"
    "0: 1-63, 1, 0;\n";

}  // namespace

std::vector<ProgressiveJpeg> MakeProgressiveJpegs(const std::string& folder, int width, int height) {
  const cv::Mat picture = ProgressiveJpegPicture(width, height);
  const std::string ppm = folder + "/progressive_source.ppm";
  WritePpm(ppm, picture);
  const std::string colourScript = folder + "/optimised_colour.scans", greyScript = folder + "/optimised_grey.scans";
  WriteFileText(colourScript, kOptimisedScansColour);
  WriteFileText(greyScript, kOptimisedScansGrey);
  std::vector<ProgressiveJpeg> made;
  // Encodes the shared PPM with the extra options and records the result; the input path has to
  // stay the last argument.
  auto cjpeg = [&](const std::string& name, std::vector<std::string> options, bool grey) {
    const std::string path = folder + "/" + name + ".jpg";
    std::vector<std::string> argv = {"cjpeg", "-quality", "90"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", path, ppm});
    Run(argv);
    made.push_back({name, path, grey});
    return path;
  };
  cjpeg("cjpeg_grey", {"-grayscale", "-progressive"}, true);
  cjpeg("cjpeg_colour", {"-progressive"}, false);
  cjpeg("cjpeg_colour_444_optimised", {"-progressive", "-optimize", "-sample", "1x1"}, false);
  // The script itself makes the file progressive, because it splits the coefficients by band and
  // by bit, so -progressive is not passed.
  cjpeg("optimised_scans_colour", {"-optimize", "-scans", colourScript}, false);
  cjpeg("optimised_scans_grey", {"-grayscale", "-optimize", "-scans", greyScript}, true);
  // The baseline only feeds jpegtran and is not added to the list. jpegtran rearranges the
  // existing coefficients without quantising them again, so the picture keeps its quality of 90.
  const std::string baseline = folder + "/progressive_baseline.jpg";
  Run({"cjpeg", "-quality", "90", "-outfile", baseline, ppm});
  const std::string transcoded = folder + "/jpegtran.jpg";
  Run({"jpegtran", "-progressive", "-copy", "none", "-outfile", transcoded, baseline});
  made.push_back({"jpegtran", transcoded, false});

  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  const std::vector<int> progressive = {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_PROGRESSIVE, 1,
                                        cv::IMWRITE_JPEG_OPTIMIZE, 1};
  for (const bool isGrey : {false, true}) {
    const std::string name = isGrey ? "opencv_grey" : "opencv_colour_optimised";
    const std::string path = folder + "/" + name + ".jpg";
    // A one-channel matrix makes OpenCV write a one-component JPEG, which is why the grey case
    // passes a converted picture.
    if (!cv::imwrite(path, isGrey ? grey : picture, progressive)) {
      throw std::runtime_error("OpenCV did not write " + path);
    }
    made.push_back({name, path, isGrey});
  }
  return made;
}

}  // namespace zelvo::test
