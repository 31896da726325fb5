/*
 * Adds extra boxes to the tracks of a finished MP4/QuickTime file by writing an edited copy beside
 * it and renaming that copy over the original. WriteStreamAdditions turns stream metadata into
 * ready-made boxes per track, and AddTrackBoxes hands them to Rewrite. Rewrite loads the movie box
 * as a tree, inserts the boxes and serialises it again. Because the movie box may change size,
 * absolute file offsets that point behind it are shifted by the difference, both in its own chunk
 * tables and in later fragment and random access boxes. Other top-level boxes are copied byte for
 * byte, in their original order.
 */
#include "ffcodecext/movenc/mov_additions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "ffcodecext/mp4/box.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace tav::mp4 {

const uint8_t kSphericalV1Uuid[16] = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                      0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

namespace {

// The first %s takes the projection and the second the stereo mode, so the argument order in
// SphericalV1Xml has to match.
const char kSphericalXmlTemplate[] =
    "<rdf:SphericalVideo xmlns:GSpherical='http://ns.google.com/videos/1.0/spherical/'\n"
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<GSpherical:Spherical>true</GSpherical:Spherical>\n"
    "<GSpherical:Stitched>true</GSpherical:Stitched>\n"
    "<GSpherical:ProjectionType>%s</GSpherical:ProjectionType>\n"
    "<GSpherical:StereoMode>%s</GSpherical:StereoMode>"
    "<GSpherical:StitchingSoftware>Tavrolux</GSpherical:StitchingSoftware>\n"
    "<GSpherical:SourceCount>2</GSpherical:SourceCount>\n"
    "</rdf:SphericalVideo>\n";

// Box fields are big-endian, so the bytes are stored one by one and the result does not depend on
// the machine's byte order.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v >> 32));
  Put32(p + 4, static_cast<uint32_t>(v));
}
void Append32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  Put32(b, v);
  out->insert(out->end(), b, b + 4);
}

// A box held as a tree: containers keep the bytes that precede their children
// (full-box header, sample-entry fields) in `prefix`; leaves keep their whole
// payload there. Sizes are recomputed on serialisation, so edits only touch the
// tree.
struct Box {
  uint32_t type = 0;
  bool container = false;
  std::vector<uint8_t> prefix;
  std::vector<Box> children;
};

// Declared ahead because MakeBox and ParseBoxes call each other: one level of boxes per ParseBoxes
// call, one box per MakeBox call.
bool ParseBoxes(const uint8_t* p, size_t n, std::vector<Box>* out);

// Bytes before the children of the containers we have to descend into, or -1
// for boxes we keep opaque.
long ChildOffset(uint32_t type, const uint8_t* payload, size_t n) {
  switch (type) {
    case Tag("moov"): case Tag("trak"): case Tag("mdia"): case Tag("minf"): case Tag("stbl"):
    case Tag("moof"): case Tag("traf"): case Tag("mfra"):
      return 0;
    case Tag("stsd"):
      // Four bytes of version and flags, then the four-byte entry count. The count stays in the
      // prefix and is not updated, which holds as long as edits add boxes inside an entry and not
      // new entries.
      return 8;
    case Tag("mp4a"): {
      // Sample entry (8) + sound description (20), longer in QuickTime versions 1 and 2.
      if (n < 28) return -1;
      // The version is the first field after the 8 sample entry bytes. Version 1 adds 16 bytes to
      // the basic 28, giving 44, and version 2 adds 36, giving 64.
      uint16_t version = static_cast<uint16_t>((payload[8] << 8) | payload[9]);
      return version == 1 ? 44 : version == 2 ? 64 : 28;
    }
    default:
      return -1;
  }
}

// Builds a container only if the bytes after the prefix parse completely as boxes. Otherwise, or
// if the payload is shorter than the prefix, the box becomes a leaf holding its payload unchanged,
// so content that is not understood is still written back as it was.
Box MakeBox(uint32_t type, const uint8_t* payload, size_t n) {
  Box box;
  box.type = type;
  long offset = ChildOffset(type, payload, n);
  if (offset >= 0 && static_cast<size_t>(offset) <= n) {
    // Parsed into a local list because ParseBoxes may have appended some boxes before it fails;
    // those must not end up in a box that is then kept as a leaf.
    std::vector<Box> children;
    if (ParseBoxes(payload + offset, n - offset, &children)) {
      box.container = true;
      box.prefix.assign(payload, payload + offset);
      box.children = std::move(children);
      return box;
    }
  }
  box.prefix.assign(payload, payload + n);
  return box;
}

bool ParseBoxes(const uint8_t* p, size_t n, std::vector<Box>* out) {
  size_t pos = 0;
  while (pos < n) {
    BoxHeader box;
    // The size check keeps the payload handed to MakeBox inside the input. Empty input never gets
    // here and counts as a valid, empty list.
    if (!ParseBoxHeader(p + pos, n - pos, n - pos, &box) || box.size > n - pos) return false;
    out->push_back(MakeBox(box.type, p + pos + box.header, static_cast<size_t>(box.size - box.header)));
    pos += static_cast<size_t>(box.size);
  }
  return true;
}

// Children are serialised first, since a box's size is known only once its content is complete.
// The size is always computed anew, so a box read with a 64-bit size field gets the short header
// if it fits.
void Serialize(const Box& box, std::vector<uint8_t>* out) {
  std::vector<uint8_t> content = box.prefix;
  for (const Box& child : box.children) Serialize(child, &content);
  uint64_t size = content.size() + 8;
  if (size > std::numeric_limits<uint32_t>::max()) {
    Append32(out, 1);
    Append32(out, box.type);
    uint8_t b[8];
    // A size field of 1 announces a 64-bit size after the type. That field adds 8 bytes to the
    // header, hence size + 8, which is the content plus 16.
    Put64(b, size + 8);
    out->insert(out->end(), b, b + 8);
  } else {
    Append32(out, static_cast<uint32_t>(size));
    Append32(out, box.type);
  }
  out->insert(out->end(), content.begin(), content.end());
}

// Looks at direct children only and returns the first match. The pointer goes into the children
// vector, so it is invalid once that vector grows.
Box* FindChild(Box* box, uint32_t type) {
  for (Box& child : box->children) {
    if (child.type == type) return &child;
  }
  return nullptr;
}

bool TrackId(Box* trak, uint32_t* id) {
  Box* tkhd = FindChild(trak, Tag("tkhd"));
  if (!tkhd || tkhd->container || tkhd->prefix.empty()) return false;
  // The track id follows the version and flags and two timestamps. With version 1 these are
  // 64-bit, so it lies at 4 + 8 + 8 = 20; otherwise they are 32-bit and it lies at 4 + 4 + 4 = 12.
  size_t at = tkhd->prefix[0] == 1 ? 20 : 12;
  if (tkhd->prefix.size() < at + 4) return false;
  *id = Get32(tkhd->prefix.data() + at);
  return true;
}

// Descends one level per type and gives null if a level is missing or was kept as a leaf, so the
// caller can rely on a result with parsed children.
Box* SampleDescriptions(Box* trak) {
  Box* box = trak;
  for (uint32_t type : {Tag("mdia"), Tag("minf"), Tag("stbl"), Tag("stsd")}) {
    box = FindChild(box, type);
    if (!box || !box->container) return nullptr;
  }
  return box;
}

// Moves an absolute file offset that points behind `after` by `delta`.
bool ShiftOffset(uint64_t* value, uint64_t after, int64_t delta, uint64_t limit) {
  // Bytes in front of `after` do not move, so offsets to them stay. In a file whose media data
  // precedes the movie box, this leaves the chunk offsets untouched.
  if (*value < after) return true;
  // A negative delta works through unsigned wrap-around: 5000 with a delta of -8 gives 4992. The
  // limit is the largest value the stored field can hold, so a 32-bit offset is refused instead of
  // being cut.
  uint64_t moved = *value + static_cast<uint64_t>(delta);
  if (moved > limit) return false;
  *value = moved;
  return true;
}

// The same for an offset stored in a 32- or 64-bit field at `at`.
bool ShiftOffsetField(uint8_t* at, bool wide, uint64_t after, int64_t delta) {
  uint64_t value = wide ? Get64(at) : Get32(at);
  if (!ShiftOffset(&value, after, delta,
                   wide ? std::numeric_limits<uint64_t>::max() : std::numeric_limits<uint32_t>::max())) {
    return false;
  }
  wide ? Put64(at, value) : Put32(at, static_cast<uint32_t>(value));
  return true;
}

// Walks the whole tree and patches each chunk offset table in place. Entry widths do not change,
// so the box keeps its size and the delta computed beforehand stays right. On failure some entries
// may already be shifted, so the tree must then be discarded, as Rewrite does.
bool ShiftChunkOffsets(Box* box, uint64_t after, int64_t delta, std::string* error) {
  if (box->type == Tag("stco") || box->type == Tag("co64")) {
    bool wide = box->type == Tag("co64");
    size_t entry = wide ? 8 : 4;
    std::vector<uint8_t>& p = box->prefix;
    if (p.size() < 8) return true;
    uint64_t count = Get32(p.data() + 4);
    // Dividing the available bytes avoids multiplying a count taken from the file. A payload of 20
    // bytes with 4-byte entries has room for (20 - 8) / 4 = 3.
    if (count > (p.size() - 8) / entry) {
      *error = "truncated chunk offset table";
      return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
      if (!ShiftOffsetField(p.data() + 8 + i * entry, wide, after, delta)) {
        *error = "chunk offset no longer fits in 32 bits";
        return false;
      }
    }
    return true;
  }
  for (Box& child : box->children) {
    if (!ShiftChunkOffsets(&child, after, delta, error)) return false;
  }
  return true;
}

// Fragments can carry an absolute base offset in their track fragment header, and only those need
// a shift. The 16 bytes required are version and flags (4), track id (4) and the base itself (8).
bool ShiftFragmentOffsets(Box* moof, uint64_t after, int64_t delta) {
  for (Box& traf : moof->children) {
    if (traf.type != Tag("traf")) continue;
    Box* tfhd = FindChild(&traf, Tag("tfhd"));
    if (!tfhd || tfhd->prefix.size() < 16) continue;
    // The top byte is the version; the low 24 bits are the flags, of which bit 0 says that a base
    // offset is present.
    uint32_t flags = Get32(tfhd->prefix.data()) & 0xffffff;
    if (!(flags & 0x1)) continue;  // offsets relative to the fragment itself
    uint64_t base = Get64(tfhd->prefix.data() + 8);
    if (!ShiftOffset(&base, after, delta, std::numeric_limits<uint64_t>::max())) return false;
    Put64(tfhd->prefix.data() + 8, base);
  }
  return true;
}

bool ShiftRandomAccessOffsets(Box* mfra, uint64_t after, int64_t delta, std::string* error) {
  for (Box& tfra : mfra->children) {
    if (tfra.type != Tag("tfra")) continue;
    std::vector<uint8_t>& p = tfra.prefix;
    if (p.size() < 16) continue;
    bool v1 = p[0] == 1;
    uint32_t lengths = Get32(p.data() + 8);
    // Three two-bit fields give the byte lengths, less one, of the three numbers that end an
    // entry. With all of them 0 the numbers take 3 bytes, so a version 1 entry is 2 * 8 + 3 = 19
    // bytes long.
    size_t numbers = (((lengths >> 4) & 3) + 1) + (((lengths >> 2) & 3) + 1) + ((lengths & 3) + 1);
    size_t field = v1 ? 8 : 4;
    size_t entry = 2 * field + numbers;
    uint64_t count = Get32(p.data() + 12);
    if (count > (p.size() - 16) / entry) {
      *error = "truncated fragment random access table";
      return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
      // Each entry starts with a time, which is skipped by adding `field`; the fragment's file
      // offset comes next.
      if (!ShiftOffsetField(p.data() + 16 + i * entry + field, v1, after, delta)) {
        *error = "fragment offset no longer fits in 32 bits";
        return false;
      }
    }
  }
  return true;
}

// Where a top-level box lies in the source file. `size` includes the `header` bytes, so the
// payload starts at offset + header and is size - header long.
struct TopBox {
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint64_t header;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ReadAt(std::FILE* f, uint64_t offset, uint8_t* dst, size_t n) {
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(dst, 1, n, f) == n;
}

bool ScanTopLevel(std::FILE* f, std::vector<TopBox>* boxes, std::string* error) {
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  uint64_t fileSize = static_cast<uint64_t>(ftello(f));
  uint64_t pos = 0;
  while (pos < fileSize) {
    uint8_t h[16];
    // The last box may be shorter than the 16 bytes of the longest header read here. With 8 bytes
    // left in the file only 8 are read, so a small final box is not taken for a truncated one.
    const size_t available = static_cast<size_t>(std::min<uint64_t>(sizeof(h), fileSize - pos));
    BoxHeader header;
    if (!ReadAt(f, pos, h, available) || !ParseBoxHeader(h, available, fileSize - pos, &header)) {
      *error = "truncated box header";
      return false;
    }
    if (header.size > fileSize - pos) {
      *error = "box runs past the end of the file";
      return false;
    }
    boxes->push_back(TopBox{header.type, pos, header.size, header.header});
    pos += header.size;
  }
  return true;
}

// Holds the whole payload in memory, which is why it is used for the movie, fragment and random
// access boxes, while media data goes through CopyRange in pieces.
bool LoadBox(std::FILE* f, const TopBox& top, Box* box) {
  std::vector<uint8_t> payload(static_cast<size_t>(top.size - top.header));
  if (!ReadAt(f, top.offset + top.header, payload.data(), payload.size())) return false;
  *box = MakeBox(top.type, payload.data(), payload.size());
  return true;
}

bool CopyRange(std::FILE* in, std::FILE* out, uint64_t offset, uint64_t size) {
  // LoadBox and CopyRange share one input stream, so each positions it first and does not rely on
  // where the last read ended.
  if (fseeko(in, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  std::vector<uint8_t> chunk(1 << 20);
  while (size > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, chunk.size()));
    if (std::fread(chunk.data(), 1, n, in) != n || std::fwrite(chunk.data(), 1, n, out) != n) return false;
    size -= n;
  }
  return true;
}

// Takes ownership of `out`, so the file is closed by the time the caller renames or removes it.
// All edits happen in memory first; nothing is written until the additions are placed and the
// chunk offsets shifted.
bool Rewrite(const std::string& path, const std::string& tmpPath, File out,
             const std::vector<TrackAddition>& additions, std::string* error) {
  File in(std::fopen(path.c_str(), "rb"));
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<TopBox> tops;
  if (!ScanTopLevel(in.get(), &tops, error)) return false;
  const TopBox* moovTop = nullptr;
  for (const TopBox& top : tops) {
    if (top.type == Tag("moov")) {
      if (moovTop) {
        *error = "more than one movie box";
        return false;
      }
      // The pointer stays valid because `tops` no longer changes after the scan. It also
      // identifies the movie box in the write loop.
      moovTop = &top;
    }
  }
  if (!moovTop) {
    *error = "no movie box";
    return false;
  }
  Box moov;
  if (!LoadBox(in.get(), *moovTop, &moov) || !moov.container) {
    *error = "unreadable movie box";
    return false;
  }

  for (const TrackAddition& addition : additions) {
    Box* trak = nullptr;
    for (Box& child : moov.children) {
      uint32_t id = 0;
      if (child.type == Tag("trak") && child.container && TrackId(&child, &id) && id == addition.trackId) {
        trak = &child;
        break;
      }
    }
    if (!trak) {
      *error = "no track with id " + std::to_string(addition.trackId);
      return false;
    }
    if (!addition.beforeUserData.empty()) {
      // Parsing the bytes proves that they consist of whole boxes and gives tree nodes, whose
      // sizes Serialize works out along with those of the parents.
      std::vector<Box> boxes;
      if (!ParseBoxes(addition.beforeUserData.data(), addition.beforeUserData.size(), &boxes)) {
        *error = "malformed box to add";
        return false;
      }
      auto at = trak->children.begin();
      while (at != trak->children.end() && at->type != Tag("udta")) ++at;
      // `at` is the first user data box or, if the track has none, the end of its children.
      trak->children.insert(at, boxes.begin(), boxes.end());
    }
    if (!addition.afterEsds.empty()) {
      std::vector<Box> boxes;
      if (!ParseBoxes(addition.afterEsds.data(), addition.afterEsds.size(), &boxes)) {
        *error = "malformed box to add";
        return false;
      }
      bool placed = false;
      if (Box* stsd = SampleDescriptions(trak)) {
        for (Box& entry : stsd->children) {
          if (entry.type != Tag("mp4a") || !entry.container) continue;
          for (auto it = entry.children.begin(); it != entry.children.end(); ++it) {
            if (it->type == Tag("esds")) {
              entry.children.insert(it + 1, boxes.begin(), boxes.end());
              placed = true;
              // The insertion may move the vector's storage and invalidate `it`, so the loop has
              // to stop here. Only the first matching entry receives the boxes.
              break;
            }
          }
          if (placed) break;
        }
      }
      if (!placed) {
        *error = "no AAC sample entry with an elementary stream descriptor in track " +
                 std::to_string(addition.trackId);
        return false;
      }
    }
  }

  // The first pass only finds the new size. Offsets depend on that size but do not influence it,
  // so one shift and a second pass are enough. If the movie box grows from 1000 to 1300 bytes,
  // delta is 300 and a chunk at 5000 behind it moves to 5300.
  std::vector<uint8_t> newMoov;
  Serialize(moov, &newMoov);
  const uint64_t oldEnd = moovTop->offset + moovTop->size;
  const int64_t delta = static_cast<int64_t>(newMoov.size()) - static_cast<int64_t>(moovTop->size);
  if (delta != 0) {
    newMoov.clear();
    if (!ShiftChunkOffsets(&moov, oldEnd, delta, error)) return false;
    Serialize(moov, &newMoov);
  }

  if (!out) {
    *error = "cannot create " + tmpPath;
    return false;
  }
  for (const TopBox& top : tops) {
    bool ok = true;
    if (&top == moovTop) {
      ok = std::fwrite(newMoov.data(), 1, newMoov.size(), out.get()) == newMoov.size();
    } else if (delta != 0 && top.offset >= oldEnd && (top.type == Tag("moof") || top.type == Tag("mfra"))) {
      // Fragment and random access boxes behind the movie box hold absolute offsets of their own.
      // They are loaded only now, one at a time; those in front of it, or with a delta of 0, are
      // copied as they are.
      Box box;
      ok = LoadBox(in.get(), top, &box) && box.container;
      if (ok) {
        ok = top.type == Tag("moof") ? ShiftFragmentOffsets(&box, oldEnd, delta)
                                     : ShiftRandomAccessOffsets(&box, oldEnd, delta, error);
      }
      if (ok) {
        std::vector<uint8_t> bytes;
        Serialize(box, &bytes);
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
      }
    } else {
      ok = CopyRange(in.get(), out.get(), top.offset, top.size);
    }
    if (!ok) {
      // Keeps a more precise message if a helper has set one. This relies on AddTrackBoxes having
      // cleared the string first.
      if (error->empty()) *error = "write failed";
      return false;
    }
  }
  // The closer ignores the result of fclose, so buffered data is flushed here, where a full disk
  // can still be reported before the original is replaced.
  if (std::fflush(out.get()) != 0) {
    *error = "write failed";
    return false;
  }
  return true;
}

const char* const kMovFamily[] = {"mp4", "mov", "ipod", "ismv", "psp", "3gp", "3g2"};

}  // namespace

std::string SphericalV1Xml(const std::string& projection, const std::string& stereoMode) {
  char buffer[1024] = {};
  std::snprintf(buffer, sizeof(buffer), kSphericalXmlTemplate, projection.c_str(), stereoMode.c_str());
  return std::string(buffer);
}

std::vector<uint8_t> SphericalV1Box(const std::string& projection, const std::string& stereoMode) {
  std::string xml = SphericalV1Xml(projection, stereoMode);
  std::vector<uint8_t> box;
  // The 24 bytes are size (4), type (4) and the 16-byte identifier; 400 bytes of XML make a box of
  // 424.
  Append32(&box, static_cast<uint32_t>(xml.size() + 24));
  Append32(&box, Tag("uuid"));
  box.insert(box.end(), kSphericalV1Uuid, kSphericalV1Uuid + 16);
  box.insert(box.end(), xml.begin(), xml.end());
  return box;
}

std::vector<uint8_t> SpatialAudioBox() {
  std::vector<uint8_t> box;
  // 8 bytes of header, 12 of fixed fields and 4 channel numbers of 4 bytes each: 8 + 12 + 16 = 36.
  // A change to the fields below must change this number too.
  Append32(&box, 36);
  Append32(&box, Tag("SA3D"));
  box.push_back(0);  // version
  box.push_back(0);  // periphonic
  Append32(&box, 1);  // ambisonic order
  box.push_back(0);  // ACN
  box.push_back(0);  // SN3D
  Append32(&box, 4);
  // First order means (1 + 1) * (1 + 1) = 4 channels, mapped to themselves: 0, 1, 2, 3.
  for (uint32_t channel = 0; channel < 4; ++channel) Append32(&box, channel);
  return box;
}

namespace {

struct TempFile {
  std::string path;
  File file;  // null when it could not be made
};

// Takes over the descriptor: the stream closes it later, or it is closed here if no stream can be
// made. A negative descriptor gives a null file.
File Opened(int fd) {
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file && fd >= 0) ::close(fd);
  return File(file);
}

// The file the rewrite is made in, beside `path` so that the rename stays in
// its folder: "<path>.boxes.tmp", or where the file system takes no name that
// long (a file name near its limit), a short one of its own there.
TempFile TempFileBeside(const std::string& path) {
  const std::string beside = path + ".boxes.tmp";
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // errno counts only when the open failed. Other failures, such as a missing permission, are
  // returned as a null file with the path, which Rewrite puts into its message.
  if (fd >= 0 || errno != ENAMETOOLONG) return {beside, Opened(fd)};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (int n = 0; n < 1000; ++n) {
    const std::string shorter = folder + ".boxes-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    // O_EXCL refuses a name that exists, so another file is never overwritten; the loop then tries
    // the next number. Any other error would recur and ends the search.
    const int made = ::open(shorter.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made >= 0) return {shorter, Opened(made)};
    if (errno != EEXIST) break;
  }
  return {beside, nullptr};
}

}  // namespace

// The original is touched only by the final rename, so a failure before it leaves the file as it
// was and removes the temporary one. The rename replaces the file in one step because both lie in
// the same folder.
bool AddTrackBoxes(const std::string& path, const std::vector<TrackAddition>& additions, std::string* error) {
  // The helpers write to `error` without checking it, so a null pointer is replaced by a local
  // string.
  std::string ignored;
  if (!error) error = &ignored;
  error->clear();
  if (additions.empty()) return true;
  TempFile temp = TempFileBeside(path);
  const std::string tmpPath = temp.path;
  if (!Rewrite(path, tmpPath, std::move(temp.file), additions, error)) {
    std::remove(tmpPath.c_str());
    return false;
  }
  if (std::rename(tmpPath.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path;
    std::remove(tmpPath.c_str());
    return false;
  }
  return true;
}

// Needs the finished file, since the rewrite reads it back from disk. Returns 0 if there is
// nothing to add or the format is not of this family, and a negative AVERROR code on failure.
int WriteStreamAdditions(AVFormatContext* ctx) {
  if (!ctx || !ctx->oformat || !ctx->url) return 0;
  bool movFamily = false;
  for (const char* name : kMovFamily) movFamily = movFamily || std::strcmp(ctx->oformat->name, name) == 0;
  if (!movFamily) return 0;

  // Stays 0 if the option cannot be read, and then tracks are numbered by position: stream 0 is
  // track 1. If the option is set, the stream's own id is the track id.
  int64_t streamIds = 0;
  if (ctx->priv_data) av_opt_get_int(ctx->priv_data, "use_stream_ids_as_track_ids", 0, &streamIds);
  std::vector<TrackAddition> additions;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    // The MP4 writer leaves a track without samples out of the file (an
    // export stopped before its first frame): nothing to add to.
    if (st->nb_frames == 0) continue;
    TrackAddition addition;
    addition.trackId = streamIds ? static_cast<uint32_t>(st->id) : i + 1;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      const AVDictionaryEntry* mapping = av_dict_get(st->metadata, "spherical_mapping", nullptr, 0);
      const AVDictionaryEntry* stereo = av_dict_get(st->metadata, "stereo_3d", nullptr, 0);
      // Both tags are required, because the XML has a place for each.
      if (mapping && stereo) {
        av_log(ctx, AV_LOG_INFO, "write spherical %s uuid metadata\n", mapping->value);
        addition.beforeUserData = SphericalV1Box(mapping->value, stereo->value);
      }
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->codec_id == AV_CODEC_ID_AAC) {
      const AVDictionaryEntry* spatial = av_dict_get(st->metadata, "spatial_audio", nullptr, 0);
      if (spatial && std::strcmp(spatial->value, "1") == 0) addition.afterEsds = SpatialAudioBox();
    }
    if (!addition.beforeUserData.empty() || !addition.afterEsds.empty()) additions.push_back(std::move(addition));
  }
  if (additions.empty()) return 0;

  // Only a local file can be rewritten once it is finished.
  const char* protocol = avio_find_protocol_name(ctx->url);
  if (!protocol || std::strcmp(protocol, "file") != 0) {
    av_log(ctx, AV_LOG_ERROR, "cannot add boxes to a %s output\n", protocol ? protocol : "unknown");
    return AVERROR(ENOSYS);
  }
  std::string path = ctx->url;
  // The URL may carry the protocol prefix, which the plain file calls do not understand:
  // "file:/tmp/a.mp4" becomes "/tmp/a.mp4".
  if (path.rfind("file:", 0) == 0) path = path.substr(5);
  std::string error;
  if (!AddTrackBoxes(path, additions, &error)) {
    av_log(ctx, AV_LOG_ERROR, "adding track boxes failed: %s\n", error.c_str());
    return AVERROR(EIO);
  }
  return 0;
}

}  // namespace tav::mp4
