// What a demuxer's input is read through. The MP4 check walks the boxes
// before the library reads them, and the library then reads the bytes the
// check read: a server that answers the check with one file and the library
// with another shows the library nothing unchecked. Every network read keeps
// the editor's network limits (knifebase/network_limits.h).
#pragma once

#include <memory>
#include <string>

#include "av_toolbox/ffmpeg_headers.h"
#include "av_toolbox/io_source.h"

namespace tav {

namespace mp4 {
struct Findings;
}

class InputBytes {
 public:
  virtual ~InputBytes() = default;
  // Walks the boxes of what the library is to read (mp4::CheckBoxes): 0,
  // with what the walk found in `findings`, or the code of the refusal
  // (mp4::RefusalCode: AVERROR_INVALIDDATA for a damaged file), or the code
  // of a read that failed, with the reason in `refusal`.
  virtual int Check(std::string* refusal, mp4::Findings* findings) = 0;
  // What the library reads once the check has passed; null for a local
  // file that cannot seek, which it opens by its path.
  virtual std::shared_ptr<IOSource> ForLibrary() = 0;
  // The library has read its index: what the check kept for it may go.
  virtual void Indexed() {}
  // Why the library's reads failed (a wait past the limit, bytes other than
  // those checked); 0 when they did not.
  virtual int Failure() const { return 0; }
};

// The input at `url`, or `source` when one is given, opened with the
// library's protocol `options` and polling `interrupt` while it waits. Null,
// with the library's code in `error`, for an address that does not open.
std::unique_ptr<InputBytes> OpenInputBytes(const std::string& url, std::shared_ptr<IOSource> source,
                                           const AVDictionary* options, const AVIOInterruptCB& interrupt,
                                           int* error);

}  // namespace tav
