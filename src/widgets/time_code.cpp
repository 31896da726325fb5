/*
 * Turns a count of seconds into padded clock text by integer division: 90787 gives 25:13:07.
 */
#include "widgets/time_code.h"

#include <algorithm>

namespace zelvo {

QString timeCodeOfSeconds(int64_t seconds) {
  const qlonglong s = std::max<qlonglong>(seconds, 0);
  return QString("%1:%2:%3")
      .arg(s / 3600, 2, 10, QChar('0'))
      .arg(s / 60 % 60, 2, 10, QChar('0'))
      .arg(s % 60, 2, 10, QChar('0'));
}

}  // namespace zelvo
