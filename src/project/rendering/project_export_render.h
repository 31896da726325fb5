// The application's frame renderer of a video export: on the exporter's
// render worker it stitches every decoded sample group offscreen, through
// the export render delegate, into a frame of the task's size and of the
// pixel format the encoder takes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "component/frame_render.h"

class PersistentExportParam;

namespace Lumen {
class OffscreenEnv;
}
namespace qelrender {
class OffscreenRender;
class SequenceSource;
}  // namespace qelrender

namespace zelvo {

class CudaContext;
class ExporterRenderDelegate;
class Project;

class ProjectExportRender : public tav::FrameRender {
 public:
  // Codes of the errors Render reports.
  static constexpr int kNotReadyError = -1101;
  static constexpr int kFrameAllocationError = -1102;
  static constexpr int kReadBackError = -1103;
  static const char* const kErrorDomain;

  ProjectExportRender(std::shared_ptr<Project> project,
                      std::shared_ptr<PersistentExportParam> exportParam,
                      std::shared_ptr<CudaContext> cudaContext);
  ~ProjectExportRender() override;

  bool Prepare() override;
  bool UpdateDiscardUnit(const std::shared_ptr<tav::MediaUnit>& unit, double scale,
                         double rate) override;
  bool UpdateUnit(const std::shared_ptr<tav::MediaUnit>& unit) override;
  std::shared_ptr<tav::Error> Render(int64_t timeMs, std::shared_ptr<tav::MediaSample>& out) override;
  // Stretched ranges come through UpdateUnit and Render; nothing is drawn here.
  std::shared_ptr<tav::Error> RenderSpeedUp(int64_t timeMs,
                                            std::shared_ptr<tav::MediaSample>& out) override;
  // Kept in the interface's slot order; has no caller.
  virtual std::shared_ptr<void> Reserved() { return nullptr; }

  // False (logged) when the offscreen environment cannot come up; the
  // renderer then stays uninitialised and draws nothing.
  bool Init();
  // Back to the uninitialised state; the next UpdateUnit runs Init again.
  void Release();

  // The pixel formats (AVPixelFormat values) to offer the offscreen reader,
  // best first: hardware surfaces when the hardware-encoding setting is on
  // and the platform has a hardware encoder, else planar YUV 4:2:0.
  static std::vector<int> CandidatePixelFormats(bool hardwareEncodingSetting);
  // The candidates the settings of this process give.
  static std::vector<int> CandidatePixelFormats();

  // For tests: the state Init leaves.
  bool IsInitialized() const { return initialized; }
  int PixelFormat() const { return pixelFormat; }
  const std::shared_ptr<ExporterRenderDelegate>& Delegate() const { return delegate; }
  const std::shared_ptr<qelrender::OffscreenRender>& OffscreenRenderer() const { return render; }

 private:
  std::shared_ptr<qelrender::SequenceSource> source;
  std::shared_ptr<Project> project;
  std::shared_ptr<ExporterRenderDelegate> delegate;
  std::shared_ptr<qelrender::OffscreenRender> render;
  std::shared_ptr<PersistentExportParam> exportParam;
  std::shared_ptr<Lumen::OffscreenEnv> offscreenEnv;
  std::shared_ptr<CudaContext> cudaContext;
  bool initialized = false;
  int pixelFormat = 0;
};

}  // namespace zelvo
