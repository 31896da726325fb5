#pragma once
class QCoreApplication;
class QOffscreenSurface;

namespace Lumen {

// Before the QApplication exists: default surface format, 24-bit depth,
// OpenGL 3.3 core. Later calls do nothing.
void PlatformSetupStage0();
// On the GUI thread, once the application object exists: lets contexts made on
// the GUI thread become current elsewhere and fills the pool of offscreen
// surfaces. `app` is unused. Later calls do nothing.
void PlatformSetupStage1(QCoreApplication* app);

namespace _priv {
constexpr int OffscreenSurfacePoolSize = 15;
// Head of the pool, or null when every surface is taken.
QOffscreenSurface* OffscreenSurfacePoolAcquire();
void OffscreenSurfacePoolRelease(QOffscreenSurface* surface);
int OffscreenSurfacePoolAvailable();
}  // namespace _priv

}  // namespace Lumen
