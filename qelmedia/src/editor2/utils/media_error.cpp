/*
 * Builds the error records that the media layer passes around and renders them as text. Each
 * domain is a string literal joined to the common prefix at compile time, so the bare pointer an
 * Error keeps stays valid for the whole run. Codec-library failures go through NewAVError, which
 * copies the thread's message buffer into the record's own string before another lookup can
 * overwrite it.
 */
#include "editor2/utils/media_error.h"

#include "av_toolbox/ffmpeg_headers.h"

namespace tav {

#define TAV_DOMAIN_PREFIX "com.tavrolux"
const char* const kFFmpegErrorDomain = TAV_DOMAIN_PREFIX ".ffmpeg";
const char* const kFFmpegDecoderErrorDomain = TAV_DOMAIN_PREFIX ".qelmedia.FFmpegDecoder";
const char* const kFFmpegEncoderErrorDomain = TAV_DOMAIN_PREFIX ".qelmedia.FFmpegEnocder";
const char* const kMediaAssetReaderErrorDomain = TAV_DOMAIN_PREFIX ".qelmedia.MediaAssetReader";
const char* const kMediaAssetReaderOutputErrorDomain = TAV_DOMAIN_PREFIX ".qelmedia.MediaAssetReaderOutput";
const char* const kMediaAssetReaderFrameOutputErrorDomain =
    TAV_DOMAIN_PREFIX ".qelmedia.MediaAssetReaderFrameOutput";
const char* const kPreview2ErrorDomain = TAV_DOMAIN_PREFIX ".qelmedia.preview2";
#undef TAV_DOMAIN_PREFIX

std::shared_ptr<Error> NewError(int code, const char* domain) {
  return std::make_shared<Error>(code, domain, std::string());
}

std::shared_ptr<Error> NewErrorWithDescription(int code, const char* domain, const std::string& desc) {
  return std::make_shared<Error>(code, domain, desc);
}

const char* AVErrorStr(int code) {
  thread_local char buffer[128];
  // av_strerror answers negative for a code it has no text for; the fixed literal replaces the
  // buffer then.
  if (av_strerror(code, buffer, sizeof(buffer)) < 0) return "AVErrorStr: unknown error";
  return buffer;
}

std::shared_ptr<Error> NewAVError(int code, const std::string& context) {
  std::string desc = AVErrorStr(code);
  // No space is put in between: context "open" gives the library's text followed directly by
  // "(open)".
  if (!context.empty()) desc += "(" + context + ")";
  return std::make_shared<Error>(code, kFFmpegErrorDomain, desc);
}

std::ostream& operator<<(std::ostream& os, const Error& error) {
  return os << "domain:" << error.domain << ", code:" << error.code << ", desc:" << error.desc;
}

}  // namespace tav
