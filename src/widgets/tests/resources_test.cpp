// The compiled-in resource collection and the files made beside the programs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include "utilities/path_resolver.h"
#include "widgets/tests/widgets_test_app.h"

namespace resources_test {

// Checks the program's built-in resources by loading them the way the widgets would. A table of
// paths drives one loop that loads each image and, where flagged, three sibling images that must
// differ from it in colour. A second test reads the completion tone's header byte by byte,
// measures its length and loudness, and compares it with the copy on disk. The last loads the
// default logos through the path resolver. Each test starts with WidgetsApp(), since pixmaps and
// the application's directory need an application object.
struct Listed {
  const char* path;
  // The letter goes at the very end of the path, so ":/base/export" gives ":/base/exportd"; a path
  // with a file extension can't be flagged. An image with only some of the states, such as
  // arrow_down with "h" and "p", has them listed as entries of their own.
  bool variants;  // also "d", "h" and "p"
};

// The collection's paths, by top folder.
const Listed kImages[] = {
    {":/app/logo", false},
    {":/app/Images/app/image-icon-16.png", false}, {":/app/Images/app/image-icon-32.png", false},
    {":/app/Images/app/image-icon-48.png", false}, {":/app/Images/app/image-icon-128.png", false},
    {":/app/Images/app/video-icon-16.png", false}, {":/app/Images/app/video-icon-32.png", false},
    {":/app/Images/app/video-icon-48.png", false}, {":/app/Images/app/video-icon-128.png", false},
    {":/base/active_footage", false}, {":/base/arrow_down", false}, {":/base/arrow_downh", false},
    {":/base/arrow_downp", false}, {":/base/arrow_up", false}, {":/base/arrow_uph", false},
    {":/base/arrow_upp", false}, {":/base/checkall_normal", false}, {":/base/checkbox_check", false},
    {":/base/checkbox_disable", false}, {":/base/checkbox_hover", false}, {":/base/checkbox_uncheck", false},
    {":/base/Images/base/checkbox_active_disable.png", false}, {":/base/drop_down_arrow", false},
    {":/base/export", true}, {":/base/leftarrow", false}, {":/base/leftarrowh", false},
    {":/base/leftarrowp", false}, {":/base/loading", false}, {":/base/padding_icon", false},
    {":/base/radiobox_check", false}, {":/base/radiobox_disable", false}, {":/base/radiobox_hover", false},
    {":/base/radiobox_normal", false}, {":/base/radiobox_uncheck", false}, {":/base/rightarrow", false},
    {":/base/rightarrowh", false}, {":/base/rightarrowp", false}, {":/base/whatsthis", false},
    {":/timeline/keyframe", true}, {":/timeline/zoomin", true}, {":/timeline/zoomout", true},
    {":/timeline/none_transition", false}, {":/timeline/qq_transition", false},
    {":/timeline/qs_transition", false}, {":/timeline/smooth_transition", false},
    {":/timeline/sq_transition", false}, {":/timeline/ss_transition", false},
    {":/dialog/appIcon", false}, {":/dialog/appName", false}, {":/dialog/close", false},
    {":/dialog/done", false}, {":/dialog/email", false}, {":/dialog/error", false},
    {":/dialog/folder", true}, {":/dialog/info", false}, {":/dialog/password", false},
    {":/dialog/reset", true}, {":/dialog/update", false}, {":/dialog/warning", false},
    {":/panels/delete", true}, {":/panels/importh", false}, {":/panels/Images/panels/ic_Import_n@2x.png", false},
    {":/panels/list", true}, {":/panels/setting", true}, {":/panels/thumbnail", true},
    {":/player/asteroid", true}, {":/player/crystalball", true}, {":/player/custom_ratio", true},
    {":/player/fisheye", true}, {":/player/flip", true}, {":/player/fullscreen", true},
    {":/player/lr3d", true}, {":/player/mute", true}, {":/player/panomode", true},
    {":/player/pause", true}, {":/player/perspective", true}, {":/player/play", true},
    {":/player/quit_fullscreen", true}, {":/player/ratio1", true}, {":/player/ratio16", true},
    {":/player/ratio2", true}, {":/player/ratio235", true}, {":/player/ratio4", true},
    {":/player/ratio9", true}, {":/player/recordmode", true}, {":/player/singlelen", true},
    {":/player/snapshot", true}, {":/player/tb3d", true}, {":/player/trimend", true},
    {":/player/trimleft", true}, {":/player/trimright", true}, {":/player/trimstart", true},
    {":/player/volume", true}, {":/player/vflip180", false},
    {":/revise/rotate_x", true}, {":/revise/rotate_y", true}, {":/revise/rotate_z", true},
    {":/revise/vflip180", true},
};

TEST(ResourcesTest, EveryImageAndItsStateVariantsLoad) {
  zelvo::test::WidgetsApp();
  for (const Listed& listed : kImages) {
    const QString path = listed.path;
    // Stops the whole test at the first missing path, while a picture that exists but can't be
    // decoded is reported below and the loop goes on.
    ASSERT_TRUE(QFile::exists(path)) << listed.path;
    const QPixmap pixmap(path);
    EXPECT_FALSE(pixmap.isNull()) << listed.path;
    if (!listed.variants) continue;
    // Each state its own colour, so one pixel tells which image shows.
    const QImage normal(path);
    const QPoint pixel = zelvo::test::OpaquePixel(normal);
    ASSERT_GE(pixel.x(), 0) << listed.path;
    // The list grows with each variant, so "p" is compared with the normal image, "d" and "h", not
    // just with the normal one.
    QList<QRgb> colours{normal.pixel(pixel)};
    for (const char* suffix : {"d", "h", "p"}) {
      const QImage variant(path + suffix);
      ASSERT_FALSE(variant.isNull()) << listed.path << suffix;
      // The same coordinates are read in all four images, which is a fair comparison only when
      // their sizes match.
      EXPECT_EQ(variant.size(), normal.size()) << listed.path << suffix;
      EXPECT_FALSE(colours.contains(variant.pixel(pixel))) << listed.path << suffix;
      colours << variant.pixel(pixel);
    }
  }
}

// Reads four bytes, lowest first: 44 AC 00 00 in hex gives 0xAC44, or 44100. The quint8 casts keep
// bytes from 0x80 up from being sign-extended into the higher bits. The caller must make sure that
// at + 3 is inside the array.
quint32 Le32(const QByteArray& bytes, int at) {
  return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
         quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

TEST(ResourcesTest, CompletionToneAndStyleSheet) {
  zelvo::test::WidgetsApp();
  QFile tone(":/sound/complete.wav");
  ASSERT_TRUE(tone.open(QIODevice::ReadOnly));
  const QByteArray wav = tone.readAll();
  // Guards the fixed offsets below; the last header field read covers bytes 40 to 43.
  ASSERT_GE(wav.size(), 44);
  EXPECT_EQ(wav.left(4), "RIFF");
  EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
  // The RIFF size leaves out its own tag and size field, 8 bytes together.
  EXPECT_EQ(Le32(wav, 4), quint32(wav.size() - 8));
  // These offsets hold only when the "data" chunk directly follows a 16-byte format chunk, which
  // the check for "data" at 36 confirms.
  const quint32 rate = Le32(wav, 24), bytesPerSecond = Le32(wav, 28), data = Le32(wav, 40);
  EXPECT_EQ(wav.mid(36, 4), "data");
  EXPECT_EQ(data, quint32(wav.size() - 44));
  EXPECT_EQ(bytesPerSecond, rate * 2);  // 16-bit mono
  const double seconds = double(data) / bytesPerSecond;
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 2.0);
  // Not silence.
  int loud = 0;
  // Joins two bytes into a signed sample, low byte first: 00 80 in hex becomes -32768, whose
  // absolute value still fits the int. Each comparison adds 0 or 1 to the count.
  for (int i = 44; i + 1 < wav.size(); i += 2) loud += std::abs(qint16(quint8(wav[i]) | quint8(wav[i + 1]) << 8)) > 8000;
  EXPECT_GT(loud, 1000);

  // The same tone beside the programs, where the export table plays it.
  QFile beside(QCoreApplication::applicationDirPath() + "/complete.wav");
  ASSERT_TRUE(beside.open(QIODevice::ReadOnly));
  EXPECT_EQ(beside.readAll(), wav);

  QFile sheet(":/style/default");
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
  // Matches the text exactly, spaces included, so reformatting this colour in the sheet fails the
  // test.
  EXPECT_TRUE(sheet.readAll().contains("rgb(255, 210, 0)"));
}

TEST(ResourcesTest, DefaultLogosWhereThePathRulesLook) {
  zelvo::test::WidgetsApp();
  for (const char* language : {"en", "zh", "fr"}) {
    const QString path = zelvo::util::PathResolver::getDefaultLogoPath(language);
    const QImage logo(path);
    EXPECT_FALSE(logo.isNull()) << path.toStdString();
    EXPECT_TRUE(logo.hasAlphaChannel());
  }
  // Compares the pictures' contents, not their paths, so two files holding the same logo would
  // fail.
  EXPECT_NE(QImage(zelvo::util::PathResolver::getDefaultLogoPath("en")),
            QImage(zelvo::util::PathResolver::getDefaultLogoPath("zh")));
}

}  // namespace resources_test
