/*
 * Drives one export from start to finish and gathers what its callbacks report, then reads
 * exported files back and predicts which frame numbers they should hold. RunExport hangs callbacks
 * on the exporter that write into one outcome under one mutex, waits for the state callback,
 * releases the exporter and only then sums up the renderers' call records. DecodeExport turns a
 * file into frame numbers and brightness, and PredictNumbers yields the numbers to compare them
 * with.
 */
#include "testkit/export_runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "av_toolbox/ffmpeg_headers.h"
#include "util/pts_rebuild.h"
#include "video/video_reader.h"
#include "testsupport/media_fixtures.h"

namespace export_testkit {

ExportOutcome RunExport(const std::vector<std::shared_ptr<tav::ExporterFileClip>>& clips,
                        const std::vector<std::shared_ptr<tav::ExporterFileClip>>& music,
                        const std::shared_ptr<tav::ExporterInfo>& info, const ExportOptions& options) {
  ExportOutcome outcome;
  outcome.callerThread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable ended;

  auto exporter = std::make_shared<tav::RenderExporter>(clips, music, 0.0, info);
  // The callbacks use a raw pointer: a shared one stored in the exporter's own callback would form
  // a cycle and keep the exporter alive.
  tav::RenderExporter* job = exporter.get();
  exporter->SetConfigurationRenderCallBack([&, job](int clipIndex, std::shared_ptr<tav::FrameRender>& render) {
    // A custom renderer leaves by this branch, so setupRender, cancelInPrepare, withholdRender and
    // renderAnswer have no effect and outcome.renders stays empty.
    if (options.makeRender) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.renderCallbackThread = std::this_thread::get_id();
        outcome.renderClips.push_back(clipIndex);
      }
      render = options.makeRender(clipIndex);
      return true;
    }
    auto recording = std::make_shared<RecordingFrameRender>(
        options.renderWidth > 0 ? options.renderWidth : info->width, info->height);
    if (options.setupRender) options.setupRender(*recording, clipIndex);
    {
      std::lock_guard<std::mutex> lock(mutex);
      outcome.renderCallbackThread = std::this_thread::get_id();
      outcome.renders.push_back(recording);
      outcome.renderClips.push_back(clipIndex);
    }
    if (options.cancelInPrepare && clipIndex == 0) job->Cancel();
    // A withheld renderer is already in outcome.renders, so its call list can still be examined
    // after the run.
    if (!options.withholdRender) render = recording;
    return options.renderAnswer ? options.renderAnswer(clipIndex) : true;
  });
  exporter->SetConfigurationEndRenderCallBack([&](int clipIndex) {
    if (options.onEndRender) options.onEndRender(clipIndex);
    std::lock_guard<std::mutex> lock(mutex);
    outcome.endRenderClips.push_back(clipIndex);
    outcome.endRenderThreads.insert(std::this_thread::get_id());
    return true;
  });
  const AVPixelFormat format = options.encodeFormat;
  exporter->SetConfigurationVideoEncodeCallBack([format](AVPixelFormat& pixelFormat) { pixelFormat = format; });
  // Runs before the progress and state callbacks are assigned, so values configure gives those two
  // are replaced below; onProgress is the way to watch progress.
  if (options.configure) options.configure(*exporter);
  exporter->progressCallback = [&](double value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      outcome.progress.push_back(value);
      outcome.progressThreads.insert(std::this_thread::get_id());
    }
    // Called after the lock is dropped, so a slow hook does not hold up the other callbacks that
    // need the mutex.
    if (options.onProgress) options.onProgress(value);
  };
  exporter->stateCallback = [&](tav::Exporter::State state, const std::shared_ptr<tav::Error>& error) {
    std::lock_guard<std::mutex> lock(mutex);
    ++outcome.stateCalls;
    outcome.state = state;
    outcome.error = error;
    outcome.stateThread = std::this_thread::get_id();
    ended.notify_all();
  };

  std::thread canceller;
  // A negative threshold means no cancelling thread. The thread holds the mutex while it polls and
  // gives it up during each 1 ms wait, which lets the callbacks record; the first state callback
  // ends the loop if the threshold is not reached.
  if (options.cancelAtProgress >= 0) {
    canceller = std::thread([&, job] {
      std::unique_lock<std::mutex> lock(mutex);
      while (outcome.stateCalls == 0) {
        if (job->GetProgress() >= options.cancelAtProgress) {
          job->Cancel();
          return;
        }
        ended.wait_for(lock, std::chrono::milliseconds(1));
      }
    });
  }
  exporter->Run();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a state callback that came before this wait began. On a timeout it
    // yields false, so ended tells a finished run from a stuck one.
    outcome.ended = ended.wait_for(lock, std::chrono::seconds(300), [&] { return outcome.stateCalls > 0; });
  }
  if (canceller.joinable()) canceller.join();
  exporter->Release();
  exporter.reset();

  // Prepare is kept apart from the other calls so a test can compare the two sets of threads.
  // Failed Render calls count in renderedSamples too, since they are recorded before they fail.
  for (const auto& render : outcome.renders) {
    for (const RenderCallRecord& call : render->Calls()) {
      if (call.call == RenderCall::kPrepare) {
        outcome.prepareThreads.insert(call.thread);
      } else {
        outcome.renderWorkerThreads.insert(call.thread);
      }
      if (call.call == RenderCall::kRender) ++outcome.renderedSamples;
    }
  }
  return outcome;
}

std::shared_ptr<tav::ExporterInfo> MakeInfo(const std::string& outputPath, int width, int height, int fps,
                                            std::shared_ptr<AVRational> frameRate) {
  auto info = std::make_shared<tav::ExporterInfo>();
  info->outputPath = outputPath;
  info->width = width;
  info->height = height;
  info->bitrate = 2000000;
  info->fps = fps;
  info->frameRate = std::move(frameRate);
  info->softwareDecoding = true;
  info->softwareEncoding = true;
  info->renderQueueSize = 5;
  info->writerQueueSize = 5;
  return info;
}

DecodedExport DecodeExport(const std::string& path) {
  DecodedExport decoded;
  tav::SingleVideoReader reader(path, true);
  if ((decoded.error = reader.Init(true))) return decoded;
  while (true) {
    std::shared_ptr<tav::MediaUnit> unit;
    // A null unit without an error is the end of the file. On an error the frames decoded so far
    // stay in the result beside it.
    if ((decoded.error = reader.NextUnit(unit)) || !unit) break;
    if (unit->type == tav::MediaUnit::AUDIO) {
      ++decoded.audioUnits;
      continue;
    }
    const AVFrame& frame = *unit->samples.front()->GetFrame();
    DecodedFrame out;
    out.timeMs = unit->timeMs;
    out.number = zelvo::test::ReadBurntInFrameNumber(frame.data[0], frame.linesize[0], frame.width);
    double sum = 0.0;
    // Skips the band that carries the number blocks, so they do not shift the mean. The frame must
    // be taller than kBandRows for the divisor to be positive.
    for (int y = zelvo::test::kBandRows; y < frame.height; ++y) {
      const uint8_t* row = frame.data[0] + static_cast<int64_t>(y) * frame.linesize[0];
      for (int x = 0; x < frame.width; ++x) sum += row[x];
    }
    out.bodyLuma = sum / (static_cast<double>(frame.width) * (frame.height - zelvo::test::kBandRows));
    decoded.frames.push_back(out);
  }
  return decoded;
}

std::vector<int> PredictNumbers(const std::vector<int64_t>& sourceMs, const tav::ExporterFileClip& clip,
                                const AVRational& timeBase, int fps, double frameRatio) {
  tav::VideoPtsRebuild rebuild;
  rebuild.SetTimebase(timeBase);
  rebuild.SetFps(static_cast<float>(fps));
  rebuild.SetExporterScale(frameRatio);
  for (const tav::ExporterTimeScale& range : clip.GetAllTimeScales()) {
    rebuild.AddRange(static_cast<float>(range.scale), range.startMs, range.endMs);
  }
  std::vector<int> numbers;
  for (size_t i = 0; i < sourceMs.size(); ++i) {
    // Both ends are inclusive, and i keeps counting over skipped frames: with times 0, 40, 80, 120
    // and srcStartMs 80, the first number is 2, not 0.
    if (sourceMs[i] < clip.srcStartMs || sourceMs[i] > clip.srcEndMs) continue;
    const auto answer = rebuild.RebuildPtsTime(sourceMs[i]);
    if (!answer || answer->pts.empty()) continue;
    // An empty answer has dropped the frame above. Only a rate above 1 repeats it: frame 7 with
    // three output times adds 7, 7, 7, while at rate 1 or below it is added once.
    const size_t copies = answer->rate > 1.0f ? answer->pts.size() : 1;
    numbers.insert(numbers.end(), copies, static_cast<int>(i));
  }
  return numbers;
}

}  // namespace export_testkit
