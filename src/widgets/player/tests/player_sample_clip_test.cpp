// The sample clip in the player under each protective case its stitching
// panel offers: the case chosen with a click reaches the preview as the main
// window passes it on, and the view shows that case's stitched picture.
#include <QRadioButton>
#include <QVariant>

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "player_fixture.h"
#include "testsupport/dialog_helpers.h"
#include "testsupport/testsupport.h"
#include "widgets/stitching_dock.h"
#include "widgets/stitching_options.h"

namespace zelvo::test {
namespace {

QRadioButton* Radio(QWidget& root, const char* text) {
  for (QRadioButton* radio : root.findChildren<QRadioButton*>()) {
    if (radio->text() == text) return radio;
  }
  return nullptr;
}

// Share of the picture that is not black.
double LitShare(const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return cv::countNonZero(grey > 16) / static_cast<double>(grey.total());
}

double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  const cv::Scalar m = cv::mean(diff);
  return (m[0] + m[1] + m[2]) / 3;
}

// The sample at half width, without sound.
CameraClipSpec HalfSample(int frames) {
  CameraClipSpec spec = SampleClipSpec();
  spec.width = 960;
  spec.frames = frames;
  spec.audio = false;
  spec.scene = SampleScene(spec.width);
  return spec;
}

TEST_F(CanvasTest, SampleClipStitchesUnderEveryCaseItsPanelOffers) {
  const CameraClip clip = OpenAtStart(HalfSample(30));
  ASSERT_FALSE(HasFailure());

  StitchingDock dock;
  dock.enableUIStates(true, QString::fromStdString(clip.Path()));
  // What the main window does with the panel's signal.
  QObject::connect(&dock, &StitchingDock::optimizationTypeChanged, canvas, [this] {
    RegisterStitchingOptions();
    _StitchingOptions options;
    options.offsetChanged = true;
    canvas->onStitchingOptionsChanged(QVariant::fromValue(options));
  });
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock, kHangLimitMs));

  const char* const names[] = {"Normal", "Waterproof Case", "Diving Shell(Above water)", "Diving Shell(Under water)"};
  std::vector<std::string> offered;
  for (const char* name : names) {
    QRadioButton* radio = Radio(dock, name);
    ASSERT_NE(radio, nullptr) << name;
    if (radio->isEnabled()) offered.push_back(name);
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"Normal", "Waterproof Case"}));

  // Each case, then the first again: every click brings a lit picture of its
  // own (a case that cannot be stitched would leave the last one standing).
  cv::Mat last = Snapshot(480, 240);
  ASSERT_FALSE(last.empty());
  offered.push_back(offered.front());
  for (size_t i = 1; i < offered.size(); ++i) {
    SCOPED_TRACE(offered[i]);
    // On the indicator: the button's empty part right of its text takes no click.
    QRadioButton* radio = Radio(dock, offered[i].c_str());
    QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, QPoint(6, radio->height() / 2));
    cv::Mat shot;
    EXPECT_TRUE(WaitFor([&] {
      shot = Snapshot(480, 240);
      return !shot.empty() && MeanDifference(shot, last) > 0.5;
    })) << "the picture did not change";
    ASSERT_FALSE(shot.empty());
    std::printf("%s: %.1f %% lit, %.2f from the last case\n", offered[i].c_str(), 100 * LitShare(shot),
                MeanDifference(shot, last));
    EXPECT_GT(LitShare(shot), 0.9);  // dark shapes and number blocks aside
    cv::imwrite("sample_clip_" + std::to_string(i) + ".png", shot);
    last = shot;
  }
  GrabWindow("sample_clip_player");
}

// The sample's first frame (the camera still and level) in the preview's
// flat panorama: its writing reads left to right, so the panorama matches
// the scene's picture turned about the vertical (a column shift) far better
// than that picture's mirror image. Green alone: the sky and ground tints
// leave it as painted.
TEST_F(CanvasTest, SampleClipLetteringReadsLeftToRight) {
  window->resize(1280, 700);
  const CameraClip clip = OpenAtStart(HalfSample(15));
  ASSERT_FALSE(HasFailure());
  const int width = clip.calibration.width;
  const cv::Mat shot = Snapshot(width, width / 2);
  ASSERT_FALSE(shot.empty());
  cv::imwrite(ScreenshotPath("sample_clip_flat_panorama"), shot);
  SaveScreenshot(GrabWindow("sample_clip_lettering"), "sample_clip_lettering");

  auto green = [](const cv::Mat& bgr) {
    cv::Mat g;
    cv::extractChannel(bgr, g, 1);
    return g;
  };
  const cv::Mat picture = green(SampleScenePicture(width));
  cv::Mat mirrored;
  cv::flip(picture, mirrored, 1);
  int shift = 0;
  const double straight = BestTurnPsnr(green(shot), picture, &shift);
  const double mirror = BestTurnPsnr(green(shot), mirrored);
  std::printf("sample panorama against its picture: %.2f dB (turned %d columns), against the mirror image %.2f dB\n",
              straight, shift, mirror);
  EXPECT_GT(straight, mirror + 3.0);
}

}  // namespace
}  // namespace zelvo::test
