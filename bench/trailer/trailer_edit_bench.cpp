// Saving the metadata record of a long recording (what the renderer's asset
// does), beside the least a durable in-place rewrite of the same bytes costs:
// read the file's bytes from the metadata record on, cut the file there,
// write them back and sync the file. And opening the recording's trailer
// beside a large file at its undo sidecar's name, beside the open without one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extra_info/edit_journal.h"
#include "extra_info/io_tool.h"
#include "llog/llog.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"

namespace {

// 20 s at 16 Mbit/s, with 400,000 gyro samples and a frame timestamp and an
// exposure per frame at 30 fps.
struct Recording {
  zelvo::test::CameraFileSpec spec;
  std::string bytes;
  std::string record;  // the metadata record, saved with another lens offset
  int64_t metadata_start = 0;

  Recording() {
    spec.media = zelvo::test::MakeMediaBytes(40u << 20);
    spec.metadata.camera_type = "Yenda";
    spec.metadata.offset =
        "2_745.500_768.250_760.125_0.000_0.000_0.000_744.750_2280.500_759.875_0.125_-0.500_180.250_1920_960_772";
    spec.gyro = zelvo::test::MakeMotionSamples(400000, 0, 0.5, -0.25, 1.5, 1);
    for (int64_t frame = 0; frame < 600; ++frame) {
      spec.frame_timestamps.push_back(frame * 33);
      spec.exposure.push_back({frame * 33, 0.002});
    }
    zelvo::test::CameraFileLayout layout;
    bytes = zelvo::test::BuildCameraFile(spec, &layout);
    metadata_start = layout.region_start;
    zelvo::test::CameraMetadata edited = spec.metadata;
    edited.offset.replace(2, 7, "744.000");
    record = zelvo::test::EncodeMetadataProtobuf(edited);
  }
};

const Recording& TheRecording() {
  static const Recording recording;
  return recording;
}

// The original file, on disk, so that the timed sync flushes only what the edit writes.
void PutBack(const std::string& path) {
  zelvo::test::WriteFileText(path, TheRecording().bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
}

void BM_SaveMetadataRecord(benchmark::State& state) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogW);
  const Recording& recording = TheRecording();
  zelvo::test::TempDir dir;
  const std::string path = dir.File("VID_0001.tavv");
  for (auto _ : state) {
    state.PauseTiming();
    PutBack(path);
    state.ResumeTiming();
    extra_info::FileSource source(path);
    extra_info::IOTool tool(&source);
    tool.ReadHeader();
    extra_info::FrameInfo info;
    tool.ReadFrameInfo(1, info);
    if (tool.WriteFrame(info, reinterpret_cast<const uint8_t*>(recording.record.data()),
                        static_cast<int>(recording.record.size())) != 0) {
      state.SkipWithError("save failed");
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(recording.bytes.size() - recording.metadata_start));
}
BENCHMARK(BM_SaveMetadataRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_AnchorRewriteAndSync(benchmark::State& state) {
  const Recording& recording = TheRecording();
  zelvo::test::TempDir dir;
  const std::string path = dir.File("VID_0001.tavv");
  const auto cut = static_cast<off_t>(recording.metadata_start);
  const size_t length = recording.bytes.size() - static_cast<size_t>(cut);
  std::vector<char> tail(length);
  for (auto _ : state) {
    state.PauseTiming();
    PutBack(path);
    state.ResumeTiming();
    const int fd = ::open(path.c_str(), O_RDWR);
    const bool ok = ::pread(fd, tail.data(), length, cut) == static_cast<ssize_t>(length) &&
                    ::ftruncate(fd, cut) == 0 &&
                    ::pwrite(fd, tail.data(), length, cut) == static_cast<ssize_t>(length) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) state.SkipWithError("rewrite failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_AnchorRewriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Arg 1: a sparse 1 GiB file of this user, 0600, lies at the sidecar's name;
// it is never read whole. Arg 0: nothing does.
void BM_OpenBesideSidecar(benchmark::State& state) {
  tav::Configuration::GetInstance().set_min_level(100);
  zelvo::test::TempDir dir;
  const std::string path = dir.File("VID_0001.tavv");
  PutBack(path);
  if (state.range(0) != 0) {
    const std::string sidecar = extra_info::UndoSidecarPath(path);
    const int fd = ::open(sidecar.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, off_t{1} << 30) != 0) {
      state.SkipWithError("cannot make the sidecar");
    }
    if (fd >= 0) ::close(fd);
  }
  for (auto _ : state) {
    extra_info::FileSource source(path);
    extra_info::IOTool tool(&source);
    if (tool.ReadHeader() != 0) state.SkipWithError("no trailer");
  }
}
BENCHMARK(BM_OpenBesideSidecar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
