/*
 * Decodes one still picture on a pool thread and hands it out again for each frame tick of a clip,
 * stamped with that tick's times. The constructor queues the job, which fetches or reads the
 * bytes, decodes them to YUV 4:2:0 and notes the EXIF rotation; NextSample waits for that result
 * once and keeps it. The frame index is the whole playback position, so Seek, SeekToEnd and Reset
 * move only that and leave the decode alone. The index and the kept result have no lock, so calls
 * on one reader must not overlap.
 */
#include "editor2/preview2/image_clip_reader.h"

#include <httplib.h>
#include <libyuv.h>
#include <stb_image.h>
#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <vector>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/frame_util.h"
#include "editor2/preview2/clip.h"
#include "editor2/utils/exiv2_image.h"
#include "editor2/utils/image_limits.h"
#include "editor2/utils/media_sample.h"
#include "knife/jobweaver/job.h"
#include "knife/jobweaver/job_weaver.h"
#include "knife/knifebase/file_util.h"
#include "knife/knifebase/network_limits.h"
#include "knife/knifebase/url.h"
#include "llog/llog.h"

namespace tav {

using knife::Job;

namespace {

constexpr int kFrameAlign = 32;
constexpr int kHttpTimeoutSeconds = 300;

// Failures made here share the code -1 and one domain, so only the text tells them apart.
std::shared_ptr<Error> ImageError(const std::string& desc) {
  return NewErrorWithDescription(-1, kPreview2ErrorDomain, desc);
}

// Orientation from the image's EXIF data; 0 whenever anything is missing.
int ExifRotation(const uint8_t* data, size_t size) {
  std::string failure;
  std::unique_ptr<Exiv2::Image> image = OpenExiv2Image(data, size, &failure);
  if (!image) {
    if (!failure.empty()) {
      LLOGI << "failed read exif: " << failure;
    }
    return 0;
  }
  try {
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return 0;
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end()) return 0;
    const long n = it->toLong();
    // The result is the clockwise turn in degrees that sets the picture upright: a stored 6 gives
    // 90, a stored 8 gives 270.
    switch (n) {
      case 1:
        return 0;
      case 3:
        return 180;
      case 6:
        return 90;
      case 8:
        return 270;
      // These values also mirror the picture, which an angle alone cannot express, so the rotation
      // stays 0.
      case 2:
      case 4:
      case 5:
      case 7:
        LLOGE << "Image has orientation type: " << n << " value, this orientation is not support yet";
        return 0;
      default:
        LLOGE << "unknown image rotation type: " << n;
        return 0;
    }
  } catch (const Exiv2::AnyError& e) {
    LLOGI << "failed read exif: " << e.what();
  } catch (const std::exception& e) {
    // Exiv2 also lets standard exceptions out, e.g. reading the value of an
    // entry that holds none.
    LLOGI << "failed read exif: " << e.what();
  }
  return 0;
}

// The bytes of an http(s) uri, fetched by one plain GET.
std::shared_ptr<Error> FetchHttp(const std::string& uri, std::string* body) {
  knife::Url url(uri);
  if (!url.valid) return ImageError("Invalid image http url: " + uri);
  httplib::Client client(url.host, url.port);
  client.set_connection_timeout(kHttpTimeoutSeconds, 0);
  client.set_read_timeout(kHttpTimeoutSeconds, 0);
  client.set_write_timeout(kHttpTimeoutSeconds, 0);
  // The socket's timeout bounds silence only: a server dripping a byte within
  // every timeout is ended at the editor's low speed.
  knife::NetworkLimits limits = knife::CurrentNetworkLimits();
  limits.wait = std::chrono::seconds(kHttpTimeoutSeconds);
  knife::TransferWatch watch(limits);
  watch.Waiting();
  uint64_t received = 0;
  auto response = client.Get(url.target.empty() ? "/" : url.target, [&](uint64_t current, uint64_t) {
    // The callback gets the total so far while the watch is fed the newly arrived part: totals of
    // 4096 and then 10000 report 5904 the second time.
    watch.Came(current - received);
    received = current;
    // Returning false makes httplib give up the transfer; the response is then empty and the
    // reason is read from the watch below.
    return watch.Check() != knife::TransferWatch::Verdict::kTooSlow;
  });
  if (!response) {
    if (watch.verdict() == knife::TransferWatch::Verdict::kTooSlow) {
      LLOGW << "image http transfer ended: " << watch.Why();
    }
    return ImageError("Send http request failed");
  }
  // Only 2xx passes. The client is not told to follow redirects, so a 302 ends here as an error.
  if (response->status < 200 || response->status > 299) {
    return ImageError(StringPrintf("http status : %d", response->status));
  }
  *body = std::move(response->body);
  return nullptr;
}

DecodeJobResult LoadImageToSample(const std::string& uri) {
  PerformanceTrackingObj timer("LoadImageToSample");
  DecodeJobResult result;
  std::string bytes;
  if (strncasecmp(uri.c_str(), "http", 4) == 0) {
    result.error = FetchHttp(uri, &bytes);
    if (result.error) return result;
  } else {
    static const std::string kFileScheme = "file://";
    const std::string path = uri.compare(0, kFileScheme.size(), kFileScheme) == 0 ? uri.substr(kFileScheme.size()) : uri;
    if (!knife::ReadFileToString(path, &bytes)) {
      result.error = ImageError("Failed open image: " + uri);
      return result;
    }
  }
  return DecodeImageToSample(uri, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Cancellation is looked at only here, before the work starts; a load that has begun runs to its
// end. A canceled job yields an empty value instead of a DecodeJobResult, so the job's status must
// be checked before its result is cast.
knife::Any DecodeImageClip(const std::shared_ptr<ImageClip>& clip, Job* job) {
  if (job->IsCanceled()) {
    job->SetEndByCancel();
    return knife::Any();
  }
  // A raw frame needs neither decoding nor EXIF, so it is wrapped as it is, with no error.
  if (clip->IsRawBufClip()) {
    return DecodeJobResult{nullptr, std::make_shared<MediaSample>(clip->GetRawFrame())};
  }
  return LoadImageToSample(clip->GetUri());
}

// Made before main, so no thread of the program races to make it.
const bool kDecodePoolMade = (ImageClipDecodePool(), true);

}  // namespace

knife::JobWeaver& ImageClipDecodePool() {
  // Never destroyed: a fetch still waiting on its time-out must not hold up the exit.
  static knife::JobWeaver* pool = new knife::JobWeaver(8, "GlobalImageClipReader");
  return *pool;
}

DecodeJobResult DecodeImageToSample(const std::string& uri, const uint8_t* data, size_t size) {
  DecodeJobResult result;
  // stb_image takes the length as an int, so a larger size would not survive the cast below.
  if (size > static_cast<size_t>(INT32_MAX)) {
    result.error = ImageError("Failed decoding image: " + uri + ". too large");
    return result;
  }
  std::string tooLarge;
  // Checked before decoding, so a refused picture never costs its pixel buffer.
  if (!DeclaredImageSizeAllowed(data, size, &tooLarge)) {
    result.error = ImageError("Failed decoding image: " + uri + ". " + tooLarge);
    return result;
  }
  int width = 0, height = 0, channels = 0;
  // Asking for 4 channels gives RGBA bytes whatever the file holds, which fixes the row stride
  // below at 4 * width.
  stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
  if (!decoded) {
    const char* reason = stbi_failure_reason();
    result.error = ImageError("Failed decoding image: " + uri + ". " + (reason ? reason : ""));
    return result;
  }
  std::shared_ptr<uint8_t> pixels(decoded, [](uint8_t* p) { std::free(p); });

  // Read from the original bytes, because the decoded pixels carry no EXIF. The pixels are not
  // turned; the angle only travels in the sample's meta.
  const int rotation = ExifRotation(data, size);
  LLOGI << "image rotate: " << rotation;

  auto converted = NewAVFrame(width, height, AV_PIX_FMT_YUV420P, kFrameAlign);
  auto copied = NewAVFrame(width, height, AV_PIX_FMT_YUV420P, kFrameAlign);
  if (!converted || !copied) {
    result.error = ImageError("Failed decoding image: " + uri + ". outofmem");
    return result;
  }
  // libyuv names formats by little-endian word, so its ABGR is R, G, B, A in memory, just what
  // stb_image delivers. The alpha is lost, as I420 has no plane for it.
  libyuv::ABGRToI420(pixels.get(), 4 * width, converted->data[0], converted->linesize[0], converted->data[1],
                     converted->linesize[1], converted->data[2], converted->linesize[2], width, height);
  libyuv::I420Scale(converted->data[0], converted->linesize[0], converted->data[1], converted->linesize[1],
                    converted->data[2], converted->linesize[2], width, height, copied->data[0], copied->linesize[0],
                    copied->data[1], copied->linesize[1], copied->data[2], copied->linesize[2], width, height,
                    libyuv::kFilterNone);
  result.sample = std::make_shared<MediaSample>(copied);
  result.sample->meta->rotate = rotation;
  return result;
}

// The job holds its own reference to the clip and never the reader, because the destructor does
// not wait and the job may outlive the reader.
ImageClipReader::ImageClipReader(const std::shared_ptr<ImageClip>& clip) : clip(clip) {
  std::shared_ptr<ImageClip> held = clip;
  decodeJob_ = knife::MakeJob([held](Job* job) { return DecodeImageClip(held, job); });
  ImageClipDecodePool().AddJob(decodeJob_);
}

ImageClipReader::~ImageClipReader() {
  if (decodeJob_->GetStatus() != Job::Status::COMPLETE) {
    LLOGI << "cancel decoding image clip";
    decodeJob_->CancelAsync();
  }
}

// Computed from the index each time, so rounding does not add up: at 30 fps the ticks lie 0, 33,
// 66 and 100 ms after the clip's start.
double ImageClipReader::TickTime(int32_t index) const {
  return clip->mediaStart + std::trunc(index * 1000.0 / clip->fps);
}

std::shared_ptr<Error> ImageClipReader::NextSample(std::shared_ptr<MediaSample>& out) {
  const double end = clip->mediaStart + clip->duration - clip->endCutscenesDuration;
  const double t = TickTime(frameIndex);
  // The end is exclusive: with a start of 0, 100 ms of main duration and 30 fps, the ticks 0, 33
  // and 66 give samples and 100 ends the clip.
  if (end - t <= 0) {
    out.reset();
    return nullptr;
  }
  if (!resultTaken_) {
    decodeJob_->WaitEnd();
    // Only the destructor cancels the job, so a wait that returns here must find it completed.
    LLOG_CHECK(decodeJob_->GetStatus() == Job::Status::COMPLETE);
    const knife::Any outcome = decodeJob_->GetResult();
    const DecodeJobResult& result = outcome.AnyCast<DecodeJobResult>();
    error = result.error;
    decodedSample = result.sample;
    resultTaken_ = true;
  }
  // The error is kept and the index does not advance, so further calls before the clip's end
  // return the same error.
  if (error) return error;

  auto sample = std::make_shared<MediaSample>(CloneAVFrame(decodedSample->GetFrame()));
  double src = 0.0;
  if (!clip->AccurateMapMediaTimeToSrcTime(t, &src)) src = 0.0;
  MediaSampleMeta& meta = *sample->meta;
  // Copies the whole meta, rotation included, so it must come before the fields of this tick are
  // set.
  meta = *decodedSample->GetMeta();
  meta.trackName = clip->trackName;
  meta.clipIndex = clip->index;
  meta.mediaTimeMs = std::llround(t);
  meta.srcTimeMs = std::llround(src);
  meta.groupIndex = 0;
  meta.groupSize = 1;
  ++frameIndex;
  out = sample;
  return nullptr;
}

void ImageClipReader::Seek(double mediaMs) {
  double src = 0.0;
  if (!clip->AccurateMapMediaTimeToSrcTime(mediaMs, &src)) {
    // Outside the clip the tick index would be meaningless: clamp to its ends.
    if (mediaMs < clip->mediaStart) {
      frameIndex = 0;
    } else {
      SeekToEnd();
    }
    return;
  }
  // Rounds down to a whole tick: at 30 fps a source time of 70 ms gives 2.1 and so index 2.
  frameIndex = static_cast<int32_t>(std::floor(clip->fps * src / 1000));
}

void ImageClipReader::SeekToEnd() {
  // The last tick that still lies before the exclusive end: at 30 fps, 100 ms gives 3 - 1 = 2 (66
  // ms), and 110 ms gives 4 - 1 = 3 (100 ms).
  frameIndex = static_cast<int32_t>(std::ceil(clip->fps * (clip->duration - clip->endCutscenesDuration) / 1000)) - 1;
}

}  // namespace tav
