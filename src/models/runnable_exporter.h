// Runs one export task on a thread of its own: a video through the project
// exporter, a JPEG still or a stitched DNG. Progress and the end are reported
// under the task's output path.
//
// The runner object lives on the GUI thread; run() and the jobs run on the
// runner's thread. A video job's progress is forwarded queued to the GUI
// thread; its end is emitted on the exporter's event thread, a still job's on
// the runner's thread.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exporter/exporter.h"
#include "utilities/tavro_metadata.h"

class PersistentExportParam;
struct AVRational;

namespace cv {
class Mat;
}

namespace tav {
struct ExporterInfo;
}

namespace zelvo {

class ExportWorkingFile;
class Project;
class ProjectEditor;
class ProjectExporter;

class RunnableExporter : public QThread {
  Q_OBJECT

 public:
  // Builds the task's own project (a video's files as one clip between the
  // trim points, the document's keyframes where they apply). No parent.
  explicit RunnableExporter(const std::shared_ptr<PersistentExportParam>& param);
  ~RunnableExporter() override;

  // Exact output rate for a measured frame rate.
  static std::shared_ptr<AVRational> createAVRational(float fps);
  // The offset adjusted for the protective shell of the source's project
  // document; unchanged without a document.
  static void convertOffset(const std::string& offset, std::string& result, CameraType camera,
                            const QString& sourcePath);
  // The exporter configuration of a video task.
  static std::shared_ptr<tav::ExporterInfo> exporterInfoFor(const PersistentExportParam& param);

  // Levelling rotation of a raw still from its gyro data; false leaves
  // `rotation` untouched.
  bool getRotationMatrix(const std::string& path, cv::Mat& rotation);

  // GUI thread: stops a running video export. Still jobs, and a video job
  // whose exporter does not exist yet, run on to their end. Virtual so that
  // tests of the export queue can run scripted jobs.
  virtual void cancelExporter();
  // Where a cancel keeps what the video job has written so far; empty for
  // still jobs and before the job has made its file.
  QString partialPath() const;

 signals:
  void progressChanged(const QString& id, double progress);
  void exportFinished(const QString& id, tav::Exporter::State state, int code,
                      const QString& message);

 protected:
  struct JobEnd {
    tav::Exporter::State state;
    int code;
    QString message;
  };
  // A job's end once its output is written to `output`: a success gives the
  // working file its final name, and any end that keeps a file elsewhere
  // names it. A success without its file is a failure.
  static JobEnd settleOutput(ExportWorkingFile& output, const JobEnd& end);

  void run() override;

  virtual void renderVideo();
  virtual void renderJpg();
  virtual void renderDng();

  std::shared_ptr<Project> project;
  std::shared_ptr<ProjectEditor> editor;
  std::shared_ptr<PersistentExportParam> param;
  // Set on the exporter's event thread once the end is reported.
  std::atomic<bool> finished{false};

  // The video job's exporter once made; empty before.
  std::shared_ptr<ProjectExporter> currentExporter();

 private:
  void publishExporter(std::shared_ptr<ProjectExporter> made);

  // The video's stream files as resolved when the task was built.
  std::vector<QString> sourceFiles;
  // Set on the runner's thread, read by cancelExporter on the GUI thread.
  std::mutex exporterMutex;
  std::shared_ptr<ProjectExporter> exporter;
};

}  // namespace zelvo
