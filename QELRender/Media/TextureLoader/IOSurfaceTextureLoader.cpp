// Hardware surfaces bound as rectangle textures without a copy. The pixel-buffer
// layer here keeps its planes in ordinary memory and has no surface behind a
// buffer, so the loader takes no frame on this platform and the NV12 loader
// copies hardware frames instead.
#include "QELRender/Media/TextureLoader/GLTextureFrames.h"
#include "QELRender/Media/TextureLoader/TextureLoaders.h"

namespace qelrender {

namespace {
// The surface behind a pixel buffer; none exists on this platform.
void* PixelBufferSurface(const std::shared_ptr<tav::MediaSample>&) { return nullptr; }
}  // namespace

bool IOSurfaceTextureLoader::CanLoadFrame(const std::shared_ptr<tav::MediaSample>& sample) const {
  return PixelBufferSurface(sample) != nullptr;
}

std::shared_ptr<TextureFrame> IOSurfaceTextureLoader::CreateTextureFrame(
    const std::shared_ptr<tav::MediaSample>&) {
  return nullptr;
}

bool IOSurfaceTextureLoader::CanResuseTextureFrame(const std::shared_ptr<TextureFrame>&,
                                                   const std::shared_ptr<tav::MediaSample>&) const {
  return false;
}

bool IOSurfaceTextureLoader::LoadFrame(const std::shared_ptr<tav::MediaSample>&,
                                       const std::shared_ptr<TextureFrame>&) {
  return false;
}

}  // namespace qelrender
