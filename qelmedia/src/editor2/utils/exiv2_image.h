// Opening stills with Exiv2 without exceptions, and its one-time XMP set-up.
// Metadata reads, writes and key lookups stay with the callers, inside
// try / catch (const Exiv2::AnyError&).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Exiv2 {
class Image;
}

namespace tav {

// Empty with the error's text in `error` when Exiv2 cannot open the file, or
// when it is no JPEG, TIFF (DNG) or PNG still by its first bytes.
std::unique_ptr<Exiv2::Image> OpenExiv2Image(const std::string& path,
                                             std::string* error = nullptr);
// The bytes must outlive the image: Exiv2 reads them in place.
std::unique_ptr<Exiv2::Image> OpenExiv2Image(const uint8_t* data, size_t size,
                                             std::string* error = nullptr);

// Exiv2's XMP parser set-up, once per process, with a lock that serialises
// later namespace registrations. Its set-up is not thread-safe while stills
// are read and written on several threads: call this before the first XMP
// use (the open functions do).
void InitExiv2Xmp();

}  // namespace tav
