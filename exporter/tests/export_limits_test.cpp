// The sizes the export dialogs offer are exactly the pictures that open
// again: each limit's last size opens and the next is refused, a video as
// the export's writer encodes it and the readers take it, a still as its
// job reads it back and the still reader judges it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "av_toolbox/export_limits.h"
#include "av_toolbox/ffmpeg_init.h"
#include "av_toolbox/frame_util.h"
#include "editor2/utils/image_limits.h"
#include "export_test_util.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/testsupport.h"
#include "video/video_writer.h"

namespace {

// One grey frame through the export's writer, software encoded.
void WriteOneFrame(const std::string& path, int width, int height) {
  auto info = export_test::SoftwareExport(path, width, height);
  const tav::ExportVideoRates rates = tav::ResolveExportVideoRates(*info);
  tav::VideoWriter writer(info);
  writer.InitVideo(AV_PIX_FMT_YUV420P, false, rates.timeBase, rates.frameRate);
  auto error = writer.StartWriting();
  ASSERT_FALSE(error) << error->desc;
  auto frame = tav::NewAVFrame(width, height, AV_PIX_FMT_YUV420P, 32);
  ASSERT_TRUE(frame);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    std::memset(frame->data[plane], 128, static_cast<size_t>(frame->linesize[plane]) * rows);
  }
  frame->pts = 0;
  error = writer.AppendVideoSample(std::make_shared<tav::MediaSample>(frame));
  ASSERT_FALSE(error) << error->desc;
  error = writer.FinishWriting();
  ASSERT_FALSE(error) << error->desc;
}

// The size of the first picture the readers give; 0 x 0 when they refuse the
// file or its first picture.
std::pair<int, int> FirstPictureSize(const std::string& path) {
  std::pair<int, int> size{0, 0};
  export_test::ForEachDecodedFrame(path, [&](const AVFrame& frame) {
    size = {frame.width, frame.height};
    return false;
  });
  return size;
}

TEST(ExportLimits, VideoOpensAgainExactlyWhenAllowed) {
  tav::InitFFmpeg();
  zelvo::test::TempDir dir;
  const struct {
    int width, height;
    bool opens;
  } cases[] = {
      {10240, 10240, true},   // every limit met exactly
      {10008, 10432, true},   // a decoder's rows padded to 64 pixels
      {10008, 10440, false},
      {8256, 12688, true},    // whole macroblocks in the parameter set
      {8256, 12696, false},
      {8208, 14592, false},   // 9:16 at the width that was once offered
      {16384, 6400, true},    // the longest side
  };
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size);
    EXPECT_EQ(tav::ExportedVideoReopens(c.width, c.height), c.opens);
    const std::string path = dir.File(size + ".mp4");
    WriteOneFrame(path, c.width, c.height);
    zelvo::test::FdCapture err(2);
    const std::pair<int, int> first = FirstPictureSize(path);
    EXPECT_EQ(first, c.opens ? std::make_pair(c.width, c.height) : std::make_pair(0, 0));
  }
}

TEST(ExportLimits, StillOpensAgainExactlyWhenAllowed) {
  tav::InitFFmpeg();
  const struct {
    int width, height;
    bool opens;
  } cases[] = {
      {16384, 8160, true},
      {16384, 8192, false},  // the reader takes it; its read-back frame passes the largest allocation
      {11584, 11584, true},
      {11592, 11592, false},  // more pixels than the reader takes
      {16392, 100, false},   // a side longer than the reader takes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(tav::ExportedStillReopens(c.width, c.height), c.opens);
    // The job's read-back frame, then the reader's judgement of a JPEG of
    // that size with the one bit a block of coded data it needs.
    const bool readBack = tav::NewAVFrame(c.width, c.height, AV_PIX_FMT_RGBA, 32) != nullptr;
    const size_t blocks = static_cast<size_t>((c.width + 7) / 8) * ((c.height + 7) / 8);
    const std::string jpeg = zelvo::test::JpegDeclaring(c.width, c.height, blocks / 8);
    zelvo::test::FdCapture err(2);
    const bool read = tav::DeclaredImageSizeAllowed(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    EXPECT_EQ(readBack && read, c.opens);
  }
}

}  // namespace
