// How an export's working file takes its final name over the file the user
// agreed to replace: looked at first and exchanged only when it is that file,
// the exchange undone for a file that took its place meanwhile, the replaced
// file removed only once the folder is flushed, and each failure leaving both
// files where the outcome says. The system calls between those steps are the
// test's to fail or to act between.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "models/export_working_file.h"
#include "runner_fixture.h"
#include "scripted_name_calls.h"
#include "testsupport/testsupport.h"
#include "utilities/tests/renumbering_lookup.h"

namespace zelvo::test {
namespace export_working_file_test {

using Outcome = ExportWorkingFile::Outcome;

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Another program saving over the name: its own file renamed there.
void ReplaceWith(const QString& path, const QByteArray& bytes) {
  Write(path + ".saving", bytes);
  ASSERT_EQ(std::rename(QFile::encodeName(path + ".saving").constData(), QFile::encodeName(path).constData()), 0);
}

void Touch(const QString& path) { ASSERT_TRUE(MoveModifiedTime(QFile::encodeName(path).toStdString(), 60)); }

TEST(ExportWorkingFileTest, AgreedFileIsLookedAtFirstAndRemovedOnlyOnceTheFolderIsFlushed) {
  enum class Before { kNothing, kReplaced, kTouched, kRemoved };
  const struct {
    const char* name;
    bool agreed;  // the user's file under the name, agreed to be replaced
    Before before;
    bool replacedBetweenLookAndExchange;
    int failedExchange;
    bool flushFails;
    Outcome outcome;
    const char* underName;     // what the final name holds afterwards
    const char* underWorking;  // and the working name
    int exchanges;
  } rows[] = {
      {"agreed, untouched", true, Before::kNothing, false, 0, false, Outcome::Placed, "EXPORT", "(none)", 1},
      {"agreed, replaced", true, Before::kReplaced, false, 0, false, Outcome::NameTaken, "OTHER", "EXPORT", 0},
      {"agreed, touched", true, Before::kTouched, false, 0, false, Outcome::NameTaken, "USER", "EXPORT", 0},
      {"agreed, removed", true, Before::kRemoved, false, 0, false, Outcome::Placed, "EXPORT", "(none)", 0},
      {"replaced between the look and the exchange", true, Before::kNothing, true, 0, false, Outcome::NameTaken,
       "OTHER", "EXPORT", 2},
      {"... and the undo fails", true, Before::kNothing, true, 2, false, Outcome::Swapped, "EXPORT", "OTHER", 2},
      {"agreed, the folder flush fails", true, Before::kNothing, false, 0, true, Outcome::Failed, "USER", "EXPORT", 2},
      {"... and the undo fails", true, Before::kNothing, false, 2, true, Outcome::Swapped, "EXPORT", "USER", 2},
      {"free name, the folder flush fails", false, Before::kNothing, false, 0, true, Outcome::Failed, "(none)",
       "EXPORT", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const QString output = QString::fromStdString(dir.File("clip.mp4"));
    if (row.agreed) Write(output, "USER");
    ExportWorkingFile file(output, row.agreed ? util::FileIdentity::hold(output) : std::nullopt);
    ASSERT_TRUE(file.reserve(nullptr, nullptr));
    ASSERT_EQ(file.workingPath(), output + ".part");
    Write(file.workingPath(), "EXPORT");
    switch (row.before) {
      case Before::kNothing:
        break;
      case Before::kReplaced:
        ReplaceWith(output, "OTHER");
        break;
      case Before::kTouched:
        Touch(output);
        break;
      case Before::kRemoved:
        ASSERT_TRUE(QFile::remove(output));
        break;
    }
    ScriptedNameCalls::Script script;
    if (row.replacedBetweenLookAndExchange) script.beforeFirstExchange = [&] { ReplaceWith(output, "OTHER"); };
    script.failedExchange = row.failedExchange;
    script.flushFails = row.flushFails;
    script.working = QFile::encodeName(file.workingPath());
    const ScriptedNameCalls::Installed installed(script);

    QString error;
    EXPECT_EQ(file.place(&error), row.outcome) << error.toStdString();
    EXPECT_EQ(Read(output), row.underName);
    EXPECT_EQ(Read(file.workingPath()), row.underWorking);
    EXPECT_EQ(installed.calls->exchanges(), row.exchanges);
    if (row.failedExchange != 0 || row.flushFails) {
      EXPECT_EQ(error, "Input/output error");
    }
    if (row.outcome == Outcome::Placed && row.exchanges == 1) {
      // The replaced file was still there, under the working name, when the
      // folder that names the export was flushed.
      EXPECT_EQ(installed.calls->workingAtFlush(), std::vector<QByteArray>{"USER"});
    }
  }
}

// On a file system that gives a file a new number each time it loads it, the
// held agreed file is still that file at the end, while one changed
// meanwhile is not. Taken without holding it, even the untouched file looks
// like another: the file system renumbers for real.
TEST(ExportWorkingFileTest, HeldAgreedFileIsKnownOnAFileSystemThatRenumbersFiles) {
  const struct {
    const char* name;
    bool held;
    bool touched;
    Outcome outcome;
  } rows[] = {
      {"held, untouched", true, false, Outcome::Placed},
      {"held, touched", true, true, Outcome::NameTaken},
      {"not held, untouched", false, false, Outcome::NameTaken},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const RenumberingLookup::Installed renumbering;
    TempDir dir;
    const QString output = QString::fromStdString(dir.File("clip.mp4"));
    Write(output, "USER");
    ExportWorkingFile file(output,
                           row.held ? util::FileIdentity::hold(output) : util::FileIdentity::of(output));
    ASSERT_TRUE(file.reserve(nullptr, nullptr));
    Write(file.workingPath(), "EXPORT");
    if (row.touched) Touch(output);
    QString error;
    EXPECT_EQ(file.place(&error), row.outcome) << error.toStdString();
    EXPECT_EQ(Read(output), row.outcome == Outcome::Placed ? "EXPORT" : "USER");
  }
}

// A name too long for "<name>.part" (a valid name of up to 255 bytes) gets a
// shorter working file in the same folder, its extension kept, and the end
// of a cancelled export names the file actually used.
TEST(ExportWorkingFileTest, NameTooLongForItsWorkingFileGetsAShorterOne) {
  QString chinese;
  for (int i = 0; i < 82; ++i) chinese += QChar(0x5f71);
  const struct {
    const char* name;
    QString fileName;
    bool firstTaken;  // the shorter working name is taken already
  } rows[] = {
      {"252 bytes, 82 Chinese characters", chinese + "_0.mp4", false},
      {"255 bytes", QString(251, 'a') + ".mp4", false},
      {"255 bytes, the shorter name taken", QString(251, 'a') + ".mp4", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const QString output = QString::fromStdString(dir.File("")) + row.fileName;
    ASSERT_LE(QFile::encodeName(row.fileName).size(), 255);
    QString taken;
    if (row.firstTaken) {
      ExportWorkingFile first(output);
      ASSERT_TRUE(first.reserve(nullptr, nullptr));
      taken = first.workingPath();
      Write(taken, "the user's own");
    }
    ExportWorkingFile file(output);
    QString error;
    ASSERT_TRUE(file.reserve(nullptr, &error)) << error.toStdString();
    const QFileInfo working(file.workingPath());
    EXPECT_EQ(working.absolutePath(), QFileInfo(output).absolutePath());
    EXPECT_LE(QFile::encodeName(working.fileName()).size(), 255);
    EXPECT_TRUE(working.fileName().endsWith(row.firstTaken ? ".mp4(1).part" : ".mp4.part"))
        << working.fileName().toStdString();
    EXPECT_NE(file.workingPath(), taken);
    Write(file.workingPath(), "EXPORT");
    const auto cancelled = OpenRunner::settleOutput(file, {tav::Exporter::CANCELED, 0, "Cancel"});
    EXPECT_EQ(cancelled.message, "Cancel (the file written so far is kept as " + file.workingPath() + ")");
    EXPECT_EQ(file.place(&error), Outcome::Placed) << error.toStdString();
    EXPECT_EQ(Read(output), "EXPORT");
    if (row.firstTaken) {
      EXPECT_EQ(Read(taken), "the user's own");
    }
  }
}

}  // namespace export_working_file_test
}  // namespace zelvo::test
