// The check of the boxes the library's MP4 reader sizes its sample index and
// pictures by: every kind of real file passes; a table, a sample count or a
// picture the file cannot hold is refused, and nothing is read outside the file.
#include "ffcodecext/mp4/mp4_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport/camera_clip.h"
#include "testsupport/coded_streams.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using tav::mp4::Verdict;
using namespace zelvo::test;

// Bytes in memory as an HTTP answer without a length gives them: reads
// past their end fail.
class UnsizedBytes : public tav::mp4::MemoryBytes {
 public:
  using MemoryBytes::MemoryBytes;
  int64_t Size() override { return -1; }
};

// A file's bytes, read where they lie: a sparse file's holes cost nothing.
class FileBytes : public tav::mp4::ByteSource {
 public:
  FileBytes(const std::string& path, bool sized) : fd_(open(path.c_str(), O_RDONLY)), sized_(sized) {}
  ~FileBytes() override { close(fd_); }
  int64_t Size() override {
    struct stat st {};
    return sized_ && fstat(fd_, &st) == 0 ? st.st_size : -1;
  }
  bool ReadAt(uint64_t offset, uint8_t* dst, size_t n) override {
    return pread(fd_, dst, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
  }

 private:
  int fd_;
  bool sized_;
};

Verdict Check(const std::string& bytes, std::string* failure, bool sized = true) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  tav::mp4::MemoryBytes source(data, bytes.size());
  UnsizedBytes unsized(data, bytes.size());
  return tav::mp4::CheckBoxes(sized ? static_cast<tav::mp4::ByteSource&>(source) : unsized, failure);
}

// A QuickTime sound sample entry (version 0) of `fourcc`, of 16 bits and
// `channels`.
std::string SoundEntry(const std::string& fourcc, char channels = 1) {
  const std::string fields = std::string(6, '\0') + std::string("\0\1", 2) + std::string(8, '\0') +
                             std::string("\0", 1) + channels + std::string("\0\x10", 2) + std::string(4, '\0') +
                             std::string("\xac\x44\0\0", 4);
  const uint32_t size = static_cast<uint32_t>(fields.size() + 8);
  return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                     static_cast<char>(size)} + fourcc + fields;
}

// A QuickTime sound track counted sample by sample: `samples` of a byte (a
// constant size of 1), each of one time unit, over `bytes` of data, described
// by `entry`.
std::string SoundSampleBySample(const std::string& handler, uint32_t samples, size_t bytes,
                                const std::string& entry = SoundEntry("ima4")) {
  Mp4Layout layout;
  layout.handler = handler;
  layout.samples = samples;
  layout.sampleSize = 1;
  layout.sampleDuration = 1;
  return Mp4Laid(entry, std::string(bytes, '\0'), layout);
}

// `input` rewritten by the ffmpeg tool with `args` into dir/name.
std::string Remuxed(const TempDir& dir, const std::string& input, const std::vector<std::string>& args,
                    const std::string& name) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir.File(name));
  for (size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] == "IN") argv[i] = input;
  }
  std::string output;
  if (RunProcess(argv, &output) != 0) ADD_FAILURE() << output;
  return dir.File(name);
}

// The file with the 32-bit field `at` bytes into the first box of `path`
// (its header included) set to `value`.
std::string WithField(const std::string& bytes, const std::string& path, size_t at, uint32_t value) {
  std::vector<uint8_t> b(bytes.begin(), bytes.end());
  std::vector<FoundBox> boxes;
  WalkBoxes(b, 0, b.size(), "", &boxes);
  for (const FoundBox& box : boxes) {
    if (box.path != path) continue;
    std::string out = bytes;
    for (int i = 0; i < 4; ++i) out[box.offset + at + i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
  }
  ADD_FAILURE() << "no box " << path;
  return bytes;
}

TEST(Mp4Check, EveryKindOfRealFilePasses) {
  TempDir dir;
  std::vector<std::string> paths;
  CodedStreamSpec spec;
  spec.frames = 30;
  paths.push_back(MakeCodedStream(dir.path(), "h264", spec));
  spec.extraArgs = {"-movflags", "faststart"};
  paths.push_back(MakeCodedStream(dir.path(), "h264_faststart", spec));
  spec.extraArgs = {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "200000"};
  paths.push_back(MakeCodedStream(dir.path(), "h264_fragmented", spec));
  spec.extraArgs = {"-movflags", "frag_keyframe+global_sidx", "-frag_duration", "200000"};
  paths.push_back(MakeCodedStream(dir.path(), "h264_indexed", spec));
  spec.encoder = "libx265";
  spec.extraArgs = {"-tag:v", "hvc1"};
  paths.push_back(MakeCodedStream(dir.path(), "hevc", spec));
  spec.extraArgs = {"-movflags", "frag_keyframe+empty_moov", "-frag_duration", "200000"};
  paths.push_back(MakeCodedStream(dir.path(), "hevc_fragmented", spec));
  CameraClipSpec clip;
  clip.width = 256;
  clip.frames = 4;
  paths.push_back(MakeCameraClip(dir.path(), clip).Path());
  const std::string control = dir.File("control.mp4");
  WriteFileText(control, H264Mp4Declaring(64, 64, 64, 64));
  paths.push_back(control);
  // The widest picture of the highest level, by the parameter set and by the
  // sample entry; and the editor's own largest exports, above that level.
  const std::string widest = dir.File("widest.mp4");
  WriteFileText(widest, H264Mp4Declaring(16880, 2112, 16888, 2111));
  paths.push_back(widest);
  // What other writers make: a trimmed copy (an edit list), chapters, three
  // sound tracks, avc3 and hev1, QuickTime PCM and ADPCM, metadata keys, wide
  // chunk offsets, sound counted sample by sample.
  MediaFixtureSpec media;
  media.width = 128;
  media.height = 64;
  media.seconds = 1.0;
  const std::string plain = MakeMediaFixture(dir.path(), "clip", media);
  const std::string chapters = dir.File("chapters.txt");
  WriteFileText(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=a\n"
                          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=b\n");
  paths.push_back(Remuxed(dir, plain, {"-ss", "0.3", "-i", "IN", "-c", "copy"}, "trimmed.mp4"));
  paths.push_back(Remuxed(dir, plain, {"-i", "IN", "-i", chapters, "-map_metadata", "1", "-c", "copy"}, "chapters.mov"));
  paths.push_back(Remuxed(dir, plain, {"-i", "IN", "-map", "0:v", "-map", "0:a", "-map", "0:a", "-map", "0:a", "-c", "copy"},
                          "three_sounds.mp4"));
  // A fragment a frame with its sound: the writer's random-access tables of
  // the two tracks interleave, and the library never reads them. And 60,000
  // fragments under one index that reaches the file's end, which the library
  // takes a fragment at a time as it reads on.
  paths.push_back(Remuxed(dir, plain, {"-i", "IN", "-c", "copy", "-movflags", "frag_every_frame+empty_moov+default_base_moof"},
                          "every_frame.mp4"));
  // Of unknown size, the library cannot tell that index complete, and it
  // reads every fragment at the open: that one is refused then.
  const std::string indexed = Remuxed(dir, plain,
                                      {"-stream_loop", "1999", "-i", "IN", "-an", "-c", "copy", "-movflags",
                                       "frag_every_frame+empty_moov+default_base_moof+global_sidx"},
                                      "every_frame_indexed.mp4");
  paths.push_back(indexed);
  paths.push_back(Remuxed(dir, plain, {"-i", "IN", "-c", "copy", "-c:a", "pcm_s16le"}, "pcm.mov"));
  paths.push_back(Remuxed(dir, plain, {"-i", "IN", "-c", "copy", "-c:a", "adpcm_ima_qt"}, "ima4.mov"));
  paths.push_back(Remuxed(dir, plain,
                          {"-i", "IN", "-c", "copy", "-movflags", "use_metadata_tags", "-metadata",
                           "com.apple.quicktime.make=Zelvo"},
                          "keys.mov"));
  spec = CodedStreamSpec();
  spec.frames = 10;
  spec.extraArgs = {"-tag:v", "avc3"};
  paths.push_back(MakeCodedStream(dir.path(), "avc3", spec));
  spec.encoder = "libx265";
  spec.extraArgs = {"-tag:v", "hev1"};
  paths.push_back(MakeCodedStream(dir.path(), "hev1", spec));
  const std::string crafted[][2] = {
      {"co64.mp4", [] {
         Mp4Layout layout;
         layout.wideOffsets = true;
         return Mp4Laid(VisualSampleEntry("avc1", 64, 64, AvcConfigBox(64, 64)), H264IdrSample(16), layout);
       }()},
      {"sound_by_sample.mov", SoundSampleBySample("soun", 64000, 34000)},
  };
  for (const auto& [name, bytes] : crafted) {
    WriteFileText(dir.File(name), bytes);
    paths.push_back(dir.File(name));
  }
  // Boxes the library is told to leave unread.
  for (const NamedMedia& file : Mp4FilesOfBoxesLeftUnread()) {
    WriteFileText(dir.File(file.name), file.bytes);
    paths.push_back(dir.File(file.name));
  }
  for (const int height : {5000, 10000}) {
    const std::string exported = dir.File("exported" + std::to_string(height) + ".mp4");
    WriteFileText(exported, H264Mp4Declaring(10000, height, 10000, height));
    paths.push_back(exported);
  }
  for (const std::string& path : paths) {
    for (const bool sized : {true, false}) {
      std::string failure;
      const Verdict verdict = Check(ReadFileText(path), &failure, sized);
      if (path == indexed && !sized) {
        EXPECT_EQ(verdict, Verdict::kDamaged);
        continue;
      }
      EXPECT_EQ(verdict, Verdict::kAllowed)
          << path << (sized ? "" : " of unknown size") << ": " << failure;
    }
  }
}

// Cameras record uncompressed sound for hours: the library indexes it a
// chunk at a time, in pieces of up to 1024 samples, whatever the version of
// its entry, and every such recording passes, with its size or without.
// Before, anything past 5 min 49 s at 48 kHz was refused as corrupted.
TEST(Mp4Check, HoursOfUncompressedSoundPass) {
  TempDir dir;
  const PcmRecordingSpec recordings[] = {
      {600, 2, 2, "twos", 0},  {600, 2, 3, "in24", 1},   {3600, 4, 2, "sowt", 1},
      {3600, 4, 3, "lpcm", 2}, {10800, 2, 2, "sowt", 0}, {10800, 4, 3, "in24", 1},
  };
  for (const PcmRecordingSpec& spec : recordings) {
    const std::string path = dir.File(std::to_string(spec.seconds) + "s_" + spec.fourcc + ".mov");
    WritePcmRecording(path, spec);
    SCOPED_TRACE(path);
    for (const bool sized : {true, false}) {
      FileBytes bytes(path, sized);
      std::string failure;
      EXPECT_EQ(tav::mp4::CheckBoxes(bytes, &failure), Verdict::kAllowed) << failure;
    }
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(input->nb_streams, 2u);
    EXPECT_EQ(avformat_index_get_entries_count(input->streams[1]), spec.seconds * 47);
    // Its first second: the pictures, then the sound.
    AVPacket* packet = av_packet_alloc();
    std::vector<int> read(2, 0);
    while (read[1] == 0 && read[0] <= spec.frameRate && av_read_frame(input, packet) == 0) {
      ++read[packet->stream_index];
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_EQ(read, std::vector<int>({spec.frameRate, 1}));
    avformat_close_input(&input);
  }
}

// The dearest day of what recorders write: 120 fps with B-frames, the edit
// list they bring, and its sound (10 million pictures). It was refused as
// corrupted when the whole-file budget held only a day without B-frames.
TEST(Mp4Check, ADayAt120FpsWithItsSoundPasses) {
  TempDir dir;
  const std::string path = dir.File("day_120fps.mp4");
  LongRecordingSpec spec;
  spec.seconds = 24 * 3600;
  spec.fps = 120;
  WriteLongRecording(path, spec);
  for (const bool sized : {true, false}) {
    FileBytes bytes(path, sized);
    std::string failure;
    EXPECT_EQ(tav::mp4::CheckBoxes(bytes, &failure), Verdict::kAllowed) << (sized ? "" : "of unknown size: ") << failure;
  }
}

TEST(Mp4Check, RefusesWhatTheFileCannotHold) {
  TempDir dir;
  const std::string control = H264Mp4Declaring(64, 64, 64, 64);
  CodedStreamSpec spec;
  spec.frames = 30;
  spec.extraArgs = {"-movflags", "frag_keyframe+empty_moov+default_base_moof+global_sidx", "-frag_duration",
                    "200000"};
  const std::string fragmented = ReadFileText(MakeCodedStream(dir.path(), "fragmented", spec));
  spec.extraArgs = {"-encryption_scheme", "cenc-aes-ctr", "-encryption_key", "76a6c65c5ea762046bd749a2e632ccbb",
                    "-encryption_kid", "a7e61c373e219033c21091fa607bf3b8"};
  const std::string encrypted = ReadFileText(MakeCodedStream(dir.path(), "encrypted", spec));
  const std::string stbl = "moov/trak/mdia/minf/stbl/";
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
    bool bySizeAlone = false;  // within the index's bounds when the size is unknown
  };
  std::vector<Case> cases = {
      {"89 million samples of one size", H264Mp4Declaring(64, 64, 64, 64, 89000000), "declares 89000000 samples"},
      {"a parameter set of 16000 x 16000", H264Mp4Declaring(16000, 16000, 64, 64), "sequence parameter set"},
      {"a sample entry of 20000 x 1000", H264Mp4Declaring(64, 64, 20000, 1000), "20000 x 1000"},
      {"a parameter set past 10240 x 10240", H264Mp4Declaring(10240, 10256, 64, 64), "sequence parameter set"},
      {"a sample entry past 10240 x 10240", H264Mp4Declaring(64, 64, 10240, 10256), "10240 x 10256"},
      {"chunk offsets past their box", WithField(control, stbl + "stco", 12, 1000), "'stco' table declares 1000"},
      {"sample sizes past their box", WithField(control, stbl + "stsz", 16, 50), "'stsz' table declares 50"},
      {"durations of 4 billion samples", WithField(control, stbl + "stts", 16, 0xffffffffu), "4294967295 samples"},
      {"a chunk of 4 billion samples", WithField(control, stbl + "stsc", 20, 0xffffffffu), "4294967295 samples"},
      {"a compressed movie box", WithField(control, "moov/trak", 4, 0x636d6f76), "compressed"},
      {"a fragment of 2 billion samples", WithField(fragmented, "moof/traf/trun", 12, 0x7fffffff), "2147483647"},
      // The writer's index is of version 1: its count ends 40 bytes into the box.
      {"a segment index past its box", WithField(fragmented, "sidx", 36, 0xffff), "'sidx' table declares 65535"},
  };
  // Where the library finds what the check once did not walk.
  const std::map<std::string, std::string> hostile = {
      {"tables_in_trak.mp4", "89000000 samples"},  {"tables_in_mdia.mp4", "89000000 samples"},
      {"tables_in_minf.mp4", "89000000 samples"},  {"tables_in_edts.mp4", "89000000 samples"},
      {"tables_in_udta.mp4", "89000000 samples"},  {"movie_hoov.mp4", "89000000 samples"},
      {"movie_free.mp4", "89000000 samples"},      {"movie_nested.mp4", "89000000 samples"},
      {"run_beside_traf.mp4", "85000000 samples"}, {"compressed_hoov.mp4", "compressed"},
      {"sample_groups.mp4", "'sgpd' table declares 2147483647"},
      {"edit_list.mp4", "1000000 edits"},          {"one_byte_samples.mp4", "89000000 samples"},
      {"tables_in_wave.mp4", "89000000 samples"},  {"tables_in_ilst.mp4", "89000000 samples"},
      // What the library spends by small boxes' counts and loops.
      {"hevc_sync_groups.mp4", "sync sample groups name 90000000 samples"},
      {"metadata_keys.mp4", "'keys' box declares 60000000 keys"},
      {"runs_beside_headless_track.mp4", "a track has no header"},
      {"runs_beside_negative_track_id.mp4", "2147483648, reads as negative"},
      {"segment_indexes_backwards.mp4", "lists fragments out of order"},
      {"runs_before_listed_fragments.mp4", "steps through them"},
      {"runs_under_a_complete_index.mp4", "steps through them"},
  };
  // Totals past what the file holds, each track and table within it (and
  // the whole within a file's index when its size is unknown).
  const std::map<std::string, std::string> totals = {
      {"tracks_past_total.mp4", "tables and indexes take the room of"},
      {"empty_fragments.mp4", "tables and indexes take the room of"},
      {"time_offsets_spread.mp4", "tables and indexes take the room of"},
  };
  const size_t made = cases.size();
  for (const std::vector<NamedMedia>& list : {HostileMp4Files(), Mp4FilesPastTheirTotal()}) {
    for (const NamedMedia& file : list) {
      const auto it = hostile.find(file.name);
      const auto total = totals.find(file.name);
      if (it != hostile.end()) cases.push_back({file.name, file.bytes, it->second});
      if (total != totals.end()) cases.push_back({file.name, file.bytes, total->second, true});
    }
  }
  EXPECT_EQ(cases.size(), made + hostile.size() + totals.size());
  // The editor has no keys: any box of encryption is refused, and what the
  // library's own writer encrypts.
  for (const NamedMedia& file : EncryptedMp4Files()) cases.push_back({file.name, file.bytes, "encrypted"});
  cases.push_back({"encrypted by the library's writer", encrypted, "encrypted"});
  // An index of the whole budget is all a file may take: its tables come on
  // top.
  const uint32_t most = static_cast<uint32_t>(tav::mp4::kMaxIndexBytes / 24);
  cases.push_back({"an index of the budget beside its tables", H264Mp4Declaring(64, 64, 64, 64, most),
                   "declares " + std::to_string(most) + " samples"});
  // Sound counted sample by sample packs at most eight samples a byte, and
  // only sound does.
  cases.push_back({"sound of 9 samples a byte", SoundSampleBySample("soun", 9 * 40000, 40000), "360000 samples", true});
  cases.push_back({"video of 2 samples a byte", SoundSampleBySample("vide", 80000, 40000), "80000 samples", true});
  // Uncompressed sound takes a byte a channel at least.
  cases.push_back({"stereo sound of a byte a frame", SoundSampleBySample("soun", 40000, 40000, SoundEntry("twos", 2)),
                   "40000 samples of sound", true});
  for (const Case& c : cases) {
    // Without a size the same bounds hold, short of the file's own.
    for (const bool sized : {true, false}) {
      std::string failure;
      const Verdict verdict = Check(c.bytes, &failure, sized);
      EXPECT_EQ(verdict, !sized && c.bySizeAlone ? Verdict::kAllowed : Verdict::kDamaged) << c.name << (sized ? "" : " of unknown size");
      if (sized) {
        EXPECT_NE(failure.find(c.reason), std::string::npos) << c.name << ": " << failure;
      }
    }
  }
  // Cut short anywhere, a file is walked within its bytes.
  for (size_t size = 0; size < control.size(); size += 7) {
    std::string failure;
    EXPECT_NE(Check(control.substr(0, size), &failure), Verdict::kUnreadable) << size << ": " << failure;
  }
}

}  // namespace
