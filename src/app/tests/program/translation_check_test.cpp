// Every text a user sees has its Chinese translation. lupdate reads the
// sources into a copy of the Chinese translation file, as an update of the
// file would; each text it then holds without a finished translation is
// listed. Key names and texts without letters read the same in Chinese and
// need none. A placeholder that the code replaces stays out of translation
// at its source (notr="true" in a form, no tr() in code), so lupdate never
// takes it in.
//
// Alone: ctest -L translations --output-on-failure (in the build folder).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "testsupport/hang_limit.h"

namespace {

using zelvo::test::kHangLimitMs;

void App() {
  static int argc = 1;
  static char name[] = "zelvo_translation_check_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* const app = new QCoreApplication(argc, argv);
  (void)app;
}

// A key sequence as Qt writes it portably with at least one modifier
// ("Ctrl+Q", "Ctrl+Shift+L", "Ctrl+Up", "Ctrl+]"), or one of the keys
// without a character of their own whose name is no word of the interface
// ("Space", "Del", "F5"). A single letter ("X") or a word ("Delete") is
// text like any other.
bool IsKeyName(const QString& text) {
  static const QRegularExpression key(
      "^(?:(?:(?:Ctrl|Shift|Alt|Meta)\\+)+(?:\\S|[A-Z][A-Za-z]+|F\\d{1,2})"
      "|Space|Del|Ins|Esc|Backspace|PgUp|PgDown|F\\d{1,2})$");
  return key.match(text).hasMatch();
}

bool NeedsTranslation(const QString& text) {
  if (IsKeyName(text)) return false;
  for (const QChar c : text) {
    if (c.isLetter()) return true;
  }
  return false;
}

struct Check {
  QString error;        // lupdate failed or its output could not be read
  int texts = 0;        // texts lupdate found in the sources
  QStringList missing;  // "context | text" of each one without translation
};

// Reads a translation file as lupdate writes it.
void ReadTranslations(const QString& path, Check& check) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    check.error = "cannot read " + path;
    return;
  }
  QXmlStreamReader xml(&file);
  QString context, source, type, translation;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      if (xml.name() == QLatin1String("name")) {
        context = xml.readElementText();
      } else if (xml.name() == QLatin1String("message")) {
        source.clear();
        type.clear();
        translation.clear();
      } else if (xml.name() == QLatin1String("source")) {
        source = xml.readElementText();
      } else if (xml.name() == QLatin1String("translation")) {
        type = xml.attributes().value("type").toString();
        // A plural's forms come as its children.
        translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
      }
    } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
      ++check.texts;
      const bool translated = type != "unfinished" && !translation.trimmed().isEmpty();
      if (!translated && NeedsTranslation(source)) {
        check.missing << context + " | " + QString(source).replace('\n', "\\n");
      }
    }
  }
  if (xml.hasError()) check.error = path + ": " + xml.errorString();
}

// lupdate over `sources` into a copy of the translation file `ts`.
Check CheckTranslations(const QStringList& sources, const QString& ts) {
  App();
  Check check;
  QTemporaryDir work;
  const QString copy = work.filePath(QFileInfo(ts).fileName());
  if (!work.isValid() || !QFile::copy(ts, copy) ||
      !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner)) {
    check.error = "cannot copy " + ts;
    return check;
  }
  QProcess lupdate;
  lupdate.setProcessChannelMode(QProcess::MergedChannels);
  lupdate.start(ZELVO_LUPDATE, QStringList{"-silent", "-locations", "none", "-no-obsolete"} + sources +
                                   QStringList{"-ts", copy});
  const bool finished = lupdate.waitForFinished(kHangLimitMs);
  const QString output = QString::fromLocal8Bit(lupdate.readAll());
  if (!finished || lupdate.exitStatus() != QProcess::NormalExit || lupdate.exitCode() != 0) {
    check.error = "lupdate failed: " + lupdate.errorString() + "\n" + output;
    return check;
  }
  ReadTranslations(copy, check);
  return check;
}

void Write(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(text);
}

TEST(TranslationCheck, EveryTextOfTheSourcesHasItsChineseTranslation) {
  const Check check = CheckTranslations(QString(ZELVO_TRANSLATED_SOURCES).split('|'), ZELVO_ZH_TS);
  ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
  // The sources were read: an empty list means something.
  EXPECT_GT(check.texts, 300);
  EXPECT_TRUE(check.missing.isEmpty())
      << check.missing.size() << " texts of the sources have no Chinese translation:\n  "
      << check.missing.join("\n  ").toStdString()
      << "\nBring the files up to date (cmake --build <build folder> --target zelvo_update_translations) "
         "and translate these in translations/zh_zelvo.ts.";
}

// The same check over a small folder of sources: code, a form and a QML
// document, each with a text no one has translated beside texts that need
// none.
TEST(TranslationCheck, ListsEachNewTextWithoutTranslation) {
  QTemporaryDir sources;
  ASSERT_TRUE(sources.isValid());
  Write(sources.filePath("probe.cpp"), R"(
#include <QObject>
namespace zelvo {
class Probe : public QObject {
  Q_OBJECT
  void texts() {
    tr("Export started");
    tr("X");
    tr("Delete");
    tr("Ctrl+Shift+E");
    tr("Ctrl+Up");
    tr("Space");
    tr("0:00 / 100%");
  }
};
}  // namespace zelvo
void known() { QCoreApplication::translate("zelvo::CustomMessageBox", "Cancel"); }
)");
  Write(sources.filePath("probe.ui"), R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>probeForm</class>
 <widget class="QWidget" name="probeForm">
  <widget class="QLabel" name="caption">
   <property name="text"><string>Probe caption</string></property>
  </widget>
  <widget class="QLabel" name="version">
   <property name="text"><string notr="true">TextLabel</string></property>
  </widget>
 </widget>
</ui>
)");
  Write(sources.filePath("Probe.qml"), R"(import QtQuick 2.7
Text { text: qsTr("Probe in the timeline") }
)");
  const Check check = CheckTranslations({sources.path()}, ZELVO_ZH_TS);
  ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
  QStringList missing = check.missing;
  missing.sort();
  EXPECT_EQ(missing, (QStringList{"Probe | Probe in the timeline", "probeForm | Probe caption",
                                  "zelvo::Probe | Delete", "zelvo::Probe | Export started", "zelvo::Probe | X"}))
      << missing.join("\n").toStdString();
}

}  // namespace
