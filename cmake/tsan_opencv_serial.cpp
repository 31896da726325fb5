// Linked into test and benchmark programs of a ThreadSanitizer build only.
//
// OpenCV runs its parallel loops on an uninstrumented TBB pool. TSan cannot
// see the pool hand work out and back, and the pool's threads reuse the
// caller's stack slots, so every parallel loop and much code after it reads
// as raced. Running OpenCV on the calling thread leaves TSan looking at our
// own threads only. Found at run time, as many test programs do not link
// OpenCV.
#include <dlfcn.h>

namespace {

struct OpenCvRunsSerially {
  OpenCvRunsSerially() {
    using SetNumThreads = void (*)(int);
    if (void* symbol = dlsym(RTLD_DEFAULT, "_ZN2cv13setNumThreadsEi")) {
      reinterpret_cast<SetNumThreads>(symbol)(0);
    }
  }
} openCvRunsSerially;

}  // namespace
