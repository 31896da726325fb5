// Runs one export to its end with the recording frame renderer and reports
// what the caller of a tav::RenderExporter sees: the end state, progress,
// callbacks and the threads they came on. Also reads an exported file back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor2/utils/media_error.h"
#include "exporter/exporter_info.h"
#include "exporter/render_exporter.h"
#include "testkit/recording_frame_render.h"

namespace export_testkit {

struct ExportOptions {
  // Extra set-up of the exporter before Run (callbacks of its own).
  std::function<void(tav::RenderExporter&)> configure;
  // Called with each clip's new renderer (to make it fail, say).
  std::function<void(RecordingFrameRender&, int clipIndex)> setupRender;
  // The render callback's answer per clip; true when unset.
  std::function<bool(int clipIndex)> renderAnswer;
  // Cancel from a thread of its own once the progress reaches this value.
  double cancelAtProgress = -1.0;
  // The render callback answers without handing over a renderer.
  bool withholdRender = false;
  // Cancel from inside the first render callback, during prepare.
  bool cancelInPrepare = false;
  // Output format the encode callback chooses.
  AVPixelFormat encodeFormat = AV_PIX_FMT_YUV420P;
  // Width of the renderer's frames; 0: the output width.
  int renderWidth = 0;
  // Another frame renderer per clip instead of a recording one (whose calls
  // are then not recorded).
  std::function<std::shared_ptr<tav::FrameRender>(int clipIndex)> makeRender;
  // Run by the end-render callback, on the render worker.
  std::function<void(int clipIndex)> onEndRender;
  // Sees each progress value, on the event thread.
  std::function<void(double)> onProgress;
};

struct ExportOutcome {
  bool ended = false;  // the state callback came within the time limit
  int stateCalls = 0;
  tav::Exporter::State state = tav::Exporter::FAIL;
  std::shared_ptr<tav::Error> error;
  std::thread::id callerThread;
  std::thread::id stateThread;
  std::thread::id renderCallbackThread;
  std::vector<double> progress;
  std::set<std::thread::id> progressThreads;
  std::vector<int> endRenderClips;
  std::set<std::thread::id> endRenderThreads;
  std::vector<std::shared_ptr<RecordingFrameRender>> renders;  // one per render callback
  std::vector<int> renderClips;
  // Threads of the frame-renderer calls of slots 1 to 4, and of Prepare.
  std::set<std::thread::id> renderWorkerThreads;
  std::set<std::thread::id> prepareThreads;
  int renderedSamples = 0;  // Render calls
};

ExportOutcome RunExport(const std::vector<std::shared_ptr<tav::ExporterFileClip>>& clips,
                        const std::vector<std::shared_ptr<tav::ExporterFileClip>>& music,
                        const std::shared_ptr<tav::ExporterInfo>& info, const ExportOptions& options = {});

// A software-encoding configuration as the application's job runner fills it.
std::shared_ptr<tav::ExporterInfo> MakeInfo(const std::string& outputPath, int width, int height, int fps,
                                            std::shared_ptr<AVRational> frameRate = nullptr);

struct DecodedFrame {
  int64_t timeMs = 0;
  int number = -1;
  double bodyLuma = 0.0;  // mean luma below the band
};

struct DecodedExport {
  std::shared_ptr<tav::Error> error;
  std::vector<DecodedFrame> frames;
  int audioUnits = 0;
};

// Reads an exported file back in software through the clip reader.
DecodedExport DecodeExport(const std::string& path);

// The burnt-in numbers the export should hold, frame by frame: the source
// frames (number = index in the file) at `sourceMs` inside [startMs, endMs]
// run through a fresh video rebuild of the clip's ranges at the output rate
// and frame ratio; a stretched frame repeats once per output time.
std::vector<int> PredictNumbers(const std::vector<int64_t>& sourceMs, const tav::ExporterFileClip& clip,
                                const AVRational& timeBase, int fps, double frameRatio);

}  // namespace export_testkit
