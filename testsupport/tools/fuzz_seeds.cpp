// Writes the seed corpus of one fuzz target: small valid inputs of the kind it
// reads, made by the fixture generators, so that fuzzing starts past the first
// parse instead of searching for a file header byte by byte.
//   zelvo-fuzz-seeds <fuzz target> <folder>
// The folder is emptied and filled; the build runs this for every fuzz target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "testsupport/camera_clip.h"
#include "testsupport/camera_file.h"
#include "testsupport/camera_photo.h"
#include "testsupport/coded_streams.h"
#include "testsupport/dng_fixture.h"
#include "testsupport/dual_fisheye.h"
#include "testsupport/hostile_mp4.h"
#include "testsupport/hostile_stills.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/mp4_boxes.h"
#include "testsupport/progressive_jpegs.h"
#include "testsupport/testsupport.h"

namespace {

using namespace zelvo::test;
namespace fs = std::filesystem;

// Every generator works in a scratch folder; what a target reads is copied out.
struct Seeds {
  std::string out;      // the corpus folder
  std::string scratch;  // fixtures before they are picked
  void Add(const std::string& name, const std::string& bytes) const { WriteFileText(out + "/" + name, bytes); }
  // The file's bytes behind a first byte that chooses what the target makes of them.
  void AddSelected(const std::string& name, uint8_t selector, const std::string& path) const {
    Add(name, std::string(1, static_cast<char>(selector)) + ReadFileText(path));
  }
  void AddFile(const std::string& name, const std::string& path) const { Add(name, ReadFileText(path)); }
};

std::string TwoLensOffset() { return CameraClipCalibration(1920, 4).ToOffsetString(); }

std::string Run(const std::vector<std::string>& argv) {
  std::string output;
  if (RunProcess(argv, &output) != 0) throw std::runtime_error(argv[0] + " failed: " + output);
  return output;
}

// A PNG of ffmpeg's test pattern, in the pixel format given.
std::string MakePng(const Seeds& s, const std::string& name, const std::string& size, const std::string& pixelFormat) {
  const std::string path = s.scratch + "/" + name;
  Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v",
       "1", "-pix_fmt", pixelFormat, path});
  return path;
}

// A small camera photo: a ".tavp" JPEG with EXIF, GPS and the trailer.
std::string SmallPhoto(const Seeds& s, const std::string& name) {
  CameraPhotoSpec spec;
  spec.width = 128;
  return MakeCameraPhoto(s.scratch + "/" + name, spec).path;
}

// The same JPEG turned a quarter by its EXIF orientation.
std::string RotatedPhoto(const Seeds& s) {
  const std::string path = SmallPhoto(s, "rotated.jpg");
  Run({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", path});
  return path;
}

std::string SmallClip(const Seeds& s, const std::string& name, const std::string& codec, const std::string& extension,
                      bool audio = false, const std::string& movflags = "") {
  MediaFixtureSpec spec;
  spec.movflags = movflags;
  spec.width = 64;
  spec.height = 32;
  spec.fps = 10;
  spec.seconds = 0.3;
  spec.gop = 2;
  spec.videoCodec = codec;
  spec.audio = audio;
  spec.extension = extension;
  return MakeMediaFixture(s.scratch, name, spec);
}

// A camera clip: a dual-fisheye H.264 video with its trailer, gyro included.
std::string SmallCameraClip(const Seeds& s) {
  CameraClipSpec spec;
  spec.width = 128;
  spec.frames = 3;
  spec.motion = GyroMotionParams();
  return MakeCameraClip(s.scratch, spec).Path();
}

std::string SmallDng(const Seeds& s, const std::string& name, const DngFixtureSpec& spec) {
  const std::string path = s.scratch + "/" + name;
  WriteDngFixture(path, spec);
  return path;
}

// The DNGs of the raw layer: camera-like (preview, SubIFD raw, trailer), a bare
// CFA raw in IFD0 with black deltas, masked areas, an opcode list and the
// profile tags, and a linear RGB raw. LibRaw takes no raw of a side below 22.
std::vector<std::string> SmallDngs(const Seeds& s) {
  DngFixtureSpec bare;
  bare.samples = PatternMosaic(32, 48, 1);
  bare.cfaPhase = 1;
  bare.whiteLevel = 4095;
  bare.margins = {4, 0, 0, 0};  // the masked area above the picture
  bare.blackDeltasMaskedAreasOpcodes = true;
  bare.profileTags = true;
  DngFixtureSpec linear;
  linear.layout = DngLayout::kLinear;
  linear.samples = ColourBlocksBgr16(24, 32, 2, 3, {{0.2, 0.4, 0.8}, {0.9, 0.1, 0.3}}, 65535);
  return {SmallDng(s, "camera.dng", CameraLikeDng(96)), SmallDng(s, "cfa.dng", bare),
          SmallDng(s, "linear.dng", linear)};
}

CameraMetadata SmallMetadata() {
  CameraMetadata m;
  m.file_type = "photo";
  m.serial_number = "YD0000001";
  m.camera_type = "Tavrolux YENDA";
  m.fw_version = "1.2.3";
  m.offset = TwoLensOffset();
  m.creation_time = 1767225600000;
  m.width = 1920;
  m.height = 960;
  m.frame_rate = 30;
  m.window_crop = std::array<uint32_t, 4>{1920, 960, 1920, 960};
  m.gps = std::array<double, 3>{22.5, 114.25, 10};
  m.gyro_delay_time = 0.01;
  m.rolling_shutter_time = 0.02;
  return m;
}

// Camera files of each trailer form over a few media bytes.
std::map<std::string, std::string> CameraFiles() {
  CameraFileSpec v3;
  v3.media = MakeMediaBytes(64);
  v3.metadata = SmallMetadata();
  v3.gyro = MakeMotionSamples(8, 1000, 0.0, 0.0, 1.0);
  v3.exposure = {{1000, 0.01}, {1033, 0.02}};
  v3.frame_timestamps = {1000, 1033, 1066};
  v3.extra_records = {{9, 0, "extra"}};
  CameraFileSpec json = v3;
  json.metadata_encoding = MetadataEncoding::kJson;
  CameraFileSpec v2;
  v2.trailer_version = 2;
  v2.media = MakeMediaBytes(64);
  v2.metadata = SmallMetadata();
  v2.gyro = MakeMotionSamples(8, 1000, 0.0, 1.0, 0.0);
  v2.gyro_time_offset = 12;
  CameraFileSpec v2Bare = v2;
  v2Bare.gyro.clear();
  return {{"v3_protobuf", BuildCameraFile(v3)},
          {"v3_json", BuildCameraFile(json)},
          {"v2_gyro", BuildCameraFile(v2)},
          {"v2_metadata_only", BuildCameraFile(v2Bare)}};
}

// The NAL units of an Annex B stream, each with its start code.
std::vector<std::string> NalUnits(const std::string& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream.compare(i, 3, std::string("\0\0\1", 3)) == 0) {
      starts.push_back(i > 0 && stream[i - 1] == '\0' ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<std::string> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.push_back(stream.substr(starts[k], end - starts[k]));
  }
  return units;
}

size_t NalPayloadAt(const std::string& unit) { return unit[2] == '\1' ? 3 : 4; }

bool IsParameterSet(const std::string& unit, bool hevc) {
  const uint8_t header = static_cast<uint8_t>(unit[NalPayloadAt(unit)]);
  if (hevc) {
    const int type = header >> 1 & 0x3f;
    return type >= 32 && type <= 34;
  }
  const int type = header & 0x1f;
  return type == 7 || type == 8;
}

// A raw stream of a few frames with B-frames, as the encoder writes it.
std::string RawStream(const Seeds& s, bool hevc) {
  CodedStreamSpec spec;
  spec.encoder = hevc ? "libx265" : "libx264";
  spec.params = hevc ? "bframes=2:log-level=error" : "bframes=2";
  spec.frames = 6;
  spec.width = 72;
  spec.height = 40;
  spec.extension = hevc ? "hevc" : "h264";
  return ReadFileText(MakeCodedStream(s.scratch, hevc ? "raw_hevc" : "raw_h264", spec));
}

// The payload of the first box of `type` in an MP4 file (the decoder
// configuration record of its track).
std::string BoxPayload(const std::string& path, const std::string& type) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  for (const FoundBox& box : ListBoxes(path)) {
    if (box.path.size() >= 4 && box.path.compare(box.path.size() - 4, 4, type) == 0) {
      return std::string(reinterpret_cast<const char*>(bytes.data()) + box.offset + 8, box.size - 8);
    }
  }
  throw std::runtime_error("no " + type + " box in " + path);
}

void ParameterSetSeeds(const Seeds& s) {
  s.Add("avcC", BoxPayload(SmallClip(s, "avc", "h264", "mp4"), "avcC"));
  s.Add("hvcC", BoxPayload(SmallClip(s, "hevc", "hevc", "mp4"), "hvcC"));
  for (bool hevc : {false, true}) {
    const std::string prefix = hevc ? "hevc_" : "h264_";
    std::string annexB;
    int n = 0;
    for (const std::string& unit : NalUnits(RawStream(s, hevc))) {
      if (!IsParameterSet(unit, hevc)) continue;
      annexB += unit;
      s.Add(prefix + "set" + std::to_string(n++), unit.substr(NalPayloadAt(unit)));
    }
    s.Add(prefix + "annexb_extradata", annexB);
  }
}

// The target's input: codec byte, two bytes of extradata length, the
// extradata, then the access units separated by "AU|".
void AccessUnitSeeds(const Seeds& s) {
  for (bool hevc : {false, true}) {
    const std::vector<std::string> units = NalUnits(RawStream(s, hevc));
    for (bool avcc : {false, true}) {
      std::string extradata;
      if (avcc) {
        extradata = BoxPayload(SmallClip(s, hevc ? "hevc" : "avc", hevc ? "hevc" : "h264", "mp4"),
                               hevc ? "hvcC" : "avcC");
      } else {
        for (const std::string& unit : units) {
          if (IsParameterSet(unit, hevc)) extradata += unit;
        }
      }
      std::string input(1, hevc ? '\1' : '\0');
      input += static_cast<char>(extradata.size() >> 8);
      input += static_cast<char>(extradata.size() & 0xff);
      input += extradata;
      bool first = true;
      for (const std::string& unit : units) {
        if (IsParameterSet(unit, hevc)) continue;
        if (!first) input += "AU|";
        input += unit;
        first = false;
      }
      s.Add(std::string(hevc ? "hevc" : "h264") + (avcc ? "_config_record" : "_annexb"), input);
    }
  }
}

void PutLE32(std::string& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i) & 0xff);
}

// An undo sidecar behind the fuzzer's selector byte, whose bits have the
// fuzzer fill in the checksum (1), the fingerprint of its own file at the cut
// (2), that file's identity (4), and the file's size and hash as the edit's
// result (8).
std::string UndoRecord(uint8_t selector, uint64_t cut, uint64_t sizeBefore, uint64_t sizeAfter,
                       const std::string& saved, const char* magic = "ZTRUNDO2") {
  std::string out(1, static_cast<char>(selector));
  out += magic;
  for (uint64_t v : {cut, sizeBefore, uint64_t{0}, sizeAfter, uint64_t{0}, uint64_t{0},
                     uint64_t{0}, uint64_t{0}}) {
    PutLE32(out, static_cast<int32_t>(v & 0xffffffffu));
    PutLE32(out, static_cast<int32_t>(v >> 32));
  }
  return out + saved;
}

// The fuzzer's file is 6000 bytes of a fixed pattern, not a camera file; the
// saved bytes of the records it restores are a real trailer.
void UndoRecordSeeds(const Seeds& s) {
  std::string file(6000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 131 + 7);
  const std::string camera = CameraFiles().at("v3_protobuf");
  const std::string trailer = camera.substr(64);  // behind its media bytes
  const uint64_t withTrailer = 4000 + trailer.size();
  s.Add("trailer_restored", UndoRecord(7, 4000, withTrailer, 7000, trailer));
  s.Add("first_trailer_undone", UndoRecord(7, 5000, 5000, 7000, ""));
  s.Add("edit_finished", UndoRecord(15, 4000, withTrailer, 0, trailer));
  s.Add("edit_never_began", UndoRecord(7, 4000, 6000, 7000, file.substr(4000)));
  s.Add("file_changed_since", UndoRecord(7, 4000, withTrailer, 5000, trailer));
  s.Add("file_replaced", UndoRecord(3, 4000, withTrailer, 7000, trailer));
  s.Add("cut_at_first_byte", UndoRecord(7, 0, trailer.size(), 7000, trailer));
  s.Add("no_trailer_left", UndoRecord(7, 4000, 4005, 7000, "EVIL!"));
  s.Add("damaged", UndoRecord(6, 4000, withTrailer, 7000, trailer));
  s.Add("older_layout", UndoRecord(0, 4000, withTrailer, 7000, trailer, "ZTRUNDO1"));
}

// A transition frame file: the 1045-byte header (little-endian, packed), then
// one intra-coded picture.
std::string CutscenesFile(int width, int height, bool fullRange, const std::string& extradata,
                          const std::string& packet) {
  constexpr size_t kHeader = 1045, kCapacity = 1024;
  std::string out;
  PutLE32(out, 1);
  PutLE32(out, width);
  PutLE32(out, height);
  out += static_cast<char>(fullRange ? 1 : 0);
  PutLE32(out, static_cast<int32_t>(kHeader + packet.size()));
  std::string held = extradata.substr(0, kCapacity);
  held.resize(kCapacity, '\0');
  out += held;
  PutLE32(out, static_cast<int32_t>(extradata.size()));
  return out + packet;
}

void CutscenesSeeds(const Seeds& s) {
  std::string parameterSets, intra;
  for (const std::string& unit : NalUnits(RawStream(s, false))) {
    if (IsParameterSet(unit, false)) {
      parameterSets += unit;
    } else if ((unit[NalPayloadAt(unit)] & 0x1f) == 5) {
      intra = unit;
      break;
    }
  }
  s.Add("h264_intra", CutscenesFile(72, 40, false, parameterSets, intra));
  s.Add("jpeg", CutscenesFile(16, 16, true, "", JpegDeclaring(16, 16)));
  s.Add("header_only", CutscenesFile(8, 8, false, "", ""));
}

// A project document written the way the editor writes it.
std::string ProjectFile(int keyframes) {
  std::string keys, transitions;
  for (int i = 0; i < keyframes; ++i) {
    const std::string n = std::to_string(i + 1);
    keys += "                <keyframe id=\"point" + n + "\" pano_mode=\"" + std::to_string(i % 3) + "\" time=\"" +
            std::to_string(1000 * i + 7) + "\" tilt=\"-0.5\" pan=\"0.75\" roll=\"0.0625\" fov=\"1.25\" distance=\"0.5\"" +
            " render_type=\"" + std::to_string(i % 2) + "\"/>\n";
    if (i > 0) {
      transitions += "                <transition easing_func=\"1\" connection=\"point" + std::to_string(i) +
                     "-point" + n + "\"/>\n";
    }
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project version=\"1.0.0\">\n"
         "    <meta creation_time=\"1767225600\" version=\"3.2.2\" app=\"Tavrolux Zelvo 3.2.2\""
         " source=\"/media/card/VID_20260101_120000_00_001.tavv\"/>\n"
         "    <stitching>\n"
         "        <stabilization enable=\"1\" directional_lock=\"0\"/>\n"
         "        <calibration calibrate_offset=\"" + TwoLensOffset() + "\"/>\n"
         "        <shell type=\"1\"/>\n"
         "        <projection_layout layout=\"0\"/>\n"
         "    </stitching>\n"
         "    <timeline scale_factor=\"3\">\n"
         "        <trim start=\"120\" end=\"4500000000\"/>\n"
         "        <aspect_ratio width=\"16\" height=\"9\"/>\n"
         "        <recording>\n"
         "            <keyframes>\n" + keys + "            </keyframes>\n"
         "            <transitions>\n" + transitions + "            </transitions>\n"
         "        </recording>\n"
         "    </timeline>\n"
         "</project>\n";
}

void OffsetStrings(const Seeds& s) {
  s.Add("two_lens", TwoLensOffset());
  s.Add("two_lens_v9", CameraClipCalibration(960, 24).ToOffsetString());
  s.Add("one_lens", "1_750_760_760_0_0_0_3040_1520_1028");
  s.Add("three_d", "2_1.23456_760.5_759.25_0.5_-1.75_2.125_761_2281.5_760_-0.25_1_0_3040_1520_1028");
}

// The stills the editor reads: JPEGs (a camera photo, one turned by its EXIF
// orientation, a baseline and a progressive grey one, the common encoders'
// progressive ones) and PNGs.
void Stills(const Seeds& s) {
  s.AddFile("photo.jpg", SmallPhoto(s, "photo.jpg"));
  s.AddFile("rotated.jpg", RotatedPhoto(s));
  s.Add("grey.jpg", JpegDeclaring(16, 16));
  s.Add("progressive.jpg", ProgressiveGreyJpeg(false));
  for (const ProgressiveJpeg& jpeg : MakeProgressiveJpegs(s.scratch, 40, 24)) s.AddFile(jpeg.name + ".jpg", jpeg.path);
  s.AddFile("rgb.png", MakePng(s, "rgb.png", "24x12", "rgb24"));
  s.AddFile("rgba16.png", MakePng(s, "rgba16.png", "20x10", "rgba64be"));
  s.AddFile("palette.png", MakePng(s, "palette.png", "16x8", "pal8"));
}

const std::map<std::string, std::function<void(const Seeds&)>>& Makers() {
  static const std::map<std::string, std::function<void(const Seeds&)>> makers = {
      {"dng_read_fuzzer",
       [](const Seeds& s) {
         for (const std::string& dng : SmallDngs(s)) s.AddFile(fs::path(dng).filename(), dng);
       }},
      {"dng_develop_fuzzer",
       [](const Seeds& s) {
         for (const std::string& dng : SmallDngs(s)) s.AddFile(fs::path(dng).filename(), dng);
       }},
      {"media_metadata_fuzzer",
       [](const Seeds& s) {
         // The first byte names the file: 0 ".tavv", 1 ".tavp", 2 ".dng", 3 ".jpg"; 4 copies the tags.
         s.AddSelected("camera_clip", 0, SmallCameraClip(s));
         s.AddSelected("camera_photo", 1 | 4, SmallPhoto(s, "photo.tavp"));
         s.AddSelected("camera_dng", 2, SmallDngs(s).front());
         s.AddSelected("rotated_jpeg", 3 | 4, RotatedPhoto(s));
       }},
      {"asset_fuzzer",
       [](const Seeds& s) {
         // The first byte: 0 ".tavv", 1 ".mp4", 2 ".tavp", 3 ".jpg"; 4 the other parse options.
         const std::string clip = SmallCameraClip(s);
         s.AddSelected("camera_clip", 0, clip);
         s.AddSelected("camera_clip_options", 0 | 4, clip);
         s.AddSelected("plain_clip", 1, SmallClip(s, "plain", "h264", "mp4", true));
         s.AddSelected("camera_photo", 2, SmallPhoto(s, "photo.tavp"));
         s.AddSelected("plain_photo", 3 | 4, RotatedPhoto(s));
       }},
      {"project_file_fuzzer",
       [](const Seeds& s) {
         s.Add("three_keyframes.tavprj", ProjectFile(3));
         s.Add("no_keyframes.tavprj", ProjectFile(0));
         // What a save must never destroy: a newer format and a file cut short.
         std::string newer = ProjectFile(2);
         newer.replace(newer.find("version=\"1.0.0\""), 15, "version=\"2.0.0\"");
         s.Add("newer_format.tavprj", newer);
         s.Add("cut_short.tavprj", ProjectFile(2).substr(0, ProjectFile(2).size() / 2));
         // An autosave copy, with its record of the project file it was made from.
         std::string copy = ProjectFile(1);
         copy.insert(copy.find(" source=\""), " made_from=\"sha1:" + std::string(40, 'c') + "\"");
         s.Add("autosave_copy.tavprj.temp", copy);
         // Comments and processing instructions wherever XML allows them.
         const std::string note = "<!-- by hand --><?tool x?>";
         std::string commented = ProjectFile(3);
         for (size_t at = commented.find(">\n"); at != std::string::npos;
              at = commented.find(">\n", at + note.size() + 2)) {
           commented.insert(at + 1, note);
         }
         s.Add("commented.tavprj", commented);
       }},
      {"offset_string_fuzzer", OffsetStrings},
      {"render_text_fuzzer",
       [](const Seeds& s) {
         OffsetStrings(s);
         s.Add("url", "HTTP://Host:8080/a/b.tavv?x=1");
         s.Add("file_url", "file:///a/b.tavv");
         s.Add("drive_path", "C:\\Videos\\a.tavv");
         s.Add("share_path", "\\\\server\\share\\a.tavv");
       }},
      {"trailer_header_fuzzer",
       [](const Seeds& s) {
         // The first byte picks the record a write replaces (bit 3: erases).
         uint8_t selector = 0;
         for (const auto& [name, bytes] : CameraFiles()) {
           s.Add(name, std::string(1, static_cast<char>(selector)) + bytes);
           selector = static_cast<uint8_t>(selector + 3 + 8 * (selector & 1));
         }
       }},
      {"record_parser_fuzzer",
       [](const Seeds& s) {
         const std::vector<CameraMotionSample> gyro = MakeMotionSamples(8, 1000, 0.0, 0.0, 1.0);
         s.Add("metadata_protobuf", EncodeMetadataProtobuf(SmallMetadata()));
         s.Add("metadata_json", EncodeMetadataJson(SmallMetadata()));
         s.Add("gyro_samples", EncodeMotionSamples(gyro));
         s.Add("gyro_record_v2", EncodeGyroRecordV2(gyro, 12, 0));
         s.Add("offset", TwoLensOffset());
       }},
      {"undo_record_fuzzer", UndoRecordSeeds},
      {"parameter_set_fuzzer", ParameterSetSeeds},
      {"access_unit_fuzzer", AccessUnitSeeds},
      {"clip_reader_fuzzer",
       [](const Seeds& s) {
         s.AddFile("camera_clip.tavv", SmallCameraClip(s));
         s.AddFile("h264_audio.mp4", SmallClip(s, "h264_audio", "h264", "mp4", true));
         s.AddFile("hevc.mp4", SmallClip(s, "hevc", "hevc", "mp4"));
         s.AddFile("fragment_a_frame.mp4",
                   SmallClip(s, "fragment_a_frame", "h264", "mp4", true, "+frag_every_frame+empty_moov"));
         for (const NamedMedia& file : HostileMp4Files()) s.Add(file.name, file.bytes);
         s.Add("cut_after_movie.mp4", Mp4CutAfterMovie(H264Mp4Declaring(64, 64, 64, 64)));
       }},
      {"demuxer_fuzzer",
       [](const Seeds& s) {
         s.AddFile("camera_clip.tavv", SmallCameraClip(s));
         s.AddFile("h264_audio.mp4", SmallClip(s, "h264_audio", "h264", "mp4", true));
         s.AddFile("hevc.mp4", SmallClip(s, "hevc", "hevc", "mp4"));
         s.AddFile("hevc.mov", SmallClip(s, "hevc_mov", "hevc", "mov"));
         s.AddFile("h264.mkv", SmallClip(s, "h264_mkv", "h264", "mkv", true));
         s.AddFile("fragment_a_frame.mp4",
                   SmallClip(s, "fragment_a_frame", "h264", "mp4", true, "+frag_every_frame+empty_moov"));
         for (const NamedMedia& file : HostileMp4Files()) s.Add(file.name, file.bytes);
         for (const NamedMedia& file : Mp4FilesRefusedForTheirStreams()) s.Add(file.name, file.bytes);
         for (const NamedMedia& file : Mp4FilesOfBoxesLeftUnread()) s.Add(file.name, file.bytes);
         s.Add("beside_unnamed.mp4", H264Mp4BesideUnnamedVideo());
         s.Add("cut_after_movie.mp4", Mp4CutAfterMovie(H264Mp4Declaring(64, 64, 64, 64)));
         s.Add("bmp_cover.mp4", Mp4WithCover(ReadFileText(SmallClip(s, "h264_audio", "h264", "mp4", true)),
                                             BmpDeclaring(64, 64), 27));
         s.Add("one_byte_samples.mp4", H264Mp4OfOneByteSamples(20000));
         s.Add("subtitle_behind.mp4",
               H264Mp4WithSubtitleBehind(100, std::string("\x00\x9e", 2) + std::string(158, 'A')));
       }},
      {"mp4_check_fuzzer",
       [](const Seeds& s) {
         const std::string plain = SmallClip(s, "h264_audio", "h264", "mp4", true);
         s.AddFile("camera_clip.tavv", SmallCameraClip(s));
         s.AddFile("h264_audio.mp4", plain);
         s.AddFile("hevc.mp4", SmallClip(s, "hevc", "hevc", "mp4"));
         s.AddFile("hevc.mov", SmallClip(s, "hevc_mov", "hevc", "mov"));
         const std::string fragmented = s.scratch + "/fragmented.mp4";
         Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", plain, "-c", "copy", "-movflags",
              "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "100000", fragmented});
         s.AddFile("fragmented.mp4", fragmented);
         const std::string indexed = s.scratch + "/indexed.mp4";
         Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", plain, "-c", "copy", "-movflags",
              "frag_keyframe+global_sidx", "-frag_duration", "100000", indexed});
         s.AddFile("segment_index.mp4", indexed);
         // A second of a recording with uncompressed sound, indexed a
         // chunk at a time.
         PcmRecordingSpec pcm;
         pcm.seconds = 1;
         pcm.channels = 1;
         pcm.fourcc = "lpcm";
         pcm.version = 2;
         WritePcmRecording(s.scratch + "/pcm_recording.mov", pcm);
         s.AddFile("pcm_recording.mov", s.scratch + "/pcm_recording.mov");
         // Boxes where the library finds them, totals past the file and
         // encryption; the megabyte-sized ones add nothing a small one does
         // not.
         for (const auto& files :
              {HostileMp4Files(), Mp4FilesPastTheirTotal(), EncryptedMp4Files(), Mp4FilesOfBoxesLeftUnread()}) {
           for (const NamedMedia& file : files) {
             if (file.bytes.size() <= 64 * 1024) s.Add("hostile_" + file.name, file.bytes);
           }
         }
       }},
      {"cutscenes_file_fuzzer", CutscenesSeeds},
      {"image_decode_fuzzer", Stills},
      {"checked_still_fuzzer", Stills},
  };
  return makers;
}

}  // namespace

int main(int argc, char** argv) {
  const auto& makers = Makers();
  const auto maker = argc == 3 ? makers.find(argv[1]) : makers.end();
  if (maker == makers.end()) {
    std::fprintf(stderr, "usage: %s <fuzz target> <folder>; targets:", argv[0]);
    for (const auto& [name, unused] : makers) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  try {
    std::error_code ignored;
    fs::remove_all(argv[2], ignored);
    fs::create_directories(argv[2]);
    TempDir scratch;
    maker->second(Seeds{argv[2], scratch.path()});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
