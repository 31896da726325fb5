// H.264/HEVC streams with chosen encoder settings (B-frame pyramids, open or
// closed GOPs, reference counts), made at test time with the ffmpeg tool,
// and what the tool itself reports about them, as the truth to compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::test {

struct CodedStreamSpec {
  std::string encoder = "libx264";  // or "libx265"
  // Value of -x264-params / -x265-params; empty for none.
  std::string params;
  int frames = 60;
  // Not a multiple of 16, so the streams carry cropping / conformance windows.
  int width = 320;
  int height = 180;
  int fps = 25;
  std::string extension = "mp4";  // "mp4", or "h264"/"hevc" for raw Annex B
  std::string pixelFormat = "yuv420p";
  // Further output options (e.g. {"-color_range", "pc"}).
  std::vector<std::string> extraArgs;
};

// Writes dir/name.<extension> from a moving test pattern; returns its path.
// Throws std::runtime_error with the tool's output when ffmpeg fails.
std::string MakeCodedStream(const std::string& dir, const std::string& name, const CodedStreamSpec& spec);

// Presentation-order pts of the first video stream's frames, as ffprobe decodes them.
std::vector<int64_t> ProbeFramePts(const std::string& path);

// The md5 column of the tool's framemd5 output for the first video stream
// decoded to yuv420p, in presentation order.
std::vector<std::string> ToolFrameMd5s(const std::string& path);

}  // namespace zelvo::test
