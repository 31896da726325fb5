#pragma once
// Small services the shell, dialogs, player and export jobs share.
#include <cstdint>
#include <memory>

#include <QString>

class QFont;
class QWidget;

namespace cv {
class Mat;
}

namespace zelvo {
class Project;
class ProjectSettings;
}  // namespace zelvo

namespace zelvo::util {

class Helpers {
 public:
  static void installCrashHandler();
  static void logSystemInfo();
  // Shows the file in the desktop file manager; `parent` is not used.
  static void revealInShell(const QString& path, QWidget* parent = nullptr);
  // A sheet that cannot be read keeps the current one.
  static void setCustomStyles(const QString& path);
  static float getFileSize(const QString& path);
  static int64_t getFileBitrate(const QString& path);
  static int strVersionToNum(const QString& text);
  // From the metadata record of the path's set (the shorter stream of a
  // pair), while the files are those it was read from.
  static int64_t getVideoDuration(const QString& path);
  // 8-bit BGR frame at `timeMs` (a dual-stream pair side by side, a stacked
  // photo rearranged); `image` is left as it was on any failure.
  static void getSnapshot(const QString& path, cv::Mat& image, int64_t timeMs);
  static void loadKeyframes(const std::shared_ptr<Project>& project,
                            const std::shared_ptr<ProjectSettings>& settings);
  static QString getElideText(const QString& text, const QFont& font, int width);
};

}  // namespace zelvo::util
