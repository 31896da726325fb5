// Exiv2 adapter: failures come back as an empty pointer with the error text,
// and eight threads opening stills and writing XMP from a cold start agree
// with one thread.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <thread>
#include <vector>

#include "editor2/utils/exiv2_image.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/testsupport.h"

namespace {

std::string MakeJpeg(const std::string& path, int seed) {
  cv::Mat image(48 + seed, 64, CV_8UC3, cv::Scalar(seed * 20 % 255, 90, 200));
  cv::imwrite(path, image);
  return path;
}

// Opens the still, writes two XMP values and reads them back from a second
// open; the text that came back.
std::string XmpRound(const std::string& path, int round) {
  std::string error;
  auto image = tav::OpenExiv2Image(path, &error);
  if (!image) return "open failed: " + error;
  try {
    image->readMetadata();
    Exiv2::XmpData& xmp = image->xmpData();
    xmp["Xmp.GPano.ProjectionType"] = "equirectangular";
    xmp["Xmp.dc.title"] = path.substr(path.size() - 8) + "#" + std::to_string(round);
    image->writeMetadata();
    auto again = tav::OpenExiv2Image(path, &error);
    if (!again) return "reopen failed: " + error;
    again->readMetadata();
    const Exiv2::XmpData& back = again->xmpData();
    const auto projection = back.findKey(Exiv2::XmpKey("Xmp.GPano.ProjectionType"));
    const auto title = back.findKey(Exiv2::XmpKey("Xmp.dc.title"));
    if (projection == back.end() || title == back.end()) return "missing";
    return projection->toString() + "|" + title->toString() + "|" +
           std::to_string(again->pixelWidth()) + "x" + std::to_string(again->pixelHeight());
  } catch (const Exiv2::AnyError& e) {
    return std::string("error: ") + e.what();
  }
}

// Runs first in this program, so the XMP set-up happens under contention.
TEST(Exiv2ImageTest, ColdStartFromEightThreadsMatchesOneThread) {
  zelvo::test::TempDir dir;
  const int threads = 8, rounds = 12;
  std::vector<std::string> files;
  for (int i = 0; i < threads; i++) files.push_back(MakeJpeg(dir.File("s" + std::to_string(i) + ".jpg"), i));
  std::vector<std::string> parallel(threads * rounds);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; r++) parallel[t * rounds + r] = XmpRound(files[t], r);
    });
  }
  for (std::thread& w : workers) w.join();

  std::vector<std::string> serial(threads * rounds);
  for (int t = 0; t < threads; t++) {
    const std::string copy = MakeJpeg(dir.File("c" + std::to_string(t) + ".jpg"), t);
    for (int r = 0; r < rounds; r++) {
      // Same text as the parallel run: the title holds the file name's end.
      std::string result = XmpRound(copy, r);
      const size_t at = result.find("c" + std::to_string(t) + ".jpg");
      if (at != std::string::npos) result[at] = 's';
      serial[t * rounds + r] = result;
    }
  }
  for (size_t i = 0; i < parallel.size(); i++) {
    EXPECT_EQ(parallel[i], serial[i]) << i;
    EXPECT_EQ(parallel[i].rfind("equirectangular|", 0), 0u) << parallel[i];
  }
}

TEST(Exiv2ImageTest, FailuresReturnEmptyWithTheErrorText) {
  zelvo::test::TempDir dir;
  std::string error;
  EXPECT_EQ(tav::OpenExiv2Image(dir.File("missing.jpg"), &error), nullptr);
  EXPECT_NE(error.find("missing.jpg"), std::string::npos) << error;

  // Cut after the first byte: no longer a recognisable image.
  const std::string jpeg = MakeJpeg(dir.File("cut.jpg"), 3);
  const std::string bytes = zelvo::test::ReadFileText(jpeg);
  zelvo::test::WriteFileText(jpeg, bytes.substr(0, 1));
  error.clear();
  EXPECT_EQ(tav::OpenExiv2Image(jpeg, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(tav::OpenExiv2Image(jpeg), nullptr);  // no error out-parameter

  const uint8_t garbage[16] = {1, 2, 3, 4};
  error.clear();
  EXPECT_EQ(tav::OpenExiv2Image(garbage, sizeof(garbage), &error), nullptr);
  EXPECT_FALSE(error.empty());

  // From memory: the bytes of a whole still.
  auto image = tav::OpenExiv2Image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_NE(image, nullptr);
  image->readMetadata();
  EXPECT_EQ(image->pixelWidth(), 64);
  EXPECT_EQ(image->pixelHeight(), 51);
}

// Only JPEG, TIFF (DNG) and PNG stills reach Exiv2, told by their first
// bytes: a QuickTime file named like a still is refused before a reader walks
// the box its first bytes declare (889 MB took minutes), from a path and from
// memory alike, while the kinds the editor reads open as before.
TEST(Exiv2ImageTest, OnlyStillKindsReachExiv2) {
  zelvo::test::TempDir dir;
  const cv::Mat picture(24, 40, CV_8UC3, cv::Scalar(10, 120, 230));
  for (const char* name : {"a.jpg", "a.png", "a.tif"}) ASSERT_TRUE(cv::imwrite(dir.File(name), picture)) << name;
  zelvo::test::WriteDngFixture(dir.File("a.dng"), zelvo::test::CameraLikeDng());
  zelvo::test::WriteFileText(dir.File("reported.jpg"), zelvo::test::QuickTimeDeclaring(889192448, 826));
  zelvo::test::WriteFileText(dir.File("reported.tavp"), zelvo::test::QuickTimeDeclaring(50000000, 261));
  zelvo::test::WriteFileText(dir.File("empty.jpg"), "");
  struct Case {
    const char* name;
    bool opens;
    int width;
  };
  const Case cases[] = {
      {"a.jpg", true, 40},         {"a.png", true, 40},          {"a.tif", true, 40},
      {"a.dng", true, 0},          {"reported.jpg", false, 0},   {"reported.tavp", false, 0},
      {"empty.jpg", false, 0},
  };
  const double start = zelvo::test::ThreadCpuSeconds();
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    const std::string bytes = zelvo::test::ReadFileText(path);
    std::string pathError, memoryError;
    auto fromPath = tav::OpenExiv2Image(path, &pathError);
    auto fromMemory = tav::OpenExiv2Image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &memoryError);
    EXPECT_EQ(c.opens, fromPath != nullptr) << c.name << ": " << pathError;
    EXPECT_EQ(c.opens, fromMemory != nullptr) << c.name << ": " << memoryError;
    if (!c.opens) {
      EXPECT_NE(pathError.find(path + ": not a JPEG, TIFF or PNG still"), std::string::npos) << pathError;
      EXPECT_EQ(memoryError, "not a JPEG, TIFF or PNG still");
      continue;
    }
    for (auto* image : {fromPath.get(), fromMemory.get()}) {
      if (!image) continue;
      image->readMetadata();
      if (c.width) {
        EXPECT_EQ(image->pixelWidth(), c.width) << c.name;
      }
    }
  }
  // Only against a hang: the refused files are never read past their first bytes.
  EXPECT_LT(zelvo::test::ThreadCpuSeconds() - start, 30.0);
}

}  // namespace
