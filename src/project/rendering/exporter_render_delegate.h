// The export's hand on the offscreen renderer: for every sample group the
// export's frame renderer presents, it keeps the root model fitting the clip
// with the task's lens offset, shell, stabiliser and logo, and in capture
// exports points the camera at the project's keyframed view. Everything runs
// on the exporter's render worker.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

#include "QELRender/Base/RenderModelType.h"
#include "QELRender/Source/SequenceSource.h"

class PersistentExportParam;

namespace qelrender {
class Asset;
class OffscreenRender;
class RenderModel;
class SphereRenderModel;
class Stabilizer;
}  // namespace qelrender

namespace zelvo {

class OffscreenRenderModelFactory;
class Project;

class ExporterRenderDelegate : public QObject, public qelrender::SequenceSourceListener {
  Q_OBJECT

 public:
  ExporterRenderDelegate(std::shared_ptr<Project>& project,
                         std::shared_ptr<qelrender::OffscreenRender>& render,
                         const std::shared_ptr<PersistentExportParam>& exportParam);
  ~ExporterRenderDelegate() override;

  void SourceOnUpdate(qelrender::SequenceSource* source,
                      const std::shared_ptr<tav::VideoSampleGroup>& previous,
                      const std::shared_ptr<tav::VideoSampleGroup>& current) override;
  void SetInPreviewMode(bool on) { inPreviewMode = on; }
  // A PanoViewMode value; 4 (the flat panorama) until set.
  void SetViewMode(int mode) { viewMode = mode; }
  // Fills the stabiliser cache for the first clip before the first frame.
  void PrepareForAsset();

  void ResolveStabilizer();
  void UpdateRenderModel();
  void InitRenderModelFeature();
  void UpdateRenderModelOffset(qelrender::RenderModelType& type);

  // For tests.
  int ViewMode() const { return viewMode; }
  bool FeaturesReady() const { return featuresReady; }
  const std::shared_ptr<qelrender::RenderModel>& RootModel() const { return rootModel; }
  const std::shared_ptr<qelrender::Stabilizer>& CurrentStabilizer() const { return stabilizer; }
  int64_t CurrentTimeMs() const { return currentTimeMs; }
  // The project time whose keyframe view a capture export shows at media
  // time `mediaTimeMs`: trimStart x 1000 + mediaTimeMs in single precision,
  // truncated to whole milliseconds.
  static int64_t ProjectTimeMs(float trimStartS, int64_t mediaTimeMs);

 private:
  std::shared_ptr<qelrender::OffscreenRender> render;
  std::shared_ptr<Project> project;
  std::shared_ptr<qelrender::SphereRenderModel> sphereModel;
  std::shared_ptr<qelrender::Asset> asset;
  std::shared_ptr<PersistentExportParam> exportParam;
  std::shared_ptr<qelrender::RenderModel> rootModel;
  std::shared_ptr<OffscreenRenderModelFactory> modelFactory;
  std::shared_ptr<qelrender::Stabilizer> stabilizer;
  int viewMode = 4;
  int64_t currentTimeMs = 0;
  bool inPreviewMode = false;
  bool modelDirty = false;
  bool twoFileGroup = false;
  bool featuresReady = false;
};

}  // namespace zelvo
