#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "av_toolbox/byte_sources.h"
#include "av_toolbox/demuxer.h"
#include "av_toolbox/ffmpeg_init.h"
#include "editor2/reader/media_asset.h"
#include "ffcodecext/mp4/refusal.h"
#include "testsupport/coded_streams.h"
#include "testsupport/hostile_media.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/loopback_http.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace {

using zelvo::test::MakeMediaFixture;
using zelvo::test::MediaFixtureSpec;
using zelvo::test::RawLoopbackHttp;

bool StartsWithStartCode(const AVPacket* p) {
  return p->size >= 4 && p->data[0] == 0 && p->data[1] == 0 &&
         (p->data[2] == 1 || (p->data[2] == 0 && p->data[3] == 1));
}

// Reads every packet to the end: how many are video.
int VideoPacketsToTheEnd(Demuxer& demuxer) {
  std::shared_ptr<QELPacket> packet;
  int video = 0;
  while (demuxer.NextPacket(packet) == 0) video += packet->stream_index == demuxer.video_index();
  return video;
}

// Whether an Annex B access unit carries a NAL of the given type.
bool HasNal(const AVPacket* p, bool hevc, int type) {
  for (int i = 0; i + 3 < p->size; ++i) {
    if (p->data[i] == 0 && p->data[i + 1] == 0 && p->data[i + 2] == 1) {
      int t = hevc ? (p->data[i + 3] >> 1) & 0x3f : p->data[i + 3] & 0x1f;
      if (t == type) return true;
    }
  }
  return false;
}

struct AnnexBCase {
  const char* name;
  const char* codec;
  bool bFrames;
};
void PrintTo(const AnnexBCase& c, std::ostream* os) { *os << c.name; }

class DemuxerAnnexB : public ::testing::TestWithParam<AnnexBCase> {};

TEST_P(DemuxerAnnexB, VideoComesWithStartCodesAndParameterSets) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.videoCodec = GetParam().codec;
  spec.bFrames = GetParam().bFrames;
  spec.seconds = 1.0;
  spec.gop = 10;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);
  const bool hevc = spec.videoCodec == "hevc";

  Demuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  AVStream* video = demuxer.video_stream();
  ASSERT_NE(video, nullptr);
  ASSERT_GE(demuxer.audio_index(), 0);
  EXPECT_NE(demuxer.audio_index(), demuxer.video_index());
  ASSERT_GT(video->codecpar->extradata_size, 0);
  EXPECT_NE(video->codecpar->extradata[0], 1);  // no longer an avcC/hvcC record

  int videoPackets = 0, audioPackets = 0, keyFrames = 0;
  std::shared_ptr<QELPacket> packet;
  int ret;
  while ((ret = demuxer.NextPacket(packet)) == 0) {
    if (packet->stream_index == demuxer.video_index()) {
      ++videoPackets;
      EXPECT_TRUE(StartsWithStartCode(packet.get())) << "video packet " << videoPackets;
      if (packet->flags & AV_PKT_FLAG_KEY) {
        // Parameter sets in band: SPS (7) for H.264, VPS (32) for HEVC.
        EXPECT_TRUE(HasNal(packet.get(), hevc, hevc ? 32 : 7)) << "key frame " << keyFrames;
        ++keyFrames;
      }
    } else {
      ++audioPackets;
      EXPECT_FALSE(StartsWithStartCode(packet.get()));
    }
  }
  EXPECT_EQ(ret, AVERROR_EOF);
  EXPECT_EQ(videoPackets, 25);
  EXPECT_EQ(keyFrames, 3);
  EXPECT_GT(audioPackets, 40);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DemuxerAnnexB,
                         ::testing::Values(AnnexBCase{"H264", "h264", false}, AnnexBCase{"H264BFrames", "h264", true},
                                           AnnexBCase{"HEVC", "hevc", false}, AnnexBCase{"HEVCBFrames", "hevc", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Demuxer, AnnexBElementaryStreamPassesUnfiltered) {
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.extension = "h264";
  spec.seconds = 0.4;
  const std::string path = MakeMediaFixture(dir.path(), "raw", spec);
  Demuxer demuxer(path);
  // Not a container the editor opens by itself: named by the caller.
  const std::map<std::string, std::string> options{{"format_whitelist", "h264"}};
  ASSERT_EQ(demuxer.Open(&options, nullptr), 0);
  std::shared_ptr<QELPacket> packet;
  zelvo::test::FdCapture out(1);
  int n = 0;
  while (demuxer.NextPacket(packet) == 0) {
    EXPECT_TRUE(StartsWithStartCode(packet.get()));
    ++n;
  }
  EXPECT_EQ(n, 10);
  // Without a filter the end is returned silently, every time.
  EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_EOF);
  EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_EOF);
  EXPECT_EQ(out.Stop().find("eof"), std::string::npos);
}

TEST(Demuxer, EndOfFileIsLoggedOnceAndReArmedBySeek) {
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 0.4;
  spec.audio = false;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);
  Demuxer demuxer(path);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  std::shared_ptr<QELPacket> packet;
  int n = 0;
  while (demuxer.NextPacket(packet) == 0) ++n;  // the first end of file is met here
  EXPECT_EQ(n, 10);

  zelvo::test::FdCapture out(1);
  EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_EOF);
  EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_EOF);
  EXPECT_EQ(out.Stop().find("ReadPacket eof."), std::string::npos);

  ASSERT_GE(demuxer.Seek(demuxer.video_index(), 0, AVSEEK_FLAG_BACKWARD), 0);
  int again = 0;
  zelvo::test::FdCapture out2(1);
  while (demuxer.NextPacket(packet) == 0) ++again;
  const std::string log = out2.Stop();
  EXPECT_EQ(again, 10);
  size_t first = log.find("ReadPacket eof.");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("ReadPacket eof.", first + 1), std::string::npos);
}

TEST(Demuxer, DurationsMetadataAndAccessors) {
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 2.0;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);
  Demuxer demuxer(path);
  EXPECT_EQ(demuxer.video_duration(), -1);  // not open
  EXPECT_EQ(demuxer.bitrate(), -1);
  EXPECT_EQ(demuxer.video_stream(), nullptr);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_EQ(demuxer.video_duration(), 2000);
  EXPECT_GT(demuxer.bitrate(), 0);
  EXPECT_EQ(demuxer.nb_streams(), 2u);
  EXPECT_NE(demuxer.StreamAtIndex(1), nullptr);
  EXPECT_EQ(demuxer.StreamAtIndex(2), nullptr);
  std::string value;
  EXPECT_TRUE(demuxer.read_metadata("MAJOR_BRAND", &value));  // case-insensitive
  EXPECT_EQ(value, "isom");
  EXPECT_FALSE(demuxer.read_metadata("no-such-key", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(demuxer.get_sphere_mapping_data(nullptr));

  // Unknown stream duration: -1.
  demuxer.video_stream()->duration = AV_NOPTS_VALUE;
  EXPECT_EQ(demuxer.video_duration(), -1);
  demuxer.video_stream()->duration = 900000;
  demuxer.video_stream()->time_base = AVRational{1, 90000};
  EXPECT_EQ(demuxer.video_duration(), 10000);

  // A stream index the file does not have is refused, not passed on.
  EXPECT_EQ(demuxer.Seek(2, 0, 0), AVERROR(EINVAL));
  EXPECT_EQ(demuxer.Seek(-2, 0, 0), AVERROR(EINVAL));
  EXPECT_GE(demuxer.Seek(-1, 0, AVSEEK_FLAG_BACKWARD), 0);

  demuxer.Close();
  demuxer.Close();
  EXPECT_EQ(demuxer.Seek(0, 0, 0), AVERROR(EINVAL));
  EXPECT_EQ(demuxer.video_stream(), nullptr);
  EXPECT_EQ(demuxer.video_duration(), -1);
}

TEST(Demuxer, MissingFileFailsAndClosesHarmlessly) {
  zelvo::test::FdCapture err(2);
  Demuxer demuxer("/nonexistent/file.mp4");
  EXPECT_EQ(demuxer.Open(nullptr, nullptr), AVERROR(ENOENT));
  EXPECT_NE(err.Stop().find("avformat open input error:No such file or directory"), std::string::npos);
  demuxer.Close();
  EXPECT_EQ(demuxer.fmt_ctx(), nullptr);
}

class FileSource : public IOSource {
 public:
  FileSource(const std::string& path, bool seekable) : file_(std::fopen(path.c_str(), "rb")), seekable_(seekable) {}
  ~FileSource() override { std::fclose(file_); }
  bool IsSeekable() override { return seekable_; }
  bool IsWritable() override { return false; }
  int Read(uint8_t* buffer, int size) override {
    size_t n = std::fread(buffer, 1, static_cast<size_t>(size), file_);
    ++reads;
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
  int Write(const uint8_t*, int) override { return AVERROR(EINVAL); }
  int64_t Seek(int64_t offset, int whence) override {
    if (whence == AVSEEK_SIZE) {
      long pos = std::ftell(file_);
      std::fseek(file_, 0, SEEK_END);
      long size = std::ftell(file_);
      std::fseek(file_, pos, SEEK_SET);
      return size;
    }
    if (std::fseek(file_, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(EINVAL);
    return std::ftell(file_);
  }
  int reads = 0;

 private:
  std::FILE* file_;
  bool seekable_;
};

TEST(Demuxer, ReadsThroughACustomSource) {
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 0.4;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);
  auto source = std::make_shared<FileSource>(path, true);
  Demuxer demuxer("");
  ASSERT_EQ(demuxer.Open(nullptr, source), 0);
  EXPECT_EQ(VideoPacketsToTheEnd(demuxer), 10);
  EXPECT_GT(source->reads, 0);
  demuxer.Close();
  EXPECT_EQ(source.use_count(), 1);  // released by Close
}

TEST(Demuxer, UnseekableSourceCannotGoBackForTheMedia) {
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 0.4;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);  // index after the media
  auto source = std::make_shared<FileSource>(path, false);
  Demuxer demuxer("");
  zelvo::test::FdCapture err(2);
  if (demuxer.Open(nullptr, source) == 0) {
    // The index was found by reading past the media, which cannot be read back.
    EXPECT_EQ(demuxer.fmt_ctx()->pb->seekable, 0);
    EXPECT_LT(VideoPacketsToTheEnd(demuxer), 10);
  }
  err.Stop();
  demuxer.Close();
  EXPECT_EQ(source.use_count(), 1);
}

// What a demuxer gives of every packet, in order, from the current position.
struct PacketRecord {
  int stream;
  int64_t pts;
  int64_t dts;
  int size;
  int flags;
  std::string data;
  bool operator==(const PacketRecord& o) const {
    return stream == o.stream && pts == o.pts && dts == o.dts && size == o.size && flags == o.flags && data == o.data;
  }
};

// How many opens of the watched file are queued on `watch`.
int OpensSeen(int watch) {
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(watch, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opens;
}

std::vector<PacketRecord> PacketsToTheEnd(Demuxer& demuxer) {
  std::vector<PacketRecord> records;
  std::shared_ptr<QELPacket> p;
  while (demuxer.NextPacket(p) == 0) {
    records.push_back({p->stream_index, p->pts, p->dts, p->size, p->flags,
                       std::string(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size))});
  }
  return records;
}

// A recording of a fragment a frame (a movie box without samples, then a
// fragment for each frame of each stream: 800 fragments over a megabyte) read from
// disk gives what its bytes give through a caller's source: every packet,
// from the start and after a seek into the middle, which lands on the key
// frame there. Every fragment is walked before the library reads one: a run
// declaring two billion samples behind them is refused.
TEST(Demuxer, AFileOfAFragmentAFrameOnDiskReadsAsThroughASource) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 10.0;
  spec.movflags = "+frag_every_frame+empty_moov";
  const std::string path = MakeMediaFixture(dir.path(), "fragmented", spec);
  const std::string bytes = zelvo::test::ReadFileText(path);
  ASSERT_GT(bytes.size(), size_t{1} << 20);
  std::vector<PacketRecord> fromStart[2], fromMiddle[2];
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "on disk" : "through a source");
    Demuxer demuxer(way == 0 ? path : "");
    if (way == 0) {
      // On disk the check and the library read one descriptor, in large
      // reads: by its path the library asked the system for the file's size
      // at every box, and the check read a few kilobytes at a time.
      const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      // Closes too: the system merges an open queued right behind another.
      ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
      const zelvo::test::SystemReads before = zelvo::test::ReadsOfThisThread();
      ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
      const zelvo::test::SystemReads after = zelvo::test::ReadsOfThisThread();
      EXPECT_EQ(OpensSeen(watch), 1);
      close(watch);
      ASSERT_GT(after.calls, before.calls);
      EXPECT_GE((after.bytes - before.bytes) / (after.calls - before.calls), 16 << 10);
    } else {
      ASSERT_EQ(demuxer.Open(nullptr, std::make_shared<FileSource>(path, true)), 0);
    }
    // Its sound starts first: the pictures come a little later, up to a frame.
    EXPECT_NEAR(demuxer.video_duration(), 10000, 40);
    fromStart[way] = PacketsToTheEnd(demuxer);
    std::vector<PacketRecord> video;
    for (const PacketRecord& r : fromStart[way]) {
      if (r.stream == demuxer.video_index()) video.push_back(r);
    }
    ASSERT_EQ(video.size(), 250u);
    // The key frame of the sixth second, sought from a little after it.
    const PacketRecord& key = video[125];
    ASSERT_TRUE(key.flags & AV_PKT_FLAG_KEY);
    ASSERT_GE(demuxer.Seek(demuxer.video_index(), key.pts + 100, AVSEEK_FLAG_BACKWARD), 0);
    fromMiddle[way] = PacketsToTheEnd(demuxer);
    const auto first = std::find_if(fromMiddle[way].begin(), fromMiddle[way].end(),
                                    [&](const PacketRecord& r) { return r.stream == demuxer.video_index(); });
    ASSERT_NE(first, fromMiddle[way].end());
    EXPECT_EQ(first->pts, key.pts);
  }
  EXPECT_TRUE(fromStart[0] == fromStart[1]);
  EXPECT_TRUE(fromMiddle[0] == fromMiddle[1]);

  zelvo::test::WriteFileText(dir.File("runaway.mp4"), zelvo::test::Mp4WithRunawayFragment(bytes));
  Demuxer runaway(dir.File("runaway.mp4"));
  zelvo::test::FdCapture err(2);
  EXPECT_EQ(runaway.Open(nullptr, nullptr), AVERROR_INVALIDDATA);
  const std::string log = err.Stop();
  EXPECT_NE(log.find("refusing"), std::string::npos) << log;
}

// The editor's media are MP4 and QuickTime files, read locally or over
// HTTP(S). Whatever else the library takes by content is refused before its
// reader runs: a picture under a video's name (decoded whole for its stream
// information), a playlist or concatenation list that opens the file it
// names, a raw stream, another protocol, also through a caller's source.
TEST(Demuxer, OpensOnlyMp4AndQuickTimeFiles) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.seconds = 0.4;
  const std::string mp4 = MakeMediaFixture(dir.path(), "clip", spec);
  spec.extension = "mov";
  const std::string mov = MakeMediaFixture(dir.path(), "clip", spec);
  spec.extension = "tavv";
  spec.container = "mp4";
  const std::string tavv = MakeMediaFixture(dir.path(), "camera", spec);
  spec.extension = "m4a";
  spec.container.clear();
  const std::string m4a = MakeMediaFixture(dir.path(), "sound", spec);
  spec.extension = "h264";
  const std::string raw = MakeMediaFixture(dir.path(), "raw", spec);

  zelvo::test::LoopbackHttp http;
  const std::string served = zelvo::test::ReadFileText(mp4);
  http.server().Get("/clip.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(served, "video/mp4");
  });
  ASSERT_TRUE(http.Start());

  struct Case {
    std::string url;
    int expected;
  };
  std::vector<Case> cases = {{mp4, 0},
                             {mov, 0},
                             {tavv, 0},
                             {m4a, 0},
                             {"file:" + mp4, 0},
                             {http.Url("/clip.mp4"), 0},
                             {raw, AVERROR(EINVAL)},
                             {"concat:" + mp4 + "|" + mp4, AVERROR(EINVAL)},
                             {"subfile,,start,0,end,0,,:" + mp4, AVERROR(EINVAL)}};
  for (const zelvo::test::NamedMedia& file : zelvo::test::ForeignContainerFiles("clip.mp4")) {
    zelvo::test::WriteFileText(dir.File(file.name), file.bytes);
    cases.push_back({dir.File(file.name), AVERROR(EINVAL)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Demuxer demuxer(c.url);
    zelvo::test::FdCapture err(2);
    EXPECT_EQ(demuxer.Open(nullptr, nullptr), c.expected);
    const std::string log = err.Stop();
    if (c.expected == 0) {
      EXPECT_GE(demuxer.audio_index(), 0);
    } else {
      EXPECT_EQ(demuxer.fmt_ctx(), nullptr);
      EXPECT_NE(log.find("avformat open input error:Invalid argument"), std::string::npos) << log;
    }
  }
  http.Stop();

  Demuxer fromSource("");
  EXPECT_EQ(fromSource.Open(nullptr, std::make_shared<FileSource>(dir.File("picture.mp4"), true)), AVERROR(EINVAL));
  Demuxer clipFromSource("");
  EXPECT_EQ(clipFromSource.Open(nullptr, std::make_shared<FileSource>(mp4, true)), 0);
}

// The editor's videos are H.264 and HEVC within the codecs' largest picture,
// in tables their files hold, in the clear. A picture stored as a video, a
// parameter set or sample entry above the highest level, tables declaring
// more samples than the file holds, wherever the library finds them: refused
// as damaged before the library indexes or decodes anything, read locally,
// through a caller's source (seeking or not), over HTTP in ranges and from
// the servers that take none. A video of a codec no reader decodes and an
// encrypted file are refused the same way, with the code of their own
// reason. Real files of the same kinds open by every way in with their first
// frames (a source that cannot seek gives none before an index behind them).
TEST(Demuxer, RefusesOtherCodecsPicturesAndTablesTheFileCannotHold) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  std::map<std::string, std::string> files;
  std::map<std::string, mp4::Refusal> hostile;
  for (const zelvo::test::NamedMedia& file : zelvo::test::HostileMp4Files()) {
    files[file.name] = file.bytes;
    const bool unread = zelvo::test::HostileMp4OfUnreadVideo(file.name);
    hostile[file.name] = unread ? mp4::Refusal::kUnreadVideo : mp4::Refusal::kDamaged;
  }
  for (const zelvo::test::NamedMedia& file : zelvo::test::EncryptedMp4Files()) {
    files[file.name] = file.bytes;
    hostile[file.name] = mp4::Refusal::kEncrypted;
  }
  files["control.mp4"] = zelvo::test::H264Mp4Declaring(64, 64, 64, 64);
  zelvo::test::CodedStreamSpec spec;
  spec.frames = 10;
  spec.extraArgs = {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "100000"};
  files["fragmented.mp4"] = zelvo::test::ReadFileText(zelvo::test::MakeCodedStream(dir.path(), "fragmented", spec));
  spec.encoder = "libx265";
  spec.extraArgs = {"-tag:v", "hvc1"};
  files["hevc.mp4"] = zelvo::test::ReadFileText(zelvo::test::MakeCodedStream(dir.path(), "hevc", spec));
  spec.encoder = "libx264";
  spec.extraArgs = {"-tag:v", "avc3"};
  files["avc3.mp4"] = zelvo::test::ReadFileText(zelvo::test::MakeCodedStream(dir.path(), "avc3", spec));
  zelvo::test::Mp4Layout wide;
  wide.wideOffsets = true;
  files["co64.mp4"] = zelvo::test::Mp4Laid(
      zelvo::test::VisualSampleEntry("avc1", 64, 64, zelvo::test::AvcConfigBox(64, 64)), zelvo::test::H264IdrSample(16),
      wide);
  // A trimmed copy (an edit list) with its sound as QuickTime PCM.
  MediaFixtureSpec media;
  media.seconds = 1.0;
  const std::string plain = MakeMediaFixture(dir.path(), "plain", media);
  std::string output;
  ASSERT_EQ(zelvo::test::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", "0.3", "-i", plain, "-c:v",
                                     "copy", "-c:a", "pcm_s16le", "-movflags", "faststart", dir.File("trimmed_pcm.mov")},
                                    &output),
            0)
      << output;
  files["trimmed_pcm.mov"] = zelvo::test::ReadFileText(dir.File("trimmed_pcm.mov"));
  for (const auto& [name, bytes] : files) zelvo::test::WriteFileText(dir.File(name), bytes);

  // Served in ranges, and as the servers that take none serve: with a length,
  // chunked without one, and chunked from where a range starts.
  const char* const kServed[] = {"ranges", "whole", "chunked", "chunked-ranges"};
  RawLoopbackHttp http([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
    const size_t query = request.target.find('?');
    const auto it = files.find(request.target.substr(1, query - 1));
    const std::string way = request.target.substr(query + 1);
    if (it == files.end()) return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    if (way == "ranges") return RawLoopbackHttp::Ranged(it->second, request.from, it->second.size());
    if (way == "chunked-ranges") return RawLoopbackHttp::ChunkedFrom(it->second, request.from);
    return RawLoopbackHttp::Whole(it->second, way == "chunked");
  });

  for (const auto& [name, bytes] : files) {
    const bool refused = hostile.count(name) > 0;
    for (int way = 0; way < 7; ++way) {
      const std::string served = way >= 3 ? kServed[way - 3] : "";
      SCOPED_TRACE(name + (way == 0   ? " on disk"
                           : way == 1 ? " through a source"
                           : way == 2 ? " through a source that cannot seek"
                                      : " over HTTP, " + served));
      Demuxer demuxer(way == 0 ? dir.File(name) : way >= 3 ? http.Url("/" + name + "?" + served) : "");
      zelvo::test::FdCapture err(2);
      const int opened =
          demuxer.Open(nullptr, way == 1 || way == 2 ? std::make_shared<FileSource>(dir.File(name), way == 1) : nullptr);
      const std::string log = err.Stop();
      if (refused) {
        // Without the file's size (a source that cannot seek, a server that
        // sends no length) tables past the whole-file bound are taken at
        // their word: a recording too long to index. A known size binds
        // what the file may claim.
        const bool sized = way != 2 && served != "chunked" && served != "chunked-ranges";
        const bool pastTheBound = log.find("more than a file indexes") != std::string::npos;
        EXPECT_FALSE(sized && pastTheBound) << log;
        EXPECT_EQ(opened, mp4::RefusalCode(pastTheBound ? mp4::Refusal::kTooLong : hostile.at(name)));
        EXPECT_EQ(demuxer.fmt_ctx(), nullptr);
        EXPECT_NE(log.find("refusing"), std::string::npos) << log;
        continue;
      }
      ASSERT_EQ(opened, 0) << log;
      ASSERT_NE(demuxer.video_stream(), nullptr);
      // A source that cannot seek gives no media before an index behind it.
      if (way == 2) continue;
      std::shared_ptr<QELPacket> packet;
      ASSERT_EQ(demuxer.NextPacket(packet), 0);
      EXPECT_TRUE(StartsWithStartCode(packet.get()));
    }
  }
}

// What the editor never uses the library leaves unread: chapters (a title
// read for each chapter sample, the reference to them followed as often as
// it is named), and the random-access box a file's last bytes point to. A
// chapter track stays what the library made of it when it read chapters,
// data no reader reads, never the subtitle a camera's offset is looked for
// in; the file's own tables give the fragments' times; QuickTime's
// metadata keys are still read. Files as ffmpeg writes them open the same.
TEST(Demuxer, LeavesChaptersAndTheRandomAccessBoxUnread) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec media;
  media.seconds = 1.0;
  const std::string plain = MakeMediaFixture(dir.path(), "plain", media);
  const std::string chapters = dir.File("chapters.txt");
  zelvo::test::WriteFileText(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=300\ntitle=one\n"
                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=300\nEND=600\ntitle=two\n"
                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=600\nEND=1000\ntitle=three\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;  // for ffmpeg, over the plain clip; none: crafted
    bool chapters;
  };
  std::vector<Case> cases = {
      {"chapters.mp4", {"-i", chapters, "-map_metadata", "1", "-c", "copy"}, true},
      {"chapters.mov", {"-i", chapters, "-map_metadata", "1", "-c", "copy"}, true},
      {"fragmented.mp4", {"-c", "copy", "-movflags", "frag_keyframe", "-frag_duration", "200000"}, false},
      {"keys.mov", {"-c", "copy", "-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Zelvo"}, false},
  };
  for (const zelvo::test::NamedMedia& file : zelvo::test::Mp4FilesOfBoxesLeftUnread()) {
    zelvo::test::WriteFileText(dir.File(file.name), file.bytes);
    cases.push_back({file.name, {}, file.name.find("chapters") != std::string::npos});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    if (!c.args.empty()) {
      std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", plain};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(path);
      std::string output;
      ASSERT_EQ(zelvo::test::RunProcess(argv, &output), 0) << output;
    }
    Demuxer demuxer(path);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    EXPECT_EQ(demuxer.fmt_ctx()->nb_chapters, 0u);
    EXPECT_LT(demuxer.subtitle_index(), 0);
    int dropped = 0;
    for (unsigned i = 0; i < demuxer.nb_streams(); ++i) {
      const AVStream* stream = demuxer.StreamAtIndex(i);
      if (stream->discard != AVDISCARD_ALL) continue;
      EXPECT_EQ(stream->codecpar->codec_type, AVMEDIA_TYPE_DATA);
      ++dropped;
    }
    EXPECT_EQ(dropped, c.chapters ? 1 : 0);
    if (c.name == "keys.mov") {
      std::string make;
      EXPECT_TRUE(demuxer.read_metadata("com.apple.quicktime.make", &make));
      EXPECT_EQ(make, "Zelvo");
    }
    std::shared_ptr<QELPacket> packet;
    do {
      ASSERT_EQ(demuxer.NextPacket(packet), 0);
    } while (packet->stream_index != demuxer.video_stream()->index);
    EXPECT_TRUE(StartsWithStartCode(packet.get()));
    // The crafted box lists the fragment at 1000 s; its own tables at 0.
    if (c.args.empty() && !c.chapters) {
      EXPECT_EQ(packet->pts, 0);
    }
  }
}

// Once the boxes hold together, what the streams bring decides: video of a
// codec no reader decodes is dropped beside H.264, neither read nor listed as
// a track (alone it is refused, see above); a movie without a sample (an
// init segment) has no picture to show; a file brings as many tracks as a
// recording may (64) and no more (the library would take 1000, each with its
// own tables and a decoder in the probe).
TEST(Demuxer, KeepsThePictureBesideUnreadableVideoAndRefusesStreamsNoRecordingBrings) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    int packets;  // -1: refused
  };
  std::vector<Case> cases = {{"beside_unnamed.mp4", zelvo::test::H264Mp4BesideUnnamedVideo(), 1},
                             {"tracks_64.mp4", zelvo::test::H264Mp4OfTracks(64), 64}};
  for (const zelvo::test::NamedMedia& file : zelvo::test::Mp4FilesRefusedForTheirStreams()) {
    cases.push_back({file.name, file.bytes, -1});
  }
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    zelvo::test::WriteFileText(path, c.bytes);
    for (const bool throughSource : {false, true}) {
      SCOPED_TRACE(c.name + (throughSource ? " through a source" : " on disk"));
      Demuxer demuxer(throughSource ? "" : path);
      zelvo::test::FdCapture err(2);
      const int opened = demuxer.Open(nullptr, throughSource ? std::make_shared<FileSource>(path, true) : nullptr);
      const std::string log = err.Stop();
      if (c.packets < 0) {
        // Nothing to show is told from damage; the library stops at its
        // stream bound as out of memory.
        EXPECT_EQ(opened, c.name == "init_segment.mp4" ? mp4::RefusalCode(mp4::Refusal::kNoPicture) : AVERROR(ENOMEM));
        EXPECT_EQ(demuxer.fmt_ctx(), nullptr);
        continue;
      }
      ASSERT_EQ(opened, 0) << log;
      ASSERT_NE(demuxer.video_stream(), nullptr);
      EXPECT_EQ(demuxer.video_stream()->codecpar->codec_id, AV_CODEC_ID_H264);
      EXPECT_EQ(demuxer.video_stream()->codecpar->width, 64);
      std::shared_ptr<QELPacket> packet;
      ASSERT_EQ(demuxer.NextPacket(packet), 0);
      EXPECT_EQ(packet->stream_index, demuxer.video_index());
      EXPECT_TRUE(StartsWithStartCode(packet.get()));
      int packets = 1;
      while (demuxer.NextPacket(packet) == 0) ++packets;
      EXPECT_EQ(packets, c.packets);
    }
  }
  auto asset = std::make_shared<MediaAsset>(dir.File("beside_unnamed.mp4"));
  ASSERT_FALSE(asset->Load());
  const std::vector<std::shared_ptr<MediaAssetTrack>> videos = asset->TrackWithMediaType(AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0]->codecId, AV_CODEC_ID_H264);
}

// A track of 20000 one-byte samples within its first millisecond: nothing
// the probe reads gives the picture's parameters, and it would read, keep and
// try to decode each (for 5 million samples in 6 MB: two minutes, 2.9 GB).
// It stops at its bound, and the reader still gets every sample, in order.
TEST(Demuxer, ProbeStopsAtItsBoundAndEverySampleIsStillRead) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  const std::string path = dir.File("one_byte_samples.mp4");
  zelvo::test::WriteFileText(path, zelvo::test::H264Mp4OfOneByteSamples(20000));
  Demuxer demuxer(path);
  zelvo::test::FdCapture err(2);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  const std::string log = err.Stop();
  EXPECT_NE(log.find("stopped after 10000 packets"), std::string::npos) << log.substr(0, 2000);
  std::shared_ptr<QELPacket> packet;
  int64_t read = 0, outOfOrder = 0;
  while (demuxer.ReadNextPacket(packet) == 0) outOfOrder += packet->dts != read++;
  EXPECT_EQ(read, 20000);
  EXPECT_EQ(outOfOrder, 0);
}

// `file` with a 'meta' box of `size` bytes behind its first box: a box the
// check reads whole, looking for its handler.
std::string BehindLargeMeta(std::string file, uint32_t size) {
  std::string meta(size, '\0');
  meta.replace(0, 8, std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size), 'm', 'e', 't', 'a'});
  const size_t chunk = file.find("stco") + 12;
  const uint32_t offset = zelvo::test::BoxBe32(reinterpret_cast<const uint8_t*>(&file[chunk])) + size;
  file.replace(chunk, 4, std::string{char(offset >> 24), char(offset >> 16), char(offset >> 8), char(offset)});
  return file.insert(zelvo::test::BoxBe32(reinterpret_cast<const uint8_t*>(file.data())), meta);
}

// Over HTTP the library indexes the bytes the check read: a server that
// answers the check with one file and the library with another, or claims a
// size it cannot back, shows the library nothing unchecked, also beyond what
// the check keeps of the bytes it read (tables behind 65 MB of them). The
// check reads a movie box of 200000 small boxes in a few requests.
TEST(Demuxer, OverHttpTheLibraryIndexesWhatTheCheckRead) {
  InitFFmpeg();
  const std::string control = zelvo::test::H264Mp4Declaring(64, 64, 64, 64);
  // The same file, its durations declaring 89 million samples.
  std::string inflated = control;
  const size_t stts = inflated.find("stts");
  ASSERT_NE(stts, std::string::npos);
  inflated.replace(stts + 12, 4, std::string("\x05\x4e\x0e\x40", 4));
  for (int honest = 1; honest <= 4; ++honest) {
    SCOPED_TRACE(std::to_string(honest) + " honest answers");
    RawLoopbackHttp server([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
      return RawLoopbackHttp::Ranged(request.index < honest ? control : inflated, request.from, control.size());
    });
    Demuxer demuxer(server.Url("/clip.mp4"));
    zelvo::test::FdCapture err(2);
    const int opened = demuxer.Open(nullptr, nullptr);
    err.Stop();
    if (opened == AVERROR_INVALIDDATA) continue;
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(demuxer.video_duration(), 40);
  }
  {
    SCOPED_TRACE("tables behind 65 MB the check read");
    const std::string honest = BehindLargeMeta(control, 65 << 20);
    const std::string swapped = BehindLargeMeta(inflated, 65 << 20);
    for (const bool swaps : {false, true}) {
      // The file changes between reads: a read of a range sees the one, a
      // read to the end from within it the other.
      RawLoopbackHttp server([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
        const bool other = swaps && request.from > 0 && request.last < 0;
        return RawLoopbackHttp::Ranged(other ? swapped : honest, request.from, honest.size());
      });
      Demuxer demuxer(server.Url("/clip.mp4"));
      zelvo::test::FdCapture err(2);
      const int opened = demuxer.Open(nullptr, nullptr);
      const std::string log = err.Stop();
      if (!swaps) {
        ASSERT_EQ(opened, 0) << log;
        EXPECT_EQ(demuxer.video_duration(), 40);
        continue;
      }
      EXPECT_EQ(opened, AVERROR_INVALIDDATA) << log;
      EXPECT_NE(log.find("are not those read before"), std::string::npos) << log;
    }
  }
  {
    SCOPED_TRACE("a 669-byte file claimed as 64 GiB");
    std::string tables;
    for (const zelvo::test::NamedMedia& file : zelvo::test::HostileMp4Files()) {
      if (file.name == "sample_table.mp4") tables = file.bytes;
    }
    RawLoopbackHttp server([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
      return RawLoopbackHttp::Ranged(tables, request.from, uint64_t{64} << 30);
    });
    Demuxer demuxer(server.Url("/clip.mp4"));
    zelvo::test::FdCapture err(2);
    EXPECT_EQ(demuxer.Open(nullptr, nullptr), mp4::RefusalCode(mp4::Refusal::kTooLong));
    EXPECT_NE(err.Stop().find("more than a file indexes"), std::string::npos);
  }
  {
    SCOPED_TRACE("a movie box of 200000 small boxes");
    zelvo::test::Mp4Layout layout;
    for (int i = 0; i < 200000; ++i) layout.movieAfter.append("\0\0\0\x08" "free", 8);
    const std::string padded = zelvo::test::Mp4Laid(
        zelvo::test::VisualSampleEntry("avc1", 64, 64, zelvo::test::AvcConfigBox(64, 64)),
        zelvo::test::H264IdrSample(16), layout);
    RawLoopbackHttp server([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
      return RawLoopbackHttp::Ranged(padded, request.from, padded.size());
    });
    Demuxer demuxer(server.Url("/clip.mp4"));
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    std::shared_ptr<QELPacket> packet;
    ASSERT_EQ(demuxer.NextPacket(packet), 0);
    EXPECT_TRUE(StartsWithStartCode(packet.get()));
    EXPECT_LE(server.requests(), 6);
  }
}

// A fragmented file over HTTP in ranges is read once: the check asks for the
// boxes between the samples, the library reads the samples (70 MB, 350
// fragments of a frame of 200 KB each).
TEST(Demuxer, AFragmentedFileOverHttpIsReadOnce) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::CodedStreamSpec spec;
  spec.frames = 350;
  // Filler data brings each frame to the bit rate.
  spec.params = "nal-hrd=cbr:filler=1";
  spec.extraArgs = {"-preset", "ultrafast", "-b:v", "40M", "-maxrate", "40M", "-bufsize", "80M", "-movflags",
                    "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "40000"};
  const std::string bytes = zelvo::test::ReadFileText(zelvo::test::MakeCodedStream(dir.path(), "fragmented", spec));
  ASSERT_GT(bytes.size(), size_t{64} << 20);
  std::atomic<uint64_t> served{0};
  zelvo::test::LoopbackHttp http;
  http.server().Get("/clip.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "video/mp4", [&](size_t offset, size_t length, httplib::DataSink& sink) {
      const size_t n = std::min<size_t>(length, 64 << 10);
      if (!sink.write(bytes.data() + offset, n)) return false;
      served += n;
      return true;
    });
  });
  ASSERT_TRUE(http.Start());
  Demuxer demuxer(http.Url("/clip.mp4"));
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  EXPECT_EQ(VideoPacketsToTheEnd(demuxer), 350);
  demuxer.Close();
  http.Stop();
  EXPECT_LT(served.load(), bytes.size() + bytes.size() / 8);
}

// Every network wait is bounded: from a server whose every answer stops after
// 256 KB, the reads of the samples (in the open's probe or after it) fail at
// the wait limit, no end of the file.
TEST(Demuxer, ReadsFromAServerFallenSilentEndAtTheWaitLimit) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.videoKbps = 8000;
  const std::string clip = zelvo::test::ReadFileText(MakeMediaFixture(dir.path(), "clip", spec));
  RawLoopbackHttp server([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
    std::string reply = RawLoopbackHttp::Ranged(clip, request.from, clip.size(), request.last);
    const size_t most = reply.find("\r\n\r\n") + 4 + (256 << 10);
    if (reply.size() <= most) return reply;
    reply.resize(most);
    return {reply, true};
  });
  knife::NetworkLimits limits;
  limits.wait = std::chrono::milliseconds(300);
  zelvo::test::ScopedNetworkLimits scoped(limits);
  Demuxer demuxer(server.Url("/clip.mp4"));
  zelvo::test::FdCapture err(2);
  int read = demuxer.Open(nullptr, nullptr);
  std::shared_ptr<QELPacket> packet;
  while (read == 0) read = demuxer.NextPacket(packet);
  const std::string log = err.Stop();
  EXPECT_NE(read, AVERROR_EOF);
  EXPECT_NE(log.find("no bytes came for 300 ms"), std::string::npos) << log;
}

// Over HTTP an open ends when its transfer stays below the low speed, though
// bytes come within every wait, and a slow but real link is never cut off; a
// read that stalls once is asked again from where it stood, and the file
// opens. From servers taking ranges or not.
TEST(Demuxer, OverHttpAUselessTransferEndsAndAStallIsAskedAgain) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  MediaFixtureSpec spec;
  spec.videoKbps = 2000;
  const std::string path = MakeMediaFixture(dir.path(), "clip", spec);
  const std::string clip = zelvo::test::ReadFileText(path);
  Demuxer local(path);
  ASSERT_EQ(local.Open(nullptr, nullptr), 0);
  const int packets = VideoPacketsToTheEnd(local);
  // Short limits; the paced servers are far from them either way: a drip of
  // 100 bytes a second, a throttle of 800 KB a second.
  knife::NetworkLimits limits;
  limits.wait = std::chrono::milliseconds(1000);
  limits.lowSpeedBytesPerSecond = 4096;
  limits.lowSpeedTime = std::chrono::milliseconds(1000);
  zelvo::test::ScopedNetworkLimits scoped(limits);
  struct Case {
    const char* server;
    bool opens;
    const char* logged;
  };
  const Case cases[] = {
      {"drips", false, "fewer than 4096 bytes a second came for 1000 ms"},
      {"throttles", true, ""},
      {"stalls once", true, "no bytes came for 1000 ms; asked again"},
  };
  for (const Case& c : cases) {
    for (const bool ranges : {true, false}) {
      SCOPED_TRACE(std::string(c.server) + (ranges ? " ranges" : " whole"));
      std::atomic<bool> stalled{false};
      RawLoopbackHttp server([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
        RawLoopbackHttp::Reply reply =
            ranges ? RawLoopbackHttp::Ranged(clip, request.from, clip.size(), request.last) : RawLoopbackHttp::Whole(clip, false);
        const std::string server = c.server;
        if (server == "drips") return RawLoopbackHttp::Paced(reply, 1, std::chrono::milliseconds(10));
        if (server == "throttles") return RawLoopbackHttp::Paced(reply, 16 << 10, std::chrono::milliseconds(20));
        // The first long answer read stops half way, and its connection stays
        // silent (the first answer of a server taking ranges is not read: the
        // size is asked for by the last byte).
        const size_t body = reply.bytes.find("\r\n\r\n") + 4;
        if ((ranges && request.index == 0) || reply.bytes.size() - body < (64 << 10) || stalled.exchange(true)) {
          return reply;
        }
        return RawLoopbackHttp::StalledHalfWay(reply);
      });
      Demuxer demuxer(server.Url("/clip.mp4"));
      zelvo::test::FdCapture err(2);
      const int opened = demuxer.Open(nullptr, nullptr);
      const int read = opened == 0 ? VideoPacketsToTheEnd(demuxer) : 0;
      const std::string log = err.Stop();
      EXPECT_EQ(opened, c.opens ? 0 : AVERROR(ETIMEDOUT)) << log;
      EXPECT_EQ(read, c.opens ? packets : 0);
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

// Cover art, of a clip or of a music file, is a still: kept when the picture
// passes the still checks, and never decoded to find its stream information
// (its size stays unknown). A cover the checks refuse (a BMP as taggers add
// one, a JPEG of a thousand scans) is dropped and the rest of the file opens.
TEST(Demuxer, CoverArtIsACheckedStillNeverDecoded) {
  InitFFmpeg();
  zelvo::test::TempDir dir;
  zelvo::test::CodedStreamSpec spec;
  spec.frames = 5;
  const std::string clip = zelvo::test::MakeCodedStream(dir.path(), "clip", spec);
  std::string output;
  const std::string cover = dir.File("cover.png");
  ASSERT_EQ(zelvo::test::RunProcess({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=640x320", "-frames:v", "1", cover},
                                    &output),
            0)
      << output;
  const std::string music = dir.File("music.m4a");
  ASSERT_EQ(zelvo::test::RunProcess({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-c:a",
                                     "aac", music},
                                    &output),
            0)
      << output;
  zelvo::test::WriteFileText(dir.File("bomb.jpg"), zelvo::test::JpegOfEmptyScans(16384, 8192, 1000));
  // The picture is the last stream, marked as the file's cover.
  auto withCover = [&](const std::string& media, const std::string& picture, const std::string& name) {
    const std::string out = dir.File(name);
    const std::string pictureIndex = media == music ? "0" : "1";
    EXPECT_EQ(zelvo::test::RunProcess({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", media, "-i", picture, "-map",
                                       "0", "-map", "1", "-c", "copy", "-disposition:v:" + pictureIndex,
                                       "attached_pic", out},
                                      &output),
              0)
        << output;
    return out;
  };

  const std::string bmpCover = dir.File("bmp_cover.mp4");
  zelvo::test::WriteFileText(
      bmpCover, zelvo::test::Mp4WithCover(zelvo::test::ReadFileText(clip), zelvo::test::BmpDeclaring(64, 64), 27));
  struct Case {
    std::string path;
    int videoWidth;  // 0: no video
    bool coverKept;
  };
  const Case cases[] = {
      {withCover(clip, cover, "clip_cover.mp4"), 320, true},
      {withCover(music, cover, "music_cover.m4a"), 0, true},
      {withCover(clip, dir.File("bomb.jpg"), "clip_bomb_cover.mp4"), 320, false},
      {bmpCover, 320, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Demuxer demuxer(c.path);
    zelvo::test::FdCapture err(2);
    const int opened = demuxer.Open(nullptr, nullptr);
    const std::string log = err.Stop();
    ASSERT_EQ(opened, 0) << log;
    int covers = 0;
    for (unsigned i = 0; i < demuxer.nb_streams(); ++i) {
      const AVStream* stream = demuxer.StreamAtIndex(i);
      if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
      ++covers;
      EXPECT_EQ(stream->codecpar->width, 0);
      EXPECT_EQ(stream->discard == AVDISCARD_ALL, !c.coverKept);
    }
    EXPECT_EQ(covers, 1);
    EXPECT_EQ(log.find("dropping stream") != std::string::npos, !c.coverKept) << log;
    if (c.videoWidth == 0) {
      EXPECT_EQ(demuxer.video_stream()->disposition & AV_DISPOSITION_ATTACHED_PIC, AV_DISPOSITION_ATTACHED_PIC);
      continue;
    }
    ASSERT_NE(demuxer.video_stream(), nullptr);
    EXPECT_EQ(demuxer.video_stream()->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(demuxer.video_stream()->codecpar->width, c.videoWidth);
    // The picture's packets come, and nothing of a dropped cover (whose
    // picture the library queued as it opened the file).
    std::shared_ptr<QELPacket> packet;
    int pictures = 0;
    while (demuxer.NextPacket(packet) == 0) {
      EXPECT_NE(demuxer.StreamAtIndex(packet->stream_index)->discard, AVDISCARD_ALL);
      pictures += packet->stream_index == demuxer.video_index();
    }
    EXPECT_EQ(pictures, 5);
  }
}

// Through a proxy an HTTPS address is a tunnel the proxy opens ("httpproxy"
// under TLS): the protocol list lets it through, and the request reaches the
// proxy instead of being refused by the list.
TEST(Demuxer, HttpsThroughAProxyReachesTheProxy) {
  InitFFmpeg();
  // The proxy notes the first line of every request and closes the
  // connection unanswered. (An answer would show a leak of the library's: its
  // tunnel keeps the HTTP version of the proxy's status line, 4 bytes, past
  // its close.)
  std::mutex mutex;
  std::vector<std::string> lines;
  RawLoopbackHttp proxy([&](const RawLoopbackHttp::Request& request) -> RawLoopbackHttp::Reply {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(request.line);
    return std::string();
  });
  ASSERT_GT(proxy.port(), 0);
  const char* before = std::getenv("http_proxy");
  const std::string kept = before ? before : "";
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  Demuxer demuxer("https://media.invalid/clip.mp4");
  zelvo::test::FdCapture err(2);
  EXPECT_LT(demuxer.Open(nullptr, nullptr), 0);
  const std::string log = err.Stop();
  before ? setenv("http_proxy", kept.c_str(), 1) : unsetenv("http_proxy");
  EXPECT_EQ(log.find("whitelist"), std::string::npos) << log;
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(lines.empty()) << log;
  EXPECT_EQ(lines.front(), "CONNECT media.invalid:443 HTTP/1.1");
}

}  // namespace
}  // namespace tav
