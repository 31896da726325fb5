// The file an export writes: a working file beside the final name that takes
// that name only once the export has succeeded. Until then a file under the
// final name stays as it was, and an export that fails, is cancelled or is
// killed never leaves a partial file that looks finished.
#pragma once

#include <QString>

#include <optional>

#include "utilities/file_identity.h"

namespace zelvo {

class ExportWorkingFile {
 public:
  // `agreed`: the file under the final name that the user agreed to have
  // replaced, as it stood when asked; without one nothing is replaced.
  explicit ExportWorkingFile(const QString& finalPath, std::optional<util::FileIdentity> agreed = std::nullopt);

  // Creates the working file empty under the first free name of
  // "<final>.part", "<final>(1).part", "<final>(2).part", ... so that no
  // existing file is written over. `errorNumber` and `error` ("<file>:
  // <reason>") say why the file cannot be made.
  bool reserve(int* errorNumber, QString* error);

  const QString& finalPath() const { return finalPath_; }
  // Empty until reserved.
  const QString& workingPath() const { return workingPath_; }

  enum class Outcome {
    Placed,     // the working file now has the final name
    Missing,    // no working file any more (it or its folder was removed)
    NameTaken,  // a file under the final name that may not be replaced; both kept
    Failed,     // the flush or the rename failed; `error` says why
  };
  // Flushes the working file to disk, gives it the final name and flushes
  // the folder. A file found under the name is replaced only when it is the
  // agreed one, in one atomic step; any other is kept.
  Outcome place(QString* error);

  // A working file that holds something: kept beside the final name.
  bool holdsData() const;
  // Removes the working file.
  void discard();

 private:
  QString finalPath_;
  std::optional<util::FileIdentity> agreed_;
  QString workingPath_;
};

}  // namespace zelvo
