// Stills from outside files (photos, logos) for Qt's and OpenCV's decoders,
// which pick a format by content and allocate whatever a header declares: the
// file is read once, checked as the in-memory decode checks its bytes (JPEG
// and PNG only, side and area limits, coded data for the pixels), and only
// those same bytes are decoded, held to the format the check found.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace cv {
class Mat;
}

namespace zelvo::util {

struct CheckedStill {
  QByteArray bytes;
  // "JPG" or "PNG"; nullptr for a file that could not be read or was refused
  // (a W line says why).
  const char* format = nullptr;
};

CheckedStill ReadCheckedStill(const QString& path);

// The still decoded by Qt as it decodes a file (no EXIF rotation applied); a
// null image for a file that could not be read, was refused or does not decode.
QImage DecodeCheckedStill(const QString& path);

// The still decoded by OpenCV as BGR, turned by its EXIF orientation as
// OpenCV turns a file; an empty picture for a file that could not be read, was
// refused or does not decode.
cv::Mat DecodeCheckedStillBgr(const QString& path);

// The size the checked still's header declares, without decoding it; an
// invalid size for a file that could not be read or was refused.
QSize CheckedStillSize(const QString& path);

}  // namespace zelvo::util
