// The translation files the build puts in the translations folder: each one
// loads, and the Chinese ones translate the application's and Qt's texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTranslator>

#include "app/tests/program/program_test_app.h"

namespace zelvo::test {
namespace {

TEST(TranslationFilesTest, EveryFileLoadsAndTheChineseOnesTranslate) {
  ProgramTestApp();
  for (const char* name : {"en_zelvo.qm", "zh_zelvo.qm", "qt_en.qm", "qt_zh.qm"}) {
    SCOPED_TRACE(name);
    const QString path = QString(ZELVO_TRANSLATIONS_DIR) + "/" + name;
    EXPECT_TRUE(QFileInfo::exists(path));
    QTranslator translator;
    EXPECT_TRUE(translator.load(path));
  }
  QTranslator zelvo;
  ASSERT_TRUE(zelvo.load(QString(ZELVO_TRANSLATIONS_DIR) + "/zh_zelvo.qm"));
  EXPECT_EQ(zelvo.translate("zelvo::TavroluxZelvo", "Can't connect to server, please check network configuration."),
            QString::fromUtf8("无法连接服务器，请检查网络配置。"));
  EXPECT_EQ(zelvo.translate("zelvo::CustomMessageBox", "Cancel"), QString::fromUtf8("取消"));
  EXPECT_EQ(zelvo.translate("zelvo::StitchingDock",
                            "This case cannot be applied to the lenses of this file. The stitching was not changed."),
            QString::fromUtf8("此保护壳无法用于该文件的镜头。拼接未更改。"));
  // Qt's catalogue pulls in the module files beside it.
  QTranslator qt;
  ASSERT_TRUE(qt.load(QString(ZELVO_TRANSLATIONS_DIR) + "/qt_zh.qm"));
  EXPECT_EQ(qt.translate("QFileDialog", "Open"), QString::fromUtf8("打开"));
  // English needs no translation: the application's texts stay as written.
  QTranslator en;
  ASSERT_TRUE(en.load(QString(ZELVO_TRANSLATIONS_DIR) + "/en_zelvo.qm"));
  EXPECT_TRUE(en.translate("zelvo::CustomMessageBox", "Cancel").isEmpty());
}

}  // namespace
}  // namespace zelvo::test
