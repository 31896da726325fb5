// Turns an image clip into video samples, one per frame tick until the
// clip's main end. The still is fetched and decoded once, in the background,
// on a process-wide pool of eight threads, as soon as the reader is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "editor2/utils/media_error.h"

namespace knife {
class Job;
class JobWeaver;
}  // namespace knife

namespace tav {

class ImageClip;
class MediaSample;

struct DecodeJobResult {
  std::shared_ptr<Error> error;
  std::shared_ptr<MediaSample> sample;
};

// The decode pool "GlobalImageClipReader" shared by every image clip reader.
knife::JobWeaver& ImageClipDecodePool();

// Decodes image bytes to a 32-aligned YUV 4:2:0 sample carrying the EXIF
// rotation; `uri` only names the image in errors.
DecodeJobResult DecodeImageToSample(const std::string& uri, const uint8_t* data, size_t size);

class ImageClipReader {
 public:
  explicit ImageClipReader(const std::shared_ptr<ImageClip>& clip);
  // Cancels a decode that has not completed, without waiting for it.
  ~ImageClipReader();
  ImageClipReader(const ImageClipReader&) = delete;
  ImageClipReader& operator=(const ImageClipReader&) = delete;

  // An empty sample with no error at the clip's main end; waits for the
  // decode only before that.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out);
  // Media time more than 100 ms before the clip goes to the first tick,
  // after it to the last.
  void Seek(double mediaMs);
  void SeekToEnd();
  void Reset() { frameIndex = 0; }

  int32_t GetFrameIndex() const { return frameIndex; }

 private:
  double TickTime(int32_t index) const;

  std::shared_ptr<ImageClip> clip;
  std::shared_ptr<knife::Job> decodeJob_;
  std::shared_ptr<Error> error;
  std::shared_ptr<MediaSample> decodedSample;
  int32_t frameIndex = 0;
  bool resultTaken_ = false;
};

}  // namespace tav
