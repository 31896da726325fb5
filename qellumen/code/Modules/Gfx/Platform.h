#pragma once
class QCoreApplication;
class QOffscreenSurface;

namespace Lumen {

// Before the QApplication exists: default surface format, 24-bit depth,
// OpenGL 3.3 core. Later calls do nothing.
void PlatformSetupStage0();
// On the GUI thread, once the application object exists: lets contexts made on
// the GUI thread become current elsewhere, fills the pool of offscreen
// surfaces and learns the largest framebuffer the GL takes. `app` is unused.
// Later calls do nothing.
void PlatformSetupStage1(QCoreApplication* app);

// The longest side, in device pixels, that a texture, a renderbuffer and a
// viewport of this process's GL may all have (the least of
// GL_MAX_TEXTURE_SIZE, GL_MAX_RENDERBUFFER_SIZE and GL_MAX_VIEWPORT_DIMS), as
// PlatformSetupStage1 found it; 0 before, or when it could make no context.
int LargestFramebufferSide();

namespace _priv {
constexpr int OffscreenSurfacePoolSize = 15;
// Head of the pool, or null when every surface is taken.
QOffscreenSurface* OffscreenSurfacePoolAcquire();
void OffscreenSurfacePoolRelease(QOffscreenSurface* surface);
int OffscreenSurfacePoolAvailable();
}  // namespace _priv

}  // namespace Lumen
