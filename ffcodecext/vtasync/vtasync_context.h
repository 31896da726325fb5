// Private context of the asynchronous decoders; tests read it through
// VideoToolboxAsyncDecoder::priv_data().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ffcodecext/decodesession/vt_session.h"
#include "ffcodecext/vtparse/access_unit_parser.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace tav {

struct VTAsyncContext;

// One per submitted packet; handed to the session and freed by the output callback.
struct VTAsyncFrameInfo {
  int generation;
  int width;  // the picture size of the session the frame went to
  int height;
  int64_t pts;
  int64_t duration;
  int64_t dts;
  int64_t poc;
  int pict_type;
  VTAsyncContext* owner;
};

struct VTAsyncQueueEntry {
  VTDecodeInfoFlags flags;
  CVPixelBufferRef buffer;
  int generation;
  int width;
  int height;
  int64_t pts;
  int64_t duration;
  int64_t dts;
  int64_t poc;
  int pict_type;
  VTAsyncContext* owner;
};

struct VTAsyncFrameQueue {
  VTAsyncQueueEntry** entries;
  int capacity;
  int count;
};

struct VTAsyncContext {
  const AVClass* av_class;
  char* cv_pix_fmt_type;
  VTDecompressionSessionRef session;
  VTDecompressionOutputCallback output_callback;
  OSType pixel_format_type;
  CMVideoFormatDescriptionRef cm_fmt_desc;
  CMVideoCodecType cm_codec_type;
  int session_started;
  int64_t last_output_poc;
  int64_t poc_base;
  int max_poc;
  int drop_count;
  int64_t last_pts;
  int reorder;
  int reorder_depth;
  AVPacket* pkt;
  int failed;
  FFVTCodecParserContext* parser;
  std::mutex* queue_lock;
  VTAsyncFrameQueue frame_queue;
  int session_state;  // 0 sound, 1 restart, 2 restart with limit, 3 fatal
  int restart_count;
  int generation;
  int eof_reached;
  // At the end of the input the session was asked to finish every frame:
  // pictures are handed out as they arrive instead of after the last one.
  int eof_draining;
  // Parameter sets that arrived in band and changed the picture (Annex B,
  // av_malloc'd); the session is made from them instead of the extradata.
  uint8_t* inband_sets;
  int inband_sets_size;
  int feed_inband_sets;  // the next access unit hands them to the parser too
  // Picture of the sets the session was made from (0 when none were read).
  int session_width;
  int session_height;
  int session_chroma_format;
  int session_bit_depth;
  // HEVC after a flush: leading pictures of the first random-access point
  // reference pictures from before the seek and are not decoded.
  int after_flush;
  int skip_leading;
  // Signalled under queue_lock by every output callback: the output step's
  // pause for the session ends as soon as a picture or a status arrives.
  std::condition_variable* queue_cond;
};

}  // namespace tav
