// The about box and the build's version texts.
#include "widgets/dialogs/about_zelvo.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include "utilities/build_info.h"
#include "widgets/tests/dialogs/dialogs_test_app.h"
#include "widgets/tests/dialogs/small_windows_support.h"

namespace about_zelvo_test {

using zelvo::AboutZelvo;

class AboutZelvoTest : public ::testing::Test {
 protected:
  // Qt needs an application object before the first widget is built, so this call comes ahead of
  // every test body.
  void SetUp() override { zelvo::test::DialogsApp(); }
  // `name` has to be the object name of a QLabel inside the box, because findChild returns null
  // when nothing matches.
  QString Text(const AboutZelvo& box, const char* name) { return box.findChild<QLabel*>(name)->text(); }
};

TEST_F(AboutZelvoTest, VersionConstants) {
  EXPECT_STREQ(version_num, "3.2.2");
  EXPECT_STREQ(version_label, "Version: 3.2.2");
  EXPECT_STREQ(version_str, "Tavrolux Zelvo 3.2.2");
  EXPECT_STREQ(compatible_version, "1.0.0");
  // The revision of the checkout this program was built from; forty zeros
  // for a build outside a git checkout.
  QString revision = zelvo::test::SourceRevision();
  // An empty revision becomes forty zeros, so both kinds of build pass through the same pattern
  // and the same comparison with commit_id.
  if (revision.isEmpty()) revision = QString(40, '0');
  ASSERT_TRUE(QRegularExpression("^[0-9a-f]{40}$").match(revision).hasMatch()) << revision.toStdString();
  EXPECT_EQ(QString::fromUtf8(commit_id), "Commit: " + revision);
}

TEST_F(AboutZelvoTest, ShowsVersionBuildTimeAndCommit) {
  AboutZelvo box(nullptr);
  // "TextLabel" is the text Qt Designer gives a new label. Finding it here means that the
  // constructor left a label of the form unfilled.
  for (const QLabel* label : box.findChildren<QLabel*>()) {
    EXPECT_NE(label->text(), "TextLabel") << label->objectName().toStdString();
  }
  EXPECT_EQ(box.windowTitle(), "About");
  EXPECT_EQ(Text(box, "productLabel"), "Tavrolux Zelvo for YENDA X");
  EXPECT_EQ(Text(box, "versionLabel"), "Version: 3.2.2");
  // The comparison ties the label to the constant, and the pattern below checks the constant's
  // shape, so a commit_id that is empty or cut short fails as well.
  EXPECT_EQ(Text(box, "commitLabel"), QString::fromUtf8(commit_id));
  EXPECT_TRUE(QRegularExpression("^Commit: [0-9a-f]{40}$").match(Text(box, "commitLabel")).hasMatch());
  // The compiler's "Mmm dd yyyy" (day padded with a blank) and "hh:mm:ss".
  const QString built = Text(box, "buildTimeLabel");
  EXPECT_TRUE(QRegularExpression("^Build at: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                 "( [1-9]|[12][0-9]|3[01]) \\d{4} ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$")
                  .match(built)
                  .hasMatch())
      << built.toStdString();
  EXPECT_FALSE(Text(box, "label_2").isEmpty());
  EXPECT_FALSE(box.findChild<QLabel*>("label")->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box.size(), QSize(420, 260));
}

TEST_F(AboutZelvoTest, OnlyTheCloseButtonAndEscapeCloses) {
  AboutZelvo box(nullptr);
  const Qt::WindowFlags flags = box.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // Each hint is tested by itself, so a failure names the flag that was set, printed in
  // hexadecimal.
  for (const Qt::WindowType hint : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                    Qt::WindowContextHelpButtonHint, Qt::WindowFullscreenButtonHint}) {
    EXPECT_FALSE(flags & hint) << std::hex << hint;
  }
  EXPECT_TRUE(box.isWindow());
  // open() returns at once, whereas exec() would block in its own event loop and the Escape key
  // below would never be sent.
  box.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, zelvo::test::kHangLimitMs));
  QTest::keyClick(&box, Qt::Key_Escape);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Rejected);
}

TEST_F(AboutZelvoTest, Screenshot) {
  AboutZelvo box(nullptr);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, zelvo::test::kHangLimitMs));
  // The form's font for the product name, whatever the application's style
  // sheet gives other labels.
  EXPECT_EQ(box.findChild<QLabel*>("productLabel")->font().pointSize(), 18);
  // fontInfo() gives the size of the font really used, in pixels. QFont::pointSize() would be -1
  // for a label whose font was set in pixels, which makes it unfit for comparing the two.
  EXPECT_LT(box.findChild<QLabel*>("versionLabel")->fontInfo().pixelSize(),
            box.findChild<QLabel*>("productLabel")->fontInfo().pixelSize());
  const QImage shot = zelvo::test::GrabWidget(&box);
  EXPECT_FALSE(zelvo::test::LooksBlank(shot));
  // "label" is the picture and the other four are texts. Each has to be visible in the grabbed
  // image, which the text checks of the other tests can't tell.
  for (const char* name : {"label", "productLabel", "versionLabel", "buildTimeLabel", "commitLabel"}) {
    EXPECT_TRUE(zelvo::test::PartShows(shot, &box, box.findChild<QLabel*>(name))) << name;
  }
  EXPECT_FALSE(zelvo::test::SaveScreenshot(shot, "about_zelvo").isEmpty());
}

}  // namespace about_zelvo_test
