// The player in the main window under the user's hand: a file that fails to
// open leaves no picture and nothing to play, shoot or export until a good
// file opens, and shows one message; playback that ended without looping shows play and plays again
// from the trim-in.
#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QFile>
#include <QMessageBox>

#include "av_toolbox/ffmpeg_init.h"
#include "main_window_fixture.h"
#include "models/timeline_tracks_model.h"
#include "testsupport/decoder_registry_override.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/message_box_responder.h"
#include "widgets/custom_button.h"
#include "widgets/player/player_switcher.h"
#include "widgets/player/player_tool_bar.h"
#include "widgets/timeline_panel.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {
namespace {

constexpr char kCorrupted[] = "Failed to load the file since it's corrupted.";

// Random bytes under a camera video's name, made once.
QString DamagedVideo() {
  static const QString path = [] {
    std::mt19937 random(98);
    std::string bytes(64 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    const std::string file = Footage::Dir().File("VID_20260101_120900_00_009.tavv");
    WriteFileText(file, bytes);
    return QPath(file);
  }();
  return path;
}

// Opens `menu` from the menu bar and clicks `action` in it.
void ChooseMenuEntry(QMenuBar* bar, QMenu* menu, QAction* action) {
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
}

TEST_F(MainWindowTest, AFileThatFailsToOpenLeavesNoPictureAndNothingToPlayShootOrExport) {
  PlayerCanvas* canvas = window->player()->canvas();
  PlayerToolBar* toolBar = window->player()->toolBar();
  ASSERT_TRUE(ImportAndWait(Footage::CameraVideo()));
  ASSERT_TRUE(WaitForPicture(window.get(), canvas));

  // The user opens the damaged file and answers the message.
  const QString damaged = DamagedVideo();
  ScriptedOpenDialog open;
  open.answers = {{damaged}};
  QSignalSpy failed(canvas, &PlayerCanvas::playerPrepareErrorOccured);
  MessageBoxResponder responder;
  QImage message;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) {
    message = GrabScreen(box);
  });
  ChooseMenuEntry(ui->menuBar, ui->fileMenu, ui->action_open_file);
  ASSERT_TRUE(failed.count() > 0 || failed.wait(kHangLimitMs));
  ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, kCorrupted);
  EXPECT_FALSE(SaveScreenshot(message, "player_failed_open_message").isEmpty());
  EXPECT_EQ(app->currentSource, damaged);

  // The picture of the clip before is gone.
  const auto shows = [&] {
    return ChildShows(window->grab().toImage().convertToFormat(QImage::Format_RGB32), window.get(), canvas);
  };
  EXPECT_TRUE(WaitUntil([&] { return !shows(); }));
  EXPECT_FALSE(ChildShows(Grab("player_after_failed_open"), window.get(), canvas));

  // Nothing to play, shoot or export, and clicks change nothing.
  EXPECT_FALSE(toolBar->playButton->isEnabled());
  EXPECT_FALSE(toolBar->snapshotButton->isEnabled());
  for (QAction* action : {ui->action_play_pause, ui->action_take_snapshot, ui->action_export}) {
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  }
  EXPECT_FALSE(window->exportFootagesButton()->isEnabled());
  EXPECT_FALSE(window->player()->switcher()->exportButton->isEnabled());
  const QString stem = damaged.left(damaged.lastIndexOf('.'));
  const QString shot = stem + "_screenshot.jpg";
  ScriptedSaveDialog save;
  save.answers = {shot};
  window->snapshotPollIntervalMs = 40;
  QSignalSpy status(canvas, &PlayerCanvas::playerStatusChanged);
  QTest::mouseClick(toolBar->playButton, Qt::LeftButton);
  QTest::mouseClick(toolBar->snapshotButton, Qt::LeftButton);
  EXPECT_EQ(status.count(), 0);
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_EQ(toolBar->playButton->imagePath, ":/player/play");
  EXPECT_EQ(save.requests.size(), 0u);
  // A screenshot asked for all the same ends with its poll: nothing is
  // written under the damaged file's name.
  EXPECT_TRUE(WaitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window->findChildren<QTimer*>("snapshotTimer").isEmpty();
  }));
  EXPECT_FALSE(QFile::exists(shot));
  // The File menu keeps Export off.
  QTest::mouseClick(ui->menuBar, Qt::LeftButton, Qt::NoModifier,
                    ui->menuBar->actionGeometry(ui->fileMenu->menuAction()).center());
  ASSERT_TRUE(WaitUntil([&] { return ui->fileMenu->isVisible(); }));
  EXPECT_FALSE(ui->action_export->isEnabled());
  QTest::keyClick(ui->fileMenu, Qt::Key_Escape);

  // A good file opened next plays, shows its picture and saves it.
  const QString good = QPath(Footage::LongVideoClip().Path());
  open.answers = {{good}};
  QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
  ChooseMenuEntry(ui->menuBar, ui->fileMenu, ui->action_open_file);
  ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  EXPECT_TRUE(WaitForPicture(window.get(), canvas));
  EXPECT_TRUE(canvas->isPlaying());
  for (CustomButton* button : {toolBar->playButton, toolBar->snapshotButton, window->exportFootagesButton()}) {
    EXPECT_TRUE(button->isEnabled()) << button->toolTip().toStdString();
  }
  for (QAction* action : {ui->action_play_pause, ui->action_take_snapshot, ui->action_export}) {
    EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
  }
  QTest::mouseClick(toolBar->playButton, Qt::LeftButton);
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_EQ(toolBar->playButton->imagePath, ":/player/play");
  QTest::mouseClick(toolBar->playButton, Qt::LeftButton);
  EXPECT_TRUE(canvas->isPlaying());
  EXPECT_EQ(toolBar->playButton->imagePath, ":/player/pause");
  const QString goodShot = QPath(Footage::Dir().File("good_screenshot.jpg"));
  save.answers = {goodShot};
  QTest::mouseClick(toolBar->snapshotButton, Qt::LeftButton);
  ASSERT_EQ(save.requests.size(), 1u);
  EXPECT_TRUE(save.requests[0].name.startsWith(good.left(good.lastIndexOf('.')) + "_20"));
  EXPECT_TRUE(WaitUntil([&] { return !QImage(goodShot).isNull(); }));
  Grab("player_good_file_after_failed_open");
  EXPECT_EQ(responder.unexpected(), 0);
}

// A picture wider than the editor decodes, opened from the menu: one message,
// the damaged file's. Before, a seek queued behind the prepare that failed
// reported a failure of its own from the engine already released, and
// "Playback stopped ..." showed over the first message.
TEST_F(MainWindowTest, APictureTooLargeToDecodeShowsOneMessage) {
  PlayerCanvas* canvas = window->player()->canvas();
  TempDir dir;
  const QString picture = QPath(dir.File("wide.jpg"));
  QImage wide(16512, 64, QImage::Format_RGB32);
  wide.fill(Qt::darkCyan);
  ASSERT_TRUE(wide.save(picture));
  ScriptedOpenDialog open;
  open.answers = {{picture}};
  QSignalSpy failed(canvas, &PlayerCanvas::playerPrepareErrorOccured);
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Ok));
  ChooseMenuEntry(ui->menuBar, ui->fileMenu, ui->action_open_file);
  ASSERT_TRUE(failed.count() > 0 || failed.wait(kHangLimitMs));
  ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
  // The engine was released before the message showed: its reports were all
  // delivered inside the message's own loop, which has ended with the boxes
  // it ran.
  ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
  ASSERT_EQ(responder.seen().size(), 1);
  EXPECT_EQ(responder.seen()[0].text, kCorrupted);
  EXPECT_EQ(responder.unexpected(), 0);
  EXPECT_FALSE(canvas->isPlaying());
}

// Real files opened from the menu. A clip cut right after its movie box (an
// interrupted copy or download) holds no picture: its message says so and
// nothing plays. Before, it "played": the pause button shown, a black picture
// and 00:00:00 for ever, no message. A recording longer than the editor
// indexes says that; before, both that and a clip with a BMP cover were
// called corrupted. The cover the still checks refuse is dropped and the
// clip plays. Healthy files without a video track (sound in the M4A form, Opus
// in MP4, subtitles alone, sound with its album picture) say they hold no
// picture; before, they too were called corrupted. Pictures the renderer
// cannot draw (a hardware decoder's packed 4:2:2) are refused by their
// format's name; before, they showed black.
TEST_F(MainWindowTest, FilesRefusedForWhatTheyAreSaySoAndABmpCoverIsDropped) {
  PlayerCanvas* canvas = window->player()->canvas();
  PlayerToolBar* toolBar = window->player()->toolBar();
  TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 1.0;
  spec.movflags = "+faststart";  // the movie box ahead of the media data
  const std::string download = MakeMediaFixture(dir.path(), "download", spec);
  const QString cut = QPath(dir.File("download_cut.mp4"));
  WriteFileText(cut.toStdString(), Mp4CutAfterMovie(ReadFileText(download)));
  const QString recording = QPath(dir.File("ten_days.mp4"));
  WriteMp4PastTheIndex(recording.toStdString());
  const QString covered = QPath(dir.File("bmp_cover.mp4"));
  WriteFileText(covered.toStdString(),
                Mp4WithCover(ReadFileText(Footage::PlainVideo().toStdString()), BmpDeclaring(64, 64), 27));
  MediaFixtureSpec sound;
  sound.seconds = 1.0;
  sound.videoCodec.clear();
  sound.container = "ipod";  // the M4A form
  const QString aac = QPath(MakeMediaFixture(dir.path(), "aac", sound));
  sound.container.clear();
  sound.audioCodec = "libopus";
  const QString opus = QPath(MakeMediaFixture(dir.path(), "opus", sound));
  const QString subtitles = QPath(dir.File("subtitles.mp4"));
  WriteFileText(dir.File("subtitles.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
  const QString coverArt = QPath(dir.File("cover_art.mp4"));  // sound and its album picture
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"-i", dir.File("subtitles.srt"), "-c:s", "mov_text", subtitles.toStdString()},
        {"-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.04", "-map", "0", "-map", "1",
         "-c:a", "aac", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic", coverArt.toStdString()}}) {
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    command.insert(command.end(), argv.begin(), argv.end());
    std::string output;
    ASSERT_EQ(RunProcess(command, &output), 0) << output;
  }
  const QString noPicture = "Failed to load the file since it holds no picture.";
  tav::InitFFmpeg();  // registers the decoders the stand-in replaces
  struct Case {
    QString path;
    QString said;  // empty: it plays
    bool hardware = false;  // decoded by the stand-in
  };
  const Case cases[] = {
      {cut, "Failed to load the file since it holds no picture. It may be incomplete."},
      {recording, "Failed to load the file since it is longer than the editor can read."},
      {covered, ""},
      {aac, noPicture},
      {opus, noPicture},
      {subtitles, noPicture},
      {coverArt, noPicture},
      {Footage::PlainVideo(), "Failed to load the file since its picture format (uyvy422) is not supported.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    std::optional<HardwareDecodingOn> hardware;
    std::optional<RegistryOverride> packed;
    if (c.hardware) {
      hardware.emplace(HardwareDecodingOn::kPreview);
      packed.emplace("h264_videotoolboxasync", Repacking(AV_PIX_FMT_UYVY422));
    }
    ScriptedOpenDialog open;
    open.answers = {{c.path}};
    QSignalSpy failed(canvas, &PlayerCanvas::playerPrepareErrorOccured);
    QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
    MessageBoxResponder responder;
    QImage message;
    if (!c.said.isEmpty()) {
      responder.then(MessageBoxResponder::Click(QMessageBox::Ok)).inspect([&](QWidget* box) {
        message = GrabScreen(box);
      });
    }
    ChooseMenuEntry(ui->menuBar, ui->fileMenu, ui->action_open_file);
    if (c.said.isEmpty()) {
      ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
      EXPECT_TRUE(WaitForPicture(window.get(), canvas));
      EXPECT_TRUE(canvas->isPlaying());
      EXPECT_EQ(failed.count(), 0);
      EXPECT_TRUE(responder.seen().isEmpty());
      continue;
    }
    ASSERT_TRUE(failed.count() > 0 || failed.wait(kHangLimitMs));
    ASSERT_TRUE(responder.waitAnswered(kHangLimitMs));
    ASSERT_EQ(responder.seen().size(), 1);
    EXPECT_EQ(responder.seen()[0].text, c.said);
    EXPECT_EQ(responder.unexpected(), 0);
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_FALSE(canvas->isPlaying());
    EXPECT_EQ(toolBar->playButton->imagePath, ":/player/play");
    EXPECT_FALSE(toolBar->playButton->isEnabled());
    if (c.path == cut) {
      EXPECT_FALSE(SaveScreenshot(message, "player_cut_copy_message").isEmpty());
    }
    if (c.hardware) {
      EXPECT_FALSE(SaveScreenshot(message, "player_picture_format_message").isEmpty());
    }
  }
}

// The player's picture once `path` shows there and two grabs agree (the
// fixtures show one still picture).
QImage SettledPicture(TavroluxZelvo* window, PlayerCanvas* canvas, const QString& path) {
  QImage picture, before;
  const bool settled = WaitUntil([&] {
    const auto shown = canvas->getPreviewer()->GetDelegate()->PresentedAsset();
    if (!shown || QString::fromStdString(shown->Path()) != path) return false;
    QApplication::processEvents();
    const QRect area(canvas->mapTo(window, QPoint(0, 0)), canvas->size());
    before = picture;
    picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area);
    return before == picture && DistinctColours(picture, 8) > 1;
  });
  return settled ? picture : QImage();
}

double MeanLevel(const QImage& picture) {
  double sum = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb p = picture.pixel(x, y);
      sum += qRed(p) + qGreen(p) + qBlue(p);
    }
  }
  return picture.isNull() ? 0 : sum / (3.0 * picture.width() * picture.height());
}

double MeanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 255;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

// Files as phones, drones and mirrorless cameras write them, opened from the
// menu: each shows the picture of its 8-bit twin, made from the same still
// picture. Before, every one of them showed black without a message. The
// HDR files hold the SDR picture re-expressed in HLG or PQ at 100 cd/m2.
TEST_F(MainWindowTest, TenBitAndHdrFilesShowThePictureOfTheirEightBitTwin) {
  PlayerCanvas* canvas = window->player()->canvas();
  TempDir dir;
  struct Kind {
    const char* name;
    const char* codec;
    const char* pixelFormat;
    const char* transfer;
    double largestMean;  // levels from the twin's picture
  };
  const Kind kinds[] = {{"twin_8bit", "hevc", "yuv420p", "", 0},
                        {"hevc_main10", "hevc", "yuv420p10le", "", 2},
                        {"h264_422_10bit", "h264", "yuv422p10le", "", 2},
                        {"hevc_444_10bit", "hevc", "yuv444p10le", "", 2},
                        {"hevc_hlg", "hevc", "yuv420p10le", "arib-std-b67", 6},
                        {"hevc_pq", "hevc", "yuv420p10le", "smpte2084", 6}};
  QImage twin;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    MediaFixtureSpec spec;
    spec.seconds = 1.0;
    spec.audio = false;
    spec.palettePicture = true;
    spec.videoCodec = kind.codec;
    spec.pixelFormat = kind.pixelFormat;
    spec.matrix = "bt709";
    spec.transfer = kind.transfer;
    const QString path = QPath(MakeMediaFixture(dir.path(), kind.name, spec));
    ScriptedOpenDialog open;
    open.answers = {{path}};
    MessageBoxResponder noMessage;
    QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
    ChooseMenuEntry(ui->menuBar, ui->fileMenu, ui->action_open_file);
    ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
    const QImage picture = SettledPicture(window.get(), canvas, path);
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(noMessage.seen().isEmpty());
    std::printf("%-15s mean level %.1f", kind.name, MeanLevel(picture));
    EXPECT_GT(MeanLevel(picture), 60.0);
    if (twin.isNull()) {
      twin = picture;
      SaveScreenshot(Grab("player_8bit_twin"), "player_8bit_twin");
    } else {
      const double off = MeanDifference(picture, twin);
      std::printf(", from the 8-bit twin %.2f levels", off);
      EXPECT_LE(off, kind.largestMean);
      if (std::string(kind.transfer) == "arib-std-b67") Grab("player_hlg_file");
    }
    std::printf("\n");
  }
}

TEST_F(MainWindowTest, PlaybackThatEndedShowsPlayAndPlaysAgainFromTheTrimIn) {
  // Looping is on, as on a fresh install, until the user turns it off; on
  // again for the cases after this one.
  struct LoopOnAfter {
    ~LoopOnAfter() { WorkspaceSettings::singleton()->setLoopPlayback(true); }
  } loopOnAfter;
  WorkspaceSettings::singleton()->setLoopPlayback(true);
  ASSERT_TRUE(ReplaceWindow());
  PlayerCanvas* canvas = window->player()->canvas();
  PlayerToolBar* toolBar = window->player()->toolBar();
  TimelineTracksModel* tracks = window->timeline()->timelineWidget()->tracksModel();
  QListWidget* list = window->footagePanel()->footageList();
  const QString other = Footage::PlainVideo();
  const QString clip = Footage::CameraVideo();  // 1 s
  ASSERT_TRUE(ImportAndWait(other));
  ChooseMenuEntry(ui->menuBar, ui->playMenu, ui->action_loop_playback);
  ASSERT_FALSE(ui->action_loop_playback->isChecked());
  ASSERT_FALSE(WorkspaceSettings::singleton()->loopPlayback());
  ASSERT_TRUE(ImportAndWait(clip));
  // The user's trim-in, saved with the clip when the user turns to the other
  // file; coming back restores it before the preview is prepared.
  tracks->setTrimIn(0.5);
  MessageBoxResponder responder;
  responder.then(MessageBoxResponder::Click(QMessageBox::Save));
  QSignalSpy prepared(canvas, &PlayerCanvas::playerPrepareFinished);
  DoubleClickRow(list, other);
  ASSERT_TRUE(prepared.count() > 0 || prepared.wait(kHangLimitMs));
  ASSERT_TRUE(responder.allAnswered());
  QSignalSpy completed(canvas, &PlayerCanvas::playerPlayCompleted);
  DoubleClickRow(list, clip);
  ASSERT_TRUE(prepared.count() > 1 || prepared.wait(kHangLimitMs));
  ASSERT_EQ(app->currentSource, clip);
  EXPECT_DOUBLE_EQ(tracks->trimIn(), 0.5);

  // Played to its end: the button shows play and the player stands stopped.
  ASSERT_TRUE(completed.count() > 0 || completed.wait(kHangLimitMs));
  EXPECT_EQ(toolBar->playButton->imagePath, ":/player/play");
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_FALSE(window->player()->timeCodeTimer()->isActive());
  Grab("player_ended_without_loop");
  EXPECT_FALSE(SaveScreenshot(toolBar->grab().toImage(), "player_tool_bar_ended_without_loop").isEmpty());

  // Play plays again from the trim-in to the end, and shows play there.
  PresentedFrames frames(canvas->getPreviewer()->GetDelegate().get());
  QTest::mouseClick(toolBar->playButton, Qt::LeftButton);
  EXPECT_TRUE(canvas->isPlaying());
  EXPECT_EQ(toolBar->playButton->imagePath, ":/player/pause");
  ASSERT_TRUE(completed.count() > 1 || completed.wait(kHangLimitMs));
  const std::vector<qint64> times = frames.Times();
  ASSERT_FALSE(times.empty());
  const auto [first, last] = std::minmax_element(times.begin(), times.end());
  std::printf("played again: %zu frames from %lld to %lld ms\n", times.size(), static_cast<long long>(*first),
              static_cast<long long>(*last));
  // A starved renderer skips frames, but none before the trim-in is shown.
  EXPECT_NEAR(double(*first), 500.0, 34.0);
  EXPECT_EQ(toolBar->playButton->imagePath, ":/player/play");
  EXPECT_FALSE(canvas->isPlaying());
  EXPECT_EQ(responder.unexpected(), 0);
}

}  // namespace
}  // namespace zelvo::test
