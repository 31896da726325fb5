// The decompression session's contract with its callers while its decoder
// runs frame threads: one callback per accepted submission, in submission
// order, with the picture of that submission; waits that return with every
// frame called back; refused submissions and failing frames; destruction
// with frames in flight; and the asynchronous decoder across a change of
// parameter sets in the middle of a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffcodecext/decodesession/vt_session.h"
#include "ffcodecext/tests/vt_test_util.h"
#include "ffcodecext/vtasync/videotoolbox_async.h"
#include "testsupport/coded_streams.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using namespace tav;
using vttest::Spec;

// Pyramid B-frames: pictures leave the software decoder far from decode order.
const char* const kPyramid = "bframes=3:b-pyramid=normal:b-adapt=0:keyint=30:min-keyint=30:scenecut=0";
const char* const kNoBFrames = "bframes=0:keyint=30:min-keyint=30:scenecut=0";

struct Call {
  intptr_t frame;
  OSStatus status;
  VTDecodeInfoFlags flags;
  bool image;
  std::string md5;
  std::thread::id thread;
};

// Records every callback; safe from any thread.
struct Calls {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Call> calls;

  static void Callback(void* refCon, void* frame, OSStatus status, VTDecodeInfoFlags flags, CVImageBufferRef image,
                       CMTime, CMTime) {
    auto* self = static_cast<Calls*>(refCon);
    Call call{reinterpret_cast<intptr_t>(frame), status, flags, image != nullptr,
              image ? vttest::Nv12Md5(image) : std::string(), std::this_thread::get_id()};
    std::lock_guard<std::mutex> lock(self->mutex);
    self->calls.push_back(call);
    self->arrived.notify_all();
  }
  std::vector<Call> Copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // False when `count` calls have not come within the bound on a hang.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::minutes(1), [&] { return calls.size() >= count; });
  }
};

std::vector<intptr_t> Frames(const std::vector<Call>& calls) {
  std::vector<intptr_t> frames;
  for (const Call& call : calls) frames.push_back(call.frame);
  return frames;
}

std::vector<intptr_t> Range(intptr_t from, intptr_t to) {
  std::vector<intptr_t> frames;
  for (intptr_t i = from; i < to; ++i) frames.push_back(i);
  return frames;
}

class VtSession : public vttest::CodedStreamTest {
 protected:
  void TearDown() override {
    if (session_) {
      VTDecompressionSessionInvalidate(session_);
      CFRelease(session_);
    }
    if (format_) CFRelease(format_);
    VTSetStatusHook(nullptr);
  }

  // Encodes the stream, notes the tool's picture of every packet (decode
  // order) and opens a session on it.
  void Open(const char* encoder, const char* params, int frames, int width = 320, int height = 180) {
    zelvo::test::CodedStreamSpec spec = Spec(encoder, params, frames);
    spec.width = width;
    spec.height = height;
    path_ = zelvo::test::MakeCodedStream(dir_.path(), "s", spec);
    stream_ = vttest::Demux(path_);
    ASSERT_TRUE(stream_.par);
    ASSERT_EQ(size_t(frames), stream_.packets.size());
    std::vector<int64_t> pts = zelvo::test::ProbeFramePts(path_);
    const std::vector<std::string> md5 = zelvo::test::ToolFrameMd5s(path_);
    ASSERT_EQ(pts.size(), md5.size());
    for (const auto& packet : stream_.packets) {
      const auto at = std::find(pts.begin(), pts.end(), packet->pts);
      ASSERT_NE(pts.end(), at);
      expectedMd5_.push_back(md5[size_t(at - pts.begin())]);
    }
    format_ = vttest::FormatFor(stream_);
    ASSERT_NE(nullptr, format_);
    VTDecompressionOutputCallbackRecord callback{&Calls::Callback, &calls_};
    ASSERT_EQ(0, VTDecompressionSessionCreate(nullptr, format_, nullptr, nullptr, &callback, &session_));
  }

  OSStatus Submit(size_t index, std::vector<uint8_t> bytes) {
    return vttest::SubmitSample(session_, format_, std::move(bytes), reinterpret_cast<void*>(intptr_t(index)));
  }
  void SubmitRange(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) EXPECT_EQ(0, Submit(i, vttest::Bytes(stream_.packets[i])));
  }

  int32_t BeingDecoded() {
    CFTypeRef value = nullptr;
    EXPECT_EQ(0, VTSessionCopyProperty(session_, kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded, nullptr, &value));
    int32_t n = -1;
    CFNumberGetValue(value, kCFNumberSInt32Type, &n);
    CFRelease(value);
    return n;
  }

  // Every call a sound picture of its own submission.
  void ExpectPictures(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      SCOPED_TRACE("frame " + std::to_string(call.frame));
      EXPECT_EQ(0, call.status);
      EXPECT_TRUE(call.image);
      EXPECT_EQ(expectedMd5_[size_t(call.frame)], call.md5);
    }
  }

  std::string path_;
  vttest::DemuxedStream stream_;
  std::vector<std::string> expectedMd5_;  // per packet
  CMVideoFormatDescriptionRef format_ = nullptr;
  VTDecompressionSessionRef session_ = nullptr;
  Calls calls_;
};

TEST_F(VtSession, EverySubmissionIsCalledBackOnceInSubmissionOrderWithItsPicture) {
  struct Case {
    const char* encoder;
    const char* params;
    int width = 320;
    int height = 180;
  };
  const Case cases[] = {
      {"libx264", kPyramid},
      {"libx264", kNoBFrames},
      {"libx265", "log-level=error:bframes=4:b-pyramid=1:b-adapt=0:keyint=30:min-keyint=30:scenecut=0:open-gop=1"},
      // Chroma rows that do not end on a whole group of sixteen pairs.
      {"libx264", kNoBFrames, 202, 114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + " " + c.params + " " + std::to_string(c.width));
    TearDown();
    session_ = nullptr;
    format_ = nullptr;
    expectedMd5_.clear();
    calls_.calls.clear();
    Open(c.encoder, c.params, 75, c.width, c.height);
    if (HasFatalFailure()) return;
    SubmitRange(0, stream_.packets.size());
    EXPECT_EQ(0, VTDecompressionSessionWaitForAsynchronousFrames(session_));
    EXPECT_EQ(0, BeingDecoded());
    const std::vector<Call> calls = calls_.Copy();
    EXPECT_EQ(Range(0, 75), Frames(calls));
    ExpectPictures(calls);
    for (const Call& call : calls) {
      EXPECT_TRUE(call.flags & kVTDecodeInfo_Asynchronous);
      EXPECT_FALSE(call.flags & kVTDecodeInfo_FrameDropped);
      EXPECT_NE(std::this_thread::get_id(), call.thread);
    }
  }
}

// A wait with frames inside the decoder's threads: every one of them is
// called back before it returns, and decoding goes on from the next key frame.
TEST_F(VtSession, WaitInTheMiddleCallsBackEveryFrameInFlight) {
  Open("libx264", kPyramid, 60);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(stream_.packets[30]->flags & AV_PKT_FLAG_KEY);
  SubmitRange(0, 20);
  EXPECT_EQ(0, VTDecompressionSessionWaitForAsynchronousFrames(session_));
  std::vector<Call> calls = calls_.Copy();
  EXPECT_EQ(Range(0, 20), Frames(calls));
  ExpectPictures(calls);
  EXPECT_EQ(0, BeingDecoded());

  SubmitRange(30, 60);
  EXPECT_EQ(0, VTDecompressionSessionWaitForAsynchronousFrames(session_));
  calls = calls_.Copy();
  std::vector<intptr_t> expected = Range(0, 20);
  const std::vector<intptr_t> rest = Range(30, 60);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(expected, Frames(calls));
  ExpectPictures(calls);
}

// The end of the input: the call returns while the decoder still works on
// the frames its threads kept back; those come out one by one as they are
// done, counting as being decoded until called back, each once and in order.
TEST_F(VtSession, FinishAllFramesReturnsAtOnceAndHandsEachFrameOutWhenDone) {
  Open("libx264", kPyramid, 45);
  if (HasFatalFailure()) return;
  const int64_t last = 44;
  vttest::Gate gate;
  std::atomic<bool> openedInTime{false};
  std::atomic<int32_t> beingDecodedAtLast{-1};
  const int session = VTLastSessionOrdinal();
  // The last frame's callback waits until the test has seen the others.
  VTSetStatusHook([&](const VTHookEvent& e) -> OSStatus {
    if (e.point == VTHookPoint::kOutput && e.session == session && e.frame == last) {
      // Every earlier callback has returned by now.
      beingDecodedAtLast = BeingDecoded();
      openedInTime = gate.Pass();
    }
    return 0;
  });
  SubmitRange(0, 45);
  EXPECT_EQ(0, VTDecompressionSessionFinishAllFrames(session_));
  ASSERT_TRUE(calls_.WaitFor(44)) << "the frames before the last one came out";
  gate.Open();
  ASSERT_TRUE(calls_.WaitFor(45));
  EXPECT_TRUE(openedInTime) << "the call waited for the last frame";
  EXPECT_EQ(1, beingDecodedAtLast) << "only the last one is still being decoded";
  EXPECT_EQ(0, VTDecompressionSessionWaitForAsynchronousFrames(session_));
  EXPECT_EQ(0, BeingDecoded());
  const std::vector<Call> calls = calls_.Copy();
  EXPECT_EQ(Range(0, 45), Frames(calls));
  ExpectPictures(calls);
  // Like a wait, it leaves the decoder ready for the next key frame.
  SubmitRange(30, 45);
  EXPECT_EQ(0, VTDecompressionSessionWaitForAsynchronousFrames(session_));
  std::vector<Call> again = calls_.Copy();
  again.erase(again.begin(), again.begin() + 45);
  EXPECT_EQ(Range(30, 45), Frames(again));
  ExpectPictures(again);
  EXPECT_EQ(kVTInvalidSessionErr, VTDecompressionSessionFinishAllFrames(nullptr));
}

// A submission the session refuses is never called back; a frame the decoder
// cannot decode, or whose output fails, is called back with the failure in
// its own place. The pictures around it stay those of their submissions.
TEST_F(VtSession, RefusedAndFailingFramesKeepTheOrderOfTheRest) {
  enum class Fault { kRefuse, kGarbage, kOutputFails };
  struct Case {
    const char* name;
    const char* params;
    Fault fault;
    size_t frame;
    OSStatus status;     // what the frame's submission or callback reports
    bool othersIntact;   // no later picture references the failing frame
  };
  const Case cases[] = {
      // The last picture of a closed GOP: the next key frame starts afresh.
      {"refused", kNoBFrames, Fault::kRefuse, 29, kVTVideoDecoderMalfunctionErr, true},
      {"garbage at the end of a GOP", kNoBFrames, Fault::kGarbage, 29, kVTVideoDecoderBadDataErr, true},
      {"garbage early in a GOP", kNoBFrames, Fault::kGarbage, 3, kVTVideoDecoderBadDataErr, false},
      {"garbage among B-frames", kPyramid, Fault::kGarbage, 10, kVTVideoDecoderBadDataErr, false},
      {"output fails", kPyramid, Fault::kOutputFails, 12, kVTVideoDecoderBadDataErr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    session_ = nullptr;
    format_ = nullptr;
    expectedMd5_.clear();
    calls_.calls.clear();
    const int ordinal = VTLastSessionOrdinal() + 1;
    VTSetStatusHook([&](const VTHookEvent& e) -> OSStatus {
      if (e.session != ordinal || e.frame != int64_t(c.frame)) return 0;
      if (c.fault == Fault::kRefuse && e.point == VTHookPoint::kDecodeFrame) return c.status;
      if (c.fault == Fault::kOutputFails && e.point == VTHookPoint::kOutput) return c.status;
      return 0;
    });
    Open("libx264", c.params, 60);
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < stream_.packets.size(); ++i) {
      std::vector<uint8_t> bytes = vttest::Bytes(stream_.packets[i]);
      if (i == c.frame && c.fault == Fault::kGarbage) {
        // The length prefix stays; the unit's bytes are noise.
        for (size_t b = 4; b < bytes.size(); ++b) bytes[b] = uint8_t(b * 37);
      }
      EXPECT_EQ(i == c.frame && c.fault == Fault::kRefuse ? c.status : 0, Submit(i, bytes)) << i;
    }
    EXPECT_EQ(0, VTDecompressionSessionWaitForAsynchronousFrames(session_));
    const std::vector<Call> calls = calls_.Copy();
    std::vector<intptr_t> expected = Range(0, 60);
    if (c.fault == Fault::kRefuse) expected.erase(expected.begin() + long(c.frame));
    EXPECT_EQ(expected, Frames(calls));
    for (const Call& call : calls) {
      SCOPED_TRACE("frame " + std::to_string(call.frame));
      if (call.frame == intptr_t(c.frame)) {
        EXPECT_EQ(c.status, call.status);
        EXPECT_FALSE(call.image);
        continue;
      }
      EXPECT_EQ(0, call.status);
      EXPECT_TRUE(call.image);
      if (c.othersIntact || call.frame < intptr_t(c.frame)) {
        EXPECT_EQ(expectedMd5_[size_t(call.frame)], call.md5);
      }
    }
    VTSetStatusHook(nullptr);
  }
}

// Invalidating or releasing a session with frames queued and inside the
// decoder's threads completes each of them with one callback before it
// returns; nothing is called back afterwards and every picture is freed.
TEST_F(VtSession, DestructionWithFramesInFlightCallsEachBackOnce) {
  for (bool invalidateFirst : {true, false}) {
    SCOPED_TRACE(invalidateFirst ? "invalidate, then release" : "release only");
    TearDown();
    session_ = nullptr;
    format_ = nullptr;
    expectedMd5_.clear();
    calls_.calls.clear();
    const long liveBefore = CVPixelBufferGetLiveCount();
    Open("libx264", kPyramid, 60);
    if (HasFatalFailure()) return;
    SubmitRange(0, 60);
    if (invalidateFirst) {
      VTDecompressionSessionInvalidate(session_);
      EXPECT_EQ(kVTInvalidSessionErr, Submit(60, vttest::Bytes(stream_.packets[0])));
      EXPECT_EQ(kVTInvalidSessionErr, VTDecompressionSessionWaitForAsynchronousFrames(session_));
    }
    CFRelease(session_);
    session_ = nullptr;
    const std::vector<Call> calls = calls_.Copy();
    EXPECT_EQ(Range(0, 60), Frames(calls));
    for (const Call& call : calls) {
      SCOPED_TRACE("frame " + std::to_string(call.frame));
      EXPECT_EQ(0, call.status);
      // A picture, or the note that the decoder never produced it.
      if (call.image) {
        EXPECT_EQ(expectedMd5_[size_t(call.frame)], call.md5);
      } else {
        EXPECT_TRUE(call.flags & kVTDecodeInfo_FrameDropped);
      }
    }
    EXPECT_EQ(liveBefore, CVPixelBufferGetLiveCount());
  }
}

// In-band parameter sets with another picture size in the middle of a stream
// with B-frames: the asynchronous decoder waits for the old session's frames
// and makes a new one, so every picture of both parts comes out once, in
// presentation order, at its own size and with the tool's pixels.
TEST_F(VtSession, ParameterSetChangeInTheMiddleKeepsEveryPictureInOrder) {
  struct Case {
    const char* encoder;
    const char* params;
    const char* extension;
    const char* decoder;
  };
  const Case cases[] = {
      {"libx264", "bframes=3:b-pyramid=normal:b-adapt=0:keyint=10:scenecut=0", "h264", "h264_videotoolboxasync"},
      {"libx265", "log-level=error:bframes=3:keyint=10:min-keyint=10:scenecut=0:open-gop=0", "hevc",
       "hevc_videotoolboxasync"},
  };
  struct Part {
    int width, height, frames;
  };
  const Part parts[] = {{192, 96, 30}, {128, 64, 20}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder);
    std::vector<vttest::PacketPtr> packets;
    std::vector<std::string> expectedMd5;
    std::vector<int> expectedWidth;
    vttest::DemuxedStream first;
    for (const Part& part : parts) {
      zelvo::test::CodedStreamSpec spec = Spec(c.encoder, c.params, part.frames);
      spec.width = part.width;
      spec.height = part.height;
      spec.extension = c.extension;
      const std::string path = zelvo::test::MakeCodedStream(dir_.path(), "part" + std::to_string(index++), spec);
      vttest::DemuxedStream stream = vttest::Demux(path);
      ASSERT_TRUE(stream.par);
      ASSERT_EQ(size_t(part.frames), stream.packets.size());
      // Raw streams carry no times: number the packets in decode order, so
      // presentation order shows in the numbers only through the decoder.
      for (auto& packet : stream.packets) {
        packet->pts = packet->dts = int64_t(packets.size());
        packets.push_back(packet);
      }
      const std::vector<std::string> md5 = zelvo::test::ToolFrameMd5s(path);
      expectedMd5.insert(expectedMd5.end(), md5.begin(), md5.end());
      expectedWidth.insert(expectedWidth.end(), md5.size(), part.width);
      if (!first.par) first = stream;
    }
    auto ctx = vttest::ContextFor(first);
    VideoToolboxAsyncDecoder decoder(FindVTAsyncDecoder(c.decoder));
    ASSERT_EQ(0, decoder.Open(ctx.get()));
    const int sessionsBefore = VTLastSessionOrdinal();
    std::vector<std::string> md5;
    std::vector<int> width;
    AVFrame* frame = av_frame_alloc();
    auto collect = [&] {
      int ret;
      while ((ret = decoder.ReceiveFrame(frame)) == 0) {
        md5.push_back(vttest::Nv12Md5(reinterpret_cast<CVPixelBufferRef>(frame->data[3])));
        width.push_back(frame->width);
        av_frame_unref(frame);
      }
      return ret;
    };
    for (const auto& packet : packets) {
      ASSERT_EQ(0, decoder.SendPacket(packet.get()));
      ASSERT_EQ(AVERROR(EAGAIN), collect());
    }
    ASSERT_EQ(0, decoder.SendPacket(nullptr));
    EXPECT_EQ(AVERROR_EOF, collect());
    av_frame_free(&frame);
    EXPECT_EQ(sessionsBefore + 1, VTLastSessionOrdinal()) << "one new session for the new size";
    EXPECT_EQ(expectedWidth, width);
    EXPECT_EQ(expectedMd5, md5);
  }
}

}  // namespace
