#pragma once
// The process-wide cache of what each opened media file is. The first request
// for a path reads the file; later ones copy the kept record. Safe from any
// thread: the table is locked only for lookups and changes, never while a
// file is read.
#include <mutex>
#include <string>

#include <QHash>
#include <QObject>
#include <QString>

#include "utilities/tavro_metadata.h"

namespace zelvo {

class MetadataCache : public QObject {
 public:
  static MetadataCache* singleton();

  TavroMetadata resolveMetadata(const QString& path);
  void removeMetadata(const QString& path);
  // Change cached records only; they never create one.
  void setOptimizedOffset(const QString& path, const std::string& offset);
  void setRenderingOffset(const QString& path, const std::string& offset);
  void clearAll();
  // Sets the shell flags from the first lens type of `offset`.
  void processProtectionCase(TavroMetadata& metadata, const std::string& offset);

 private:
  MetadataCache() = default;
  TavroMetadata readMetadata(const QString& path);

  std::mutex mutex_;
  QHash<QString, TavroMetadata> table_;
};

}  // namespace zelvo
