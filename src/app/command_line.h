// The file named on the editor's command line.
#pragma once

#include <QString>

namespace zelvo {

// `argument` (in the local 8-bit encoding) as an absolute path: a relative
// one is taken from `startFolder`, the folder the program started in, so
// that every later use (the project's record of its media among them) names
// the same file. Nothing else is changed: no ".." is folded away, since a
// folder before it may be a link.
QString commandLineFile(const char* argument, const QString& startFolder);

}  // namespace zelvo
