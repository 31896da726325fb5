// Fuzzes the still readers that are not stb, behind the one check of a file's
// bytes: Qt's decode of the still preview and the logo thumbnails, and
// OpenCV's of the calibration snapshot. The check's verdict on the bytes
// alone must be the readers': a refused still is never decoded, and a decoded
// one is within the limits. The per-input time limit bounds the decoding work
// that the check lets through.
#include <cstdint>
#include <string>

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <opencv2/core.hpp>

#include "editor2/utils/image_limits.h"
#include "llog/llog.h"
#include "testsupport/fuzz_scratch.h"
#include "utilities/still_image.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  // Qt finds its image plugins through the application.
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* format = tav::CheckedStillFormat(data, size);
  const zelvo::fuzz::ScratchFolder folder("checked_still_fuzzer");
  const QString path = QString::fromStdString(folder.Write("still.jpg", data, size));
  const QImage image = zelvo::util::DecodeCheckedStill(path);
  const cv::Mat bgr = zelvo::util::DecodeCheckedStillBgr(path);
  if (!format && (!image.isNull() || !bgr.empty())) __builtin_trap();
  for (const int64_t side : {int64_t{image.width()}, int64_t{image.height()}, int64_t{bgr.cols}, int64_t{bgr.rows}}) {
    if (side > tav::kMaxImageSide) __builtin_trap();
  }
  if (int64_t{image.width()} * image.height() > tav::kMaxImagePixels ||
      int64_t{bgr.cols} * bgr.rows > tav::kMaxImagePixels) {
    __builtin_trap();
  }
  return 0;
}
