// MP4 files written box by box, with the tables and sample entries chosen:
// cheap to describe, dear to decode or to index. The control, made by the
// same code, is a real one-frame H.264 clip that every reader opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/hostile_media.h"

namespace zelvo::test {

// A visual sample entry of `fourcc` declaring `width` x `height`, followed by
// `boxes` (a decoder configuration record, whole boxes).
std::string VisualSampleEntry(const std::string& fourcc, int width, int height, const std::string& boxes = "");

// Where an MP4 of one track of one chunk puts its boxes.
struct Mp4Layout {
  std::string where = "stbl";   // the box holding the sample tables: stbl, minf, mdia, trak, edts, udta, wave or ilst
  std::string movie = "moov";   // the movie box's type, or "nested": a moov inside the moov
  std::string handler = "vide";
  uint32_t samples = 1;         // declared, of the one sample's size each unless sampleSize
  uint32_t sampleSize = 0;
  uint32_t sampleDuration = 40;
  bool wideOffsets = false;     // co64 rather than stco
  std::string tablesAfter;      // boxes behind the tables
  std::string edits;            // an edts box in the track
  std::string movieAfter;       // boxes behind the track
  std::string fileAfter;        // boxes behind the media data
};
// Such an MP4 of the sample `sample` described by `sampleEntry`.
std::string Mp4Laid(const std::string& sampleEntry, const std::string& sample, const Mp4Layout& layout);

// An MP4 of one video track of one chunk, its one sample `sample` behind the
// movie box, described by `sampleEntry`. With `declaredSamples` above 1 the
// tables declare that many samples of the sample's size in the one chunk
// (one 40 ms duration each); the file holds one.
std::string Mp4OfOneSample(const std::string& sampleEntry, const std::string& sample, uint32_t declaredSamples = 1);

// The same with each of `samples` in turn, in one chunk.
std::string Mp4OfSamples(const std::string& sampleEntry, const std::vector<std::string>& samples);

// An 'avcC' box holding a baseline sequence parameter set for `width` x
// `height` (multiples of 16) and its picture parameter set; and a coded
// picture: an IDR slice of `macroblocks` grey macroblocks, length-prefixed.
// A decoder conceals the macroblocks of a larger picture that it lacks.
std::string AvcConfigBox(int width, int height);
std::string H264IdrSample(int macroblocks);

// A one-frame H.264 MP4 whose parameter set declares `spsWidth` x
// `spsHeight` and whose sample entry `entryWidth` x `entryHeight`; its
// picture is whole up to 64 x 64.
std::string H264Mp4Declaring(int spsWidth, int spsHeight, int entryWidth, int entryHeight,
                             uint32_t declaredSamples = 1);

// An HEVC MP4 whose configuration record is its 23-byte header declaring 255
// arrays, the first of 65535 parameter sets: the library's filter to start
// codes grows its output by one reallocation a declared set before it finds
// the record ends (found by the demuxer's fuzz target: 2 GB under the
// sanitizers).
std::string HevcMp4OfRunawayConfig();

// Parameter sets in the samples, where no check of the boxes sees them: a
// 64 x 64 clip whose first sample (`atSecond` false) or second carries an
// H.264 sequence parameter set of `width` x `height` (the sample entry
// `fourcc`, "avc1" or "avc3", over a 64 x 64 'avcC'); and an HEVC clip
// ("hvc1" or "hev1") whose 'hvcC' holds no parameter set, its one sample the
// video, sequence and picture parameter sets for `width` x `height` and an
// IDR slice.
std::string H264Mp4WithSpsInSample(const std::string& fourcc, int width, int height, bool atSecond = false);
std::string HevcMp4WithSetsInSample(const std::string& fourcc, int width, int height);

// Files of several tracks, each track's one chunk in the media data:
// `tracks` tracks of the control's picture (H264Mp4Declaring(64, 64, 64,
// 64)); that track beside (after) a 1280 x 720 video of a codec the library
// cannot name ('vvc1'); an init segment, the movie box of a fragmented file
// whose one H.264 track has no sample and no fragment follows; a track of
// `samples` one-byte samples, one tick each at a time scale of 2^31 - 1 (the
// whole track within its first millisecond); and `videoSamples` of the
// control's picture the same way, beside a timed-text subtitle track whose
// one sample `subtitle` (none when empty) starts at 0 but lies behind them
// all in the file.
std::string H264Mp4OfTracks(int tracks);
std::string H264Mp4BesideUnnamedVideo();
std::string H264InitSegment();
std::string H264Mp4OfOneByteSamples(uint32_t samples);
std::string H264Mp4WithSubtitleBehind(uint32_t videoSamples, const std::string& subtitle);

// Files whose boxes hold together but whose streams the demuxer refuses:
// H264InitSegment() (no picture to show) and H264Mp4OfTracks(65) (more
// tracks than a recording brings).
std::vector<NamedMedia> Mp4FilesRefusedForTheirStreams();

// Real files the editor refused whole or played as nothing. What an
// interrupted copy of `mp4` leaves when its movie box comes first: its bytes
// up to the end of that box, every sample's data gone. `mp4`, whose movie box
// comes last, with a cover of `picture` in the movie's metadata list, as
// music and video taggers add one (a 'covr' entry of the data type `type`:
// 13 JPEG, 14 PNG, 27 BMP). And a recording longer than the editor indexes,
// written to `path`: 100 million one-byte pictures in one chunk, a day and
// more at 1000 frames a second, in a file of 64 MiB whose media data is a
// hole (its size would allow an index past the editor's whole-file budget,
// so its length alone refuses it). The first two throw std::runtime_error
// when the movie box is not where they need it.
std::string Mp4CutAfterMovie(const std::string& mp4);
std::string Mp4WithCover(const std::string& mp4, const std::string& picture, uint32_t type);
void WriteMp4PastTheIndex(const std::string& path);

// What each reader took whole before the editor refused it, under a video's
// name: a 30000 x 8000 16-bit PNG (1.9 MB) as a 'png ' sample, the 16384 x
// 8192 JPEG of 1000 empty progressive scans as an MJPEG sample, a 669-byte
// H.264 MP4 whose tables declare 89 million samples, one whose parameter set
// declares 16000 x 16000 under a 64 x 64 sample entry, and a sample entry
// declaring 20000 x 1000 over a 64 x 64 parameter set; and
// HevcMp4OfRunawayConfig(); those tables under the track wherever the
// library reads them and in each movie box it takes, a fragment's run of 85
// million samples beside its track fragment, a compressed movie box in a
// 'hoov', a sample group description of 2.1 billion entries, an edit list of
// a million edits over 100 samples (12 MB) and 89 million one-byte samples
// of a video track in 11 MB; and, 16000 x 16000 in the first sample (4-17 s
// and 0.8-2.0 GB a reader before): H264Mp4WithSpsInSample as "avc1" and
// "avc3", and HevcMp4WithSetsInSample as "hvc1" and "hev1"; a 1280 x 720
// video of a codec the library cannot name ('vvc1'), which only the demuxer
// read; and what the library spends by small boxes' counts and loops: three
// HEVC tracks' sync sample groups naming 90 million samples each (1.08 GB),
// 60 million metadata keys (480 MB), empty fragment runs beside a track
// without a header or with an id that reads as negative (a billion steps
// each), segment indexes listing fragments backwards, and fragments read
// before 65535 listed ones.
std::vector<NamedMedia> HostileMp4Files();
// Whether the file of HostileMp4Files() named `name` is refused for a video
// no reader decodes (a picture stored as a video, a codec the library cannot
// name) rather than as damaged.
bool HostileMp4OfUnreadVideo(const std::string& name);
// `mp4` with a fragment behind it whose run declares 2^31 - 1 samples and
// holds none.
std::string Mp4WithRunawayFragment(const std::string& mp4);

// What the editor has the library leave unread, each a 64 x 64 H.264 clip
// that opens at its picture: ten thousand chapters of 64 KB titles over
// the same bytes (1.15 GB and 20 s read), a hundred of them named ten
// thousand times, and a random-access
// box found from the file's last bytes, listing 20,000 fragments backwards
// and the file's fragment as starting at 1000 seconds.
std::vector<NamedMedia> Mp4FilesOfBoxesLeftUnread();

// A camera's recording with uncompressed 48 kHz sound, laid out as cameras
// write it: the media data first, a second of pictures (a 64 x 64 H.264 key
// frame `frameRate` times) and a second of sound in turn, the movie box
// behind them with wide chunk offsets where the file needs them. The sound is
// a hole in the file: a 3-hour recording takes the disk its pictures take.
struct PcmRecordingSpec {
  int seconds = 600;
  int channels = 2;
  int bytesPerSample = 2;       // 2 or 3
  std::string fourcc = "twos";  // twos, sowt, in24 or lpcm
  int version = 0;              // of QuickTime's sound entry: 0, 1 or 2
  int frameRate = 30;
};
void WritePcmRecording(const std::string& path, const PcmRecordingSpec& spec);

// A long H.264 + AAC recording as recorders write it: a still grey picture
// with B-frames and a key frame every second, and 48 kHz stereo silence. The
// ffmpeg tool encodes eight seconds once; the file repeats their samples for
// the whole length, a chunk of each track every eight seconds, the movie box
// behind the media data with wide chunk offsets where the file needs them.
// The tables are those of the whole length (a day at 30 fps: 2.6 million
// pictures and 4 million sound frames); the bytes are few (a day at 320 x 160
// takes about 80 MB).
struct LongRecordingSpec {
  int seconds = 3600;  // a multiple of 8, at most two days
  int width = 320;
  int height = 160;
  int fps = 30;
};
void WriteLongRecording(const std::string& path, const LongRecordingSpec& spec);

// Files whose every table and track is within the bounds of one, and whose
// whole is not, or whose tables sit where the library finds them in boxes of
// other kinds: eight tracks of 8192 one-byte samples over the same 16 KB
// (8 tracks of 2^24 samples: 3.1 GB and 17 s before the editor refused
// them), the 89-million-sample tables in a 'wave' and in an 'ilst' box under
// the track (2.1 GB), a hundred empty tracks and a thousand empty fragments
// (1000 tracks of 100,000 fragments: 6.2 GB), and 100,000 one-byte
// samples of which one has a time offset, which the library gives them all.
std::vector<NamedMedia> Mp4FilesPastTheirTotal();

// Encrypted files, which the editor has no keys to: a fragment's sample
// encryption declaring 67 million records of no bytes each (3 million: 1.4 GB
// in the library), a thousand protection-system boxes in a clear movie (the
// library rebuilds its list at each: 10,000 took minutes), a protected sample
// entry alone, the sample encryption of the format before the standard in a
// 'uuid' box, and auxiliary information of the common scheme.
std::vector<NamedMedia> EncryptedMp4Files();

}  // namespace zelvo::test
