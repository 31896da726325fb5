// Under ThreadSanitizer OpenCV runs its own loops on the calling thread: its
// TBB pool is built without instrumentation, so every hand-off through it would
// be reported as a race. The finder's own threads are what the run checks.
#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
namespace {
const int kSerialOpenCv = (cv::setNumThreads(0), 0);
}
#endif
