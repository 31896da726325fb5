// An append or erase that fails part-way must leave the camera file and the
// index exactly as they were.
#include <gtest/gtest.h>

#include <functional>

#include "extra_info/io_tool.h"
#include "memory_source.h"
#include "testsupport/camera_file.h"
#include "testsupport/testsupport.h"
#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing::MemorySource;
using zelvo::test::BuildCameraFile;
using zelvo::test::CameraFileSpec;

// sizeof counts the terminating zero too, so 25 bytes are written as the record.
const uint8_t kData[] = "replacement record bytes";

// Version 0 is used for a file without a trailer; the frame timestamps are added for version 3
// only.
CameraFileSpec Spec(int version, bool with_records) {
  CameraFileSpec spec;
  spec.trailer_version = version;
  spec.media = zelvo::test::MakeMediaBytes(128);
  spec.metadata.camera_type = "Yenda";
  if (with_records) {
    spec.gyro = zelvo::test::MakeMotionSamples(3, 0, 1, 2, 3);
    if (version == 3) spec.frame_timestamps = {1, 2, 3};
  }
  return spec;
}

// `run` performs one edit on a tool whose header has been read and returns the edit's result code.
struct Edit {
  const char* name;
  CameraFileSpec spec;
  std::function<int(IOTool&)> run;
};

int Write(IOTool& tool, uint8_t type, uint8_t format, int version) {
  FrameInfo frame{type, format};
  return tool.WriteFrame(frame, kData, sizeof(kData), version);
}

// Runs each edit once cleanly to count its writes and truncations, then once more per counted call
// with just that call set to fail. An edit with 3 writes and 1 truncation is thus repeated 4
// times, each time on a fresh copy of the file.
TEST(EditFailure, EveryFailedWriteOrTruncateRestoresTheFile) {
  const Edit edits[] = {
      {"v3 first trailer", Spec(0, false), [](IOTool& t) { return Write(t, 1, 1, 3); }},
      {"v3 append", Spec(3, true), [](IOTool& t) { return Write(t, 5, 0, 3); }},
      {"v3 replace metadata", Spec(3, true), [](IOTool& t) { return Write(t, 1, 1, 3); }},
      {"v3 erase middle", Spec(3, true), [](IOTool& t) {
         // Null data with length 0 asks WriteFrame to erase the record of type 3; records behind
         // it then have to move down.
         FrameInfo f{3, 0};
         return t.WriteFrame(f, nullptr, 0, 3);
       }},
      {"v2 append gyro", Spec(2, false), [](IOTool& t) { return Write(t, 3, 1, 2); }},
      {"v2 replace gyro", Spec(2, true), [](IOTool& t) { return Write(t, 3, 1, 2); }},
      {"v2 replace metadata", Spec(2, true), [](IOTool& t) { return Write(t, 1, 2, 2); }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    const std::string original = BuildCameraFile(edit.spec);

    // A clean run tells how many writes and truncations the edit makes.
    MemorySource probe(original);
    IOTool probe_tool(&probe);
    // The result is not checked, because the first case has no trailer to find.
    probe_tool.ReadHeader();
    ASSERT_EQ(edit.run(probe_tool), 0);
    // Without a counted write the loop below would pass without testing anything; truncations may
    // well be zero, so they are not asserted.
    ASSERT_GT(probe.writes, 0);

    for (int kind = 0; kind < 2; ++kind) {
      const int calls = kind == 0 ? probe.writes : probe.truncates;
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(::testing::Message() << (kind == 0 ? "write " : "truncate ") << n);
        MemorySource src(original);
        IOTool tool(&src);
        tool.ReadHeader();
        // A copy, since the edit changes the tool's own index.
        ExtraInfo before = tool.extra_info();
        // A writer on a file without trailer places the region at the end.
        if (before.version == 0) before.start = static_cast<int64_t>(original.size());
        (kind == 0 ? src.fail_write_at : src.fail_truncate_at) = n;
        zelvo::test::FdCapture err(2);
        // The injected code must come through unchanged, not replaced by a result of the undo.
        EXPECT_EQ(edit.run(tool), MemorySource::kInjectedError);
        // RestoreFileBackup logs this text only when the undo itself succeeded.
        EXPECT_NE(err.Stop().find("file restored"), std::string::npos);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files' bytes.
        EXPECT_TRUE(src.bytes() == original);
        ExpectIdenticalIndex(tool.extra_info(), before);
      }
    }
  }
}

}  // namespace
}  // namespace extra_info
