// The image clip reader: frame ticks and positioning, the background decode
// from files and a loopback HTTP server, EXIF rotation, the I420 conversion
// against ffmpeg's, raw-frame clips and the cancel on destruction.
#include <gtest/gtest.h>

#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio_test_util.h"
#include "av_toolbox/frame_util.h"
#include "editor2/preview2/clip.h"
#include "editor2/preview2/image_clip_reader.h"
#include "editor2/utils/image_limits.h"
#include "editor2/utils/media_sample.h"
#include "frontends_test_util.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/loopback_http.h"
#include "testsupport/progressive_jpegs.h"

namespace tav {
namespace {

using audiotest::LogCapture;
using frontends_test::FixtureDir;
using frontends_test::RunTool;

std::shared_ptr<ImageClip> PathClip(const std::string& uri, int64_t durationMs = 1000, double mediaStart = 0) {
  auto clip = std::make_shared<ImageClip>(uri, durationMs, 30.0, 0);
  clip->mediaStart = mediaStart;
  clip->trackName = "vtrack";
  clip->index = 2;
  return clip;
}

std::string MakeImage(const std::string& name, const std::string& source, const std::string& pixFmt) {
  const std::string path = FixtureDir() + "/" + name;
  std::string out = RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                             "-frames:v", "1", "-pix_fmt", pixFmt, path});
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  return path;
}

// A 64x32 JPEG tagged with the EXIF orientation (0: no EXIF at all).
std::string TaggedJpeg(int orientation) {
  const std::string path =
      MakeImage("oriented_" + std::to_string(orientation) + ".jpg", "testsrc2=size=64x32", "yuvj420p");
  if (orientation) {
    std::string out = RunTool({"exiftool", "-q", "-overwrite_original", "-n",
                               "-Orientation=" + std::to_string(orientation), path});
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  }
  return path;
}

// The orientation-6 JPEG with the entry's value count set to 0: Exiv2 then
// throws a standard exception, not one of its own.
std::string EmptyOrientationJpeg() {
  std::string bytes = frontends_test::ReadBinary(TaggedJpeg(6));
  const std::string entry("\x01\x12\x00\x03\x00\x00\x00\x01", 8);  // tag, SHORT, count 1 (big-endian)
  const size_t at = bytes.find(entry);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes[at + 7] = 0;
  const std::string path = FixtureDir() + "/empty_orientation.jpg";
  zelvo::test::WriteFileText(path, bytes);
  return path;
}

std::shared_ptr<Error> NextOf(ImageClipReader& reader, std::shared_ptr<MediaSample>* sample) {
  std::shared_ptr<MediaSample> out;
  auto error = reader.NextSample(out);
  if (sample) *sample = out;
  return error;
}

// A loopback server; "/hold" answers only once released.
class ImageServer {
 public:
  ImageServer() {
    httplib::Server& server = http_.server();
    server.Get("/grey.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(ReadBinary(grey_), "image/png");
    });
    server.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      cond_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
      res.status = 404;
    });
    if (!http_.Start()) ADD_FAILURE() << "the loopback server did not start";
  }
  ~ImageServer() {
    Release();
    http_.Stop();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cond_.notify_all();
  }
  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(http_.port()) + path;
  }
  void SetGrey(const std::string& path) { grey_ = path; }

 private:
  static std::string ReadBinary(const std::string& path) { return frontends_test::ReadBinary(path); }
  zelvo::test::LoopbackHttp http_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool released_ = false;
  std::string grey_;
};

TEST(ImageClipReader, TicksAndPositioningOfARawFrameClip) {
  auto frame = NewAVFrame(64, 32, AV_PIX_FMT_RGB24, 32);
  auto clip = std::make_shared<ImageClip>(frame, 1000, 30.0, 0);
  clip->mediaStart = 5000;
  clip->trackName = "vtrack";
  clip->index = 4;
  ImageClipReader reader(clip);
  std::vector<int64_t> media, src;
  for (int i = 0; i < 40; ++i) {
    std::shared_ptr<MediaSample> sample;
    ASSERT_FALSE(NextOf(reader, &sample));
    if (!sample) break;
    EXPECT_EQ(sample->GetFrame()->data[0], frame->data[0]);  // shares the clip's pixels
    EXPECT_EQ(sample->GetMeta()->rotate, 0.0);
    EXPECT_EQ(sample->GetMeta()->trackName, "vtrack");
    EXPECT_EQ(sample->GetMeta()->clipIndex, 4);
    EXPECT_EQ(sample->GetMeta()->groupIndex, 0);
    EXPECT_EQ(sample->GetMeta()->groupSize, 1);
    media.push_back(sample->GetMeta()->mediaTimeMs);
    src.push_back(sample->GetMeta()->srcTimeMs);
  }
  ASSERT_EQ(media.size(), 30u);
  EXPECT_EQ(std::vector<int64_t>(media.begin(), media.begin() + 4), (std::vector<int64_t>{5000, 5033, 5066, 5100}));
  EXPECT_EQ(media.back(), 5966);
  EXPECT_EQ(std::vector<int64_t>(src.begin(), src.begin() + 4), (std::vector<int64_t>{0, 33, 66, 100}));
  EXPECT_EQ(src.back(), 966);
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(NextOf(reader, &sample));
  EXPECT_FALSE(sample);

  struct Case {
    const char* what;
    double seekMs;  // NaN: SeekToEnd; < 0: Reset
    int index;
    int64_t media;
  };
  const Case cases[] = {
      {"to end", NAN, 29, 5966},   {"middle", 5500, 15, 5500}, {"reset", -1, 0, 5000},
      {"50 ms before", 4950, 0, 5000}, {"far before", 1000, 0, 5000}, {"50 ms after", 6050, 30, -1},
      {"far after", 9000, 29, 5966},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reader.Seek(5700);
    if (std::isnan(c.seekMs)) {
      reader.SeekToEnd();
    } else if (c.seekMs < 0) {
      reader.Reset();
    } else {
      reader.Seek(c.seekMs);
    }
    EXPECT_EQ(reader.GetFrameIndex(), c.index);
    ASSERT_FALSE(NextOf(reader, &sample));
    if (c.media < 0) {
      EXPECT_FALSE(sample);
    } else {
      ASSERT_TRUE(sample);
      EXPECT_EQ(sample->GetMeta()->mediaTimeMs, c.media);
    }
  }
}

TEST(ImageClipReader, EndComesFirstAndDestructionCancels) {
  ImageServer server;
  {
    // Zero duration: the end, without waiting for the held fetch.
    ImageClipReader reader(PathClip(server.Url("/hold"), 0));
    std::shared_ptr<MediaSample> sample = std::make_shared<MediaSample>(NewAVFrame());
    EXPECT_FALSE(NextOf(reader, &sample));
    EXPECT_FALSE(sample);
    LogCapture logs;
    { ImageClipReader dropped(PathClip(server.Url("/hold"))); }
    EXPECT_NE(logs.Stop().find("cancel decoding image clip"), std::string::npos);
  }
  server.Release();
  // A completed decode is not cancelled.
  auto frame = NewAVFrame(16, 16, AV_PIX_FMT_RGB24, 32);
  auto clip = std::make_shared<ImageClip>(frame, 100, 30.0, 0);
  clip->mediaStart = 0;
  LogCapture logs;
  {
    ImageClipReader reader(clip);
    std::shared_ptr<MediaSample> sample;
    EXPECT_FALSE(NextOf(reader, &sample));
  }
  EXPECT_EQ(logs.Stop().find("cancel decoding image clip"), std::string::npos);
}

TEST(ImageClipReader, ExifOrientation) {
  struct Case {
    int orientation;
    double rotate;
    const char* log;
    bool emptyEntry = false;  // the entry holds no value: shown unrotated
  };
  const Case cases[] = {{0, 0, nullptr},
                        {1, 0, nullptr},
                        {3, 180, nullptr},
                        {6, 90, nullptr},
                        {8, 270, nullptr},
                        {2, 0, "Image has orientation type: 2 value, this orientation is not support yet"},
                        {5, 0, "Image has orientation type: 5 value, this orientation is not support yet"},
                        {6, 0, "failed read exif: ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orientation << (c.emptyEntry ? " without value" : ""));
    const std::string path = c.emptyEntry ? EmptyOrientationJpeg() : TaggedJpeg(c.orientation);
    LogCapture logs;
    ImageClipReader reader(PathClip(path));
    std::shared_ptr<MediaSample> sample;
    ASSERT_FALSE(NextOf(reader, &sample));
    const std::string text = logs.Stop();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->GetMeta()->rotate, c.rotate);
    EXPECT_NE(text.find("image rotate: " + std::to_string(int(c.rotate))), std::string::npos) << text;
    if (c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
    EXPECT_EQ(sample->GetFrame()->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(sample->GetFrame()->width, 64);  // never turned here
    EXPECT_EQ(sample->GetFrame()->height, 32);
  }
}

TEST(ImageClipReader, EightDecodesAtOnceAllGetTheirRotation) {
  const std::string path = TaggedJpeg(6);
  std::vector<std::unique_ptr<ImageClipReader>> readers;
  for (int i = 0; i < 8; ++i) readers.push_back(std::make_unique<ImageClipReader>(PathClip(path)));
  for (auto& reader : readers) {
    std::shared_ptr<MediaSample> sample;
    ASSERT_FALSE(NextOf(*reader, &sample));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->GetMeta()->rotate, 90.0);
  }
}

TEST(ImageClipReader, SourcesAndTheirErrors) {
  ImageServer server;
  const std::string grey = MakeImage("grey.png", "color=gray:size=48x24", "gray");
  server.SetGrey(grey);
  struct Case {
    std::string uri;
    const char* error;  // nullptr: decodes
  };
  const std::string missing = FixtureDir() + "/missing.png";
  const std::string notImage = FixtureDir() + "/not_image.png";
  zelvo::test::WriteFileText(notImage, "not an image at all");
  const Case cases[] = {
      {grey, nullptr},
      {"file://" + grey, nullptr},
      {server.Url("/grey.png"), nullptr},
      {server.Url("/grey.png", "HTTP"), nullptr},
      {"FILE://" + grey, "Failed open image: FILE://"},  // a path that keeps its capital scheme
      {server.Url("/nothing"), "http status : 404"},
      {"http://", "Invalid image http url: http://"},
      {"http://127.0.0.1:1/x.png", "Send http request failed"},
      {missing, "Failed open image: "},
      {notImage, "Failed decoding image: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    ImageClipReader reader(PathClip(c.uri, 100));
    std::shared_ptr<MediaSample> sample;
    auto error = NextOf(reader, &sample);
    if (!c.error) {
      ASSERT_FALSE(error) << *error;
      ASSERT_TRUE(sample);
      const AVFrame* frame = sample->GetFrame().get();
      EXPECT_EQ(frame->width, 48);
      EXPECT_EQ(frame->height, 24);
      EXPECT_NEAR(frame->data[0][frame->linesize[0] * 12 + 24], 16 + 219 * 128 / 255, 3);  // grey luma
      EXPECT_NEAR(frame->data[1][0], 128, 2);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->data[0]) % 32, 0u);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1);
    EXPECT_STREQ(error->domain, kPreview2ErrorDomain);
    EXPECT_EQ(error->desc.rfind(c.error, 0), 0u) << error->desc;
    if (std::string(c.error).find("Failed") == 0) {
      EXPECT_NE(error->desc.find(c.uri), std::string::npos) << error->desc;
    }
    // The error stays until the end of the clip, and the end is still the end.
    EXPECT_EQ(NextOf(reader, nullptr), error);
    reader.SeekToEnd();
    EXPECT_EQ(NextOf(reader, nullptr), error);
    reader.Seek(200);
    EXPECT_FALSE(NextOf(reader, &sample));
    EXPECT_FALSE(sample);
  }
}

// A server that drips the picture a byte at a time, each within the socket's
// timeout, is ended at the editor's low speed; one that is slow but real is
// read whole.
TEST(ImageClipReader, ADrippingServerEndsAndASlowOneIsRead) {
  const std::string bytes =
      frontends_test::ReadBinary(MakeImage("pattern.png", "testsrc2=size=320x160", "rgb24"));
  std::atomic<bool> drips{true};
  zelvo::test::RawLoopbackHttp server([&](const zelvo::test::RawLoopbackHttp::Request&) {
    using zelvo::test::RawLoopbackHttp;
    const RawLoopbackHttp::Reply reply = RawLoopbackHttp::Whole(bytes, false);
    if (drips) return RawLoopbackHttp::Paced(reply, 1, std::chrono::milliseconds(50));
    return RawLoopbackHttp::Paced(reply, 1024, std::chrono::milliseconds(5));
  });
  knife::NetworkLimits limits;
  limits.lowSpeedBytesPerSecond = 1024;
  limits.lowSpeedTime = std::chrono::milliseconds(1000);
  zelvo::test::ScopedNetworkLimits scoped(limits);
  for (const bool drip : {true, false}) {
    SCOPED_TRACE(drip ? "drips" : "slow");
    drips = drip;
    ImageClipReader reader(PathClip(server.Url("/grey.png"), 100));
    std::shared_ptr<MediaSample> sample;
    auto error = NextOf(reader, &sample);
    if (drip) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->desc, "Send http request failed");
    } else {
      ASSERT_FALSE(error) << *error;
      ASSERT_TRUE(sample);
      EXPECT_EQ(sample->GetFrame()->width, 320);
    }
  }
}

// JPEGs of 203 bytes that declare sizes up to gigapixels: what lies within the
// limit, and holds the coded data of its blocks, decodes as before; what lies
// beyond it (in area or in one side), or holds less than one bit a block, is
// refused from the header alone, with a W line, before the decoder allocates
// anything. So are pictures of formats the editor does not read: stb took 17
// bytes for a TGA header of 100 megapixels and decoded its zeros.
TEST(ImageClipReader, PicturesDeclaringMoreThanTheLimitAreRefusedUndecoded) {
  struct Case {
    const char* name;
    int width, height;
    bool allowed;
    bool starved = false;  // refused for its coded data, not its size
  };
  const Case cases[] = {
      {"as it is", 16, 16, true},
      {"at the limit in 203 bytes", 16384, 8192, false, true},
      {"at the limit", 16384, 8192, true},
      {"at the limit, upright", 8192, 16384, true},
      {"one row past the limit", 16384, 8193, false},
      {"one column longer than the limit", 16385, 4096, false},
      {"reported as a TGA, 22873 x 4352", 22873, 4352, false},
      {"reported as a TGA, 22953 x 4352", 22953, 4352, false},
      {"reported as a TGA, 55944 x 2056", 55944, 2056, false},
      {"reported, 1.95 GB", 18790, 25944, false},
      {"reported, 2.26 GB", 16672, 33858, false},
      {"the largest a JPEG declares", 65535, 65535, false},
  };
  // An allowed one holds one bit a block (the JPEG holds 3 bytes of its own).
  auto jpeg = [](const Case& c) {
    const size_t needed = (size_t(c.width + 7) / 8 * size_t(c.height + 7) / 8 + 7) / 8;
    return zelvo::test::JpegDeclaring(c.width, c.height, c.allowed && needed > 3 ? needed - 3 : 0);
  };
  for (const Case& c : cases) {
    const std::string bytes = jpeg(c);
    LogCapture logs;
    std::string failure;
    EXPECT_EQ(c.allowed, DeclaredImageSizeAllowed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                  &failure))
        << c.name;
    const std::string text = logs.Stop();
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    if (c.allowed) {
      EXPECT_TRUE(failure.empty()) << c.name << ": " << failure;
      EXPECT_EQ(text.find("refusing to decode"), std::string::npos) << c.name << ": " << text;
    } else if (c.starved) {
      EXPECT_EQ(failure, "the JPEG holds 3 bytes of coded data, fewer than the 262144 its " + size + " pixels take");
      EXPECT_NE(text.find("refusing to decode: " + failure), std::string::npos) << text;
    } else {
      EXPECT_NE(failure.find(size), std::string::npos) << c.name << ": " << failure;
      EXPECT_NE(text.find("refusing to decode: the picture declares " + size), std::string::npos) << text;
    }
  }
  // PNGs whose pixel data ran stb's inflate on past its end (found by
  // fuzzing), is cut, or holds fewer rows than declared, and a PNM without its
  // samples, are refused; whole ones pass.
  const std::string png = frontends_test::ReadBinary(MakeImage("limits.png", "testsrc2=size=48x24", "rgb24"));
  const std::string interlacedPath = FixtureDir() + "/limits_interlaced.png";
  const std::string made = RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=38x20", "-frames:v", "1", "-pix_fmt", "rgba", "-flags", "+ildct",
                                    interlacedPath});
  ASSERT_EQ(made.find("FAILED"), std::string::npos) << made;
  const std::string interlaced = frontends_test::ReadBinary(interlacedPath);
  ASSERT_EQ(interlaced[8 + 8 + 12], 1);  // IHDR's interlace method: Adam7
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  struct PngCase {
    const char* name;
    std::string bytes;
    const char* refusal;  // nullptr: allowed
  };
  std::string taller = png;  // the header declares 48 rows, the data holds 24
  taller[8 + 8 + 7] = 48;
  const std::string pnm = "P6\n4 2\n255\n" + std::string(4 * 2 * 3, '\x40');
  const std::string tga[] = {zelvo::test::TgaHeaderDeclaring(22873, 4352),
                             zelvo::test::TgaHeaderDeclaring(22953, 4352),
                             zelvo::test::TgaHeaderDeclaring(55944, 2056)};
  const PngCase pngCases[] = {
      {"whole", png, nullptr},
      {"found by fuzzing", zelvo::test::PngOfRunawayPixelData(), "the PNG's pixel data is cut or corrupt"},
      {"cut in its pixel data", png.substr(0, idat + 24), "the PNG's pixel data is cut or corrupt"},
      {"fewer rows than declared", taller, "the PNG's pixel data holds fewer than the 6960 bytes its header declares"},
      {"a whole PNM", pnm, kUnknownImageType},
      // Found by fuzzing: 19 bytes declaring 16 x 1655550.
      {"a PNM without its samples", std::string("P6\n16\n1655550 \xff\x32\x02\x02", 19), kUnknownImageType},
      {"a TGA header, 22873 x 4352", tga[0], kUnknownImageType},
      {"a TGA header, 22953 x 4352", tga[1], kUnknownImageType},
      {"a TGA header, 55944 x 2056", tga[2], kUnknownImageType},
      {"text", "not a picture", kUnknownImageType},
  };
  for (const PngCase& c : pngCases) {
    std::string failure;
    LogCapture logs;
    EXPECT_EQ(c.refusal == nullptr,
              DeclaredImageSizeAllowed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &failure))
        << c.name;
    const std::string text = logs.Stop();
    if (c.refusal) {
      EXPECT_EQ(failure, c.refusal) << c.name;
      EXPECT_NE(text.find(std::string("refusing to decode: ") + c.refusal), std::string::npos) << text;
    }
  }

  // The neighbours decode as before, up to a JPEG as long as the limit allows.
  struct Neighbour {
    std::string bytes;
    int width, height;
  };
  const std::string longest =
      frontends_test::ReadBinary(MakeImage("limits_longest.jpg", "testsrc2=size=16384x512", "yuvj420p"));
  for (const Neighbour& n : {Neighbour{zelvo::test::JpegDeclaring(16, 16), 16, 16}, Neighbour{png, 48, 24},
                             Neighbour{interlaced, 38, 20}, Neighbour{longest, 16384, 512}}) {
    const DecodeJobResult decoded =
        DecodeImageToSample("neighbour", reinterpret_cast<const uint8_t*>(n.bytes.data()), n.bytes.size());
    ASSERT_FALSE(decoded.error) << decoded.error->desc;
    EXPECT_EQ(decoded.sample->GetFrame()->width, n.width);
    EXPECT_EQ(decoded.sample->GetFrame()->height, n.height);
  }

  // The decode of the refused ones, in a process of its own: its resident peak
  // stays far below what the declared pictures need (a decode allocates and
  // fills four bytes a pixel), and, where no sanitizer needs the address space,
  // an address-space limit keeps a wrong decode from taking the machine's memory.
  std::vector<std::string> refused = {zelvo::test::PngOfRunawayPixelData(), tga[0], tga[1], tga[2],
                                      zelvo::test::JpegOfEmptyScans(16384, 8192, 1000)};
  for (const Case& c : cases) {
    if (!c.allowed) refused.push_back(jpeg(c));
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zelvo::test::LimitAddressSpace(1LL << 30);
        // The heap handed out unzeroed, as a long-running program's is: the
        // runaway PNG ran on only over such memory.
        mallopt(M_PERTURB, 0x41);
        zelvo::test::ResetPeakResident();
        const long long before = zelvo::test::PeakResidentBytes();
        int code = 0;
        for (const std::string& bytes : refused) {
          const DecodeJobResult result =
              DecodeImageToSample("huge", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
          if (!result.error || (result.error->desc.find("the picture declares") == std::string::npos &&
                                result.error->desc.find("the PNG's pixel data") == std::string::npos &&
                                result.error->desc.find("bytes of coded data") == std::string::npos &&
                                result.error->desc.find("scans decode") == std::string::npos &&
                                result.error->desc != std::string("Failed decoding image: huge. ") + kUnknownImageType)) {
            code = 1;
          }
        }
        if (zelvo::test::PeakResidentBytes() - before > (64LL << 20)) code |= 2;
        std::fflush(nullptr);
        std::_Exit(code);
      },
      testing::ExitedWithCode(0), "");
}

// Decodes the fuzzer's JPEG of undefined tables with the heap as the fuzzer
// left it: the freed block the decoder takes next for its state holds AC
// tables whose every code leads a gigabyte past them (at the offsets of the
// packaged decoder's state), which crashed it. 0 when the decode fails cleanly.
int DecodeFoundJpegOverAPrimedHeap() {
  constexpr size_t kStateSize = 18568, kAcTablesAt = 6728, kTableSize = 1680;
  constexpr size_t kMaxCodeAt = 1540, kDeltaAt = 1612;
  const std::string found = zelvo::test::JpegOfUndefinedHuffmanTables();
  auto* block = static_cast<uint8_t*>(std::calloc(1, kStateSize));  // fast AC lookups: none
  for (size_t table = 0; table < 4; ++table) {
    uint8_t* at = block + kAcTablesAt + table * kTableSize;
    std::memset(at, 0xFF, 512);              // every code takes the slow lookup,
    std::memset(at + kMaxCodeAt, 0xFF, 72);  // which ends at its first length
    for (size_t k = 0; k < 17; ++k) {
      const int32_t delta = 1 << 30;  // and finds the symbol's index far off the table
      std::memcpy(at + kDeltaAt + 4 * k, &delta, 4);
    }
  }
  std::free(block);
  const DecodeJobResult result =
      DecodeImageToSample("primed", reinterpret_cast<const uint8_t*>(found.data()), found.size());
  std::fflush(nullptr);
  return result.error ? 0 : 1;
}

// JPEGs whose scans name Huffman tables they never define, or that leave a
// component without a scan: stb decodes them with whatever the heap held in its
// unset tables or planes (the fuzzer found wild reads there). They are refused
// before the decode; whole JPEGs, also progressive ones defining a table
// between their scans, decode as before.
TEST(ImageClipReader, JpegScansNamingUndefinedHuffmanTablesAreRefused) {
  const std::string grey = zelvo::test::JpegDeclaring(16, 16);
  const size_t tables = grey.find("\xff\xc4");  // DC 0, AC 0, DC 1, AC 1; one value each
  const size_t scan = grey.find("\xff\xda");    // components 1 to 3: tables 0/0, 1/1, 1/1
  ASSERT_NE(tables, std::string::npos);
  ASSERT_NE(scan, std::string::npos);
  ASSERT_EQ(grey[tables + 4 + 3 * 18], '\x11');
  std::string acTable1Missing = grey;
  acTable1Missing[tables + 4 + 3 * 18] = '\x13';
  std::string dcTable2Named = grey;
  dcTable2Named[scan + 8] = '\x21';
  std::string acTable4Named = grey;  // beyond the four a JPEG has
  acTable4Named[scan + 8] = '\x14';
  // A frame with no scan at all, and a scan of component 1 alone.
  const std::string noScan = grey.substr(0, scan) + "\xff\xd9";
  const std::string lumaScan = grey.substr(0, scan) + std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10) +
                               grey.substr(scan + 14);
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;  // 0: refused
  };
  const Case cases[] = {
      {"whole", grey, 16, 16},
      {"progressive, its AC table defined between the scans", zelvo::test::ProgressiveGreyJpeg(false), 8, 8},
      {"found by fuzzing", zelvo::test::JpegOfUndefinedHuffmanTables(), 0, 0},
      {"found by fuzzing, behind fill bytes", "\xff\xff\xff" + zelvo::test::JpegOfUndefinedHuffmanTables(), 0, 0},
      {"AC table 1 defined as table 3", acTable1Missing, 0, 0},
      {"a scan naming DC table 2", dcTable2Named, 0, 0},
      {"a scan naming AC table 4", acTable4Named, 0, 0},
      {"progressive, its AC table defined after its scan", zelvo::test::ProgressiveGreyJpeg(true), 0, 0},
      {"no scan", noScan, 0, 0},
      {"only the luma scanned", lumaScan, 0, 0},
  };
  const std::string undefinedTable = "the JPEG's scan uses a Huffman table no segment before it defines";
  const std::string unscanned = "the JPEG has a component no scan decodes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& refusal = c.bytes == noScan || c.bytes == lumaScan ? unscanned : undefinedTable;
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    std::string failure;
    LogCapture logs;
    EXPECT_EQ(c.width != 0, DeclaredImageSizeAllowed(data, c.bytes.size(), &failure));
    const std::string text = logs.Stop();
    const DecodeJobResult decoded = DecodeImageToSample("mem://still.jpg", data, c.bytes.size());
    if (c.width) {
      EXPECT_TRUE(failure.empty()) << failure;
      ASSERT_FALSE(decoded.error) << decoded.error->desc;
      const AVFrame* frame = decoded.sample->GetFrame().get();
      EXPECT_EQ(frame->width, c.width);
      EXPECT_EQ(frame->height, c.height);
      EXPECT_NEAR(frame->data[0][frame->linesize[0] * (c.height / 2) + c.width / 2], 16 + 219 * 128 / 255, 3);
    } else {
      EXPECT_EQ(failure, refusal);
      EXPECT_NE(text.find("refusing to decode: " + refusal), std::string::npos) << text;
      ASSERT_TRUE(decoded.error);
      EXPECT_EQ(decoded.error->desc, "Failed decoding image: mem://still.jpg. " + refusal);
    }
  }

  // In a process of its own: the crash it guards against takes the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(DecodeFoundJpegOverAPrimedHeap()), testing::ExitedWithCode(0), "");
}

// Each scan has a decoder walk all the blocks of its components again, with
// coded data or without: a JPEG of more scans a block than a real encoder's
// script takes (16 when progressive, one when sequential) is refused before
// the decode, with a W line, at any size (1000 empty scans of 16384 x 8192
// took stb 20 s of CPU and 1 GB), whatever tables the scans name. The
// progressive JPEGs of the common encoders, their scripts of the most scans
// included, pass the check and decode to their picture: the later scans
// sharpen the stripes across its middle.
TEST(ImageClipReader, JpegScansAreBoundedByThePicturesBlocks) {
  using zelvo::test::JpegOfEmptyScans;
  const std::string ofTheLimit = " blocks, more than 16 scans of its 2097152 blocks";
  // The empty AC scans made DC refinements (band 0 to 0, bit 0 refined), which use no table.
  auto asDcRefinements = [](std::string bytes) {
    const std::string header("\xff\xda\x00\x08\x01\x01", 6), acBand("\x01\x3f\x00", 3);
    for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1)) {
      if (bytes.compare(at + 7, 3, acBand) == 0) bytes.replace(at + 7, 3, std::string("\x00\x00\x10", 3));
    }
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // empty: decodes
  };
  const Case cases[] = {
      {"progressive, 16 scans", JpegOfEmptyScans(64, 32, 15), ""},
      {"progressive, 17 scans", JpegOfEmptyScans(64, 32, 16),
       "the JPEG's 17 scans decode 544 blocks, more than 16 scans of its 32 blocks"},
      {"progressive, 16 scans, sides of part blocks", JpegOfEmptyScans(59, 17, 15), ""},
      {"progressive, 17 scans, sides of part blocks", JpegOfEmptyScans(59, 17, 16),
       "the JPEG's 17 scans decode 408 blocks, more than 16 scans of its 24 blocks"},
      // Selectors a scan does not use may name any table: the scans count.
      {"progressive, 17 scans, the AC ones naming DC table 15", JpegOfEmptyScans(64, 32, 16, true, 0xF0),
       "the JPEG's 17 scans decode 544 blocks, more than 16 scans of its 32 blocks"},
      {"progressive, 17 scans, the DC refinements naming no table",
       asDcRefinements(JpegOfEmptyScans(64, 32, 16, true, 0xFF)),
       "the JPEG's 17 scans decode 544 blocks, more than 16 scans of its 32 blocks"},
      {"sequential, one scan", JpegOfEmptyScans(64, 32, 0, false), ""},
      {"sequential, its component scanned again", JpegOfEmptyScans(64, 32, 1, false),
       "the JPEG's 2 scans decode 64 blocks, more than one scan of its 32 blocks"},
      {"1000 empty scans, 16384 x 8192", JpegOfEmptyScans(16384, 8192, 1000),
       "the JPEG's 1001 scans decode 2099249152" + ofTheLimit},
      {"10,000 empty scans, 16384 x 8192", JpegOfEmptyScans(16384, 8192, 10000),
       "the JPEG's 10001 scans decode 20973617152" + ofTheLimit},
      {"1000 empty scans naming DC table 15, 16384 x 8192", JpegOfEmptyScans(16384, 8192, 1000, true, 0xF0),
       "the JPEG's 1001 scans decode 2099249152" + ofTheLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    const DecodeJobResult decoded =
        DecodeImageToSample("mem://scans.jpg", reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    const std::string text = logs.Stop();
    if (c.refusal.empty()) {
      ASSERT_FALSE(decoded.error) << decoded.error->desc;
      const AVFrame* frame = decoded.sample->GetFrame().get();
      const uint8_t centre = frame->data[0][frame->linesize[0] * (frame->height / 2) + frame->width / 2];
      EXPECT_NEAR(centre, 16 + 219 * 128 / 255, 1);
    } else {
      ASSERT_TRUE(decoded.error);
      EXPECT_EQ(decoded.error->desc, "Failed decoding image: mem://scans.jpg. " + c.refusal);
      EXPECT_NE(text.find("refusing to decode: " + c.refusal), std::string::npos) << text;
    }
  }

  const int width = 200, height = 100;
  const cv::Mat picture = zelvo::test::ProgressiveJpegPicture(width, height);
  // Limited-range luma, as the sample's conversion makes it.
  auto luma = [&](int x, int y) {
    const cv::Vec3b bgr = picture.at<cv::Vec3b>(y, x);
    return 16 + 219 * (0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0]) / 255;
  };
  for (const zelvo::test::ProgressiveJpeg& jpeg : zelvo::test::MakeProgressiveJpegs(FixtureDir(), width, height)) {
    SCOPED_TRACE(jpeg.name);
    const std::string bytes = frontends_test::ReadBinary(jpeg.path);
    ASSERT_NE(bytes.find("\xff\xc2"), std::string::npos) << "not progressive";
    std::string failure;
    EXPECT_STREQ(CheckedStillFormat(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &failure), "JPG")
        << failure;
    const DecodeJobResult decoded =
        DecodeImageToSample(jpeg.path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_FALSE(decoded.error) << decoded.error->desc;
    const AVFrame* frame = decoded.sample->GetFrame().get();
    ASSERT_EQ(frame->width, width);
    ASSERT_EQ(frame->height, height);
    double worstCentre = 0, stripes = 0;
    for (int q = 0; q < 4; ++q) {
      const int x = width / 4 + q % 2 * width / 2, y = height / 4 + q / 2 * height / 2;
      worstCentre = std::max(worstCentre, std::abs(frame->data[0][frame->linesize[0] * y + x] - luma(x, y)));
    }
    const int band = height / 8;
    for (int y = height / 2 - band + 2; y < height / 2 + band - 2; ++y) {
      for (int x = 0; x < width; ++x) stripes += std::abs(frame->data[0][frame->linesize[0] * y + x] - luma(x, y));
    }
    stripes /= (2 * band - 4) * width;
    EXPECT_LE(worstCentre, 2) << jpeg.name;
    EXPECT_LE(stripes, 1.5) << jpeg.name;  // 3.7 with the grey one cut after 3 of its 6 scans
  }
}

// The decoders that are not stb pick a format by content and allocate what a
// header declares: for them only JPEGs and PNGs whose header stb reads pass,
// checked as the in-memory decode checks them, with the format held to what
// the check saw. The other pictures of a few bytes are refused.
TEST(ImageClipReader, StillsForOtherDecodersAreCheckedJpegsAndPngs) {
  const std::string jpeg = frontends_test::ReadBinary(MakeImage("checked.jpg", "testsrc2=size=64x32", "yuvj420p"));
  const std::string png = frontends_test::ReadBinary(MakeImage("checked.png", "testsrc2=size=48x24", "rgb24"));
  const std::string starved = "the JPEG holds 3 bytes of coded data, fewer than the 262144 its 16384 x 8192 pixels take";
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;   // nullptr: refused
    std::string refusal;  // its start
  };
  const Case cases[] = {
      {"a JPEG", jpeg, "JPG", ""},
      {"a PNG", png, "PNG", ""},
      {"an SVG of 35 bytes, 20000 x 20000", zelvo::test::SvgDeclaring(20000, 20000), nullptr, kUnknownImageType},
      {"a BMP of 70 bytes, 16384 x 8192", zelvo::test::BmpDeclaring(16384, 8192), nullptr, kUnknownImageType},
      {"a JPEG of 203 bytes, 16384 x 8192", zelvo::test::JpegDeclaring(16384, 8192), nullptr, starved},
      {"a JPEG of 136 bytes, 16384 x 8192", zelvo::test::BareJpegDeclaring(16384, 8192), nullptr,
       "the JPEG holds 0 bytes of coded data, fewer than the 262144"},
      {"an arithmetic-coded JPEG, 16384 x 8192", zelvo::test::ArithmeticJpegDeclaring(16384, 8192), nullptr,
       "the picture's header does not read: "},
      {"a JPEG behind fill bytes", "\xff" + jpeg, nullptr, kUnknownImageType},
      {"a JPEG cut in its header", jpeg.substr(0, 100), nullptr, "the picture's header does not read: "},
      {"empty", "", nullptr, "the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failure;
    LogCapture logs;
    const char* format = CheckedStillFormat(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &failure);
    const std::string text = logs.Stop();
    if (c.format) {
      ASSERT_NE(format, nullptr) << failure;
      EXPECT_STREQ(format, c.format);
      EXPECT_TRUE(failure.empty()) << failure;
    } else {
      EXPECT_EQ(format, nullptr) << format;
      EXPECT_EQ(failure.rfind(c.refusal, 0), 0u) << failure;
      EXPECT_NE(text.find("refusing to decode: " + failure), std::string::npos) << text;
    }
  }
}

TEST(ImageClipReader, ConversionMatchesFfmpeg) {
  // 64x32 of flat 8x8 blocks in eight colours, written as a binary PPM.
  const int width = 64, height = 32;
  const uint8_t colours[8][3] = {{255, 0, 0}, {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                                 {0, 255, 255}, {255, 0, 255}, {40, 90, 200}, {230, 230, 230}};
  std::string ppm = "P6\n64 32\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* c = colours[(x / 8 + y / 8) % 8];
      ppm.append(reinterpret_cast<const char*>(c), 3);
    }
  }
  const std::string path = FixtureDir() + "/blocks.ppm";
  zelvo::test::WriteFileText(path, ppm);
  const std::string raw = FixtureDir() + "/blocks.yuv";
  // Box-filtered chroma, so the tool's chroma of a block is that block's alone.
  std::string out = RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-sws_flags",
                             "area+accurate_rnd", "-pix_fmt", "yuv420p", "-f", "rawvideo", raw});
  ASSERT_EQ(out.find("FAILED"), std::string::npos) << out;
  const std::string tool = frontends_test::ReadBinary(raw);
  ASSERT_EQ(tool.size(), size_t(width * height * 3 / 2));

  // The reader takes the same pixels as a PNG (lossless), a format the editor reads.
  const std::string png = FixtureDir() + "/blocks.png";
  out = RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-pix_fmt", "rgb24", png});
  ASSERT_EQ(out.find("FAILED"), std::string::npos) << out;

  ImageClipReader reader(PathClip(png));
  std::shared_ptr<MediaSample> sample;
  ASSERT_FALSE(NextOf(reader, &sample));
  ASSERT_TRUE(sample);
  const AVFrame* frame = sample->GetFrame().get();
  int worst = 0;
  size_t at = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x, ++at) {
        worst = std::max(worst, std::abs(int(frame->data[plane][y * frame->linesize[plane] + x]) - int(uint8_t(tool[at]))));
      }
    }
  }
  EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace tav
