/*
 * Runs the ffmpeg and ffprobe command-line tools to make small test streams and to report their
 * frame timestamps and hashes. Each function collects the tool's output, throws with it on a
 * non-zero exit, and otherwise returns a path or parsed lines.
 */
#include "testsupport/coded_streams.h"

#include <sstream>
#include <stdexcept>

#include "testsupport/media_fixtures.h"

namespace zelvo::test {

std::string MakeCodedStream(const std::string& dir, const std::string& name, const CodedStreamSpec& spec) {
  const std::string path = dir + "/" + name + "." + spec.extension;
  std::ostringstream source;
  source << "testsrc2=size=" << spec.width << "x" << spec.height << ":rate=" << spec.fps;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", source.str(),
                                   "-frames:v", std::to_string(spec.frames), "-pix_fmt", spec.pixelFormat,
                                   "-c:v", spec.encoder};
  if (!spec.params.empty()) {
    argv.push_back(spec.encoder == "libx265" ? "-x265-params" : "-x264-params");
    argv.push_back(spec.params);
  }
  // Without this tag ffmpeg's mp4 muxer labels HEVC as hev1, which some players refuse.
  if (spec.encoder == "libx265" && spec.extension == "mp4") argv.insert(argv.end(), {"-tag:v", "hvc1"});
  // ffmpeg applies options to the output named after them, so these must precede the path. Coming
  // last, they also override an earlier setting of the same option.
  argv.insert(argv.end(), spec.extraArgs.begin(), spec.extraArgs.end());
  argv.push_back(path);
  std::string output;
  if (RunProcess(argv, &output) != 0) throw std::runtime_error("ffmpeg failed: " + output);
  return path;
}

std::vector<int64_t> ProbeFramePts(const std::string& path) {
  std::string output;
  if (RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts", "-of",
                  "csv=p=0", path},
                 &output) != 0) {
    throw std::runtime_error("ffprobe failed: " + output);
  }
  std::vector<int64_t> pts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // A frame without a timestamp keeps its place as INT64_MIN, so indexes still match frames.
    // Values are ticks of the stream's time base, not seconds.
    pts.push_back(line == "N/A" ? INT64_MIN : std::stoll(line));
  }
  return pts;
}

std::vector<std::string> ToolFrameMd5s(const std::string& path) {
  std::string output;
  if (RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-pix_fmt", "yuv420p", "-f",
                  "framemd5", "-"},
                 &output) != 0) {
    throw std::runtime_error("ffmpeg framemd5 failed: " + output);
  }
  std::vector<std::string> md5s;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // framemd5 starts with header lines marked by '#'; the rest hold one frame each.
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last column: "0, 0, 0, 1, 86400, ab12" yields " ab12", and the loop below
    // strips the padding.
    md5s.push_back(line.substr(line.rfind(',') + 1));
    while (!md5s.back().empty() && md5s.back()[0] == ' ') md5s.back().erase(0, 1);
  }
  return md5s;
}

}  // namespace zelvo::test
