// The check of the boxes the library's MP4 reader sizes its sample index and
// pictures by: every kind of real file passes; a table, a sample count or a
// picture the file cannot hold is refused, and nothing is read outside the file.
#include "ffcodecext/mp4/mp4_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/camera_clip.h"
#include "testsupport/coded_streams.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"

namespace {

using tav::mp4::Verdict;
using namespace zelvo::test;

Verdict Check(const std::string& bytes, std::string* failure) {
  tav::mp4::MemoryBytes source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return tav::mp4::CheckBoxes(source, failure);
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
  for (const int height : {5000, 10000}) {
    const std::string exported = dir.File("exported" + std::to_string(height) + ".mp4");
    WriteFileText(exported, H264Mp4Declaring(10000, height, 10000, height));
    paths.push_back(exported);
  }
  for (const std::string& path : paths) {
    std::string failure;
    EXPECT_EQ(Check(ReadFileText(path), &failure), Verdict::kAllowed) << path << ": " << failure;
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
  const std::string stbl = "moov/trak/mdia/minf/stbl/";
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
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
  for (const Case& c : cases) {
    std::string failure;
    EXPECT_EQ(Check(c.bytes, &failure), Verdict::kDamaged) << c.name;
    EXPECT_NE(failure.find(c.reason), std::string::npos) << c.name << ": " << failure;
  }
  // Cut short anywhere, a file is walked within its bytes.
  for (size_t size = 0; size < control.size(); size += 7) {
    std::string failure;
    EXPECT_NE(Check(control.substr(0, size), &failure), Verdict::kUnreadable) << size << ": " << failure;
  }
}

}  // namespace
