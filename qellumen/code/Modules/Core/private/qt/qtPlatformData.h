#pragma once
#include "Core/private/platformDataBase.h"

class QOpenGLContext;

namespace Lumen {
namespace _priv {

class qtBridge;

// The Qt part of the platform record: the context whose share group offscreen
// environments join, and the app's bridge (null for apps without a widget).
class qtPlatformData : public platformDataBase {
 public:
  QOpenGLContext* shareContext = nullptr;
  qtBridge* bridge = nullptr;
};

}  // namespace _priv
}  // namespace Lumen
