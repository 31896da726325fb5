/*
 * Checks the small value types that the preview engine passes around: media samples with their
 * metadata, error objects, clip names and sample groups. A sample wraps a shared packet or frame
 * and gets metadata of its own, and its frame can be exchanged under a rule on the hardware slot.
 * Error tests follow a code from the codec library through its text to the printed form. The tests
 * share no state and can run in any order; the one that ends in an abort does so in a child
 * process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <thread>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/packet_util.h"
#include "editor2/preview2/clip.h"
#include "editor2/utils/media_error.h"
#include "editor2/utils/media_sample.h"

namespace tav {
namespace {

void ExpectDefaultMeta(const MediaSampleMeta& m) {
  EXPECT_TRUE(m.trackName.empty());
  EXPECT_EQ(m.clipIndex, -1);
  EXPECT_EQ(m.groupIndex, -1);
  EXPECT_EQ(m.groupSize, 0);
  // INT64_MIN marks a time as unset, because 0 is itself a valid time; indexes use -1 for the same
  // reason.
  EXPECT_EQ(m.srcTimeMs, INT64_MIN);
  EXPECT_EQ(m.mediaTimeMs, INT64_MIN);
  EXPECT_EQ(m.repeatOffsetMs, INT64_MIN);
  EXPECT_EQ(m.limitedDurationMs, INT64_MIN);
  EXPECT_EQ(m.rotate, 0.0);
  EXPECT_EQ(m.serialId, 0);
  EXPECT_TRUE(m.extras.empty());
}

TEST(MediaSample, ConstructionGivesFreshDefaultMeta) {
  std::shared_ptr<AVPacket> packet = NewPacket();
  MediaSample fromPacket(packet);
  EXPECT_EQ(fromPacket.GetPacket(), packet);  // shared, not copied
  EXPECT_EQ(fromPacket.GetFrame(), nullptr);
  ASSERT_NE(fromPacket.GetMeta(), nullptr);
  ExpectDefaultMeta(*fromPacket.GetMeta());

  // The null pointer is typed to choose the frame constructor. Even with nothing to hold, the
  // sample has metadata.
  MediaSample fromNothing(std::shared_ptr<AVFrame>{});
  EXPECT_EQ(fromNothing.GetPacket(), nullptr);
  EXPECT_EQ(fromNothing.GetFrame(), nullptr);
  ExpectDefaultMeta(*fromNothing.GetMeta());

  MediaSample other(packet);
  // Two samples on one packet must not share metadata, or a change to one would show in the other.
  EXPECT_NE(other.GetMeta(), fromPacket.GetMeta());
}

TEST(MediaSample, SetFrameKeepsTheHardwareSlot) {
  auto first = NewAVFrame();
  // Stands in for a hardware surface; the test relies on its address, not its content.
  uint8_t surface = 0;
  first->data[4] = &surface;
  MediaSample sample(first);
  EXPECT_EQ(sample.GetFrame(), first);
  sample.SetFrame(first);  // same object: nothing happens

  // A different frame object with the same slot is accepted, so the rule compares data[4] and not
  // the frame pointers.
  auto same = NewAVFrame();
  same->data[4] = &surface;
  sample.SetFrame(same);
  EXPECT_EQ(sample.GetFrame(), same);
  // Clearing is allowed although the held frame has a slot, and it leaves nothing for the next
  // frame to be compared with.
  sample.SetFrame(nullptr);
  EXPECT_EQ(sample.GetFrame(), nullptr);
  auto any = NewAVFrame();
  sample.SetFrame(any);  // no frame held: always allowed
  EXPECT_EQ(sample.GetFrame(), any);
}

TEST(MediaSampleDeathTest, SetFrameWithAnotherHardwareSlotAborts) {
  auto first = NewAVFrame();
  // Two distinct addresses are enough to break the rule. The expected message leaves both
  // addresses and the line number open, as they vary.
  static uint8_t a = 0, b = 0;
  first->data[4] = &a;
  auto second = NewAVFrame();
  second->data[4] = &b;
  MediaSample sample(first);
  EXPECT_DEATH(sample.SetFrame(second),
               "CHECK_EQ\\(frame_->data\\[4\\], frame->data\\[4\\]\\) failed<0x[0-9a-f]+, 0x[0-9a-f]+>"
               "\\(MediaSample:SetFrame:[0-9]+\\)");
}

TEST(MediaError, CodecLibraryErrorsAndPrinting) {
  // With an empty detail the text is the library's own; otherwise the detail follows in
  // parentheses.
  auto eof = NewAVError(AVERROR_EOF, "");
  EXPECT_EQ(eof->code, AVERROR_EOF);
  EXPECT_EQ(eof->code, -541478725);
  EXPECT_STREQ(eof->domain, kFFmpegErrorDomain);
  EXPECT_EQ(eof->desc, "End of file");
  EXPECT_EQ(NewAVError(AVERROR_EOF, "read packet")->desc, "End of file(read packet)");

  std::ostringstream os;
  os << *NewAVError(AVERROR_EOF, "read packet");
  EXPECT_EQ(os.str(), std::string("domain:") + kFFmpegErrorDomain + ", code:-541478725, desc:End of file(read packet)");

  std::ostringstream empty;
  empty << *NewError(7, kPreview2ErrorDomain);
  EXPECT_EQ(empty.str(), std::string("domain:") + kPreview2ErrorDomain + ", code:7, desc:");
  auto described = NewErrorWithDescription(-3, kFFmpegDecoderErrorDomain, "open failed");
  EXPECT_EQ(described->desc, "open failed");
  EXPECT_EQ(std::string(kFFmpegEncoderErrorDomain).substr(std::string(kFFmpegEncoderErrorDomain).rfind('.') + 1),
            "FFmpegEnocder");
}

TEST(MediaError, ErrorTextBufferBelongsToTheThread) {
  // Keeps the pointer while another thread asks for a different error. With one common buffer,
  // `mine` would now read "Invalid argument"; the join makes sure that the other call has finished
  // before the check.
  const char* mine = AVErrorStr(AVERROR_EOF);
  std::string other;
  std::thread([&] { other = AVErrorStr(AVERROR(EINVAL)); }).join();
  EXPECT_STREQ(mine, "End of file");
  EXPECT_EQ(other, "Invalid argument");
  EXPECT_STREQ(AVErrorStr(-123456789), "AVErrorStr: unknown error");
}

// The smallest concrete clip: it supplies just the type, so naming can be tested without a media
// file.
class TestClip : public Clip {
 public:
  explicit TestClip(ClipType type) : type_(type) {}
  ClipType GetClipType() const override { return type_; }

 private:
  ClipType type_;
};

TEST(Clip, NamesAndDescription) {
  TestClip clip(ClipType::EMPTY);
  clip.trackName = "atrack_1";
  clip.index = 0;
  EXPECT_EQ(clip.GetClipName(), "atrack_1[0][EMPTY]");
  clip.mediaStart = 1000.5;
  clip.duration = 2000;
  // The end is worked out from start and duration: 1000.5 + 2000 = 3000.5.
  EXPECT_EQ(clip.GetDesc(), "atrack_1[0][EMPTY]{media: 1000.5~3000.5}");

  TestClip file(ClipType::FILE);
  file.trackName = "vtrack_0";
  file.index = 2;
  EXPECT_EQ(file.GetClipName(), "vtrack_0[2][FILE]");
  // A name of its own replaces the whole built-up form, track, index and type included.
  file.name = "intro";
  EXPECT_EQ(file.GetClipName(), "intro");

  std::ostringstream os;
  os << ClipType::IMAGE << ClipType::MOTION;
  EXPECT_EQ(os.str(), "IMAGEMOTION");
  // 9 is not a known clip type, so printing it throws instead of writing a placeholder.
  EXPECT_THROW(os << static_cast<ClipType>(9), std::out_of_range);
}

TEST(SampleGroups, StartWithoutTransitionSamples) {
  auto sample = std::make_shared<MediaSample>(std::shared_ptr<AVPacket>(NewPacket()));
  // The same sample is given twice and counted twice: a group doesn't merge duplicates.
  VideoSampleGroup group({sample, sample});
  EXPECT_EQ(group.samples.size(), 2u);
  EXPECT_TRUE(group.cutsceneSamples.empty());
  EXPECT_EQ(MediaUnit::AUDIO, 0);
  EXPECT_EQ(MediaUnit::VIDEO, 1);
}

}  // namespace
}  // namespace tav
