/*
 * Turns an error code into a translated message naming the pixel format; a negative decoded format
 * means another kind of error and gives an empty string.
 */
#include "utilities/picture_refusal.h"

#include <QCoreApplication>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/picture_format.h"

namespace zelvo::util {

QString PictureFormatRefusalText(int code) {
  const int format = tav::RefusedPictureFormat(code);
  if (format < 0) return QString();
  // FFmpeg returns null for a format number it does not know.
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  // The format's name is the library's, untranslated.
  return QCoreApplication::translate("zelvo::util::PictureRefusal",
                                     "Failed to load the file since its picture format (%1) is not supported.")
      .arg(QString::fromLatin1(name != nullptr ? name : "unknown"));
}

}  // namespace zelvo::util
