// Opened decoders a video track's clip readers hand back when they
// disconnect, so the track's next clip of the same file and stream goes on
// with them instead of opening a new one.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace tav {

class MediaAssetReaderFrameOutput;

// No lock: only its video track reader uses it, one call at a time.
class DecoderPool {
 public:
  struct DecoderItem {
    std::string uri;
    std::string streamIdentity;
    std::shared_ptr<MediaAssetReaderFrameOutput> decoder;
  };
  struct DecoderItemInfo {
    std::string uri;
    std::string streamIdentity;
  };

  void AddDecoder(const std::string& uri, const std::string& streamIdentity,
                  const std::shared_ptr<MediaAssetReaderFrameOutput>& decoder);
  // The oldest decoder with this key, removed from the pool; empty when none.
  std::shared_ptr<MediaAssetReaderFrameOutput> TakeDecoder(const std::string& uri, const std::string& streamIdentity);
  // Keeps one decoder per info (the oldest not yet kept), in the infos' order.
  void ClearAllCannotReuseWith(const std::vector<DecoderItemInfo>& infos);
  bool IsEmpty() const { return items.empty(); }
  size_t Size() const { return items.size(); }

  std::list<std::shared_ptr<DecoderItem>> items;  // oldest first
};

}  // namespace tav
