// Raw tables: batch hand-over in memory and from a file window, the gyro time
// offset, and the shutter and timelapse lookups.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QELRender/Media/RawData.h"
#include "testsupport/testsupport.h"

namespace qelrender {
namespace {

// Item i carries time start + 10 * i and values i to i + 2.5 in steps of 0.5, so a test can tell
// from the contents which item it received.
std::vector<RawGyroItem> GyroItems(size_t n, int64_t start) {
  std::vector<RawGyroItem> items(n);
  for (size_t i = 0; i < n; i++) {
    items[i].time = start + static_cast<int64_t>(i) * 10;
    for (int k = 0; k < 6; k++) items[i].values[k] = static_cast<double>(i) + k * 0.5;
  }
  return items;
}

// The explicit length keeps the zero bytes inside the items from ending the string early.
std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

TEST(RawDataTest, ConsumeInBatchesFromMemoryAndFile) {
  zelvo::test::TempDir dir;
  const std::vector<RawGyroItem> items = GyroItems(10, 0);
  // The table sits in the middle of a file, between other bytes.
  const std::string path = dir.File("window.bin");
  // Ten items of 56 bytes make 560, so the table fills bytes 100 up to, but not including, 660.
  zelvo::test::WriteFileText(path, std::string(100, 'x') + Bytes(items.data(), 560) +
                                       std::string(30, 'y'));
  // Consume empties a buffer, so each case builds a new one through these two lambdas.
  auto memory = [&] { return std::make_shared<MemoryBuffer<RawGyroItem>>(items); };
  auto file = [&] { return std::make_shared<FileBuffer<RawGyroItem>>(path, 100, 660); };
  // Batch 0 hands over the whole table in one call, and a batch of 11 is cut to the ten items
  // there are. The last case sets stop in its first call and must get no second one.
  const struct {
    size_t batch;
    bool stopAfterFirst;
    std::vector<size_t> counts;
  } cases[] = {
      {0, false, {10}}, {4, false, {4, 4, 2}}, {10, false, {10}}, {11, false, {10}},
      {4, true, {4}},
  };
  for (int kind = 0; kind < 2; kind++) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (kind ? "file" : "memory") << " batch " << c.batch);
      std::shared_ptr<RawDataBuffer<RawGyroItem>> buffer;
      if (kind == 0) {
        buffer = memory();
      } else {
        buffer = file();
      }
      ASSERT_EQ(buffer->Size(), 10u);
      RawGyroItem one;
      ASSERT_TRUE(buffer->Read(7, one));
      EXPECT_EQ(one.time, 70);
      EXPECT_EQ(one.values[5], 7 + 2.5);
      std::vector<size_t> counts;
      int64_t next = 0;
      buffer->Consume(c.batch, [&](RawGyroItem* got, size_t n, bool& stop) {
        counts.push_back(n);
        // next runs on across the calls, so an item skipped or repeated between two batches fails
        // as well.
        for (size_t i = 0; i < n; i++, next += 10) EXPECT_EQ(got[i].time, next);
        stop = c.stopAfterFirst;
      });
      EXPECT_EQ(counts, c.counts);
      // This holds for the stopped case too: its six items that were not handed over are dropped
      // with the rest.
      EXPECT_EQ(buffer->Size(), 0u);
      EXPECT_EQ(buffer->Tell(), 0u);
      EXPECT_FALSE(buffer->Read(0, one));
    }
  }

  // Batch reads and seeks of the file window.
  FileBuffer<RawGyroItem> window(path, 100, 660);
  std::vector<RawGyroItem> batch;
  // Items 8 and 9 are the last two, which leaves the position at 10, one past the end. A batch of
  // two from 9 would need an eleventh item and is refused, as is a seek to 10.
  ASSERT_TRUE(window.ReadBatch(8, 2, batch));
  EXPECT_EQ(batch[1].time, 90);
  EXPECT_EQ(window.Tell(), 10u);
  EXPECT_FALSE(window.ReadBatch(9, 2, batch));
  EXPECT_FALSE(window.Seek(10));
  ASSERT_TRUE(window.Seek(3));
  RawGyroItem item;
  ASSERT_TRUE(window.Read(3, item));
  EXPECT_EQ(item.time, 30);

  // A file that cannot be opened: the size of its range, no reads, and
  // Consume calls nothing yet empties it.
  FileBuffer<RawGyroItem> missing(dir.File("none.bin"), 0, 560);
  // The size comes from the byte range alone, 560 / 56 = 10, so it does not tell whether the file
  // can be read.
  EXPECT_EQ(missing.Size(), 10u);
  EXPECT_FALSE(missing.Read(0, item));
  EXPECT_FALSE(missing.Read(4, item));
  int calls = 0;
  missing.Consume(0, [&](RawGyroItem*, size_t, bool&) { calls++; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(missing.Size(), 0u);

  // Memory from bytes: a trailing partial item is not addressable.
  std::vector<uint8_t> raw(reinterpret_cast<const uint8_t*>(items.data()),
                           reinterpret_cast<const uint8_t*>(items.data()) + 3 * 56 + 20);
  EXPECT_EQ(MemoryBuffer<RawGyroItem>(raw).Size(), 3u);
}

TEST(RawDataTest, GyroTimesArriveRelativeToTheOffsetOnce) {
  FixedGyroRawData gyro(9, 1500000, std::make_shared<MemoryBuffer<RawGyroItem>>(GyroItems(5, 1500120)));
  EXPECT_EQ(gyro.GyroTimeOffsetMs(), 1500000);
  EXPECT_EQ(static_cast<int>(gyro.GyroType()), 9);
  EXPECT_EQ(gyro.Size(), 5u);
  std::vector<int64_t> times;
  std::vector<size_t> batches;
  // The first time arrives as 1500120 - 1500000 = 120; a second subtraction would make it
  // negative. Five items in twos take three calls, numbered 0 to 2.
  gyro.Consume(2, [&](RawGyroItem* items, size_t n, size_t batchIndex, bool&) {
    for (size_t i = 0; i < n; i++) times.push_back(items[i].time);
    batches.push_back(batchIndex);
  });
  EXPECT_EQ(times, (std::vector<int64_t>{120, 130, 140, 150, 160}));
  EXPECT_EQ(batches, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(gyro.Size(), 0u);
  int calls = 0;
  gyro.Consume(0, [&](RawGyroItem*, size_t, size_t, bool&) { calls++; });
  EXPECT_EQ(calls, 0);
}

TEST(RawDataTest, ShutterAndTimelapseLookups) {
  const std::vector<RawExposureItem> exposures = {{1000, 0.01}, {1100, 0.02}, {1200, 0.04}};
  FixedExposureRawData exposure(1000, std::make_shared<MemoryBuffer<RawExposureItem>>(exposures));
  // Less the offset of 1000, the exposures start at 0, 100 and 200. A frame takes the last one at
  // or before it, so 99 gives 0.01 and 150 gives 0.02; a time before the first takes the first.
  // Asking for 120 after 500 checks that the lookup can also go back.
  const struct {
    int64_t frameTime;
    double shutter;
  } shutters[] = {{-50, 0.01}, {0, 0.01}, {99, 0.01}, {100, 0.02}, {150, 0.02},
                  {500, 0.04}, {120, 0.02}, {50, 0.01}, {200, 0.04}};
  for (const auto& c : shutters) {
    EXPECT_EQ(exposure.GetShutterSpeed(c.frameTime), c.shutter) << c.frameTime;
  }
  FixedExposureRawData empty(0, std::make_shared<MemoryBuffer<RawExposureItem>>(
                                    std::vector<RawExposureItem>()));
  EXPECT_EQ(empty.GetShutterSpeed(10), 0.0);

  std::vector<RawTimelapseItem> frames(100);
  for (size_t i = 0; i < frames.size(); i++) frames[i].systemTime = 50000 + 2000 * static_cast<int64_t>(i);
  FixedTimelapseRawData timelapse(2, 30, std::make_shared<MemoryBuffer<RawTimelapseItem>>(frames));
  // At 30 frames a second, 100 ms is frame 3, whose system time is 56000. 3334 ms works out at
  // 100.02, past the last index, and is held to frame 99.
  const struct {
    double pts, system;
  } fromPts[] = {{0, 50000}, {100, 50000 + 3 * 2000}, {10000, 50000 + 99 * 2000},
                 {3300, 50000 + 99 * 2000}, {3334, 50000 + 99 * 2000}, {3280, 50000 + 98 * 2000}};
  for (const auto& c : fromPts) EXPECT_EQ(timelapse.SystemTimestampFromVideoPts(c.pts), c.system) << c.pts;
  // The way back rounds down: 53999 lies 1.9995 steps after the start and gives frame 1, while
  // 54000 gives frame 2.
  const struct {
    double system, pts;
  } toPts[] = {{50000, 0}, {53999, 1000.0 / 30}, {54000, 2000.0 / 30}, {1e9, 99000.0 / 30},
               {10, 0}, {52000, 1000.0 / 30}};
  for (const auto& c : toPts) {
    EXPECT_DOUBLE_EQ(timelapse.SystemTimestampToVideoPts(c.system), c.pts) << c.system;
  }
  FixedTimelapseRawData none(1, 30, std::make_shared<MemoryBuffer<RawTimelapseItem>>(
                                        std::vector<RawTimelapseItem>()));
  // Without frames a pts passes through unchanged, but a system time becomes 0.
  EXPECT_EQ(none.SystemTimestampFromVideoPts(1234), 1234);
  EXPECT_EQ(none.SystemTimestampToVideoPts(1234), 0);
}

}  // namespace
}  // namespace qelrender
