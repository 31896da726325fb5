// The task record's defaults and sharing, and the runner's output rates.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/rational.h>
}

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "models/persistent_export_param.h"
#include "models/runnable_exporter.h"

namespace zelvo {
namespace {

// Compares every field it reads from a default-constructed PersistentExportParam with its starting
// value, then feeds RunnableExporter::createAVRational a table of float rates and checks the
// fractions it returns. The two tests share no state, and neither starts a runner or asks for the
// application object.
TEST(PersistentExportParamTest, DefaultsAreTheRecordsOwn) {
  auto record = std::make_shared<PersistentExportParam>();
  EXPECT_TRUE(record->spherical);
  EXPECT_EQ(record->aspectRatio.width, 2);
  EXPECT_EQ(record->aspectRatio.height, 1);
  EXPECT_EQ(record->projectionLayout, 1u);
  EXPECT_EQ(record->trimStart, 0.0f);
  EXPECT_EQ(record->trimEnd, 0.0f);
  EXPECT_EQ(record->width, 0);
  EXPECT_EQ(record->height, 0);
  EXPECT_EQ(record->sourceWidth, 0);
  EXPECT_EQ(record->sourceHeight, 0);
  EXPECT_EQ(record->bitrate, 0);
  EXPECT_EQ(record->frameRate, 0.0f);
  EXPECT_EQ(record->logoSize, 0.0f);
  EXPECT_EQ(record->jobType, 0);
  EXPECT_EQ(record->shellType, kShellNone);
  for (bool flag : {record->stabilization, record->directionalLock, record->opticalFlow,
                    record->logoEnabled, record->captureMode, record->isVideo, record->canceled}) {
    EXPECT_FALSE(flag);
  }
  // Pointers, because a braced list of QString values would hold copies instead of the record's
  // own strings.
  for (const QString* text : {&record->sourcePath, &record->fileName, &record->offset,
                              &record->logoPath, &record->outputDir, &record->outputPath}) {
    EXPECT_TRUE(text->isEmpty());
  }
  EXPECT_EQ(record->exporterInfo, nullptr);
  EXPECT_EQ(record->parent(), nullptr);
}

struct RateRow {
  float fps;
  int num;
  int den;
};

TEST(CreateAVRationalTest, EveryRateKeepsItsSpeed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<RateRow> rows = {
      {0.0f, 30000, 1001},    {0.5f, 30000, 1001},   {-24.0f, 30000, 1001},
      {nan, 30000, 1001},     {inf, 30000, 1001},    {15.0f, 15000, 1000},
      {20.0f, 20000, 1000},   {23.5f, 24000, 1001},  {23.976f, 24000, 1001},
      {24.0f, 24000, 1000},   {24.5f, 25000, 1000},  {25.0f, 25000, 1000},
      {25.9f, 25000, 1000},   {26.0f, 26000, 1000},  {29.97f, 30000, 1001},
      {30.0f, 30000, 1000},   {30.5f, 30500, 1000},  {40.0f, 40000, 1000},
      {48.0f, 48000, 1000},   {50.0f, 50000, 1000},  {59.94f, 60000, 1001},
      {60.0f, 60000, 1000},   {61.0f, 100000, 1000}, {100.0f, 100000, 1000},
      {100.1f, 120000, 1001}, {119.88f, 120000, 1001},
  };
  for (const RateRow& row : rows) {
    std::shared_ptr<AVRational> rate = RunnableExporter::createAVRational(row.fps);
    // Ends the test on a null result, since the next two lines dereference it.
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->num, row.num) << "fps " << row.fps;
    EXPECT_EQ(rate->den, row.den) << "fps " << row.fps;
  }
}

}  // namespace
}  // namespace zelvo
