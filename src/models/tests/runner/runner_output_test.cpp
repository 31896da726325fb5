// Where a video job writes: beside the final name, which the file takes only
// at a successful end, and then only over the file the user agreed to have
// replaced. A file of the user's under that name stays byte for byte until
// then, and a failure, a removed folder or a cancel never leaves a partial
// file under it.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "models/export_working_file.h"
#include "models/persistent_export_param.h"
#include "project/rendering/project_exporter.h"
#include "runner_fixture.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "../../../project/tests/rendering/rendering_fixtures.h"

namespace zelvo::test {
namespace runner_output_test {

// Empty when the file cannot be read.
std::string Sha256(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

// A camera clip 128 pixels wide.
CameraClip Clip(const TempDir& dir, int frames) {
  SmallClip spec;
  spec.width = 128;
  spec.frames = frames;
  spec.motion = false;
  return MakeSmallClip(dir.path(), spec);
}

bool Playable(const std::string& path) {
  const auto probe = ProbeFlat({"-select_streams", "v:0", "-show_entries", "stream=width", path});
  return probe.count("streams.stream.0.width") != 0;
}

// What happens at the export's first progress report; kFileAppears: another
// program writes a file under the final name; kFileReplaced: another program
// renames a file of its own over the one there.
enum class During { kNothing, kRemoveFolder, kFullDisk, kCancel, kFileAppears, kFileReplaced };

TEST(RunnableExporterOutputTest, FinalNameChangesOnlyAtASuccessfulEnd) {
  if (RenderingTestApp() == nullptr) GTEST_SKIP() << "needs xvfb-run";
  TempDir sources;
  const CameraClip clip = Clip(sources, 90);

  const struct {
    const char* name;
    bool captureMode;
    bool userFile;  // under the final name, and agreed to be replaced
    bool userPart;  // the user's own "<final>.part"
    During during;
    tav::Exporter::State state;
    bool exportUnderFinalName;
    bool partKept;  // the export's file kept beside, and named in the end's text
  } rows[] = {
      {"new name", false, false, false, During::kNothing, tav::Exporter::COMPLETE, true, false},
      {"agreed overwrite", true, true, false, During::kNothing, tav::Exporter::COMPLETE, true, false},
      {"the user's .part stays", false, false, true, During::kNothing, tav::Exporter::COMPLETE, true, false},
      {"framed, folder gone", true, false, false, During::kRemoveFolder, tav::Exporter::FAIL, false, false},
      {"panorama, folder gone", false, false, false, During::kRemoveFolder, tav::Exporter::FAIL, false, false},
      {"full disk, agreed overwrite", false, true, true, During::kFullDisk, tav::Exporter::FAIL, false, true},
      {"cancel, agreed overwrite", true, true, false, During::kCancel, tav::Exporter::CANCELED, false, true},
      {"cancel, new name", false, false, false, During::kCancel, tav::Exporter::CANCELED, false, true},
      {"a file appears", false, false, false, During::kFileAppears, tav::Exporter::FAIL, false, true},
      {"agreed file replaced", false, true, false, During::kFileReplaced, tav::Exporter::FAIL, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir root;
    const std::string folder = root.File("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string output = folder + "/clip.mp4";
    const std::string userBytes(1500000, 'u');
    if (row.userFile) WriteFileText(output, userBytes);
    if (row.userPart) WriteFileText(output + ".part", "the user's own");
    const std::string userSha = Sha256(output);
    const std::string userPartSha = Sha256(output + ".part");
    const std::string working = output + (row.userPart ? "(1).part" : ".part");

    auto record = VideoRecord(clip.Path(), clip.offset, output, 128, row.captureMode ? 72 : 64, 30);
    record->captureMode = row.captureMode;
    // The answer to the overwrite question.
    if (row.userFile) record->replaceAgreed = util::FileIdentity::of(record->outputPath);
    OpenRunner runner(record);

    // The step happens on the exporter's own thread at its first progress
    // report, so the export is surely still writing then.
    std::atomic<bool> acted{false};
    std::string shaWhileWriting;
    bool workingWhileWriting = false;
    std::unique_ptr<FileSizeLimit> fullDisk;
    if (row.during == During::kFullDisk) fullDisk = std::make_unique<FileSizeLimit>(48 * 1024);
    DriveOptions options;
    options.afterStart = [&](OpenRunner& started) {
      std::shared_ptr<ProjectExporter> exporter;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!(exporter = started.currentExporter()) && !started.isFinished() &&
             std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
      }
      ASSERT_NE(exporter, nullptr);
      QObject::connect(
          exporter.get(), &ProjectExporter::progressChanged, exporter.get(),
          [&](double progress) {
            if (acted || progress >= 1.0) return;
            acted = true;
            shaWhileWriting = Sha256(output);
            workingWhileWriting = QFileInfo::exists(QString::fromStdString(working));
            if (row.during == During::kRemoveFolder) QDir(QString::fromStdString(folder)).removeRecursively();
            if (row.during == During::kCancel) started.cancelExporter();
            if (row.during == During::kFileAppears) WriteFileText(output, "another program's");
            if (row.during == During::kFileReplaced) {
              WriteFileText(output + ".saving", "another program's");
              std::rename((output + ".saving").c_str(), output.c_str());
            }
          },
          Qt::DirectConnection);
    };
    const RunnerReport report = Drive(runner, options);
    fullDisk.reset();
    ASSERT_TRUE(report.ended);
    ASSERT_TRUE(acted);
    ASSERT_EQ(report.ends.size(), 1u);
    const RunnerEnd& end = report.ends[0];
    const std::string message = end.message.toStdString();
    EXPECT_EQ(end.id, record->outputPath);
    EXPECT_EQ(end.state, row.state) << message;
    if (row.during == During::kNothing) {
      EXPECT_EQ(message, "Finished");
    }
    if (row.during == During::kCancel && !row.partKept) {
      EXPECT_EQ(message, "Cancel");
    }

    // While writing: the user's file as it was, the export beside it.
    EXPECT_EQ(shaWhileWriting, userSha);
    EXPECT_TRUE(workingWhileWriting);

    if (row.exportUnderFinalName) {
      EXPECT_TRUE(Playable(output));
      if (row.userFile) {
        EXPECT_NE(Sha256(output), userSha);
      }
    } else if (row.during == During::kFileAppears || row.during == During::kFileReplaced) {
      EXPECT_EQ(ReadFileText(output), "another program's");
    } else if (row.during != During::kRemoveFolder) {
      EXPECT_EQ(Sha256(output), userSha) << "the user's file changed";
    } else {
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(output)));
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(working)));
    }
    if (row.userPart) {
      EXPECT_EQ(Sha256(output + ".part"), userPartSha);
    }
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(working)), row.partKept);
    if (row.partKept) {
      EXPECT_NE(message.find(working), std::string::npos) << message;
      EXPECT_GT(QFileInfo(QString::fromStdString(working)).size(), 0);
    }
    if (row.during == During::kRemoveFolder && row.captureMode) {
      EXPECT_NE(message.find("missing"), std::string::npos) << message;
    }
  }
}

// An end short of complete, a failure or a cancel, keeps its working file
// beside the final name only when it holds something, and says where; the
// final name stays free either way.
TEST(RunnableExporterOutputTest, CutShortEndKeepsOnlyAWorkingFileWithData) {
  using State = tav::Exporter::State;
  const struct {
    const char* name;
    State state;
    bool written;
    const char* message;  // %1 the working file
  } rows[] = {
      {"cancelled, empty", State::CANCELED, false, "Cancel"},
      {"cancelled, written", State::CANCELED, true, "Cancel (the file written so far is kept as %1)"},
      {"failed, empty", State::FAIL, false, "disk"},
      {"failed, written", State::FAIL, true, "disk (the incomplete file is kept as %1)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const QString output = QString::fromStdString(dir.File("clip.mp4"));
    ExportWorkingFile file(output);
    ASSERT_TRUE(file.reserve(nullptr, nullptr));
    if (row.written) WriteFileText(file.workingPath().toStdString(), "the first frames");
    const auto end = OpenRunner::settleOutput(file, {row.state, -1, row.state == State::FAIL ? "disk" : "Cancel"});
    EXPECT_EQ(end.state, row.state);
    EXPECT_EQ(end.message, QString(row.message).arg(file.workingPath()));
    EXPECT_EQ(QFileInfo::exists(file.workingPath()), row.written);
    EXPECT_FALSE(QFileInfo::exists(output));
  }
}

// A working file that cannot be made fails the task with the file and the
// system's reason.
TEST(RunnableExporterOutputTest, WorkingFileThatCannotBeMadeIsNamed) {
  if (RenderingTestApp() == nullptr) GTEST_SKIP() << "needs xvfb-run";
  TempDir sources;
  const CameraClip clip = Clip(sources, 4);
  TempDir root;
  const std::string output = root.File("gone") + "/clip.mp4";
  OpenRunner runner(VideoRecord(clip.Path(), clip.offset, output, 128, 64, 30));
  const RunnerReport report = Drive(runner);
  ASSERT_TRUE(report.ended);
  ASSERT_EQ(report.ends.size(), 1u);
  EXPECT_EQ(report.ends[0].state, tav::Exporter::FAIL);
  EXPECT_EQ(report.ends[0].message.toStdString(),
            "The export's file could not be made: " + output + ".part: No such file or directory");
}

}  // namespace runner_output_test
}  // namespace zelvo::test
