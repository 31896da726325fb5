/*
 * Builds test clips by assembling an argument list for the ffmpeg tool, running it in a child
 * process and returning the path of the file it wrote. Each part of the spec adds inputs, filters
 * or encoder options to one list, so the order of appending matters: inputs first, then the video
 * filter chain, then the output options. Frame content can be checked afterwards in two ways, by a
 * binary frame number in the top rows or by a picture of known colour patches, and each has a
 * writer and a reader here that must agree on the geometry. Process running is shared by the
 * encoder and the ffprobe reader.
 */
#include "testsupport/media_fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace zelvo::test {

namespace {

// The expression divides N by 2 to the power of the block index and keeps the lowest bit. With W =
// 640 a block is 40 pixels wide, so X = 90 lies in block 2, and frame 5 gives floor(5/4) mod 2 =
// 1, which is white. Rows below the band and both chroma planes pass through unchanged.
std::string BandFilter() {
  std::ostringstream f;
  // Bit i of the frame number N decides the luma of block i in the top rows.
  f << "geq=lum='if(lt(Y," << kBandRows << "),255*mod(floor(N/pow(2,floor(X/(W/" << kBandBits
    << ")))),2),lum(X,Y))':cb='cb(X,Y)':cr='cr(X,Y)'";
  return f.str();
}

// The tool's filter that turns the source picture into the spec's pixel
// format with its matrix, range and transfer, and the tags that say so.
void AddColour(const MediaFixtureSpec& spec, std::string* filter, std::vector<std::string>* argv) {
  const std::string range = spec.fullRange ? "full" : "limited";
  // A transfer takes precedence: when it is set, spec.matrix is not looked at, since this branch
  // fixes the BT.2020 matrix itself.
  if (!spec.transfer.empty()) {
    // zscale linearises the SDR picture (BT.709) and re-expresses it, its
    // nominal peak 100 cd/m2 being SDR white.
    const std::string transfer = spec.transfer == "bt2020-10" ? "2020_10" : spec.transfer;
    *filter += (filter->empty() ? "" : ",") + std::string("zscale=transferin=709:primariesin=709:matrixin=709:") +
               "rangein=full:npl=100:transfer=" + transfer + ":primaries=2020:matrix=2020_ncl:range=" + range;
    argv->insert(argv->end(), {"-color_primaries", "bt2020", "-color_trc", spec.transfer, "-colorspace", "bt2020nc"});
  } else if (!spec.matrix.empty()) {
    // The scale filter and the stream tags spell the same matrix differently, so the filter gets a
    // translated name while the tag below keeps the spec's own.
    const std::string matrix = spec.matrix == "bt2020nc" ? "bt2020" : spec.matrix == "smpte170m" ? "bt601" : spec.matrix;
    *filter += (filter->empty() ? "" : ",") + std::string("scale=out_color_matrix=") + matrix +
               ":out_range=" + (spec.fullRange ? "full" : "tv");
    // For bt709 and smpte170m one name serves as matrix, primaries and transfer; BT.2020 has a
    // separate name for each.
    const std::string primaries = spec.matrix == "bt2020nc" ? "bt2020" : spec.matrix;
    const std::string trc = spec.matrix == "bt2020nc" ? "bt2020-10" : spec.matrix;
    argv->insert(argv->end(), {"-color_primaries", primaries, "-color_trc", trc, "-colorspace", spec.matrix});
  }
  // The tag is written for full range alone. The format step that follows comes last in the chain,
  // so the pixel format it names is what reaches the encoder.
  if (spec.fullRange) argv->insert(argv->end(), {"-color_range", "pc"});
  *filter += (filter->empty() ? "" : ",") + std::string("format=") + spec.pixelFormat;
}

}  // namespace

// The table is written six colours to a line, but the picture has eight to a row: its second row
// starts at index 8, {0, 191, 0}. PaletteMatch picks the nearest entry, so two entries close
// together would leave little room for coding error.
const uint8_t kPalette[kPaletteColumns * kPaletteRows][3] = {
    {255, 255, 255}, {192, 192, 192}, {128, 128, 128}, {64, 64, 64},   {16, 16, 16},    {0, 0, 0},
    {191, 191, 0},   {0, 191, 191},   {0, 191, 0},     {191, 0, 191},  {191, 0, 0},     {0, 0, 191},
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},  {0, 255, 255},   {255, 0, 255},
    {224, 172, 140}, {141, 85, 36},   {96, 128, 64},   {64, 96, 160},  {200, 120, 40},  {120, 40, 100},
    {30, 60, 20},    {60, 20, 30},    {20, 30, 70},    {230, 200, 90}, {160, 200, 230}, {100, 180, 120},
    {250, 150, 180}, {40, 40, 120}};

std::vector<uint8_t> FixturePalettePicture(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer scaling keeps the patch in range at any size. At 640x320, pixel (100, 90) gives
      // row 90*4/320 = 1 and column 100*8/640 = 1, hence patch 9. PaletteMatch repeats this
      // formula, and the two must change together.
      const int patch = (y * kPaletteRows / height) * kPaletteColumns + x * kPaletteColumns / width;
      for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = kPalette[patch][c];
    }
  }
  return rgb;
}

// Compares squared RGB distances, so no root is needed. The stride is in bytes and may exceed
// width * 3. An empty picture scores 0.
double PaletteMatch(const uint8_t* rgb, int stride, int width, int height) {
  long matched = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgb + static_cast<ptrdiff_t>(y) * stride + x * 3;
      int nearest = -1;
      long best = std::numeric_limits<long>::max();
      for (int i = 0; i < kPaletteColumns * kPaletteRows; ++i) {
        long d = 0;
        for (int c = 0; c < 3; ++c) d += (p[c] - kPalette[i][c]) * (p[c] - kPalette[i][c]);
        if (d < best) best = d, nearest = i;
      }
      const int patch = (y * kPaletteRows / height) * kPaletteColumns + x * kPaletteColumns / width;
      if (nearest == patch) ++matched;
    }
  }
  return width > 0 && height > 0 ? static_cast<double>(matched) / (static_cast<double>(width) * height) : 0.0;
}

// The result is also -1 when a signal ended the program or when it exited with 127 itself. *output
// is replaced, not appended to, and stays untouched if no child could be forked.
int RunProcess(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  // These pointers borrow the strings of argv, and execvp needs the null at the end. Building the
  // array before the fork leaves the child nothing to allocate.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // With the null device as its input, the program cannot wait for or swallow what is typed at
    // the test's terminal.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the exit handlers and the stdio buffers
    // inherited from the parent, which would otherwise be flushed twice.
    _exit(127);
  }
  // Read reports the end only once every write end is closed, so the parent's own copy has to go
  // first.
  close(pipeFds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  // The pipe is drained before waitpid: a child with more output than the pipe holds would block
  // on writing while the parent waited for its exit.
  while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

bool ToolAvailable(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::map<std::string, std::string> ProbeFlat(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "flat"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> values;
  std::string text;
  if (RunProcess(argv, &text) != 0) return values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first equals sign keeps any later ones in the value. A line
    // streams.stream.0.codec_name="h264" becomes that key with the value h264.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

std::string MakeMediaFixture(const std::string& dir, const std::string& name, const MediaFixtureSpec& spec) {
  const std::string path = dir + "/" + name + "." + spec.extension;
  const bool video = !spec.videoCodec.empty() && spec.extension != "m4a";
  const bool audio = spec.audio && spec.extension != "h264" && spec.extension != "hevc";
  const std::string encodedPath = spec.rotate ? dir + "/" + name + ".unrotated." + spec.extension : path;

  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  const std::string picture = encodedPath + ".ppm";
  if (video && spec.palettePicture) {
    std::ofstream out(picture, std::ios::binary);
    out << "P6\n" << spec.width << " " << spec.height << "\n255\n";
    const std::vector<uint8_t> rgb = FixturePalettePicture(spec.width, spec.height);
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!out) throw std::runtime_error("cannot write " + picture);
    // The looped picture has no end of its own; -t, placed before -i, limits how long it is read.
    argv.insert(argv.end(), {"-loop", "1", "-framerate", spec.rate.empty() ? std::to_string(spec.fps) : spec.rate,
                             "-t", std::to_string(spec.seconds), "-i", picture});
  } else if (video) {
    std::ostringstream src;
    src << "testsrc2=size=" << spec.width << "x" << spec.height
        << ":rate=" << (spec.rate.empty() ? std::to_string(spec.fps) : spec.rate)
        << ":duration=" << spec.seconds;
    argv.insert(argv.end(), {"-f", "lavfi", "-i", src.str()});
  }
  if (audio) {
    std::ostringstream src;
    if (spec.flashFrame >= 0) {
      // Frame 25 at 25 fps gives an onset of 1 s, and a beepMs of 200 ends the beep at 1.2 s.
      const double onset = static_cast<double>(spec.flashFrame) / spec.fps;
      src << "aevalsrc=exprs='if(between(t," << onset << "," << onset + spec.beepMs / 1000.0
          << "),0.5*sin(2*PI*1000*t),0)':s=" << spec.sampleRate << ":d=" << spec.seconds;
    } else {
      src << "sine=frequency=" << spec.sineHz << ":sample_rate=" << spec.sampleRate << ":duration=" << spec.seconds;
    }
    argv.insert(argv.end(), {"-f", "lavfi", "-i", src.str()});
  }
  if (video) {
    const std::string gop = std::to_string(spec.gop);
    std::string filter = spec.palettePicture ? std::string() : BandFilter();
    if (spec.flashFrame >= 0) {
      // Before the band, so the flash frame keeps its number.
      filter = "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n," + std::to_string(spec.flashFrame) +
               ")'," + filter;
    }
    if (!spec.droppedFrames.empty()) {
      // After the band, so the numbers left stay those of the full stream.
      std::string terms;
      // The plus signs act as a logical or: frames 3 and 4 give not(eq(n,3)+eq(n,4)), which is 0
      // for just those two.
      for (int frame : spec.droppedFrames) terms += (terms.empty() ? "" : "+") + std::string("eq(n,") + std::to_string(frame) + ")";
      filter += ",select='not(" + terms + ")'";
      // Passthrough stops the tool from filling the gaps with repeated frames. A shifted video
      // gets the same option below, so it is not added twice.
      if (!spec.videoStartMs) argv.insert(argv.end(), {"-fps_mode", "passthrough"});
    }
    if (spec.videoStartMs) {
      // In ms units, so a shift below one frame survives to the muxer, which
      // keeps the track time base an unshifted file gets (the rate doubled
      // up to 10000): both files of a pair count on one clock.
      filter += ",settb=1/1000,setpts=PTS+" + std::to_string(spec.videoStartMs);
      // 25 fps doubles up to 12800 and 30 fps to 15360. The rate must be positive, or the loop
      // would not reach its limit.
      int timescale = spec.fps;
      while (timescale < 10000) timescale *= 2;
      argv.insert(argv.end(), {"-fps_mode", "passthrough", "-enc_time_base:v", "1:1000", "-video_track_timescale",
                               std::to_string(timescale)});
    }
    // Has to run before the filter is handed over, as it extends the chain as well as the tags.
    AddColour(spec, &filter, &argv);
    // Equal largest and smallest key frame distances, with scene cut detection switched off below,
    // put key frames at multiples of gop.
    argv.insert(argv.end(), {"-vf", filter, "-g", gop, "-keyint_min", gop});
    if (spec.videoCodec == "hevc") {
      argv.insert(argv.end(), {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
                               std::string("log-level=error:scenecut=0:bframes=") + (spec.bFrames ? "3" : "0")});
    } else {
      // libx264 writes RGB only as its RGB encoder.
      const bool rgb = spec.pixelFormat.rfind("gbrp", 0) == 0;
      argv.insert(argv.end(), {"-c:v", rgb ? "libx264rgb" : "libx264", "-sc_threshold", "0", "-bf",
                               spec.bFrames ? "2" : "0"});
    }
    if (!spec.preset.empty()) argv.insert(argv.end(), {"-preset", spec.preset});
    if (spec.videoKbps > 0) {
      const std::string rate = std::to_string(spec.videoKbps) + "k";
      argv.insert(argv.end(), {"-b:v", rate, "-maxrate", rate, "-bufsize", rate});
    } else {
      argv.insert(argv.end(), {"-crf", "18"});
    }
  }
  if (audio) {
    argv.insert(argv.end(), {"-c:a", spec.audioCodec, "-ac", std::to_string(spec.channels)});
    // The tool still calls FLAC in MP4 experimental.
    if (spec.audioCodec == "flac") argv.insert(argv.end(), {"-strict", "experimental"});
  }
  if (!spec.movflags.empty()) argv.insert(argv.end(), {"-movflags", spec.movflags});
  if (!spec.container.empty()) argv.insert(argv.end(), {"-f", spec.container});
  argv.push_back(encodedPath);

  std::string output;
  const int ran = RunProcess(argv, &output);
  // Removed before the result is checked, so a failed encode does not leave the picture behind.
  if (spec.palettePicture) unlink(picture.c_str());
  if (ran != 0) throw std::runtime_error("ffmpeg failed: " + output);
  // A clockwise 90 is passed on as 270, -90 as 90, and 360 as 0.
  if (spec.rotate) {
    // The tool turns a "rotate" tag into the track's display matrix only when
    // it copies streams, and reads the tag as a counter-clockwise angle.
    const int counterClockwise = ((360 - spec.rotate % 360) % 360);
    std::vector<std::string> copy = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-i", encodedPath, "-map", "0", "-c", "copy",
                                     "-metadata:s:v:0", "rotate=" + std::to_string(counterClockwise)};
    // The copy writes a new container, so the muxer's flags and format have to be given again.
    if (!spec.movflags.empty()) copy.insert(copy.end(), {"-movflags", spec.movflags});
    if (!spec.container.empty()) copy.insert(copy.end(), {"-f", spec.container});
    copy.push_back(path);
    if (RunProcess(copy, &output) != 0) throw std::runtime_error("ffmpeg failed: " + output);
    unlink(encodedPath.c_str());
  }
  return path;
}

// The width must be at least 32, or the sampled part of a block is empty and the average divides
// by zero.
int ReadBurntInFrameNumber(const uint8_t* luma, int stride, int width) {
  int number = 0;
  const int block = width / kBandBits;
  for (int bit = 0; bit < kBandBits; ++bit) {
    // Sample the middle of the block, away from compression ringing at its edges.
    int sum = 0;
    // At width 640 this takes rows 4 to 11 and 20 of each block's 40 columns, 160 samples in all.
    const int y0 = kBandRows / 4, y1 = kBandRows * 3 / 4;
    const int x0 = bit * block + block / 4, x1 = bit * block + block * 3 / 4;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) sum += luma[y * stride + x];
    }
    if (sum / ((y1 - y0) * (x1 - x0)) > 128) number |= 1 << bit;
  }
  return number;
}

// Only the low 16 bits are kept, so 65537 reads back as 1. The width must be at least 16, and the
// plane needs kBandRows rows.
void BurnInFrameNumber(uint8_t* luma, int stride, int width, int number) {
  const int block = width / kBandBits;
  for (int y = 0; y < kBandRows; ++y) {
    for (int x = 0; x < width; ++x) {
      const int bit = x / block;
      // Columns left over when the width is no multiple of 16 fall past the last block and turn
      // black: at width 650, those from 640 on.
      luma[y * stride + x] = (bit < kBandBits && ((number >> bit) & 1)) ? 255 : 0;
    }
  }
}

}  // namespace zelvo::test
