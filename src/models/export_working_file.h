// The file an export writes: a working file beside the final name that takes
// that name only once the export has succeeded. Until then a file under the
// final name stays as it was, and an export that fails or is killed never
// leaves a partial file that looks finished.
#pragma once

#include <QString>

namespace zelvo {

class ExportWorkingFile {
 public:
  explicit ExportWorkingFile(const QString& finalPath);

  // Creates the working file empty under the first free name of
  // "<final>.part", "<final>(1).part", "<final>(2).part", ... so that no
  // existing file is written over. Notes whether a file is under the final
  // name now: the export dialogs asked the user whether to replace it.
  // `errorNumber` and `error` say why the file cannot be made.
  bool reserve(int* errorNumber, QString* error);

  const QString& finalPath() const { return finalPath_; }
  // Empty until reserved.
  const QString& workingPath() const { return workingPath_; }
  bool replacesExisting() const { return replacesExisting_; }

  enum class Outcome {
    Placed,     // the working file now has the final name
    Missing,    // no working file any more (it or its folder was removed)
    NameTaken,  // a file under the final name that may not be replaced; both kept
    Failed,     // the rename failed; `error` says why
  };
  // Gives the working file the final name. A file found there is replaced
  // only with `replace`, in one atomic step.
  Outcome place(bool replace, QString* error);

  // A working file that holds something: kept beside the final name.
  bool holdsData() const;
  // Removes the working file.
  void discard();

 private:
  QString finalPath_;
  QString workingPath_;
  bool replacesExisting_ = false;
};

}  // namespace zelvo
