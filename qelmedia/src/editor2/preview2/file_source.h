// One opened media file shared by the clip readers of one share group (the
// video and the audio reader of a clip, or a single reader), and the manager
// that binds each track's clip readers to such sources and keeps idle ones
// open for the next clip of the same file.
#pragma once

#include <climits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor2/utils/media_error.h"

namespace tav {

class FileClipFrameReader;
class MediaAsset;
class MediaAssetReader;

// Readers bound together, in group order; not owned.
using ShareGroup = std::vector<FileClipFrameReader*>;

class FileSource {
 public:
  // Same file, sources starts and timeline starts within 5 ms (inclusive),
  // same speed segments, different stream identities, candidate unbound.
  static bool CanShare(const ShareGroup& group, FileClipFrameReader* candidate);
  static bool GroupCanShare(const ShareGroup& shareGroup);

  explicit FileSource(const ShareGroup& shareGroup);
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool CanReuseWith(const ShareGroup& shareGroup);
  // Binds a new group of the same file; the file stays open.
  void Reuse(const ShareGroup& shareGroup);
  // Opens the file (first time only), checks its streams and seeks to the
  // group's earliest read start.
  std::shared_ptr<Error> Prepare();

  void OnConnect(FileClipFrameReader* reader);
  void OnConnectSetOutput(FileClipFrameReader* reader);
  void OnDisconnect(FileClipFrameReader* reader);
  void OnUnbind(FileClipFrameReader* reader);
  bool HasClipBinded();

  const std::string& uri() const { return uri_; }
  double srcStartTimeMs() const { return srcStartTimeMs_; }

 private:
  bool HasClipBindedLocked() const { return !bindedClips_.empty(); }
  // Binds the group's readers and takes its start; returns the clip names.
  std::string BindGroupLocked(const ShareGroup& shareGroup);

  std::mutex mutex_;
  ShareGroup bindedClips_;
  ShareGroup connectedClips_;
  std::shared_ptr<MediaAsset> asset_;
  std::shared_ptr<MediaAssetReader> assetReader_;
  std::string uri_;
  double srcStartTimeMs_ = 0.0;
  bool prepared_ = false;
};

// Lock order: listMutex, then cursorMutex, then a source's own lock.
class SourceManager {
 public:
  static constexpr int kNoClip = INT_MAX;

  struct ClipReaderInfo {
    int clipIndex = 0;
    std::vector<std::shared_ptr<FileClipFrameReader>> readers;  // one per file, in file order
  };
  using ClipReaderList = std::vector<std::shared_ptr<ClipReaderInfo>>;

  SourceManager() = default;
  ~SourceManager();
  SourceManager(const SourceManager&) = delete;
  SourceManager& operator=(const SourceManager&) = delete;

  void AddFileClipReaderList(const std::string& trackName, const ClipReaderList& list);
  void RemoveFileClipReaderList(const std::string& trackName);
  void SetNextClipReader(const std::string& trackName, int clipIndex);
  void GoOnNextClipReader(const std::string& trackName);
  // Throws std::out_of_range for a track without a cursor.
  int GetNextClipReader(const std::string& trackName);
  // Binds every still unbound reader of the clip to a source (an idle one of
  // the same file first) and prepares it; stops at the first error.
  std::shared_ptr<Error> BindAndPrepareSource(const std::string& trackName, int clipIndex);
  void UpdateInActiveSources();
  // The reader and every reader of the tracks' current and later clips that
  // can share its source, tracks in ascending name order.
  ShareGroup FindShareList(const std::shared_ptr<FileClipFrameReader>& reader, const std::string& trackName,
                           size_t position);

  // For tests and diagnostics.
  size_t ActiveSourceCount();
  size_t InactiveSourceCount();

 private:
  std::mutex listMutex;
  std::mutex cursorMutex;
  std::map<std::string, ClipReaderList> clipReaders;
  std::map<std::string, int> nextClipReaders;
  std::list<std::shared_ptr<FileSource>> activeSources;
  std::list<std::shared_ptr<FileSource>> inactiveSources;
};

}  // namespace tav
