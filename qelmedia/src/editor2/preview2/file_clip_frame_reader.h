// Reads the decoded samples of one file of a clip, limited to the clip's
// source range, one step ahead on a pre-read thread of its own, and stamps
// each with its source, timeline, track and speed-segment timing.
#pragma once

#include <deque>
#include <memory>

#include "editor2/preview2/previewer_options.h"
#include "editor2/utils/media_error.h"
#include "knife/jobweaver/auto_queue.h"

namespace tav {

class DecoderPool;
class FileClip;
class FileSource;
class MediaSample;
struct MediaAssetTrack;
class MediaAssetReaderFrameOutput;

class FileClipFrameReader {
 public:
  struct Data {
    std::shared_ptr<Error> error;
    std::shared_ptr<MediaSample> sample;
  };

  explicit FileClipFrameReader(const std::shared_ptr<FileClip>& clip, DecoderPool* decoderPool = nullptr,
                               const PreviewerOptions& options = PreviewerOptions());
  // Disconnects and unbinds a reader its owner left connected or bound.
  ~FileClipFrameReader();
  FileClipFrameReader(const FileClipFrameReader&) = delete;
  FileClipFrameReader& operator=(const FileClipFrameReader&) = delete;

  void SetSource(FileSource* source);
  void SetAssetTrack(const std::shared_ptr<MediaAssetTrack>& track);
  bool HasSource() const { return source_ != nullptr; }
  FileSource* GetSource() const { return source_; }
  const std::shared_ptr<FileClip>& GetFileClip() const { return clip_; }
  const std::shared_ptr<MediaAssetReaderFrameOutput>& GetFrameOutput() const { return frameOutput_; }

  // Needs a prepared source; takes a pooled decoder of this file and stream
  // when there is one.
  void Connect();
  // An empty sample with no error at the end; an error is returned again on
  // every later call.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out);
  // Pools the decoder only after an error-free read.
  void Disconnect();
  void DetachSource();

  bool IsConnected() const { return connected_; }

 private:
  // Empties `sample` when it plays for no time inside the clip.
  std::shared_ptr<Error> SetMetaForSample(std::shared_ptr<MediaSample>& sample, int fileIndex, int fileCount);
  std::shared_ptr<Error> ReadNextSampleFromSource(std::shared_ptr<MediaSample>& out);
  std::shared_ptr<Error> DoNextSample(std::shared_ptr<MediaSample>& out);

  std::shared_ptr<FileClip> clip_;
  DecoderPool* decoderPool_ = nullptr;
  PreviewerOptions options_;
  std::shared_ptr<MediaAssetTrack> assetTrack_;
  std::shared_ptr<MediaAssetReaderFrameOutput> frameOutput_;
  FileSource* source_ = nullptr;
  bool errorOccurred_ = false;
  bool startSought_ = false;
  bool connected_ = false;
  bool endDelivered_ = false;
  std::shared_ptr<Error> error_;
  std::shared_ptr<knife::AutoQueue<Data>> queue_;
  std::deque<std::shared_ptr<MediaSample>> repeatedSamples_;
  std::shared_ptr<MediaSample> currentSample_;
  std::shared_ptr<MediaSample> nextSample_;
  bool reachedEnd_ = false;
};

}  // namespace tav
