// The JPEG job under xvfb-run: generated camera photos stitched offscreen and
// compared with their known panorama, the written file's tags and quality,
// the logo rules, the shell, the stereo layouts and every failure.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "Gfx/OffscreenEnv.h"
#include "models/persistent_export_param.h"
#include "models/project_settings.h"
#include "models/runnable_exporter.h"
#include "still_jobs_fixture.h"
#include "testsupport/camera_photo.h"
#include "testsupport/lens_sign.h"
#include "testsupport/testsupport.h"
#include "../../../project/tests/rendering/rendering_fixtures.h"

namespace zelvo {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The renderer's flat panorama is the sphere seen from inside: longitude
// grows to the left, the mirror of the tests' equirectangular convention.
cv::Mat ReadExported(const std::string& path) {
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (!image.empty()) cv::flip(image, image, 1);
  return image;
}

// A direction well inside lens 0's circle, and a pattern that is pure red
// within 10 degrees of it.
Eigen::Vector3d RedCentre(const test::DualFisheyeCalibration& cal, const test::FisheyeLensModel& lens) {
  Eigen::Vector3d d;
  test::FisheyePixelToDirection(Eigen::Vector2d(cal.lens[0].cx + 0.3 * cal.lens[0].radius, cal.lens[0].cy),
                                cal, lens, 0, &d);
  return d.normalized();
}

// The quantisation tables of a baseline JPEG's DQT segments.
std::vector<std::vector<int>> QuantisationTables(const std::string& bytes) {
  std::vector<std::vector<int>> tables;
  size_t p = 2;
  while (p + 4 <= bytes.size() && static_cast<uint8_t>(bytes[p]) == 0xff) {
    const int marker = static_cast<uint8_t>(bytes[p + 1]);
    const size_t length = (static_cast<uint8_t>(bytes[p + 2]) << 8) | static_cast<uint8_t>(bytes[p + 3]);
    if (marker == 0xda) break;  // the scan
    if (marker == 0xdb) {
      size_t q = p + 4;
      while (q < p + 2 + length) {
        const bool wide = (static_cast<uint8_t>(bytes[q]) >> 4) != 0;
        q++;
        std::vector<int> table;
        for (int i = 0; i < 64; i++) {
          table.push_back(wide ? (static_cast<uint8_t>(bytes[q]) << 8) | static_cast<uint8_t>(bytes[q + 1])
                               : static_cast<uint8_t>(bytes[q]));
          q += wide ? 2 : 1;
        }
        tables.push_back(table);
      }
    }
    p += 2 + length;
  }
  return tables;
}

class RenderJpgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureStillApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
  }
  test::StillRun Export(const std::string& source, const std::string& output, int w, int h,
                        const std::function<void(PersistentExportParam&)>& edit = {}) {
    auto task = test::StillTask(source, output, w, h, 0);
    if (edit) edit(*task);
    return test::RunStillJob(task);
  }
  static void ExpectFinished(const test::StillRun& run) {
    EXPECT_EQ(run.ends, 1);
    EXPECT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString() << "\n" << run.log;
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.message, "Finished");
    EXPECT_TRUE(run.progress.empty()) << "a JPEG task reports only its end";
  }
  test::TempDir dir;
};

TEST_F(RenderJpgTest, CameraPhotoMatchesItsPanoramaWithItsTagsAtQuality100) {
  test::CameraPhotoSpec spec;
  spec.width = 2880;
  const test::DualFisheyeCalibration cal = test::CameraClipCalibration(spec.width, spec.lensType);
  const test::FisheyeLensModel lens = test::CameraLensModel(spec.lensType);
  const Eigen::Vector3d red = RedCentre(cal, lens);
  const double redCos = std::cos(10 * kPi / 180);
  spec.pattern = [red, redCos](const Eigen::Vector3d& d) {
    return d.normalized().dot(red) > redCos ? cv::Vec3f(0, 0, 255) : test::SmoothPattern(d);
  };
  spec.editMetadata = [](test::CameraMetadata& m) { m.trigger_source = 1; };
  const test::CameraPhoto photo = test::MakeCameraPhoto(dir.File("IMG_20260102_030405_00_001.tavp"), spec);

  const int w = 3840, h = 1920;
  const std::string output = dir.File("IMG_stitched.jpg");
  const test::StillRun run = Export(photo.path, output, w, h);
  ExpectFinished(run);
  EXPECT_EQ(run.endId.toStdString(), output);
  const cv::Mat got = ReadExported(output);
  ASSERT_EQ(got.size(), cv::Size(w, h));

  const cv::Mat mask = test::CoveredSphere(w, h, cal, lens, 8.0);
  const cv::Mat truth = test::RenderEquirect(photo.pattern, w, h);
  const double covered = cv::countNonZero(mask) / double(mask.total());
  const double psnr = test::Psnr(got, truth, mask);
  std::printf("JPEG still: %.2f dB over %.1f %% of the panorama\n", psnr, 100 * covered);
  EXPECT_GT(covered, 0.9);
  EXPECT_GE(psnr, 35.0);

  // The red cap stays red (its rim excluded).
  cv::Mat cap(h, w, CV_8U, cv::Scalar(0));
  const double innerCos = std::cos(7 * kPi / 180);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (test::EquirectDirection(x, y, w, h).dot(red) > innerCos) cap.at<uint8_t>(y, x) = 255;
    }
  }
  ASSERT_GT(cv::countNonZero(cap), 100);
  const cv::Scalar capMean = cv::mean(got, cap);
  std::printf("red cap BGR %.1f %.1f %.1f\n", capMean[0], capMean[1], capMean[2]);
  EXPECT_LT(capMean[0], 8);
  EXPECT_LT(capMean[1], 8);
  EXPECT_GT(capMean[2], 245);

  // The source's EXIF and GPS, and the photo-sphere tags of a 2:1 still.
  const auto tags = test::TagsOf(output);
  EXPECT_EQ(tags.at("ExifIFD:DateTimeOriginal"), test::kPhotoDateTimeOriginal);
  EXPECT_NEAR(std::stod(tags.at("GPS:GPSLatitude")), test::kPhotoLatitude, 1e-3);
  EXPECT_NEAR(std::stod(tags.at("GPS:GPSLongitude")), test::kPhotoLongitude, 1e-3);
  EXPECT_EQ(tags.at("XMP-GPano:ProjectionType"), "equirectangular");
  EXPECT_EQ(tags.at("XMP-GPano:FullPanoWidthPixels"), std::to_string(w));
  EXPECT_EQ(tags.at("XMP-GPano:FullPanoHeightPixels"), std::to_string(h));

  // Quality 100: every quantisation step is 1.
  const auto tables = QuantisationTables(test::ReadFileText(output));
  ASSERT_FALSE(tables.empty());
  for (const auto& table : tables) {
    EXPECT_EQ(*std::max_element(table.begin(), table.end()), 1);
    EXPECT_EQ(*std::min_element(table.begin(), table.end()), 1);
  }
}

// A width that is not a multiple of 8 (rows of the frame padded to 32 bytes)
// keeps vertical edges vertical.
TEST_F(RenderJpgTest, OddSizeIsNotSkewed) {
  test::CameraPhotoSpec spec;
  spec.exifAndGps = false;
  // Bright between longitudes 20 and 70 degrees, dark elsewhere.
  spec.pattern = [](const Eigen::Vector3d& d) {
    const double lon = std::atan2(d.y(), d.x()) * 180 / kPi;
    return lon > 20 && lon < 70 ? cv::Vec3f(230, 230, 230) : cv::Vec3f(30, 30, 30);
  };
  const test::CameraPhoto photo = test::MakeCameraPhoto(dir.File("edge.tavp"), spec);
  const int w = 2002, h = 1001;
  const std::string output = dir.File("edge.jpg");
  ExpectFinished(Export(photo.path, output, w, h));
  cv::Mat grey;
  cv::cvtColor(ReadExported(output), grey, cv::COLOR_BGR2GRAY);
  ASSERT_EQ(grey.size(), cv::Size(w, h));
  // The rising edge at longitude 20: column (20 + 180) / 360 * w.
  const double want = (20.0 + 180.0) / 360.0 * w;
  double lo = 1e9, hi = -1e9;
  for (int y = h / 5; y < 4 * h / 5; y++) {
    const uint8_t* row = grey.ptr<uint8_t>(y);
    int x = static_cast<int>(want) - 40;
    while (x < static_cast<int>(want) + 40 && row[x] < 130) x++;
    lo = std::min(lo, double(x));
    hi = std::max(hi, double(x));
  }
  std::printf("edge columns %.0f..%.0f, expected near %.1f\n", lo, hi, want);
  EXPECT_LE(hi - lo, 2.0) << "skewed";
  EXPECT_NEAR(lo, want, 4.0);
}

// The exported panorama shows the world the way round the lenses see it: a
// sign painted upright in front of a lens reads as painted, for both lenses
// of cameras that record them as they are and of the one that stores lens 0
// mirrored. The file is read as written, in no convention of the tests.
TEST_F(RenderJpgTest, SignsReadAsTheLensesSawThem) {
  const int w = 1024, h = 512;
  for (int lensType : {4, 24, 13}) {
    cv::Point2d at[2];
    for (int lens = 0; lens < 2; lens++) {
      test::CameraPhotoSpec spec;
      spec.exifAndGps = false;
      spec.lensType = lensType;
      const test::DualFisheyeCalibration cal = test::CameraClipCalibration(spec.width, lensType);
      const std::string name = "sign_v" + std::to_string(cal.version) + "_lens" + std::to_string(lens);
      SCOPED_TRACE(name);
      spec.frame = test::SignFrame(cal, lens);
      const test::CameraPhoto photo = test::MakeCameraPhoto(dir.File(name + ".tavp"), spec);
      const std::string output = dir.File(name + ".jpg");
      ExpectFinished(Export(photo.path, output, w, h));
      const cv::Mat got = cv::imread(output, cv::IMREAD_COLOR);
      ASSERT_EQ(got.size(), cv::Size(w, h));
      cv::imwrite(test::ScreenshotPath("jpg_" + name), got);
      const test::SignReading r = test::ReadSign(got);
      std::printf("%s: sign at (%.0f, %.0f), straight %.2f, mirrored %.2f\n", name.c_str(),
                  r.centre.x, r.centre.y, r.straight, r.mirrored);
      ASSERT_TRUE(r.found);
      EXPECT_TRUE(r.Straight());
      at[lens] = r.centre;
    }
    // Each sign stands on its lens's axis: the two face opposite ways on the horizon.
    EXPECT_NEAR(std::fabs(at[0].x - at[1].x), w / 2.0, w / 36.0) << lensType;
    for (const cv::Point2d& p : at) EXPECT_NEAR(p.y, h / 2.0, h / 18.0) << lensType;
  }
}

// A photo without an offset is drawn flat, scaled to the output size; the
// task cannot be cancelled.
TEST_F(RenderJpgTest, PlainPhotoIsScaledFlatAndCancellingChangesNothing) {
  // 2:1 like the output: the flat model keeps a picture's aspect.
  cv::Mat plain(400, 800, CV_8UC3);
  for (int y = 0; y < plain.rows; y++) {
    for (int x = 0; x < plain.cols; x++) {
      plain.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x * 255 / 799),
                                            static_cast<uint8_t>(y * 255 / 399),
                                            static_cast<uint8_t>(128 + 100 * std::sin(x * 0.02 + y * 0.03)));
    }
  }
  const std::string source = dir.File("plain.jpg");
  ASSERT_TRUE(cv::imwrite(source, plain, {cv::IMWRITE_JPEG_QUALITY, 100}));
  const int w = 1000, h = 500;
  const std::string output = dir.File("flat.jpg");
  int cancels = 0;
  const test::StillRun run = test::RunStillJob(test::StillTask(source, output, w, h, 0),
                                               [&cancels](RunnableExporter& runner) {
                                                 runner.cancelExporter();
                                                 cancels++;
                                               });
  EXPECT_EQ(cancels, 1);
  ExpectFinished(run);
  const cv::Mat got = cv::imread(output, cv::IMREAD_COLOR);
  ASSERT_EQ(got.size(), cv::Size(w, h));
  cv::Mat scaled;
  cv::resize(cv::imread(source, cv::IMREAD_COLOR), scaled, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  const double psnr = test::Psnr(got, scaled);
  std::printf("flat still against cv::resize: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 35.0);
}

TEST_F(RenderJpgTest, LogoFollowsTheCameraAndItsTriggerSource) {
  const std::string logo = dir.File("logo.png");
  ASSERT_TRUE(cv::imwrite(logo, cv::Mat(64, 64, CV_8UC3, cv::Scalar(0, 255, 0))));
  struct Row {
    const char* name;
    std::string camera;
    int trigger;
    bool logoOn;
    const char* where;  // "side", "nadir" or "none"
  };
  const Row rows[] = {
      {"Yenda, trigger 3", test::kYenda, 3, true, "side"},
      {"Yenda, trigger 1", test::kYenda, 1, true, "nadir"},
      {"YendaX, trigger 3", test::kYendaX, 3, true, "nadir"},
      {"logo off", test::kYenda, 3, false, "none"},
  };
  const int w = 1024, h = 512;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::CameraPhotoSpec spec;
    spec.exifAndGps = false;
    spec.cameraType = row.camera;
    spec.pattern = [](const Eigen::Vector3d&) { return cv::Vec3f(128, 128, 128); };
    const int trigger = row.trigger;
    spec.editMetadata = [trigger](test::CameraMetadata& m) { m.trigger_source = trigger; };
    const std::string name = "logo" + std::to_string(n++);
    const test::CameraPhoto photo = test::MakeCameraPhoto(dir.File(name + ".tavp"), spec);
    const std::string output = dir.File(name + ".jpg");
    ExpectFinished(Export(photo.path, output, w, h, [&](PersistentExportParam& task) {
      task.logoEnabled = row.logoOn;
      task.logoPath = QString::fromStdString(logo);
      task.logoSize = 0.5f;
    }));
    const cv::Mat got = cv::imread(output, cv::IMREAD_COLOR);
    ASSERT_EQ(got.size(), cv::Size(w, h));
    cv::Mat green;
    cv::inRange(got, cv::Scalar(0, 200, 0), cv::Scalar(90, 255, 90), green);
    const cv::Moments m = cv::moments(green, true);
    const std::string where = row.where;
    if (where == "none") {
      EXPECT_EQ(m.m00, 0);
      continue;
    }
    ASSERT_GT(m.m00, 200);
    const double cx = m.m10 / m.m00, cy = m.m01 / m.m00;
    std::printf("%s: logo centre at (%.1f, %.1f)\n", row.name, cx, cy);
    if (where == "nadir") {
      EXPECT_GT(cy, 0.9 * h);
      EXPECT_EQ(cv::countNonZero(green.row(h - 1)), w) << "the bottom row lies on the logo";
    } else {
      // (-1, 0, 0) lies on the horizon, a quarter turn from the front.
      EXPECT_NEAR(cy, h / 2.0, 4.0);
      EXPECT_NEAR(std::min(cx, w - cx), w / 4.0, 6.0);
      EXPECT_EQ(cv::countNonZero(green.row(h - 1)), 0);
    }
  }
}

// A YendaX project in a waterproof case renders exactly what the converted
// offset (kind 5) renders when the file carries it.
TEST_F(RenderJpgTest, WaterproofCaseRendersTheConvertedOffset) {
  test::CameraPhotoSpec spec;
  spec.exifAndGps = false;
  spec.cameraType = test::kYendaX;
  spec.lensType = 24;
  const test::CameraPhoto inCase = test::MakeCameraPhoto(dir.File("case.tavp"), spec);
  test::SetShell(inCase.path, kShellWaterproofCase);
  std::string converted;
  tav::OffsetConvert::convertOffset(inCase.offset, converted, 5);
  ASSERT_NE(converted, inCase.offset);
  spec.editMetadata = [converted](test::CameraMetadata& m) { m.offset = converted; };
  const test::CameraPhoto direct = test::MakeCameraPhoto(dir.File("direct.tavp"), spec);
  spec.editMetadata = nullptr;
  const test::CameraPhoto plain = test::MakeCameraPhoto(dir.File("plain.tavp"), spec);

  const int w = 1024, h = 512;
  const test::StillRun caseRun = Export(inCase.path, dir.File("case.jpg"), w, h);
  ExpectFinished(caseRun);
  EXPECT_EQ(test::CountOf(caseRun.log, "use waterproof offset: " + converted), 1) << caseRun.log;
  ExpectFinished(Export(direct.path, dir.File("direct.jpg"), w, h));
  ExpectFinished(Export(plain.path, dir.File("plain.jpg"), w, h));
  const cv::Mat a = cv::imread(dir.File("case.jpg")), b = cv::imread(dir.File("direct.jpg")),
                c = cv::imread(dir.File("plain.jpg"));
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 20.0) << "the case changes the picture";
}

// 180-degree 3D stills: the horizontal pairs use half-width equirectangular
// eyes, the vertical and 360 ones full-width eyes, both side by side; a
// layout naming no pair fails before anything is rendered.
TEST_F(RenderJpgTest, StereoLayoutsChooseTheEquirectangularType) {
  test::CameraPhotoSpec spec;
  spec.exifAndGps = false;
  spec.cameraType = test::kOrvex;
  spec.editMetadata = [](test::CameraMetadata& m) { m.orvex_status_mode = 1; };
  const test::CameraPhoto photo = test::MakeCameraPhoto(dir.File("stereo.tavp"), spec);
  const int w = 1024, h = 512;
  auto exportLayout = [&](unsigned layout) {
    const std::string output = dir.File("layout" + std::to_string(layout) + ".jpg");
    const test::StillRun run =
        Export(photo.path, output, w, h, [layout](PersistentExportParam& task) { task.projectionLayout = layout; });
    return std::make_pair(run, output);
  };
  // Share of black pixels in each half.
  auto blackShare = [](const cv::Mat& half) {
    cv::Mat grey;
    cv::cvtColor(half, grey, cv::COLOR_BGR2GRAY);
    return 1.0 - cv::countNonZero(grey > 12) / double(grey.total());
  };
  std::map<unsigned, cv::Mat> outputs;
  for (unsigned layout : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(layout);
    auto [run, output] = exportLayout(layout);
    ExpectFinished(run);
    outputs[layout] = cv::imread(output, cv::IMREAD_COLOR);
    ASSERT_EQ(outputs[layout].size(), cv::Size(w, h));
    const double left = blackShare(outputs[layout].colRange(0, w / 2));
    const double right = blackShare(outputs[layout].colRange(w / 2, w));
    std::printf("layout %u: black %.2f left, %.2f right\n", layout, left, right);
    if (layout <= 2) {
      EXPECT_LT(std::max(left, right), 0.05) << "each eye a half sphere";
    } else {
      EXPECT_GT(std::min(left, right), 0.2) << "each eye a whole sphere the lens half fills";
    }
  }
  EXPECT_EQ(cv::norm(outputs[1], outputs[2], cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(outputs[4], outputs[8], cv::NORM_INF), 0.0);

  auto [run, output] = exportLayout(64);
  EXPECT_EQ(run.ends, 1);
  EXPECT_EQ(run.state, tav::Exporter::FAIL);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.message, "Unsupported projection layout!");
  EXPECT_FALSE(test::FileExists(output));
}

TEST_F(RenderJpgTest, FailuresReportAndWriteNothing) {
  test::CameraPhotoSpec spec;
  spec.exifAndGps = false;
  const test::CameraPhoto photo = test::MakeCameraPhoto(dir.File("good.tavp"), spec);
  // The trailer of a camera photo around bytes that are no picture.
  test::CameraFileSpec broken;
  broken.media = "\xff\xd8 not a picture";
  broken.metadata.camera_type = spec.cameraType;
  broken.metadata.offset = photo.offset;
  test::WriteCameraFile(dir.File("broken.tavp"), broken);
  test::WriteFileText(dir.File("plain"), "a regular file");
  // An offset the renderer has no lens model for (the generator's lens kind 4
  // turned into the Yenda case's lens type by kind 4).
  test::CameraPhotoSpec unmodelled = spec;
  unmodelled.editMetadata = [&photo](test::CameraMetadata& m) {
    tav::OffsetConvert::convertOffset(photo.offset, m.offset, 4);
  };
  test::MakeCameraPhoto(dir.File("unmodelled.tavp"), unmodelled);

  struct Row {
    const char* name;
    std::string source, output;
    int width, height;
    bool takeSurfaces;
    bool diskFull;
    std::string message;
    const char* line;
  };
  // No GL makes a target this wide (the frame itself is small): the render
  // is never read back.
  constexpr int kBeyondGl = 40000;
  const Row rows[] = {
      {"undecodable", dir.File("broken.tavp"), dir.File("a.jpg"), 512, 256, false, false,
       "Rendered image is empty!", "picture did not decode"},
      {"unwritable", photo.path, dir.File("plain") + "/b.jpg", 512, 256, false, false,
       "Failed to save! (" + dir.File("plain") + "/b.jpg.part: Not a directory)", "Failed to save image"},
      {"no surface", photo.path, dir.File("c.jpg"), 512, 256, true, false, "Rendered image is empty!",
       "no offscreen GL environment"},
      {"no lens model", dir.File("unmodelled.tavp"), dir.File("d.jpg"), 512, 256, false, false,
       "Rendered image is empty!", "gives no lens model"},
      {"read-back fails", photo.path, dir.File("e.jpg"), kBeyondGl, 8, false, false,
       "Rendered image is empty!", "read-back failed"},
      // The file grows past the process's size limit: the write fails midway,
      // here over a file of the user's that was agreed to be replaced.
      {"disk full", photo.path, dir.File("f.jpg"), 512, 256, false, true,
       "Failed to save! (" + dir.File("f.jpg") + ".part: ", "Failed to save image"},
  };
  const std::string userBytes(100000, 'u');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<Lumen::OffscreenEnv>> held;
    while (row.takeSurfaces && held.size() < 32) {
      auto env = std::make_unique<Lumen::OffscreenEnv>(nullptr);
      if (!env->IsValid()) break;
      held.push_back(std::move(env));
    }
    if (row.takeSurfaces) {
      ASSERT_LT(held.size(), 32u) << "the pool has a limit";
    }
    if (row.diskFull) test::WriteFileText(row.output, userBytes);
    rlimit fileSize{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    if (row.diskFull) {
      std::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of the signal
      const rlimit small{16384, fileSize.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const test::StillRun run = Export(row.source, row.output, row.width, row.height);
    setrlimit(RLIMIT_FSIZE, &fileSize);
    std::signal(SIGXFSZ, SIG_DFL);
    held.clear();
    EXPECT_EQ(run.ends, 1);
    EXPECT_EQ(run.state, tav::Exporter::FAIL);
    EXPECT_EQ(run.code, -1);
    // The disk-full reason is the encoder's: only the file is known.
    if (row.diskFull) {
      EXPECT_TRUE(run.message.startsWith(QString::fromStdString(row.message))) << run.message.toStdString();
    } else {
      EXPECT_EQ(run.message, QString::fromStdString(row.message));
    }
    EXPECT_EQ(test::CountOf(run.log, row.line), 1) << run.log;
    if (row.diskFull) {
      EXPECT_EQ(test::ReadFileText(row.output), userBytes) << "the user's file changed";
    } else {
      EXPECT_FALSE(test::FileExists(row.output));
    }
    EXPECT_FALSE(test::FileExists(row.output + ".part"));
  }
}

TEST_F(RenderJpgTest, FileTakesItsNameOnlyWhenWrittenWhole) {
  test::CameraPhotoSpec spec;
  spec.exifAndGps = false;
  const test::CameraPhoto photo = test::MakeCameraPhoto(dir.File("photo.tavp"), spec);
  const struct {
    const char* name;
    bool userFile;  // agreed to be replaced
    bool userPart;  // the user's own "<name>.part"
    const char* magic;
  } rows[] = {
      {"a.jpg", false, false, "\xff\xd8\xff"},
      {"b.jpg", true, true, "\xff\xd8\xff"},
      // The format follows the final name, not the working file's.
      {"c.png", true, false, "\x89PNG"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string output = dir.File(row.name);
    if (row.userFile) test::WriteFileText(output, std::string(100000, 'u'));
    if (row.userPart) test::WriteFileText(output + ".part", "the user's own");
    const test::StillRun run = Export(photo.path, output, 512, 256);
    ExpectFinished(run);
    EXPECT_EQ(test::ReadFileText(output).rfind(row.magic, 0), 0u);
    EXPECT_FALSE(test::FileExists(output + (row.userPart ? "(1).part" : ".part")));
    if (row.userPart) {
      EXPECT_EQ(test::ReadFileText(output + ".part"), "the user's own");
    }
  }
}

}  // namespace
}  // namespace zelvo
