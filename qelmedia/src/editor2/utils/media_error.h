// Error record of the media layer. An empty pointer means success.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace tav {

struct Error {
  Error(int32_t c, const char* d, std::string text) : code(c), domain(d), desc(std::move(text)) {}
  int32_t code;
  const char* domain;  // static string, not owned
  std::string desc;
};

using ErrorPtr = std::shared_ptr<Error>;

// Domains: the organisation prefix, ".ffmpeg" for codec-library errors, or
// ".qelmedia." and the component tag.
extern const char* const kFFmpegErrorDomain;
extern const char* const kFFmpegDecoderErrorDomain;
extern const char* const kFFmpegEncoderErrorDomain;  // tag spelt "FFmpegEnocder"
extern const char* const kMediaAssetReaderErrorDomain;
extern const char* const kMediaAssetReaderOutputErrorDomain;
extern const char* const kMediaAssetReaderFrameOutputErrorDomain;
extern const char* const kPreview2ErrorDomain;

std::shared_ptr<Error> NewError(int code, const char* domain);
std::shared_ptr<Error> NewErrorWithDescription(int code, const char* domain, const std::string& desc);
// Codec-library error: the library's text for the code, then "(context)" when
// the context is not empty.
std::shared_ptr<Error> NewAVError(int code, const std::string& context);
// The library's text for the code in a per-thread buffer, valid until the
// thread's next call.
const char* AVErrorStr(int code);

std::ostream& operator<<(std::ostream& os, const Error& error);

}  // namespace tav
