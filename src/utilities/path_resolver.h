#pragma once
// The application's rules for folders, file names, media kinds and the files
// that make up one recording. Static functions only, no state.
#include <string>
#include <vector>

#include <QObject>
#include <QString>

namespace zelvo::util {

class PathResolver : public QObject {
  Q_OBJECT

 public:
  // Media kinds by extension, compared without regard to case.
  enum MediaType { kPhoto = 0, kVideo = 1, kProject = 2, kOther = 3 };
  static int getFileMediaType(const QString& path);
  static int getFileMediaType(const std::string& path);
  static bool isVideo(const QString& path);
  static bool isVideo(const std::string& path);
  // Only ".dng" or ".DNG".
  static bool isDng(const QString& path);
  static bool isDng(const std::string& path);

  static QString appDataLocation();
  static QString getAppDataDir(const QString& a, const QString& b);
  static QString getProjectFolder();
  static QString getProjectFilePath(const QString& media);
  static QString getTempProjectFile(const QString& projectFile);
  static bool hasProjectFile(const QString& media);
  static QString logFilePath();
  static QString getCrashReportFolder();
  static QString getCrashReportName();
  static QString getScreenshotName(const QString& media, const QString& extension);
  static QString getDefaultLogoPath(const QString& language);

  // A folder a file chooser can open in: `folder` when it is one, else the
  // home folder. Given a missing folder, a chooser opens its parent with the
  // missing name typed in as the file name.
  static QString existingFolder(const QString& folder);

  static QString renameIncremental(const QString& path);
  // Whether anything stands under `path`, a dangling link included: writing
  // through one would make a file elsewhere.
  static bool nameTaken(const QString& path);
  // One spelling per file: absolute, without "." or ".." steps, and the
  // deepest folder on it that exists in its canonical form (links resolved),
  // so that two spellings of one output name the same task. The file's own
  // name is kept. Empty stays empty.
  static QString canonicalOutputPath(const QString& path);
  static QString renameIfExists(const QString& folder, const QString& fileName);
  static QString changeFileExtension(const QString& path, const QString& extension);

  // One entry for a single file, two for a dual-stream recording ("00" first).
  static std::vector<QString> resolveInputFileNames(const QString& path);
  static bool isDualFile(const QString& path);
  static bool isSingleFile(const QString& path);
  static bool isFileComplete(const QString& path);
};

}  // namespace zelvo::util
