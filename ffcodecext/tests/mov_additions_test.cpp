/*
 * Tests two metadata boxes, the spherical-video uuid box and the SA3D spatial-audio box, and the
 * function that writes them into an existing MP4. The first tests compare the built bytes with
 * fixed sizes and contents. The rewrite tests make a real clip with ffmpeg, call AddTrackBoxes on
 * it in place, then list the boxes again to check position and size. Decoded checksums taken
 * before and after show that samples are still found. The last test checks that refused calls
 * leave the input's bytes as they were.
 */
#include "ffcodecext/movenc/mov_additions.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/testsupport.h"

namespace tav::mp4 {
namespace {

using zelvo::test::BoxBe32;
using zelvo::test::FoundBox;
using zelvo::test::ListBoxes;
using zelvo::test::ReadFileBytes;

// nth counts down on matching paths only, because && skips the decrement for other boxes: nth 1
// passes over the first match and returns the second. The result points into boxes, so it is valid
// only while that vector lives unchanged.
const FoundBox* Find(const std::vector<FoundBox>& boxes, const std::string& path, size_t nth = 0) {
  for (const FoundBox& box : boxes) {
    if (box.path == path && nth-- == 0) return &box;
  }
  return nullptr;
}

// Decoded content of every stream, one checksum per frame.
std::string FrameChecksums(const std::string& path) {
  std::string out;
  // The final "-" sends the framemd5 listing to standard output, which RunProcess collects in out;
  // "-map 0" takes in the sound as well as the pictures.
  int rc = zelvo::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"}, &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

TEST(SphericalV1Box, LayoutForEquirectangularMono) {
  const std::string xml = SphericalV1Xml("equirectangular", "mono");
  EXPECT_EQ(xml.size(), 502u);
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 8);
  EXPECT_EQ(xml.back(), '\n');
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(xml.rfind("<rdf:SphericalVideo xmlns:GSpherical='http://ns.google.com/videos/1.0/spherical/'\n", 0), 0u);
  EXPECT_NE(xml.find("\n<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n"), std::string::npos);
  EXPECT_NE(xml.find("\n<GSpherical:StereoMode>mono</GSpherical:StereoMode><GSpherical:StitchingSoftware>"
                     "Tavrolux</GSpherical:StitchingSoftware>\n"),
            std::string::npos);

  const std::vector<uint8_t> box = SphericalV1Box("equirectangular", "mono");
  // An assertion that stops the test, since the checks below read at fixed offsets. 4 bytes of
  // size, 4 of type and 16 of uuid make 24, and 24 + 502 of text is 526.
  ASSERT_EQ(box.size(), 526u);
  EXPECT_EQ(BoxBe32(box.data()), 526u);
  EXPECT_EQ(std::string(box.begin() + 4, box.begin() + 8), "uuid");
  const uint8_t uuid[16] = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                            0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};
  EXPECT_EQ(std::memcmp(box.data() + 8, uuid, 16), 0);
  EXPECT_EQ(std::string(box.begin() + 24, box.end()), xml);
}

TEST(SphericalV1Box, TextIsVerbatimAndCutAt1023Bytes) {
  EXPECT_NE(SphericalV1Xml("half_equirectangular", "left-right")
                .find("<GSpherical:ProjectionType>half_equirectangular</GSpherical:ProjectionType>"),
            std::string::npos);
  // The name alone is longer than the limit, so the cut falls inside it and the closing tags are
  // lost. The box size must follow the cut text: 24 + 1023 = 1047.
  const std::string longName(2000, 'x');
  const std::string xml = SphericalV1Xml(longName, "mono");
  EXPECT_EQ(xml.size(), 1023u);
  const std::vector<uint8_t> box = SphericalV1Box(longName, "mono");
  EXPECT_EQ(box.size(), 1047u);
  EXPECT_EQ(BoxBe32(box.data()), 1047u);
}

TEST(SpatialAudioBox, Layout) {
  // Numbers are big-endian. The leading 36 counts the whole box, 8 bytes of header and 28 of
  // content; the 4 that ends the first row counts the four 32-bit channel indexes after it, 0 to
  // 3.
  const std::vector<uint8_t> expected = {0, 0, 0, 36, 'S', 'A', '3', 'D', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 4,
                                         0, 0, 0, 0,  0,   0,   0,   1,   0, 0, 0, 2, 0, 0, 0, 3};
  EXPECT_EQ(SpatialAudioBox(), expected);
}

// The additions must survive every layout the MP4 writer produces: index at
// the end, index moved to the front (chunk offsets shift), and fragments with
// absolute base offsets.
struct LayoutCase {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores.
  const char* name;
  std::vector<std::string> remuxFlags;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TrackBoxRewrite : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TrackBoxRewrite, AddsBoxesAndKeepsEveryFrameReadable) {
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.seconds = 1.0;
  spec.gop = 10;
  const std::string source = zelvo::test::MakeMediaFixture(dir.path(), "src", spec);
  const std::string path = dir.File("out.mp4");
  // The title is there to give the video track a udta box, which the position check below needs.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-map", "0", "-c",
                                   "copy", "-metadata:s:v:0", "title=Pano"};
  // ffmpeg applies options to the next file named, so the layout flags must come before the output
  // path.
  argv.insert(argv.end(), GetParam().remuxFlags.begin(), GetParam().remuxFlags.end());
  argv.push_back(path);
  std::string out;
  ASSERT_EQ(zelvo::test::RunProcess(argv, &out), 0) << out;
  // Taken from the remuxed file rather than the source, so a difference later can come only from
  // the rewrite.
  const std::string before = FrameChecksums(path);

  std::string error;
  // Each entry holds a track ID, a box for the trak itself and a box for its sound sample entry;
  // an empty one adds nothing. Track 1 is the video, track 2 the AAC sound.
  ASSERT_TRUE(AddTrackBoxes(path,
                            {{1, SphericalV1Box("equirectangular", "mono"), {}}, {2, {}, SpatialAudioBox()}},
                            &error))
      << error;

  bool ok = false;
  const auto boxes = ListBoxes(path, &ok);
  ASSERT_TRUE(ok) << "box sizes do not add up";
  const FoundBox* uuid = Find(boxes, "moov/trak/uuid");
  ASSERT_NE(uuid, nullptr);
  EXPECT_EQ(uuid->size, 526u);
  // The video track's user data follows the new box directly.
  const FoundBox* udta = Find(boxes, "moov/trak/udta");
  ASSERT_NE(udta, nullptr);
  EXPECT_EQ(udta->offset, uuid->offset + uuid->size);
  EXPECT_EQ(Find(boxes, "moov/trak/uuid", 1), nullptr);  // only the video track got one
  const FoundBox* esds = Find(boxes, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
  const FoundBox* sa3d = Find(boxes, "moov/trak/mdia/minf/stbl/stsd/mp4a/SA3D");
  ASSERT_NE(esds, nullptr);
  ASSERT_NE(sa3d, nullptr);
  EXPECT_EQ(sa3d->offset, esds->offset + esds->size);

  // Inserted boxes can move the media data, and a chunk or base offset left at its old value would
  // make ffmpeg decode other bytes or fail.
  EXPECT_EQ(FrameChecksums(path), before);
  EXPECT_NE(access((path + ".boxes.tmp").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TrackBoxRewrite,
                         ::testing::Values(LayoutCase{"IndexAtEnd", {}},
                                           LayoutCase{"IndexFirst", {"-movflags", "+faststart"}},
                                           LayoutCase{"Fragmented", {"-movflags", "frag_keyframe+empty_moov"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose name leaves no room for the rewrite's suffix (an export's
// working file near the file system's 255 bytes) gets its boxes all the
// same, through a shorter file beside it that does not stay, and keeps the
// access rights a file made there gets.
TEST(TrackBoxRewrite, NameWithoutRoomForTheSuffix) {
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.seconds = 0.5;
  spec.audio = false;
  const std::string made = zelvo::test::MakeMediaFixture(dir.path(), "v", spec);
  // The name has 246 + 4 = 250 bytes; ".boxes.tmp" adds 10, and 260 is past the limit of 255.
  const std::string path = dir.File(std::string(246, 'n') + ".mp4");
  ASSERT_EQ(std::rename(made.c_str(), path.c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string error;
  ASSERT_TRUE(AddTrackBoxes(path, {{1, SphericalV1Box("equirectangular", "mono"), {}}}, &error)) << error;
  bool ok = false;
  const auto boxes = ListBoxes(path, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(Find(boxes, "moov/trak/uuid"), nullptr);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // Compares the permission bits alone. A replacement created with narrower rights, such as 0600,
  // would show here.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(dir.path().c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    ::closedir(folder);
  }
  // Exactly one name may remain, so a leftover working file fails this, as does a folder that
  // could not be opened, which leaves the list empty.
  EXPECT_EQ(names, std::vector<std::string>{path.substr(path.rfind('/') + 1)});
}

TEST(TrackBoxRewriteErrors, LeavesFileUntouchedWhenTheTrackIsMissing) {
  zelvo::test::TempDir dir;
  zelvo::test::MediaFixtureSpec spec;
  spec.seconds = 0.5;
  spec.audio = false;
  const std::string path = zelvo::test::MakeMediaFixture(dir.path(), "v", spec);
  const auto before = ReadFileBytes(path);
  std::string error;
  // The clip has no track 7, and the message must name the ID that was not found.
  EXPECT_FALSE(AddTrackBoxes(path, {{7, SphericalV1Box("equirectangular", "mono"), {}}}, &error));
  EXPECT_NE(error.find("7"), std::string::npos);
  // No AAC entry to put the spatial-audio box into.
  EXPECT_FALSE(AddTrackBoxes(path, {{1, {}, SpatialAudioBox()}}, &error));
  EXPECT_EQ(ReadFileBytes(path), before);

  // Read as a box header, the first four bytes "not " would claim about 1.85 billion bytes in a
  // file of 22.
  zelvo::test::WriteFileText(dir.File("junk.mp4"), "not an mp4 file at all");
  EXPECT_FALSE(AddTrackBoxes(dir.File("junk.mp4"), {{1, SphericalV1Box("a", "b"), {}}}, &error));
  EXPECT_EQ(zelvo::test::ReadFileText(dir.File("junk.mp4")), "not an mp4 file at all");
}

}  // namespace
}  // namespace tav::mp4
