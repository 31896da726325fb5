#pragma once
// One picture as the renderer receives it, and the frames of one moment.
#include <memory>
#include <vector>

#include "Resource/ResourceLabel.h"

namespace Lumen {
class AppContext;
}

namespace tav {
struct MediaSampleMeta;
struct VideoSampleGroup;
}  // namespace tav

namespace qelrender {

class TextureFrame;
class RgbTextureFrame;

class RenderFrame {
 public:
  // `label` (owned by the frame) is destroyed through `ctx`'s graphics module
  // when the frame goes; the framework frees it at the next commit.
  RenderFrame(std::shared_ptr<tav::MediaSampleMeta> meta, std::shared_ptr<TextureFrame> texture,
              Lumen::AppContext* ctx, Lumen::ResourceLabel label);
  ~RenderFrame();
  RenderFrame(const RenderFrame&) = delete;
  RenderFrame& operator=(const RenderFrame&) = delete;

  const std::shared_ptr<TextureFrame>& GetTexture() const { return texture_; }
  const std::shared_ptr<tav::MediaSampleMeta>& GetMeta() const { return meta_; }
  // 0 without meta.
  double GetTimestampMs() const;

 private:
  std::shared_ptr<tav::MediaSampleMeta> meta_;
  std::shared_ptr<TextureFrame> texture_;
  Lumen::AppContext* appContext_;
  Lumen::ResourceLabel label_;
};

class RenderFrameGroup {
 public:
  RenderFrameGroup(std::shared_ptr<tav::VideoSampleGroup> sampleGroup,
                   std::vector<std::shared_ptr<RenderFrame>> frames)
      : sampleGroup_(std::move(sampleGroup)), frames_(std::move(frames)) {}

  const std::shared_ptr<tav::VideoSampleGroup>& GetSampleGroup() const { return sampleGroup_; }
  const std::vector<std::shared_ptr<RenderFrame>>& GetFrames() const { return frames_; }
  double GetTimestampMs() const;
  bool GetConverted() const { return converted_; }
  // Takes the RGB versions of the frames; the group counts as converted.
  void UpdateToLumenFrames(std::vector<std::shared_ptr<RenderFrame>> frames);
  // One entry per frame; frames without an RGB form give a new placeholder.
  std::vector<std::shared_ptr<RgbTextureFrame>> GetRgbFrames() const;

 private:
  std::shared_ptr<tav::VideoSampleGroup> sampleGroup_;
  std::vector<std::shared_ptr<RenderFrame>> frames_;
  bool converted_ = false;
};

}  // namespace qelrender
