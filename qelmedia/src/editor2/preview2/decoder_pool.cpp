/*
 * A list keyed by file and stream, in which a key may occur more than once: adding appends and
 * taking searches from the front, so decoders with equal keys leave in the order they came.
 */
#include "editor2/preview2/decoder_pool.h"

#include "editor2/reader/media_asset_reader.h"

namespace tav {

void DecoderPool::AddDecoder(const std::string& uri, const std::string& streamIdentity,
                             const std::shared_ptr<MediaAssetReaderFrameOutput>& decoder) {
  auto item = std::make_shared<DecoderItem>();
  item->uri = uri;
  item->streamIdentity = streamIdentity;
  item->decoder = decoder;
  items.push_back(item);
}

std::shared_ptr<MediaAssetReaderFrameOutput> DecoderPool::TakeDecoder(const std::string& uri,
                                                                     const std::string& streamIdentity) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if ((*it)->uri == uri && (*it)->streamIdentity == streamIdentity) {
      auto decoder = (*it)->decoder;
      items.erase(it);
      return decoder;
    }
  }
  return nullptr;
}

// Each info claims a different item, because a match is moved out of the old list at once; two
// infos with the same key thus keep two decoders if there are two. Whatever no info claimed is
// dropped with the old list when the function returns.
void DecoderPool::ClearAllCannotReuseWith(const std::vector<DecoderItemInfo>& infos) {
  std::list<std::shared_ptr<DecoderItem>> kept;
  for (const DecoderItemInfo& info : infos) {
    for (auto it = items.begin(); it != items.end(); ++it) {
      if ((*it)->uri == info.uri && (*it)->streamIdentity == info.streamIdentity) {
        kept.push_back(*it);
        items.erase(it);
        break;
      }
    }
  }
  items.swap(kept);
}

}  // namespace tav
