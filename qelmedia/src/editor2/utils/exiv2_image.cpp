#include "editor2/utils/exiv2_image.h"

#include <exiv2/exiv2.hpp>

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

}  // namespace

void InitExiv2Xmp() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::XmpParser::initialize(XmpLock, nullptr); });
}

std::unique_ptr<Exiv2::Image> OpenExiv2Image(const std::string& path, std::string* error) {
  return Open([&] { return Exiv2::ImageFactory::open(path, true); }, error);
}

std::unique_ptr<Exiv2::Image> OpenExiv2Image(const uint8_t* data, size_t size,
                                             std::string* error) {
  return Open(
      [&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); }, error);
}

}  // namespace tav
