#include "utilities/still_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <climits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "editor2/utils/image_limits.h"
#include "llog/llog.h"

namespace zelvo::util {

CheckedStill ReadCheckedStill(const QString& path) {
  CheckedStill still;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return still;
  // The check refuses more than INT_MAX bytes anyway: none are read.
  if (file.size() > INT_MAX) {
    LLOGW << "refusing to decode: " << path.toLocal8Bit().constData() << " holds " << file.size() << " bytes";
    return still;
  }
  still.bytes = file.readAll();
  still.format = tav::CheckedStillFormat(reinterpret_cast<const uint8_t*>(still.bytes.constData()),
                                         static_cast<size_t>(still.bytes.size()));
  if (!still.format) still.bytes.clear();
  return still;
}

namespace {

// What `read` takes from Qt's reader over the checked bytes, held to the
// format the check found; an empty result for a file the check refused.
template <typename Result, typename Read>
Result ReadWithCheckedReader(const QString& path, Read read) {
  CheckedStill still = ReadCheckedStill(path);
  if (!still.format) return Result();
  QBuffer buffer(&still.bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, still.format);
  reader.setAutoDetectImageFormat(false);
  return read(reader);
}

}  // namespace

QImage DecodeCheckedStill(const QString& path) {
  return ReadWithCheckedReader<QImage>(path, [](QImageReader& reader) { return reader.read(); });
}

QSize CheckedStillSize(const QString& path) {
  return ReadWithCheckedReader<QSize>(path, [](QImageReader& reader) { return reader.size(); });
}

cv::Mat DecodeCheckedStillBgr(const QString& path) {
  const CheckedStill still = ReadCheckedStill(path);
  if (!still.format) return cv::Mat();
  // OpenCV picks its decoder by the signature the check held the bytes to.
  return cv::imdecode(cv::Mat(1, still.bytes.size(), CV_8UC1, const_cast<char*>(still.bytes.constData())),
                      cv::IMREAD_COLOR);
}

}  // namespace zelvo::util
