// The file an export writes: a working file beside the final name that takes
// that name only once the export has succeeded. Until then a file under the
// final name stays as it was, and an export that fails, is cancelled or is
// killed never leaves a partial file that looks finished.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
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
  // existing file is written over. Where such a name is too long for the
  // file system, characters come off the end of the final name's base, its
  // extension kept. `errorNumber` and `error` ("<file>: <reason>") say why
  // the file cannot be made.
  bool reserve(int* errorNumber, QString* error);

  const QString& finalPath() const { return finalPath_; }
  // Empty until reserved.
  const QString& workingPath() const { return workingPath_; }

  enum class Outcome {
    Placed,     // the working file now has the final name
    Missing,    // no working file any more (it or its folder was removed)
    NameTaken,  // a file under the final name that may not be replaced; both kept
    Failed,     // the export is still the working file, the final name as it was; `error` says why
    Swapped,    // the export took the final name, and the file that stood there, now under the
                // working name, could not be put back; `error` says why
    Unflushed,  // the export took the final name, what stood there is gone with the user's
                // agreement, and the folder could not be flushed; `error` says why
  };
  // Flushes the working file to disk, gives it the final name and flushes
  // the folder. A file found under the name is replaced only when it is the
  // agreed one, and it is removed only once the folder is flushed; any other
  // is kept, and is not moved.
  Outcome place(QString* error);

  // A working file that holds something: kept beside the final name.
  bool holdsData() const;
  // Removes the working file.
  void discard();

  // The calls by which the working file takes its name, each 0 or -1 with
  // errno. Tests stand in for them to fail one or to act between two.
  class NameCalls {
   public:
    virtual ~NameCalls() = default;
    // Exchanges the two names in one step.
    virtual int exchange(const QByteArray& from, const QByteArray& to);
    virtual int flushFolder(const QByteArray& folder);
  };
  // Null puts the system's back. Set while no export runs.
  static void setNameCalls(std::shared_ptr<NameCalls> calls);

 private:
  Outcome placeOverAgreed(const QByteArray& from, const QByteArray& to, NameCalls& calls, QString* error);
  Outcome placeUnderFreeName(const QByteArray& from, const QByteArray& to, NameCalls& calls, QString* error);
  bool flushFolder(NameCalls& calls) const;

  QString finalPath_;
  std::optional<util::FileIdentity> agreed_;
  QString workingPath_;
};

}  // namespace zelvo
