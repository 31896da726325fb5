#include "editor2/utils/exiv2_image.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <fstream>
#include <mutex>

namespace tav {

namespace {

std::mutex& XmpMutex() {
  static std::mutex mutex;
  return mutex;
}

void XmpLock(void* /*data*/, bool lock) {
  if (lock) {
    XmpMutex().lock();
  } else {
    XmpMutex().unlock();
  }
}

// Exiv2 0.27 hands images out as std::auto_ptr; this is the one place that
// touches it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
template <class OpenFn>
std::unique_ptr<Exiv2::Image> Open(OpenFn&& open, std::string* error) {
  InitExiv2Xmp();
  try {
    Exiv2::Image::AutoPtr image = open();
    return std::unique_ptr<Exiv2::Image>(image.release());
  } catch (const Exiv2::AnyError& e) {
    if (error) *error = e.what();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return nullptr;
}
#pragma GCC diagnostic pop

constexpr size_t kMagicBytes = 8;
constexpr char kNotAStill[] = "not a JPEG, TIFF or PNG still";

// Exiv2 picks its reader by the content, and some of them (QuickTime's, for
// one) walk a box as long as it declares, however short the file: only the
// kinds the editor reads stills from reach it, each with a reader bounded by
// the bytes there are.
bool IsStillKind(const uint8_t* head, size_t size) {
  auto startsWith = [&](const char* magic, size_t length) {
    return size >= length && std::memcmp(head, magic, length) == 0;
  };
  return startsWith("\xFF\xD8\xFF", 3) ||                    // JPEG
         startsWith("II*\0", 4) || startsWith("MM\0*", 4) ||  // TIFF, DNG
         startsWith("\x89PNG\r\n\x1A\n", kMagicBytes);         // PNG
}

}  // namespace

void InitExiv2Xmp() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::XmpParser::initialize(XmpLock, nullptr); });
}

std::unique_ptr<Exiv2::Image> OpenExiv2Image(const std::string& path, std::string* error) {
  // A file that cannot be read is left to Exiv2, whose error names it.
  std::ifstream file(path, std::ios::binary);
  if (file) {
    char head[kMagicBytes] = {};
    file.read(head, sizeof head);
    if (!IsStillKind(reinterpret_cast<const uint8_t*>(head), static_cast<size_t>(file.gcount()))) {
      if (error) *error = path + ": " + kNotAStill;
      return nullptr;
    }
  }
  return Open([&] { return Exiv2::ImageFactory::open(path, true); }, error);
}

std::unique_ptr<Exiv2::Image> OpenExiv2Image(const uint8_t* data, size_t size,
                                             std::string* error) {
  if (!data || !IsStillKind(data, size)) {
    if (error) *error = kNotAStill;
    return nullptr;
  }
  return Open(
      [&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); }, error);
}

}  // namespace tav
