// The DNG job over generated camera DNGs, with a scripted blender in the
// facade's place: the camera table after the shell, the companion photo of a
// YendaX, the mosaic's sides, levelling, and every failure ending without a
// file.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "DuzaZiruvizoLib/offset_convert.h"
#include "models/persistent_export_param.h"
#include "models/project_settings.h"
#include "models/runnable_exporter.h"
#include "scripted_seamless_blender.h"
#include "still_jobs_fixture.h"
#include "testsupport/camera_photo.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "utilities/rawdng/dng_file.h"
#include "../../../project/tests/rendering/rendering_fixtures.h"

namespace zelvo {
namespace {

using test::Blender;

// Applies one offset conversion of the given kind. Several are chained by feeding each result into
// the next call: Converted(Converted(o, 4), 3) applies kind 4 first and kind 3 after it.
std::string Converted(const std::string& offset, int kind) {
  std::string out;
  tav::OffsetConvert::convertOffset(offset, out, kind);
  return out;
}

// The traits of a raw that the tests vary, turned into a file by WriteRawSource. Left alone they
// give a Yenda with the fixture's own lens code and no gravity sample.
struct RawSource {
  // Needed beside the constructor below, which would otherwise suppress the implicit default one
  // that `RawSource()` and `RawSource bare;` rely on.
  RawSource() = default;
  explicit RawSource(const std::string& camera) : camera(camera) {}
  std::string camera = test::kYenda;
  // (version << 8) | lens type of the trailer's offset; 0 keeps the fixture's.
  int lens = 0;
  // When false the whole trailer is dropped: `camera`, `lens` and `gravity` then have no effect,
  // and WriteRawSource leaves its `offset` argument unwritten.
  bool trailer = true;
  std::optional<test::CameraMotionSample> gravity;
};

// A camera DNG (the raw of a 192 x 96 frame) and its trailer's offset.
std::string WriteRawSource(const std::string& path, const RawSource& source,
                           std::string* offset = nullptr) {
  test::DngFixtureSpec spec = test::CameraLikeDng(192, 2);
  if (!source.trailer) {
    spec.trailer.reset();
  } else {
    spec.trailer->camera_type = source.camera;
    spec.trailer->gravity = source.gravity;
    if (source.lens != 0) {
      std::string& text = spec.trailer->offset;
      // Swaps the number after the last underscore and keeps the underscore itself, hence the + 1.
      // Lens 13 of version 5 is written as (5 << 8) | 13 = 1293.
      text = text.substr(0, text.rfind('_') + 1) + std::to_string(source.lens);
    }
    // Taken after the lens code is replaced, so the caller gets the offset that the file really
    // holds and can derive the expected conversions from it.
    if (offset) *offset = spec.trailer->offset;
  }
  test::WriteDngFixture(path, spec);
  return path;
}

// The companion photo of a raw: a small ".tavp" of another calibration.
test::CameraPhoto WriteCompanion(const std::string& path, const std::string& camera,
                                 std::optional<test::CameraMotionSample> gravity) {
  // Width and lens type differ from the raw's, which gives the photo an offset of its own; a test
  // can then tell from the blender's offset which of the two files it came from.
  test::CameraPhotoSpec spec;
  spec.width = 256;
  spec.lensType = 24;
  spec.cameraType = camera;
  spec.exifAndGps = false;
  // Assigned even when `gravity` is empty, so that a companion meant to have no gyro data keeps
  // none from the generated metadata.
  spec.editMetadata = [gravity](test::CameraMetadata& m) { m.gravity = gravity; };
  return test::MakeCameraPhoto(path, spec);
}

test::CameraMotionSample Gravity(double x, double y, double z) {
  test::CameraMotionSample s;
  s.gx = x;
  s.gy = y;
  s.gz = z;
  return s;
}

// Runs whole DNG jobs against the scripted blender, whose record is shared and adds up over jobs.
// SetUp clears it before each test; a test that runs several jobs must call ResetBlender between
// them, or counts such as `created` would include the earlier ones.
class RenderDngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnsureStillApp()) GTEST_SKIP() << "needs a display (xvfb-run)";
    test::ResetBlender();
  }
  // Levelling is off unless asked for, so that tests of other matters see no rotation call. The
  // sides are passed on as given, since the job itself has to order and round them.
  test::StillRun Run(const std::string& source, const std::string& output, int w = 64, int h = 32,
                     bool stabilization = false) {
    auto task = test::StillTask(source, output, w, h, 2);
    task->stabilization = stabilization;
    return test::RunStillJob(task);
  }
  // gtest builds a new fixture object per test, so file names have to differ only within one test.
  test::TempDir dir;
};

// What a success looks like from outside: a single end that carries the output path as its id, one
// progress report of 0.5, and the file in place. These are EXPECTs, so the caller goes on to its
// own checks after a mismatch.
void ExpectFinished(const test::StillRun& run, const std::string& output) {
  EXPECT_EQ(run.ends, 1);
  EXPECT_EQ(run.endId.toStdString(), output);
  EXPECT_EQ(run.state, tav::Exporter::COMPLETE) << run.message.toStdString() << "\n" << run.log;
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.message, "Finished");
  EXPECT_EQ(run.progress, std::vector<double>{0.5});
  EXPECT_TRUE(test::FileExists(output));
}

TEST_F(RenderDngTest, CameraTableSetsTheOffsetAndTheRawLayout) {
  struct Row {
    const char* camera;
    int shell;
    // Applied from left to right; an empty list means that the blender gets the trailer's offset
    // unchanged.
    std::vector<int> kinds;  // shell conversion, then the raw layout's
    int rawType;
    // When false the job must not set a raw type at all, and `rawType` is then the value that the
    // blender's record still holds after a reset.
    bool rawTypeSet;
    int lens = 0;  // the trailer offset's lens code; 0: the fixture's
  };
  // A case's lens group exists for the lens its camera records (Yenda: lens
  // 13 of version 5, YendaX: lens 19 of version 9); for any other the offset
  // stays, as in the preview.
  const Row rows[] = {
      {test::kPimlaS, kShellNone, {15}, 2, true},
      {test::kYenda, kShellNone, {3}, 2, true},
      {test::kYenda, kShellWaterproofCase, {4, 3}, 2, true, (5 << 8) | 13},
      {test::kYenda, kShellWaterproofCase, {3}, 2, true, (4 << 8) | 4},
      {test::kYendaX, kShellNone, {13}, 3, true},
      {test::kYendaX, kShellWaterproofCase, {5, 13}, 3, true, (9 << 8) | 19},
      {test::kPimla, kShellWaterproofCase, {}, 1, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.camera) + " shell " + std::to_string(row.shell));
    test::ResetBlender();
    std::string offset;
    RawSource rawSource(row.camera);
    rawSource.lens = row.lens;
    const std::string source =
        WriteRawSource(dir.File("raw" + std::to_string(n) + ".dng"), rawSource, &offset);
    // The shell is stored for this source path, so it has to be set before the job runs.
    if (row.shell != kShellNone) test::SetShell(source, row.shell);
    std::string expected = offset;
    // For kinds {4, 3} this gives Converted(Converted(offset, 4), 3): the shell's conversion works
    // on the recorded offset, and the raw layout's works on its result.
    for (int kind : row.kinds) expected = Converted(expected, kind);
    const std::string output = dir.File("out" + std::to_string(n++) + ".dng");
    const test::StillRun run = Run(source, output);
    ExpectFinished(run, output);
    EXPECT_EQ(Blender().created, 1);
    EXPECT_EQ(Blender().kind, 13);
    EXPECT_EQ(Blender().offset, expected);
    // Guards the comparison above, which would also hold if the conversions changed nothing. A row
    // without conversions has no such difference to show, so there it only asks that the offset is
    // not empty.
    EXPECT_NE(Blender().offset, row.kinds.empty() ? std::string() : offset) << "converted";
    EXPECT_EQ(Blender().rawTypeSet, row.rawTypeSet);
    EXPECT_EQ(Blender().rawType, row.rawType);
    EXPECT_EQ(Blender().rotationCalls, 0) << "no levelling asked";
    // The source is read again here to learn its mosaic size: the blender must receive the raw
    // samples whole, as one 16-bit channel, whatever the task's size.
    const rawdng::DngReadResult raw = rawdng::read(source);
    EXPECT_EQ(Blender().inputSize, raw.mosaic.size());
    EXPECT_EQ(Blender().inputType, CV_16UC1);
    EXPECT_EQ(Blender().outputSize, cv::Size(64, 32));
    EXPECT_TRUE(Blender().outputWasZero);
  }
}

// The blender's mosaic reaches the file exactly, around the camera's raw tags
// and after them its EXIF and GPS.
TEST_F(RenderDngTest, OutputHoldsTheStitchedMosaicAndTheCameraTags) {
  const std::string source = WriteRawSource(dir.File("camera.dng"), RawSource());
  // Over a file of the user's that was agreed to be replaced.
  const std::string output = dir.File("stitched.dng");
  test::WriteFileText(output, "the user's own");
  ExpectFinished(Run(source, output, 256, 128), output);
  // The job writes to this neighbouring name first; after a success nothing may remain under it.
  EXPECT_FALSE(test::FileExists(output + ".part"));
  std::string text;
  // Reads the file with LibRaw's own tool, which dumps the samples without developing them, so the
  // check does not depend on this program's DNG reader.
  ASSERT_EQ(test::RunProcess({"unprocessed_raw", "-T", output}, &text), 0) << text;
  const cv::Mat samples = cv::imread(output + ".tiff", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(samples.type(), CV_16UC1);
  // ScriptedMosaic takes rows first, so 128, 256 matches the 256 x 128 task. A largest difference
  // of 0 means that every sample is equal.
  EXPECT_EQ(cv::norm(samples, test::ScriptedMosaic(128, 256), cv::NORM_INF), 0.0);
  const auto tags = test::TagsOf(output);
  EXPECT_EQ(tags.at("IFD0:DNGVersion"), "1 4 0 0");
  EXPECT_EQ(tags.at("IFD0:Model"), "Tavrolux YENDA");
  EXPECT_EQ(tags.count("ExifIFD:DateTimeOriginal"), 1u);
  EXPECT_EQ(tags.count("GPS:GPSLatitude"), 1u);
}

TEST_F(RenderDngTest, YendaXTakesItsOffsetFromTheCompanionPhoto) {
  std::string own;
  const std::string source = WriteRawSource(dir.File("IMG_1.dng"), RawSource(test::kYendaX), &own);
  const test::CameraPhoto companion = WriteCompanion(dir.File("IMG_1.tavp"), test::kYendaX, std::nullopt);
  ExpectFinished(Run(source, dir.File("a.dng")), dir.File("a.dng"));
  // An offset from the companion passes through kind 12 before the raw layout's 13; the raw's own
  // offset, checked below, takes 13 alone.
  EXPECT_EQ(Blender().offset, Converted(Converted(companion.offset, 12), 13));
  EXPECT_NE(companion.offset, own);

  test::ResetBlender();
  // No IMG_2.tavp exists, so the job falls back on the raw's own offset. `own` was read from
  // IMG_1, but both raws are written from the same settings and so hold the same one.
  const std::string alone = WriteRawSource(dir.File("IMG_2.dng"), RawSource(test::kYendaX));
  ExpectFinished(Run(alone, dir.File("b.dng")), dir.File("b.dng"));
  EXPECT_EQ(Blender().offset, Converted(own, 13));
}

// A DNG without the camera's trailer (one this program wrote) has no offset.
TEST_F(RenderDngTest, MissingOffsetFailsWithItsLine) {
  RawSource bare;
  bare.trailer = false;
  const std::string source = WriteRawSource(dir.File("exported.dng"), bare);
  const std::string output = dir.File("out.dng");
  const test::StillRun run = Run(source, output);
  EXPECT_EQ(run.ends, 1);
  EXPECT_EQ(run.state, tav::Exporter::FAIL);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.message, "The file is exported already or extra metadata is missing");
  EXPECT_EQ(test::CountOf(run.log, "Image offset is empty. File name: " + source), 1) << run.log;
  // The job has to stop before the blender is given anything.
  EXPECT_EQ(Blender().initCalls, 0);
  EXPECT_FALSE(test::FileExists(output));
}

// Rows are the smaller side and columns the larger, both even: the raw
// blender merges half-size planes.
TEST_F(RenderDngTest, MosaicIsTheTaskSizeLandscapeWithEvenSides) {
  const std::string source = WriteRawSource(dir.File("camera.dng"), RawSource());
  struct Row {
    int w, h;
    cv::Size mosaic;
    bool rounded;
  };
  // The second row is portrait and comes out with its sides swapped; in the third the odd 2001
  // loses one row, which the log must mention once.
  const Row rows[] = {{6080, 3040, {6080, 3040}, false},
                      {3040, 6080, {6080, 3040}, false},
                      {4002, 2001, {4002, 2000}, true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + " x " + std::to_string(row.h));
    test::ResetBlender();
    const std::string output = dir.File("out" + std::to_string(n++) + ".dng");
    const test::StillRun run = Run(source, output, row.w, row.h);
    ExpectFinished(run, output);
    EXPECT_EQ(Blender().outputSize, row.mosaic);
    EXPECT_EQ(rawdng::read(output).mosaic.size(), row.mosaic);
    EXPECT_EQ(test::CountOf(run.log, "rounded down to"), row.rounded ? 1 : 0) << run.log;
    std::remove(output.c_str());
  }
}

TEST_F(RenderDngTest, LevellingComesFromTheDngOrItsCompanion) {
  const auto tilted = Gravity(9.3, 3.0, 0.0);
  // Leans another way than `tilted`, so a rotation taken from the wrong file would not match the
  // expected one.
  const auto other = Gravity(9.4, 0.0, 2.5);
  struct Row {
    const char* name;
    std::optional<test::CameraMotionSample> inDng;
    bool companion;
    std::optional<test::CameraMotionSample> inCompanion;
    bool stabilization;
    const char* rotationFrom;  // "dng", "companion", "identity" or nullptr (no call)
    // Whether the log must mention the missing gyro data: only when a companion was there to ask
    // and had none either.
    bool line;
  };
  const Row rows[] = {
      {"gyro in the DNG", tilted, true, other, true, "dng", false},
      {"gyro only in the companion", std::nullopt, true, other, true, "companion", false},
      {"no gyro, a companion", std::nullopt, true, std::nullopt, true, "identity", true},
      {"no gyro, no companion", std::nullopt, false, std::nullopt, true, "identity", false},
      {"stabilisation off", tilted, false, std::nullopt, false, nullptr, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ResetBlender();
    const std::string stem = dir.File("IMG_" + std::to_string(n++));
    RawSource raw;
    raw.gravity = row.inDng;
    const std::string source = WriteRawSource(stem + ".dng", raw);
    if (row.companion) WriteCompanion(stem + ".tavp", test::kYenda, row.inCompanion);
    const test::StillRun run = Run(source, stem + "_out.dng", 64, 32, row.stabilization);
    ExpectFinished(run, stem + "_out.dng");
    EXPECT_EQ(test::CountOf(run.log, "No gyro data available for raw file"), row.line ? 1 : 0)
        << run.log;
    if (!row.rotationFrom) {
      EXPECT_EQ(Blender().rotationCalls, 0);
      continue;
    }
    ASSERT_EQ(Blender().rotationCalls, 1);
    ASSERT_EQ(Blender().rotation.type(), CV_32F);
    ASSERT_EQ(Blender().rotation.size(), cv::Size(3, 3));
    cv::Mat expected = cv::Mat::eye(3, 3, CV_32F);
    const std::string from = row.rotationFrom;
    if (from != "identity") {
      RunnableExporter runner(test::StillTask(source, stem + "_probe.dng", 64, 32, 2));
      ASSERT_TRUE(runner.getRotationMatrix(from == "dng" ? source : stem + ".tavp", expected));
      // Makes sure that the sample really tilts the picture; with a rotation near the identity the
      // comparison below could not tell levelling from none.
      EXPECT_GT(cv::norm(expected, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.05) << "tilted";
    }
    EXPECT_LT(cv::norm(Blender().rotation, expected, cv::NORM_INF), 1e-6);
  }
}

// Any step that fails ends the task with FAIL -1, no EXIF copy and no file.
TEST_F(RenderDngTest, FailuresEndTheTaskWithoutAFile) {
  const std::string source = WriteRawSource(dir.File("camera.dng"), RawSource());
  const std::string notRaw = dir.File("photo.dng");
  // The first 900 bytes of a real DNG: it begins like one but is cut short, so reading it must
  // fail.
  test::WriteFileText(notRaw, test::ReadFileText(source).substr(0, 900));
  // A regular file used as a folder in the "write" row, so that creating anything beneath it fails
  // with "Not a directory".
  test::WriteFileText(dir.File("plain"), "a regular file");
  struct Row {
    const char* name;
    std::string source;
    std::string output;
    int initResult, blendResult;
    std::string message;
    const char* line;
    bool diskFull = false;  // over a file of the user's that was agreed to be replaced
  };
  const Row rows[] = {
      {"read", notRaw, dir.File("a.dng"), 0, 0, "Failed to read raw image!", "Failed to read raw image"},
      {"init", source, dir.File("b.dng"), -1, 0, "Failed to stitch raw image!", "refused the offset"},
      {"blend -1", source, dir.File("c.dng"), 0, -1, "Failed to stitch raw image!", "raw blender failed"},
      {"blend -2", source, dir.File("d.dng"), 0, -2, "Failed to stitch raw image!", "raw blender failed"},
      {"write", source, dir.File("plain") + "/e.dng", 0, 0,
       "Failed to save! (" + dir.File("plain") + "/e.dng.part: Not a directory)", "Exception occured at: "},
      {"disk full", source, dir.File("f.dng"), 0, 0, "Failed to save! (" + dir.File("f.dng") + ".part: ",
       "Exception occured at: ", true},
  };
  const std::string userBytes(100000, 'u');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ResetBlender();
    Blender().initResult = row.initResult;
    Blender().blendResult = row.blendResult;
    if (row.diskFull) test::WriteFileText(row.output, userBytes);
    std::unique_ptr<test::FileSizeLimit> fullDisk;
    // Set only after the user's 100000 bytes are written, which it would cut off too. The 64 x 32
    // mosaic alone is 4096 bytes of 16-bit samples, twice the limit.
    if (row.diskFull) fullDisk = std::make_unique<test::FileSizeLimit>(2048);
    const test::StillRun run = Run(row.source, row.output);
    // Lifted before the checks and the next row, so that only the job runs under the limit.
    fullDisk.reset();
    EXPECT_EQ(run.ends, 1);
    EXPECT_EQ(run.state, tav::Exporter::FAIL);
    EXPECT_EQ(run.code, -1);
    // The disk-full reason is the TIFF writer's: only the file is known.
    if (row.diskFull) {
      EXPECT_TRUE(run.message.startsWith(QString::fromStdString(row.message))) << run.message.toStdString();
    } else {
      EXPECT_EQ(run.message, QString::fromStdString(row.message));
    }
    EXPECT_EQ(run.progress, std::vector<double>{0.5});
    EXPECT_EQ(test::CountOf(run.log, row.line), 1) << run.log;
    if (row.diskFull) {
      // The user's file survives because the failed write went to the ".part" name, which must be
      // gone as well.
      EXPECT_EQ(test::ReadFileText(row.output), userBytes) << "the user's file changed";
    } else {
      EXPECT_FALSE(test::FileExists(row.output));
    }
    EXPECT_FALSE(test::FileExists(row.output + ".part"));
    EXPECT_EQ(test::CountOf(run.log, "open file failed"), 0) << "no EXIF copy\n" << run.log;
  }
}

class GetRotationMatrixTest : public RenderDngTest {};

// R = P * M^T * P^T of the stabiliser's sphere rotation M at time 0. A Yenda
// held level records gravity along its +x axis.
TEST_F(GetRotationMatrixTest, IsTheInverseSphereRotationInTheBlendersAxes) {
  // Maps (x, y, z) to (-z, -x, y). Its determinant is +1, so changing axes with it keeps a
  // rotation a rotation.
  const cv::Matx33f p(0, 0, -1, -1, 0, 0, 0, 1, 0);
  RunnableExporter runner(test::StillTask(dir.File("x.dng"), dir.File("y.dng"), 64, 32, 2));
  struct Row {
    const char* name;
    test::CameraMotionSample gravity;
  };
  const Row rows[] = {{"level", Gravity(9.81, 0, 0)}, {"tilted", Gravity(9.3, 3.0, 0.0)},
                      {"rolled", Gravity(9.4, 1.0, 2.5)}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawSource raw;
    raw.gravity = row.gravity;
    // Each row gets a file name of its own because the stabiliser is cached: a reused path could
    // bring back the previous row's gravity.
    const std::string path = WriteRawSource(dir.File("g" + std::to_string(n++) + ".dng"), raw);
    cv::Mat r;
    ASSERT_TRUE(runner.getRotationMatrix(path, r));
    ASSERT_EQ(r.type(), CV_32F);
    const cv::Matx33f got(r);
    EXPECT_LT(cv::norm(got * got.t(), cv::Matx33f::eye(), cv::NORM_INF), 1e-5) << "orthonormal";
    // Orthonormality alone would let a mirroring through, whose determinant is -1.
    EXPECT_NEAR(cv::determinant(got), 1.0, 1e-5);
    // M, from the same cached stabiliser the job asked.
    const cv::Matx33f mm = test::SphereRotationOf(path);
    // For a rotation the transpose is the inverse, so mm.t() undoes the sphere rotation, and the P
    // on either side expresses that in the blender's axes.
    EXPECT_LT(cv::norm(got, p * mm.t() * p.t(), cv::NORM_INF), 1e-6);
    if (std::string(row.name) == "level") {
      EXPECT_LT(cv::norm(mm, cv::Matx33f::eye(), cv::NORM_INF), 1e-5) << "identity M";
      EXPECT_LT(cv::norm(got, cv::Matx33f::eye(), cv::NORM_INF), 1e-5) << "gives the identity";
    }
  }
  // Without gyro data the rotation is left untouched.
  const std::string bare = WriteRawSource(dir.File("bare.dng"), RawSource());
  // Deliberately not a 3 x 3 float matrix: if the call wrote a rotation or even an identity, the
  // size would no longer be 2 x 2.
  cv::Mat untouched = cv::Mat::ones(2, 2, CV_8U);
  EXPECT_FALSE(runner.getRotationMatrix(bare, untouched));
  EXPECT_EQ(untouched.size(), cv::Size(2, 2));
}

}  // namespace
}  // namespace zelvo
