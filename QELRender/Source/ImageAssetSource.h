#pragma once
// The source of a still: the photo's metadata through an image asset, and
// one RGB texture of the picture presented until the source is destroyed.
#include <memory>
#include <string>

#include "QELRender/Source/Source.h"

namespace qelrender {

class ImageAsset;

class ImageAssetSource : public Source {
 public:
  // Opens nothing yet.
  explicit ImageAssetSource(const std::string& path);
  ~ImageAssetSource() override;

  const std::shared_ptr<ImageAsset>& GetAsset() const { return asset_; }

  // Parses the metadata; the picture is built by the next Update.
  void Init() override;
  // Releases the picture's texture with the presented group.
  void Destroy() override;
  bool IsVideoSampleSequence() const override { return false; }
  bool PrepareAndCheckUpdate() override { return !loaded_; }
  // Decodes the picture into a texture; on the host's thread.
  void Update() override;
  std::shared_ptr<RenderFrameGroup> GetPresentingFrameGroup() override { return presented_; }

  // False until the picture's texture was made, and after a picture that did
  // not decode (its group is still presented, with the invalid texture):
  // a still made from it would be blank.
  bool IsPictureValid() const { return pictureValid_; }

 private:
  std::shared_ptr<ImageAsset> asset_;
  bool loaded_ = false;
  bool pictureValid_ = false;
  std::shared_ptr<RenderFrameGroup> presented_;
};

}  // namespace qelrender
