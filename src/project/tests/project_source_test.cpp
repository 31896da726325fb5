// The clip source: times to items and back, the list's rules and signals.
// Tracks built from real items are covered with the items.
#include <gtest/gtest.h>

#include "editor2/preview2/render_track.h"
#include "project/project_source.h"
#include "project/tests/project_fixtures.h"

namespace zelvo {
namespace {

using test::FakeItem;

// Checks how ProjectSource maps project times to clips and back, how it accepts and drops items,
// and that an empty source still builds tracks. TwoItems lays a 1000 ms and a 2000 ms item end to
// end, so the second covers 1000 to 3000; its constructor adds them in order because an index
// above the count is refused. Each test builds its own source, so nothing carries over.
struct TwoItems {
  ProjectSource source;
  std::shared_ptr<ProjectItem> first = std::make_shared<FakeItem>(1000);
  std::shared_ptr<ProjectItem> second = std::make_shared<FakeItem>(2000);
  TwoItems() {
    source.AddItemAt(first, 0);
    source.AddItemAt(second, 1);
  }
};

TEST(ProjectSourceTest, TimesToItemsAndBack) {
  TwoItems s;
  const struct {
    int64_t t;
    std::shared_ptr<ProjectItem> item;
  } found[] = {{0, s.first}, {999, s.first}, {1000, s.second}, {5000, s.second}, {-1, nullptr}};
  // A shared boundary belongs to the later item here, so 1000 gives second. Past the 3000 total
  // the last item still answers, and a negative time gives none.
  for (const auto& c : found) EXPECT_EQ(s.source.FindItem(c.t), c.item) << c.t;

  const struct {
    int64_t t;
    std::shared_ptr<ProjectItem> item;
    int64_t relative;
    int index;
  } relative[] = {{1000, s.first, 1000, 0}, {1500, s.second, 500, 1}, {3001, nullptr, 0, 0},
                  {-20, s.first, -20, 0},   {3000, s.second, 2000, 1}};
  // GetRelativeTimeMs gives the boundary to the earlier item instead: 1000 is first at 1000. 1500
  // is second at 1500 - 1000 = 500, and 3001, past the end, has no item.
  for (const auto& c : relative) {
    SCOPED_TRACE(c.t);
    const RelativeFrameTime r = s.source.GetRelativeTimeMs(c.t);
    EXPECT_EQ(r.item, c.item);
    EXPECT_EQ(r.relativeTimeMs, c.relative);
    EXPECT_EQ(r.index, c.index);
    if (r.item) {
      EXPECT_EQ(s.source.GetFrameTimeMs(r), c.t);
    }
  }

  const struct {
    int index;
    int64_t start;
  } starts[] = {{-1, 0}, {0, 0}, {1, 1000}, {2, 3000}, {7, 3000}};
  // Indexes out of range are clamped: -1 gives 0, while 2 and 7 give the total, 1000 + 2000.
  for (const auto& c : starts) EXPECT_EQ(s.source.GetStartTimeMs(c.index), c.start) << c.index;
  EXPECT_EQ(s.source.GetStartTimeMs(std::make_shared<FakeItem>(10)), 3000);  // not listed
  EXPECT_EQ(s.source.GetTotalDurationMs(), 3000);
  EXPECT_EQ(s.source.GetSourceInfoByIndex(2), nullptr);
}

TEST(ProjectSourceTest, AddRulesAndClearSignals) {
  ProjectSource source;
  std::vector<std::shared_ptr<ProjectItem>> added, removed;
  QObject::connect(&source, &ProjectSource::ItemAdded, [&](sp<ProjectItem> item) { added.push_back(item); });
  QObject::connect(&source, &ProjectSource::ItemRemoved, [&](sp<ProjectItem> item) { removed.push_back(item); });
  const auto a = std::make_shared<FakeItem>(100), b = std::make_shared<FakeItem>(200),
             c = std::make_shared<FakeItem>(300);
  EXPECT_FALSE(source.AddItemAt(a, 1));   // count + 1
  EXPECT_FALSE(source.AddItemAt(a, -1));
  EXPECT_TRUE(source.AddItemAt(a, 0));    // count
  EXPECT_TRUE(source.AddItemAt(c, 1));
  EXPECT_TRUE(source.AddItemAt(b, 1));    // before c
  EXPECT_TRUE(source.AddItemAt(b, 0));    // listed: no change, no signal
  EXPECT_EQ(added.size(), 3u);
  // b was put before c, so c starts after 100 + 200.
  EXPECT_EQ(source.GetStartTimeMs(c), 300);

  source.RemoveItem(std::make_shared<FakeItem>(5));  // not listed: nothing
  EXPECT_TRUE(removed.empty());
  source.Clear();
  // Clear signals in list order, not in the order of adding, which was a, c, b.
  EXPECT_EQ(removed, (std::vector<std::shared_ptr<ProjectItem>>{a, b, c}));
  EXPECT_EQ(source.Count(), 0);
}

TEST(ProjectSourceTest, EmptySourceBuildsEmptyTracks) {
  ProjectSource source;
  EXPECT_EQ(source.GetTotalDurationMs(), 0);
  EXPECT_EQ(source.FindItem(0), nullptr);
  EXPECT_EQ(source.GetSourceInfo(0), nullptr);
  for (const auto& track : {source.CreateVideoTrack(), source.CreateAudioTrack(), source.CreateBGMTrack()}) {
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->GetClipCount(), 0);
  }
  EXPECT_EQ(source.CreateVideoTrack()->GetType(), tav::AVType::VIDEO);
  EXPECT_EQ(source.CreateBGMTrack()->GetType(), tav::AVType::AUDIO);
}

}  // namespace
}  // namespace zelvo
