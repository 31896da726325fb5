#pragma once
// The process-wide cache of what each opened media file is. The first request
// for a path reads the file; later ones copy the kept record. Safe from any
// thread: the table is locked only for lookups and changes, never while a
// file is read. The window reads files only through here, and asks only for
// records the import made off its thread.
#include <memory>
#include <mutex>
#include <string>

#include <QHash>
#include <QObject>
#include <QString>

#include "utilities/tavro_metadata.h"

namespace qelrender {
class Asset;
}

namespace zelvo {

class MetadataCache : public QObject {
 public:
  static MetadataCache* singleton();

  TavroMetadata resolveMetadata(const QString& path);
  // Whether the path's record is made (nothing is read).
  bool hasMetadata(const QString& path);
  // The parsed asset a video's record was read from, kept with the record so
  // that the clip of the file answers without reading it again. It holds no
  // demuxer, and nobody changes it: the threads that ask share it. Null for
  // an empty path and for paths that are not videos.
  std::shared_ptr<qelrender::Asset> resolveAsset(const QString& path);
  void removeMetadata(const QString& path);
  // Change cached records only; they never create one.
  void setOptimizedOffset(const QString& path, const std::string& offset);
  void setRenderingOffset(const QString& path, const std::string& offset);
  void clearAll();
  // Sets the shell flags from the first lens type of `offset`.
  void processProtectionCase(TavroMetadata& metadata, const std::string& offset);

 private:
  struct Entry {
    TavroMetadata record;
    std::shared_ptr<qelrender::Asset> asset;
  };

  MetadataCache() = default;
  Entry readMetadata(const QString& path);
  // The path's entry, read when missing.
  Entry resolve(const QString& path);

  std::mutex mutex_;
  QHash<QString, Entry> table_;
};

}  // namespace zelvo
