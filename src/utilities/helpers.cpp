/*
 * Gives the application a set of static calls that keep no state of their own: start-up logging,
 * showing a file on the desktop, file facts, snapshots, and loading saved keyframes into a
 * project's render. A snapshot goes through the video or the photo branch, and both build a
 * complete matrix first and assign it to the caller's image as their last step. The size, bitrate
 * and version calls answer 0 for an empty argument or a failed read, so a caller cannot tell a
 * failure from a real zero.
 */
#include "utilities/helpers.h"

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>
#include <QtGlobal>

#include "QELRender/ColorConvert/FrameConvert.h"
#include "mac/crash_reporter.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/video_parser.h"
#include "editor2/reader/media_asset.h"
#include "llog/llog.h"
#include "models/project_settings.h"
#include "project/project.h"
#include "project/project_render.h"
#include "utilities/build_info.h"
#include "utilities/metadata_cache.h"
#include "utilities/path_resolver.h"
#include "utilities/reveal_launcher.h"
#include "utilities/stacked_lenses.h"
#include "utilities/still_image.h"

namespace zelvo::util {

namespace {

std::string Local(const QString& path) { return path.toLocal8Bit().toStdString(); }

// One frame of a video as 8-bit BGR of its own size; empty (with an E line)
// on failure.
cv::Mat GrabFrame(const QString& path, int64_t timeMs) {
  tav::VideoParser parser(Local(path));
  if (!parser.Open()) {
    LLOGE << "Failed to open file for snapshot.";
    return cv::Mat();
  }
  std::shared_ptr<AVFrame> frame;
  const int code = parser.ScreenshotAt(timeMs, frame);
  // A zero code alone is not enough, as the frame is dereferenced below.
  if (code != 0 || !frame) {
    LLOGE << "Screenshot failed with code: " << code;
    return cv::Mat();
  }
  // Each frame at its own size, so a mismatched pair shows as such; in the
  // colours the renderer shows, whatever the picture's format and transfer.
  const std::shared_ptr<AVFrame> bgr = qelrender::FrameToBgr24(frame.get());
  if (!bgr) {
    LLOGE << "Snapshot of a picture format the editor cannot convert: "
          << av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    return cv::Mat();
  }
  // The matrix built here only points into the converted frame, which is freed on return. The
  // clone owns its pixels and also drops any row padding that linesize carries.
  return cv::Mat(bgr->height, bgr->width, CV_8UC3, bgr->data[0], bgr->linesize[0]).clone();
}

void VideoSnapshot(const QString& path, cv::Mat& image, int64_t timeMs) {
  tav::InitFFmpeg();
  const std::vector<QString> files = PathResolver::resolveInputFileNames(path);
  cv::Mat first = GrabFrame(files[0], timeMs);
  // Leaving before the assignment keeps the caller's picture; the same holds for the second frame.
  if (first.empty()) return;
  if (files.size() == 1) {
    image = first;
    return;
  }
  cv::Mat second = GrabFrame(files[1], timeMs);
  if (second.empty()) return;
  // Two square fisheye frames of one size sit side by side; any other pair
  // would overflow the copies.
  if (first.rows != first.cols || first.size() != second.size()) {
    LLOGE << "Snapshot streams are not two equal square frames: " << first.cols << "x"
          << first.rows << " and " << second.cols << "x" << second.rows;
    return;
  }
  const int h = first.rows;
  // Two 2880x2880 frames give a matrix of 2880 rows and 5760 columns. Each rectangle is a view
  // into it, so copyTo writes straight into its left or right half.
  cv::Mat pair(h, 2 * h, first.type());
  first.copyTo(pair(cv::Rect(0, 0, h, h)));
  second.copyTo(pair(cv::Rect(h, 0, h, h)));
  image = pair;
}

void PhotoSnapshot(const QString& path, cv::Mat& image) {
  cv::Mat read = DecodeCheckedStillBgr(path);
  if (read.empty()) {
    LLOGE << "Failed to read image for snapshot.";
    return;
  }
  // A picture higher than wide holds the two fisheye images one above the
  // other: they go side by side.
  if (IsStackedLensPair(read.cols, read.rows) && read.isContinuous()) {
    // The pixel count is unchanged: 3000 wide by 6000 high becomes 6000 wide by 3000 high.
    cv::Mat pair(read.rows / 2, 2 * read.cols, read.type());
    StackedToSideBySide(read.data, read.cols, read.rows, read.elemSize(), pair.data);
    read = pair;
  }
  image = read;
}

}  // namespace

void Helpers::installCrashHandler() {
  initUncaughtExceptionHandler();
  initCrashReporter();
}

void Helpers::logSystemInfo() {
  LLOGI << "Tavrolux Zelvo, " << commit_id << ", " << version_label;
  LLOGI << "Qt Version: " << QT_VERSION_STR;
  // Both macros are filled in when this source is compiled, so the stamp stays old if only other
  // sources are rebuilt.
  LLOGI << "Build at: " << __DATE__ << " " << __TIME__;
  LLOGI << "Installation Location: "
        << QCoreApplication::applicationDirPath().toLocal8Bit().constData();
  LLOGI << "OS X version: " << QSysInfo::prettyProductName().toLocal8Bit().constData();
}

void Helpers::revealInShell(const QString& path, QWidget* /*parent*/) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  RevealLauncher& launcher = revealLauncher();
  if (launcher.showItems(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded))) {
    return;
  }
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  launcher.openFolder(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
}

void Helpers::setCustomStyles(const QString& path) {
  // The cast gives null when there is no application object or it is one without widgets, which
  // has no style sheet to set.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  QFile file(path);
  if (!app || !file.open(QIODevice::ReadOnly)) return;
  QByteArray bytes = file.readAll();
  // The sheet ends at the first zero byte; whatever follows it is dropped before decoding.
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  app->setStyleSheet(QString::fromUtf8(bytes));
}

float Helpers::getFileSize(const QString& path) {
  if (path.isEmpty()) return 0;
  const QFileInfo info(path);
  if (!info.exists()) return 0;
  // Size in units of 1024 * 1024 bytes: 1572864 bytes give 1.5. The scaling is done in double, so
  // precision is lost only in the last conversion.
  return static_cast<float>(static_cast<double>(info.size()) * (1.0 / 1024) * (1.0 / 1024));
}

int64_t Helpers::getFileBitrate(const QString& path) {
  if (path.isEmpty()) return 0;
  tav::MediaAsset asset(Local(path));
  // A non-zero result from Load means failure.
  if (asset.Load()) return 0;
  const int64_t bitrate = asset.GetBitrate();
  // Only the given file is measured; its partner is taken to have the same rate, so the pair
  // counts twice.
  return PathResolver::isDualFile(path) ? bitrate * 2 : bitrate;
}

// Packs the first three parts of a dotted version into one number that can be compared: "1.2.3"
// gives 16777216 + 131072 + 3 = 16908291. Further parts are ignored, fewer than three give 0, and
// a part that is not a plain number counts as 0. Comparison follows version order while the parts
// stay within 127, 255 and 65535.
int Helpers::strVersionToNum(const QString& text) {
  if (text.isEmpty()) return 0;
  const QStringList parts = text.split('.');
  if (parts.size() < 3) return 0;
  uint32_t value[3];
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    const int part = parts[i].toInt(&ok);
    value[i] = ok ? static_cast<uint32_t>(part) : 0u;
  }
  // Added in unsigned arithmetic: equal to the bitwise form for parts in
  // range, and no signed overflow for any text.
  const uint32_t sum = (value[0] << 24) + (value[1] << 16) + value[2];
  return static_cast<int>(sum);
}

int64_t Helpers::getVideoDuration(const QString& path) {
  if (path.isEmpty()) return 0;
  // The set's first file's record holds the set's duration; the import made
  // it off the window's thread. A file changed since is read again.
  return MetadataCache::singleton()->currentMetadata(PathResolver::resolveInputFileNames(path).front()).durationMs;
}

void Helpers::getSnapshot(const QString& path, cv::Mat& image, int64_t timeMs) {
  if (path.isEmpty()) return;
  if (PathResolver::isVideo(path)) {
    VideoSnapshot(path, image, timeMs);
  } else {
    PhotoSnapshot(path, image);
  }
}

// Adds the keyframes first, then one animation for each transition whose two ends are found. An
// empty keyframe list clears the render, while a filled one is added to what the render already
// holds.
void Helpers::loadKeyframes(const std::shared_ptr<Project>& project,
                            const std::shared_ptr<ProjectSettings>& settings) {
  if (!project || !settings) return;
  const std::shared_ptr<ProjectRender> render = project->GetRender();
  const RecordingModel& recording = settings->timeline.recording;
  if (recording.keyframes.empty()) {
    render->ClearAll();
    return;
  }
  for (const TransitionKeyFrame& record : recording.keyframes) {
    if (record.keyframe) render->AddKeyFrame(record.keyframe);
  }
  for (const Transition& transition : recording.transitions) {
    if (transition.connection.isEmpty()) continue;
    const QStringList ids = transition.connection.split('-');
    // The connection reads "from-to", so an id that itself holds a dash would split into more
    // parts and its transition would be skipped.
    if (ids.size() != 2) continue;
    const TransitionKeyFrame from = recording.findKeyframe(ids[0]);
    // A lookup that finds nothing shows as a record with an empty id.
    if (from.id.isEmpty()) continue;
    const TransitionKeyFrame to = recording.findKeyframe(ids[1]);
    if (to.id.isEmpty()) continue;
    auto animation = std::make_shared<KeyFrameAnimation>(from.keyframe, to.keyframe, kTransitionLinear);
    animation->SetEasingType(static_cast<KeyframeTransitionFunc>(transition.easingFunc));
    render->AddAnimation(animation);
  }
}

QString Helpers::getElideText(const QString& text, const QFont& font, int width) {
  if (text.isEmpty()) return text;
  const QFontMetrics metrics(font);
  if (metrics.horizontalAdvance(text) < width) return text;
  // Cutting in the middle keeps both the start of a file name and its extension visible.
  return metrics.elidedText(text, Qt::ElideMiddle, width);
}

}  // namespace zelvo::util
