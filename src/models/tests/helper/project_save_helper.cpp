// One save of a project file, as the editor's save makes it, in a process of
// its own: a test kills it, or makes its calls fail, at any step.
//   zelvo_project_save_helper <project file> <file holding the new bytes>
// Exits 0 when the new bytes were written, 1 when the save failed, 2 on bad
// arguments. Its last line names where the old bytes were kept, or says
// "lock lost" when the save found its lock not its own before it wrote. Two calls that name no file ("zelvo-save-begins" and
// "zelvo-save-ends", looked up and not found) mark where the save begins and
// ends in a trace of its system calls.
#include <unistd.h>

#include <cstdio>

#include <QFile>
#include <QString>

#include "llog/llog.h"
#include "models/project_file_keeper.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  const QString path = QString::fromLocal8Bit(argv[1]);
  QFile input(QString::fromLocal8Bit(argv[2]));
  if (!input.open(QIODevice::ReadOnly)) return 2;
  const QByteArray bytes = input.readAll();
  const zelvo::SeenFile seen = zelvo::seeProjectFile(path);
  access("zelvo-save-begins", F_OK);
  const zelvo::FileChange change = zelvo::replaceProjectFile(path, seen, bytes);
  access("zelvo-save-ends", F_OK);
  std::printf("%s\n", change.failure == zelvo::FileChange::kLockLost ? "lock lost"
                                                                    : change.keptAs.toLocal8Bit().constData());
  return change.result == zelvo::FileChange::kDone ? 0 : 1;
}
