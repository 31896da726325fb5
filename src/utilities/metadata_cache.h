#pragma once
// The process-wide cache of what each opened media file is. The first request
// for a path reads the file; later ones copy the kept record. Safe from any
// thread: the table is locked only for lookups and changes, never while a
// file is read. The window reads files only through here, and asks only for
// records the import made off its thread.
//
// A record keeps the identity (size, time of last change, inode) of each file
// it was read from, so that what stands for a file's own reading (its clip,
// its duration) is taken from the record only while the files are still
// those, and the import and the player read a changed file again.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QHash>
#include <QObject>
#include <QString>

#include "utilities/file_identity.h"
#include "utilities/tavro_metadata.h"

namespace qelrender {
class Asset;
class VideoAsset;
}  // namespace qelrender

namespace zelvo {

class MetadataCache : public QObject {
 public:
  static MetadataCache* singleton();

  // The kept record, whatever happened to the file since it was read.
  TavroMetadata resolveMetadata(const QString& path);
  // Whether the path's record is made (nothing is read).
  bool hasMetadata(const QString& path);
  // Whether the path's record was read from its files as they are now
  // (their identities are looked at, nothing is read): false without a
  // record and for a file changed since.
  bool hasCurrentMetadata(const QString& path);
  // Whether the path's record is of a read that failed (a copy still being
  // written, a share that did not answer, or a damaged file); nothing is read.
  bool readFailed(const QString& path);
  // Reads the path's record again and keeps it in place of the old one; for
  // the workers that make records.
  void refreshMetadata(const QString& path);
  // The record of the files as they are now: the kept one while its files
  // are unchanged, a failed read included; else read again and kept.
  TavroMetadata currentMetadata(const QString& path);
  // The parsed asset a video's current record (as currentMetadata) was read
  // from, when its container opened: the clip of the file answers from it
  // without reading the file again. It holds no demuxer, and nobody changes
  // it: the threads that ask share it. Null for an empty path, for paths that
  // are not videos, and for a container that did not open, whose code (a
  // demuxer's) then goes to `openCode`.
  std::shared_ptr<qelrender::VideoAsset> resolveAsset(const QString& path, int* openCode = nullptr);
  void removeMetadata(const QString& path);
  // Change cached records only; they never create one. A record read again
  // keeps what they set: the offsets are the project's.
  void setOptimizedOffset(const QString& path, const std::string& offset);
  void setRenderingOffset(const QString& path, const std::string& offset);
  // Takes back what the setters changed: the offsets as the file holds them.
  // Nothing is read.
  void restoreFileOffsets(const QString& path);
  void clearAll();
  // Sets the shell flags from the first lens type of `offset`.
  void processProtectionCase(TavroMetadata& metadata, const std::string& offset);

 private:
  struct Entry {
    TavroMetadata record;
    // The record as read, before any setter.
    TavroMetadata read;
    // Kept only when its container opened.
    std::shared_ptr<qelrender::VideoAsset> asset;
    int openCode = 0;
    bool readWhole = false;
    // The files read, first file first, each as it was (empty when nothing
    // stood there, or not on disk: a URL).
    std::vector<QString> files;
    std::vector<std::optional<util::FileIdentity>> identities;
  };
  enum class Want { kKept, kUnchanged, kReadAgain };

  MetadataCache() = default;
  Entry readMetadata(const QString& path);
  // The files a read of `path` reads: the path, and the second stream when
  // the path is the first of a pair.
  static std::vector<QString> filesOf(const QString& path);
  static bool unchanged(const Entry& entry);
  // The path's entry, read when missing or not what `want` asks.
  Entry resolve(const QString& path, Want want);

  std::mutex mutex_;
  QHash<QString, Entry> table_;
};

}  // namespace zelvo
