// The still-image jobs of the runner: a stitched JPEG and a stitched DNG.
// Until they are built, a still task ends FAIL at once instead of hanging
// the queue.
#include "models/runnable_exporter.h"

#include "models/persistent_export_param.h"

namespace zelvo {

void RunnableExporter::renderJpg() {
  emit exportFinished(param->outputPath, tav::Exporter::FAIL, -1, "JPEG export is not available");
}

void RunnableExporter::renderDng() {
  emit exportFinished(param->outputPath, tav::Exporter::FAIL, -1, "DNG export is not available");
}

bool RunnableExporter::getRotationMatrix(const std::string& /*path*/, cv::Mat& /*rotation*/) {
  return false;
}

}  // namespace zelvo
