/*
 * Decodes H.264 and HEVC samples with libavcodec behind a decompression-session interface. A
 * submission gets an index and is copied into a queue; one worker thread feeds it to the decoder,
 * converts each picture to a bi-planar pixel buffer and calls the output callback. The decoder
 * returns pictures in presentation order, so they are held until earlier submissions have left.
 * mutex_ guards the queue and the drain counters, while decoding state belongs to the worker. In
 * synchronous mode there is no worker: the submitting thread decodes under workMutex_.
 * Invalidation drains what is left and must not be started inside the callback.
 */
#include "ffcodecext/decodesession/vt_session.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ffcodecext/decodesession/cf_types_internal.h"
#include "ffcodecext/mp4/mp4_check.h"
#include "ffcodecext/pixelbuffer/pixel_buffer_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace tav {

const CFStringRef kVTDecoderOption_RequireHardwareAcceleratedVideoDecoder =
    "RequireHardwareAcceleratedVideoDecoder";
const CFStringRef kVTDecoderOption_EnableHardwareAcceleratedVideoDecoder =
    "EnableHardwareAcceleratedVideoDecoder";
const CFStringRef kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
const CFStringRef kCVPixelBufferWidthKey = "Width";
const CFStringRef kCVPixelBufferHeightKey = "Height";
const CFStringRef kCVPixelBufferIOSurfacePropertiesKey = "IOSurfaceProperties";
const CFStringRef kCVPixelBufferIOSurfaceOpenGLTextureCompatibilityKey = "IOSurfaceOpenGLTextureCompatibility";
const CFStringRef kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded = "NumberOfFramesBeingDecoded";

const char* VTStatusName(OSStatus status) {
  static const char* const kDecoder[20] = {
      "kVTPropertyNotSupportedErr",
      "kVTPropertyReadOnlyErr",
      "kVTParameterErr",
      "kVTInvalidSessionErr",
      "kVTAllocationFailedErr",
      "kVTPixelTransferNotSupportedErr",
      "kVTCouldNotFindVideoDecoderErr",
      "kVTCouldNotCreateInstanceErr",
      "kVTCouldNotFindVideoEncoderErr",
      "kVTVideoDecoderBadDataErr",
      "kVTVideoDecoderUnsupportedDataFormatErr",
      "kVTVideoDecoderMalfunctionErr",
      "kVTVideoEncoderMalfunctionErr",
      "kVTVideoDecoderNotAvailableNowErr",
      "kVTImageRotationNotSupportedErr",
      "kVTVideoEncoderNotAvailableNowErr",
      "kVTFormatDescriptionChangeNotSupportedErr",
      "kVTInsufficientSourceColorDataErr",
      "kVTCouldNotCreateColorCorrectionDataErr",
      "kVTColorSyncTransformConvertFailedErr",
  };
  static const char* const kLater[10] = {
      "kVTVideoDecoderAuthorizationErr",         "kVTVideoEncoderAuthorizationErr",
      "kVTColorCorrectionPixelTransferFailedErr", "kVTMultiPassStorageIdentifierMismatchErr",
      "kVTMultiPassStorageInvalidErr",           "kVTFrameSiloInvalidTimeStampErr",
      "kVTFrameSiloInvalidTimeRangeErr",         "kVTCouldNotFindTemporalFilterErr",
      "kVTPixelTransferNotPermittedErr",         "kVTColorCorrectionImageRotationFailedErr",
  };
  // Codes count downwards from each base, so the index is base minus status: -12909 gives 9, which
  // is kVTVideoDecoderBadDataErr.
  if (status <= -12900 && status >= -12919) return kDecoder[-12900 - status];
  if (status <= -12210 && status >= -12219) return kLater[-12210 - status];
  return nullptr;
}

size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer) {
  if (!buffer) return 0;
  size_t planes = CVPixelBufferGetPlaneCount(buffer);
  // Row strides are used rather than widths, so row padding counts towards the size.
  if (planes == 0) return CVPixelBufferGetBytesPerRow(buffer) * CVPixelBufferGetHeight(buffer);
  size_t total = 0;
  for (size_t p = 0; p < planes; ++p) {
    total += CVPixelBufferGetBytesPerRowOfPlane(buffer, p) * CVPixelBufferGetHeightOfPlane(buffer, p);
  }
  return total;
}

namespace {

std::mutex g_hookMutex;
VTStatusHook g_hook;
std::atomic<bool> g_synchronous{false};
std::atomic<int> g_sessionOrdinal{0};

OSStatus Hook(VTHookPoint point, int session, int64_t frame) {
  // The hook is copied under the lock and called outside it, so a hook that calls VTSetStatusHook
  // does not deadlock. With no hook set the result is 0, which callers treat as success.
  VTStatusHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
  }
  return hook ? hook(VTHookEvent{point, session, frame}) : 0;
}

// A submission waiting to be decoded. It owns a copy of the bytes, so the caller's buffer need not
// outlive the Submit call.
struct Job {
  int64_t index;
  void* refCon;
  std::vector<uint8_t> data;
};

// The outcome of a submission on its way to the callback. It carries one reference to buffer,
// which Emit gives up; copying the struct does not add another.
struct Picture {
  void* refCon = nullptr;
  OSStatus status = 0;
  VTDecodeInfoFlags flags = 0;
  CVPixelBufferRef buffer = nullptr;
};

uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One row of the bi-planar chroma plane from the two planar ones. Runs for
// every picture on the session's thread, in line with the next submission,
// so the bulk goes sixteen pairs at a time.
void InterleaveChroma(const uint8_t* u, const uint8_t* v, uint8_t* dst, size_t count) {
  size_t x = 0;
#if defined(__SSE2__)
  // A row of 20 pairs does 16 here and leaves 4 to the loop below; the bound keeps loads and
  // stores inside the row. dst needs room for 2 * count bytes.
  for (; x + 16 <= count; x += 16) {
    const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(us, vs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), _mm_unpackhi_epi8(us, vs));
  }
#endif
  for (; x < count; ++x) {
    dst[2 * x] = u[x];
    dst[2 * x + 1] = v[x];
  }
}

class Session : public CFObject {
 public:
  Session() : CFObject(Kind::kSession) {}
  ~Session() override {
    // The worker must have ended before the decoder and pool it uses are freed.
    Invalidate();
    avcodec_free_context(&decoder_);
    CVPixelBufferPoolRelease(pool_);
  }

  OSStatus Open(AVCodecID codec, const std::vector<uint8_t>& record, OSType pixelFormat,
                const VTDecompressionOutputCallbackRecord& callback, int ordinal) {
    callback_ = callback;
    pixelFormat_ = pixelFormat;
    ordinal_ = ordinal;
    // Read once, so switching the mode later does not affect a session that is already open.
    synchronous_ = g_synchronous.load();
    const AVCodec* software = avcodec_find_decoder(codec);
    if (!software) return kVTCouldNotFindVideoDecoderErr;
    decoder_ = avcodec_alloc_context3(software);
    if (!decoder_) return kVTVideoDecoderMalfunctionErr;
    // In-band parameter sets reach this decoder unchecked.
    decoder_->max_pixels = tav::mp4::kMaxLumaSamples;
    // Bitstream readers may read past the end, so zeroed padding follows the record. The block
    // comes from FFmpeg's allocator because avcodec_free_context frees it.
    decoder_->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!decoder_->extradata) return kVTVideoDecoderMalfunctionErr;
    std::memcpy(decoder_->extradata, record.data(), record.size());
    decoder_->extradata_size = static_cast<int>(record.size());
    // Frame threads, one per core as the codec library counts them. A
    // synchronous session keeps one, so each picture leaves before the next
    // submission returns.
    decoder_->thread_count = synchronous_ ? 1 : 0;
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(decoder_, software, nullptr) < 0) return kVTVideoDecoderMalfunctionErr;
    // Started last, so the failure returns above leave no thread to join.
    if (!synchronous_) worker_ = std::thread([this] { Run(); });
    return 0;
  }

  OSStatus Submit(const uint8_t* data, size_t size, void* refCon, bool asynchronous) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (invalid_) return kVTInvalidSessionErr;
    // The index is used up even when the hook refuses the frame, which leaves a gap and brings no
    // callback. mutex_ is held during this hook call, so the hook must not call back into the
    // session.
    const int64_t index = nextIndex_++;
    if (OSStatus status = Hook(VTHookPoint::kDecodeFrame, ordinal_, index)) return status;
    ++unanswered_;
    Job job{index, refCon, std::vector<uint8_t>(data, data + size)};
    if (synchronous_) {
      lock.unlock();
      std::lock_guard<std::mutex> work(workMutex_);
      Decode(job);
      return 0;
    }
    jobs_.push_back(std::move(job));
    cv_.notify_all();
    if (!asynchronous) {
      const int64_t target = index;
      // Waits until Decode has run for this frame, not for its callback: with frame threads the
      // picture may still be inside the decoder. Index 5 is done once decodedUpTo_ reaches 6.
      idle_.wait(lock, [&] { return decodedUpTo_ > target; });
    }
    return 0;
  }

  // Every submitted frame out of the decoder, waiting for the last one's
  // callback or not.
  OSStatus DrainAll(bool wait) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (invalid_) return kVTInvalidSessionErr;
      if (synchronous_) {
        lock.unlock();
        std::lock_guard<std::mutex> work(workMutex_);
        Drain();
      } else {
        // The worker takes queued jobs before drains, so frames submitted earlier are decoded
        // first. One drain can satisfy several requests, since the worker copies the newest count.
        const int64_t target = ++drainsRequested_;
        cv_.notify_all();
        if (wait) idle_.wait(lock, [&] { return drainsDone_ >= target; });
      }
    }
    return Hook(VTHookPoint::kWaitForAsynchronousFrames, ordinal_, -1);
  }

  OSStatus Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (invalid_) return kVTInvalidSessionErr;
      // Asks only for pictures already decoded and held back for order; the decoder itself is not
      // flushed, and nothing waits here.
      finishRequested_ = true;
      cv_.notify_all();
    }
    return Hook(VTHookPoint::kFinishDelayedFrames, ordinal_, -1);
  }

  void Invalidate() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (invalid_) return;
      // Set before the join so that new submissions are turned away while the worker finishes.
      invalid_ = true;
      if (!synchronous_) {
        stop_ = true;
        cv_.notify_all();
      }
    }
    if (worker_.joinable()) {
      // The worker empties its queue and drains before it exits, so accepted submissions have been
      // answered by the time this returns.
      worker_.join();
    } else {
      std::lock_guard<std::mutex> work(workMutex_);
      Drain();
    }
  }

  int32_t FramesBeingDecoded() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A drain brings out what the decoder keeps back without more input.
    if (drainsDone_ < drainsRequested_) return unanswered_.load();
    // Frames the decoder keeps back until it gets more input are not counted. Two queued, one in
    // Decode and one held for order give 4.
    return static_cast<int32_t>(jobs_.size()) + (busy_ ? 1 : 0) + held_.load();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty() || finishRequested_ || drainsDone_ < drainsRequested_; });
      // Checked first even when stop_ is set, so a stopping session still decodes everything
      // queued.
      if (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        Decode(job);
        lock.lock();
        busy_ = false;
        decodedUpTo_ = job.index + 1;
        idle_.notify_all();
      } else if (drainsDone_ < drainsRequested_ || stop_) {
        // Taken before unlocking: a request that arrives during the drain raises drainsRequested_
        // above target and gets a drain of its own. Held pictures leave with the drain, so an
        // outstanding finish request is settled too.
        const int64_t target = drainsRequested_;
        finishRequested_ = false;
        lock.unlock();
        Drain();
        lock.lock();
        drainsDone_ = target;
        idle_.notify_all();
        if (stop_) return;
      } else if (finishRequested_) {
        finishRequested_ = false;
        lock.unlock();
        ReleaseHeld();
        lock.lock();
      }
    }
  }

  void Decode(const Job& job) {
    // Registered before sending, because the failure and output paths look the submission up here
    // by index.
    pending_[job.index] = job.refCon;
    lastSent_ = job.index;
    AVPacket* packet = av_packet_alloc();
    int ret = packet ? av_new_packet(packet, static_cast<int>(job.data.size())) : AVERROR(ENOMEM);
    if (ret < 0) {
      Fail(job.index);
    } else {
      std::memcpy(packet->data, job.data.data(), job.data.size());
      // The index travels as a time stamp: pts comes back on the picture to identify its
      // submission, and dts tells which submission was collected with it.
      packet->pts = job.index;
      packet->dts = job.index;
      if (avcodec_send_packet(decoder_, packet) < 0) FailDecoding(job.index);
    }
    av_packet_free(&packet);
    // Collecting until the decoder asks for more input leaves room for the next packet.
    ReceiveAll();
  }

  // Fails the submission a decoding failure belongs to, `newest` being the
  // last one sent. Frame threads report a frame's failure on a later call,
  // when its thread's result is collected; they collect in submission order,
  // and each picture they return carries the decode time stamp of the
  // submission collected with it.
  void FailDecoding(int64_t newest) {
    int64_t failed = newest;
    if (decoder_->active_thread_type & FF_THREAD_FRAME) {
      // With 4 collected last and 5 to 8 pending, an error while sending 8 is charged to 5, the
      // next result due.
      auto next = pending_.upper_bound(lastCollected_);
      if (next != pending_.end() && next->first <= newest) {
        failed = next->first;
      } else if (!pending_.empty()) {
        failed = pending_.begin()->first;
      }
    }
    lastCollected_ = std::max(lastCollected_, failed);
    Fail(failed);
  }

  // The picture of this submission is lost; its callback says why.
  void Fail(int64_t index) {
    auto it = pending_.find(index);
    // Not pending means already answered or held, so a second callback is avoided.
    if (it == pending_.end()) return;
    const Picture picture{it->second, kVTVideoDecoderBadDataErr, 0, nullptr};
    pending_.erase(it);
    Arrive(index, picture);
  }

  void ReceiveAll() {
    AVFrame* frame = av_frame_alloc();
    // Failures surface here only while draining; a few more than there are
    // frames inside the decoder would mean it repeats itself.
    size_t failures = 0;
    while (frame) {
      const int ret = avcodec_receive_frame(decoder_, frame);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
      if (ret < 0) {
        if (pending_.empty() || ++failures > pending_.size() + 1) break;
        FailDecoding(lastSent_);
        continue;
      }
      if (frame->pkt_dts != AV_NOPTS_VALUE) lastCollected_ = std::max(lastCollected_, frame->pkt_dts);
      const int64_t index = frame->pts;
      auto it = pending_.find(index);
      // A picture whose index is no longer pending is discarded, which keeps it to one callback
      // per submission.
      if (it != pending_.end()) {
        Picture picture{it->second, 0, 0, nullptr};
        pending_.erase(it);
        picture.status = ToPixelBuffer(frame, &picture.buffer);
        Arrive(index, picture);
      }
      av_frame_unref(frame);
    }
    av_frame_free(&frame);
  }

  // Pictures leave in submission order; a picture waits for those submitted before it.
  void Arrive(int64_t index, const Picture& picture) {
    // A late picture, whose successors ReleaseHeld already let go, leaves at once. A synchronous
    // session passes pictures on in the decoder's own order.
    if (synchronous_ || index < nextOut_) {
      Emit(index, picture);
      return;
    }
    // Suppose 0 has left and the decoder returns 2 before 1. While 1 is pending, 2 stays here;
    // when 1 arrives both go, 1 first. Had the hook refused 1, it would never have become pending,
    // so 2 would not wait.
    held_map_[index] = picture;
    ++held_;
    while (!held_map_.empty()) {
      auto first = held_map_.begin();
      // A frame submitted earlier and still inside the software decoder
      // blocks the ones after it; anything else in the gap already left.
      auto blocker = pending_.lower_bound(nextOut_);
      if (blocker != pending_.end() && blocker->first < first->first) break;
      EmitFirstHeld();
    }
  }

  void ReleaseHeld() {
    while (!held_map_.empty()) EmitFirstHeld();
  }

  void EmitFirstHeld() {
    auto first = held_map_.begin();
    Picture p = first->second;
    const int64_t i = first->first;
    held_map_.erase(first);
    --held_;
    Emit(i, p);
  }

  void Drain() {
    if (decoder_) {
      // A null packet puts the decoder into draining mode, in which it gives up delayed pictures
      // and takes no more input until the flush at the end.
      avcodec_send_packet(decoder_, nullptr);
      ReceiveAll();
    }
    ReleaseHeld();
    // What the decoder never produced is reported dropped, so every
    // submission gets its callback.
    for (const auto& entry : pending_) {
      // Emit does not touch pending_, so the iteration stays valid and the map can be cleared
      // afterwards.
      Emit(entry.first, Picture{entry.second, 0, kVTDecodeInfo_FrameDropped, nullptr});
    }
    pending_.clear();
    // A flushed decoder starts collecting afresh from the next submission.
    lastCollected_ = lastSent_;
    if (decoder_) avcodec_flush_buffers(decoder_);
  }

  void Emit(int64_t index, Picture picture) {
    // Only moves forward: a late picture must not reopen the range already passed.
    if (index >= nextOut_) nextOut_ = index + 1;
    if (picture.status == 0) {
      // Dropped frames have status 0 and pass through here too; an injected status replaces the
      // picture and clears its flags.
      if (OSStatus injected = Hook(VTHookPoint::kOutput, ordinal_, index)) {
        picture.status = injected;
        picture.flags = 0;
        CVPixelBufferRelease(picture.buffer);
        picture.buffer = nullptr;
      }
    }
    if (picture.status != 0 && picture.buffer) {
      CVPixelBufferRelease(picture.buffer);
      picture.buffer = nullptr;
    }
    // mutex_ is not held during the call. The receiver borrows the buffer and must retain it to
    // keep it beyond the callback.
    callback_.decompressionOutputCallback(callback_.decompressionOutputRefCon, picture.refCon, picture.status,
                                          picture.flags | (synchronous_ ? 0 : kVTDecodeInfo_Asynchronous),
                                          picture.buffer, kCMTimeInvalid, kCMTimeInvalid);
    CVPixelBufferRelease(picture.buffer);
    // Only now: whoever counts the frames being decoded finds this picture
    // already with the callback's receiver.
    --unanswered_;
  }

  // 8-bit 4:2:0 into a bi-planar buffer of the session's pool, converting
  // the range when the destination asks for the other one.
  OSStatus ToPixelBuffer(const AVFrame* frame, CVPixelBufferRef* out) {
    // An unspecified range counts as video range, while YUVJ420P is full range by definition.
    const bool sourceFull = frame->format == AV_PIX_FMT_YUVJ420P || frame->color_range == AVCOL_RANGE_JPEG;
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
      return kVTVideoDecoderUnsupportedDataFormatErr;
    }
    const auto width = static_cast<size_t>(frame->width), height = static_cast<size_t>(frame->height);
    // A change of picture size replaces the pool. pool_ is nulled before the new one is made, so a
    // failed creation leaves no released pointer behind and the next picture tries again.
    if (!pool_ || poolWidth_ != width || poolHeight_ != height) {
      CVPixelBufferPoolRelease(pool_);
      pool_ = nullptr;
      CVPixelBufferPoolAttributes attributes;
      attributes.pixelFormat = pixelFormat_;
      attributes.width = width;
      attributes.height = height;
      if (CVPixelBufferPoolCreate(attributes, &pool_) != kCVReturnSuccess) return kVTPixelTransferNotSupportedErr;
      poolWidth_ = width;
      poolHeight_ = height;
    }
    CVPixelBufferRef buffer = nullptr;
    if (CVPixelBufferPoolCreatePixelBuffer(pool_, &buffer) != kCVReturnSuccess) return kVTPixelTransferNotSupportedErr;
    const bool destFull = pixelFormat_ == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
    const bool sameRange = sourceFull == destFull;
    uint8_t lumaMap[256], chromaMap[256];
    if (!sameRange) {
      for (int v = 0; v < 256; ++v) {
        if (destFull) {
          // Stretches luma 16..235 to 0..255: 16 gives 0 and 235 gives 255, while 10 comes to -6
          // and is clipped to 0. Adding 109, half of 219, rounds to nearest from 16 upwards.
          lumaMap[v] = Clip(((v - 16) * 255 + 109) / 219);
          // Chroma is centred on 128 and division truncates towards zero, so the rounding term
          // takes the sign of the difference. An input of 240 comes to 128 + 128 = 256, which Clip
          // brings to 255.
          chromaMap[v] = Clip(((v - 128) * 255 + (v >= 128 ? 112 : -112)) / 224 + 128);
        } else {
          // The opposite direction: luma 0 gives 16 and 255 gives 219 + 16 = 235.
          lumaMap[v] = Clip((v * 219 + 127) / 255 + 16);
          // Chroma 0 gives -112 + 128 = 16 and 255 gives 112 + 128 = 240.
          chromaMap[v] = Clip(((v - 128) * 224 + (v >= 128 ? 127 : -127)) / 255 + 128);
        }
      }
    }
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* luma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
    const size_t lumaStride = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
    for (size_t y = 0; y < height; ++y) {
      // linesize can be negative for frames stored bottom-up, so the row offset is computed in a
      // signed type.
      const uint8_t* src = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
      uint8_t* dst = luma + y * lumaStride;
      if (sameRange) {
        std::memcpy(dst, src, width);
      } else {
        for (size_t x = 0; x < width; ++x) dst[x] = lumaMap[src[x]];
      }
    }
    auto* chroma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
    const size_t chromaStride = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
    // Rounded up for odd sizes: a width of 1921 has 961 chroma samples in a row.
    const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (size_t y = 0; y < ch; ++y) {
      const uint8_t* u = frame->data[1] + ptrdiff_t(y) * frame->linesize[1];
      const uint8_t* v = frame->data[2] + ptrdiff_t(y) * frame->linesize[2];
      uint8_t* dst = chroma + y * chromaStride;
      if (sameRange) {
        InterleaveChroma(u, v, dst, cw);
      } else {
        for (size_t x = 0; x < cw; ++x) {
          dst[2 * x] = chromaMap[u[x]];
          dst[2 * x + 1] = chromaMap[v[x]];
        }
      }
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    *out = buffer;
    return 0;
  }

  VTDecompressionOutputCallbackRecord callback_{};
  OSType pixelFormat_ = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  int ordinal_ = 0;
  bool synchronous_ = false;
  AVCodecContext* decoder_ = nullptr;

  std::mutex mutex_;  // guards the fields up to held_
  std::condition_variable cv_, idle_;
  std::deque<Job> jobs_;
  int64_t nextIndex_ = 0;
  // One past the index of the last job the worker finished with; synchronous waits in Submit
  // compare against it.
  int64_t decodedUpTo_ = 0;
  bool busy_ = false;
  bool finishRequested_ = false;
  int64_t drainsRequested_ = 0, drainsDone_ = 0;
  bool stop_ = false;
  bool invalid_ = false;
  // Mirrors the size of held_map_ so that other threads can read it without touching the worker's
  // map.
  std::atomic<int> held_{0};
  std::atomic<int> unanswered_{0};  // accepted submissions not yet called back

  // Decoding state: the worker's alone (or the submitting thread's, synchronously under workMutex_).
  std::mutex workMutex_;
  // Submissions handed to the decoder whose outcome has not arrived, from index to refCon. The
  // order of the keys is what finds the oldest one.
  std::map<int64_t, void*> pending_;
  // Outcomes waiting for an earlier submission, by index, so the first entry is the next to leave.
  std::map<int64_t, Picture> held_map_;
  // One past the highest index already given to the callback.
  int64_t nextOut_ = 0;
  int64_t lastSent_ = -1;       // newest submission handed to the decoder
  int64_t lastCollected_ = -1;  // newest submission whose decoding result came back
  CVPixelBufferPoolRef pool_ = nullptr;
  size_t poolWidth_ = 0, poolHeight_ = 0;
  std::thread worker_;
};

Session* AsSession(VTSessionRef ref) {
  return ref && ref->kind == CFObject::Kind::kSession ? static_cast<Session*>(ref) : nullptr;
}

}  // namespace

OSStatus VTDecompressionSessionCreate(CFAllocatorRef, CMVideoFormatDescriptionRef format,
                                      CFDictionaryRef /*decoderOptions*/, CFDictionaryRef attributes,
                                      const VTDecompressionOutputCallbackRecord* callback,
                                      VTDecompressionSessionRef* out) {
  // Counted before the checks, so failed creations use up a number too.
  const int ordinal = ++g_sessionOrdinal;
  if (!out || !callback || !callback->decompressionOutputCallback || !format) return kVTParameterErr;
  *out = nullptr;
  if (OSStatus status = Hook(VTHookPoint::kSessionCreate, ordinal, -1)) return status;
  AVCodecID codec = AV_CODEC_ID_NONE;
  const char* atom = nullptr;
  switch (CMFormatDescriptionGetMediaSubType(format)) {
    case kCMVideoCodecType_H264:
      codec = AV_CODEC_ID_H264;
      atom = "avcC";
      break;
    case kCMVideoCodecType_HEVC:
      codec = AV_CODEC_ID_HEVC;
      atom = "hvcC";
      break;
    default:
      return kVTVideoDecoderUnsupportedDataFormatErr;
  }
  CFTypeRef atoms = CMFormatDescriptionGetExtension(format, kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
  // A missing atoms dictionary gives null here, and the check below turns that into a bad-data
  // status.
  CFTypeRef record = CFDictionaryGetValue(atoms, atom);
  if (!CFIsData(record) || CFDataGetLength(record) == 0) return kVTVideoDecoderBadDataErr;
  OSType pixelFormat = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  if (CFTypeRef value = CFDictionaryGetValue(attributes, kCVPixelBufferPixelFormatTypeKey)) {
    int32_t number = 0;
    // A value that is not a number leaves number at 0, which the check below refuses.
    CFNumberGetValue(value, kCFNumberSInt32Type, &number);
    pixelFormat = static_cast<OSType>(number);
    if (pixelFormat != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange &&
        pixelFormat != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
      return kVTPixelTransferNotSupportedErr;
    }
  }
  const uint8_t* bytes = CFDataGetBytePtr(record);
  // Starts with a count of 1; on success that reference passes to the caller.
  auto* session = new Session();
  OSStatus status = session->Open(codec, std::vector<uint8_t>(bytes, bytes + CFDataGetLength(record)), pixelFormat,
                                  *callback, ordinal);
  if (status != 0) {
    CFRelease(session);
    return status;
  }
  *out = session;
  return 0;
}

OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef ref, CMSampleBufferRef sample,
                                           VTDecodeFrameFlags flags, void* refCon, VTDecodeInfoFlags* infoOut) {
  Session* session = AsSession(ref);
  if (!session) return kVTInvalidSessionErr;
  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
  if (!block) return kVTParameterErr;
  // Without this flag Submit blocks until the worker has run the frame through Decode.
  const bool asynchronous = (flags & kVTDecodeFrame_EnableAsynchronousDecompression) != 0;
  if (infoOut) *infoOut = asynchronous ? kVTDecodeInfo_Asynchronous : 0;
  return session->Submit(CMBlockBufferGetDataPointer(block), CMBlockBufferGetDataLength(block), refCon, asynchronous);
}

OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef ref) {
  Session* session = AsSession(ref);
  return session ? session->DrainAll(true) : kVTInvalidSessionErr;
}

OSStatus VTDecompressionSessionFinishAllFrames(VTDecompressionSessionRef ref) {
  Session* session = AsSession(ref);
  return session ? session->DrainAll(false) : kVTInvalidSessionErr;
}

OSStatus VTDecompressionSessionFinishDelayedFrames(VTDecompressionSessionRef ref) {
  Session* session = AsSession(ref);
  return session ? session->Finish() : kVTInvalidSessionErr;
}

void VTDecompressionSessionInvalidate(VTDecompressionSessionRef ref) {
  if (Session* session = AsSession(ref)) session->Invalidate();
}

OSStatus VTSessionCopyProperty(VTSessionRef ref, CFStringRef key, CFAllocatorRef, void* valueOut) {
  Session* session = AsSession(ref);
  if (!session) return kVTInvalidSessionErr;
  if (!valueOut || !key) return kVTParameterErr;
  if (std::strcmp(key, kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded) != 0) return -12900;
  // The count becomes a new number object that the caller owns and must release; valueOut must
  // point to a CFTypeRef.
  const int32_t count = session->FramesBeingDecoded();
  *static_cast<CFTypeRef*>(valueOut) = CFNumberCreate(nullptr, kCFNumberSInt32Type, &count);
  return 0;
}

void VTSetStatusHook(VTStatusHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  // A hook call already under way keeps running its own copy of the old hook.
  g_hook = std::move(hook);
}

void VTSetSynchronousDecoding(bool synchronous) { g_synchronous.store(synchronous); }

int VTLastSessionOrdinal() { return g_sessionOrdinal.load(); }

}  // namespace tav
