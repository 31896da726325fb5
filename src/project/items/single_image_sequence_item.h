// A still photo (JPEG, camera photo or raw DNG) shown for a while at a frame
// rate: how the player previews photos.
#pragma once

#include <QImage>
#include <QString>

#include "project/items/project_item.h"

namespace zelvo {

class SingleImageSequenceItem final : public ProjectItem {
 public:
  // A DNG takes its image and its asset from the ".tavp" beside it when there
  // is one; otherwise it has no image and an asset of the DNG itself.
  SingleImageSequenceItem(const QString& path, int64_t durationMs, float framerate);
  // A piece of a split item: the same photo, path and asset.
  SingleImageSequenceItem(const QImage& image, int64_t durationMs, float framerate,
                          const QString& path = QString(),
                          const std::shared_ptr<qelrender::Asset>& asset = nullptr);

  int64_t GetFrameCount() override;
  int64_t GetDurationMs() override { return durationMs; }
  float GetFramerate() override { return framerate; }
  // 0 without an image asset.
  int GetWidth() override;
  int GetHeight() override;
  std::shared_ptr<tav::Clip> CreateMediaClip(tav::AVType type, int* failure = nullptr) override;
  void Split(int64_t timeMs, std::shared_ptr<ProjectItem>& first,
             std::shared_ptr<ProjectItem>& second) override;
  std::vector<std::string> GetFilePaths() override;
  std::shared_ptr<qelrender::Asset> GetSourceInfo() override { return asset; }

  const QImage& Image() const { return image; }

 private:
  int64_t durationMs = 0;
  float framerate = 0.0f;
  QImage image;
  QString path;
  std::shared_ptr<qelrender::Asset> asset;
};

}  // namespace zelvo
