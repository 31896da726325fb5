/*
 * Path checks are purely textual, so a missing file is still turned into a path.
 */
#include "app/command_line.h"

#include <QDir>

namespace zelvo {

QString commandLineFile(const char* argument, const QString& startFolder) {
  const QString path = QString::fromLocal8Bit(argument);
  if (path.isEmpty() || QDir::isAbsolutePath(path)) return path;
  return QDir(startFolder).absoluteFilePath(path);
}

}  // namespace zelvo
