// A thin frame renderer over the renderer's export path, for the stitched
// export test and the export benchmark (not the application's): every unit
// goes through a synchronous sequence source into an offscreen renderer whose
// root is a flat stitching model for the clip's lens offset, and is read back
// as a YUV 4:2:0 frame of the output size.
//
// Its GL environment is made on the first drawing call, on the export's render
// worker, and must be ended there too: call Release from the end-render
// callback. The Qt application (and so the pooled offscreen surfaces) must
// exist before the export starts (StitchFrameRender::EnsureDisplay).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "component/frame_render.h"

namespace export_testkit {

class StitchFrameRender : public tav::FrameRender {
 public:
  // `offset`: the clip's two-lens offset text.
  StitchFrameRender(std::string offset, int width, int height);
  ~StitchFrameRender() override;

  // Creates the Qt application once, on the calling (main) thread; false
  // without a display.
  static bool EnsureDisplay();

  // Ends the GL objects; on the thread that drew (the render worker).
  void Release();
  // False once set-up failed (no GL environment, or an offset the renderer
  // cannot use); the drawing calls then fail too.
  bool Valid() const { return !failed_; }

  bool Prepare() override { return true; }
  bool UpdateDiscardUnit(const std::shared_ptr<tav::MediaUnit>&, double, double) override { return true; }
  bool UpdateUnit(const std::shared_ptr<tav::MediaUnit>& unit) override;
  std::shared_ptr<tav::Error> Render(int64_t timeMs, std::shared_ptr<tav::MediaSample>& out) override;
  std::shared_ptr<tav::Error> RenderSpeedUp(int64_t, std::shared_ptr<tav::MediaSample>&) override { return nullptr; }

 private:
  struct Gl;
  // Makes the GL objects on first use; false when they cannot be made.
  bool EnsureGl();

  const std::string offset_;
  const int width_;
  const int height_;
  bool failed_ = false;
  std::unique_ptr<Gl> gl_;
};

}  // namespace export_testkit
