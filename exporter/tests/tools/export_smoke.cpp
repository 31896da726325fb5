// Exports generated clips through the recording frame renderer and prints
// what the job reported: export_smoke <folder>.
#include <cstdio>
#include <memory>
#include <string>

#include "testkit/export_runner.h"
#include "testsupport/media_fixtures.h"

// Exits with 2 when the folder is missing, 0 when the job completed and reported its state exactly
// once, and 1 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  zelvo::test::MediaFixtureSpec spec;
  spec.width = 256;
  spec.height = 128;
  spec.fps = 30;
  spec.seconds = 2.0;
  const std::string source = zelvo::test::MakeMediaFixture(dir, "smoke_source", spec);
  // The range 0 to 2000 spans the whole 2.0 second fixture.
  auto clip = std::make_shared<tav::ExporterFileClip>(std::vector<std::string>{source}, 0, 2000,
                                                      std::vector<tav::ExporterTimeScale>{{2.0, 500, 1000}});
  // With no source path, this clip gives the job a stretch that has no file to decode.
  auto blank = std::make_shared<tav::ExporterFileClip>(std::vector<std::string>{}, 0, 1000,
                                                       std::vector<tav::ExporterTimeScale>{});
  const std::string output = dir + "/smoke_export.mp4";
  auto info = export_testkit::MakeInfo(output, 256, 128, 30);
  const auto outcome = export_testkit::RunExport({clip, blank}, {}, info);
  // Done whatever the outcome was, so the counts can be printed for a failed job too.
  const auto decoded = export_testkit::DecodeExport(output);
  // Without an error both of its strings are empty, which keeps the arguments matched to the
  // format.
  std::printf("state %d (%d report%s)%s%s\nrendered %d frames, file holds %zu video frames and %d audio frames: %s\n",
              outcome.state, outcome.stateCalls, outcome.stateCalls == 1 ? "" : "s",
              outcome.error ? ", error: " : "", outcome.error ? outcome.error->desc.c_str() : "",
              outcome.renderedSamples, decoded.frames.size(), decoded.audioUnits, output.c_str());
  // The frame counts are for reading only and do not affect the exit code.
  return outcome.state == tav::Exporter::COMPLETE && outcome.stateCalls == 1 ? 0 : 1;
}
