// The keyframe store: which view a project time shows, what the store
// accepts and removes, and readers racing a reloading GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "models/project_settings.h"
#include "project/project.h"
#include "project/project_render.h"
#include "project/tests/project_fixtures.h"
#include "utilities/helpers.h"

namespace zelvo {
namespace {

// Fills ProjectRender stores with keyframes and animations and checks what GetRenderInfo answers
// for a project time, which animations are taken, what a range removal takes with it, and what
// readers on other threads see during reloads. Keyframes go in first, since an animation is
// accepted only between two listed neighbours. A time ahead of the first keyframe gives the
// default view, a time past the last one holds it, and a time between two blends only when an
// animation joins them.
TEST(ProjectRenderTest, ViewAtTimes) {
  const KeyFrame defaults;
  // One keyframe at 2000; two at 1000 and 3000 with and without a linear animation.
  ProjectRender single, animated, held;
  single.AddKeyFrame(test::ViewKeyFrame(2000, 1.0f));
  for (ProjectRender* render : {&animated, &held}) {
    render->AddKeyFrame(test::ViewKeyFrame(3000, 2.0f));
    render->AddKeyFrame(test::ViewKeyFrame(1000, 1.0f));
  }
  // The store sorts by time, so index 0 is the 1000 keyframe although 3000 was added first. At
  // 2000 the linear animation is halfway, so fov is 1 + 0.5 * (2 - 1) = 1.5, while the store
  // without it still shows 1 at 2999.
  auto animation = std::make_shared<KeyFrameAnimation>(animated.KeyFrames()[0],
                                                       animated.KeyFrames()[1], kTransitionLinear);
  ASSERT_TRUE(animated.AddAnimation(animation));
  ProjectRender empty;
  const struct {
    const char* name;
    ProjectRender* render;
    int64_t t;
    float fov;  // 0: the defaults
  } cases[] = {
      {"empty", &empty, 0, 0},           {"empty late", &empty, 5000, 0},
      {"before", &single, 1999, 0},      {"at", &single, 2000, 1.0f},
      {"long after", &single, 90000, 1.0f},
      {"animation start", &animated, 1000, 1.0f},
      {"animation middle", &animated, 2000, 1.5f},
      {"animation end holds the last", &animated, 3000, 2.0f},
      {"before the animation", &animated, 999, 0},
      {"no animation holds", &held, 2999, 1.0f},
      {"no animation second", &held, 3000, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderInfo info = c.render->GetRenderInfo(c.t);
    EXPECT_FALSE(info.flag);
    EXPECT_TRUE(info.transform.isIdentity());
    EXPECT_EQ(info.renderType, c.fov == 0 ? 0 : 1);
    EXPECT_FLOAT_EQ(info.view.fov, c.fov == 0 ? defaults.fov : c.fov);
    // Pan is expected at a tenth of fov, so it must be blended along with it: 0.15 at the middle.
    // In the default rows this gives 0.
    EXPECT_FLOAT_EQ(info.view.pan, c.fov / 10);
    EXPECT_FLOAT_EQ(info.view.distance, defaults.distance);
    EXPECT_EQ(info.view.orientation[3], 1.0f);
  }
}

TEST(ProjectRenderTest, AnimationsOnlyBetweenListedNeighbours) {
  ProjectRender render;
  const auto first = test::ViewKeyFrame(1000, 1.0f), middle = test::ViewKeyFrame(3000, 2.0f),
             last = test::ViewKeyFrame(5000, 3.0f), stranger = test::ViewKeyFrame(4000, 1.0f);
  // The list has first twice: the repeated add still returns true, yet the store keeps three
  // entries.
  for (const auto& keyframe : {last, first, middle, first}) EXPECT_TRUE(render.AddKeyFrame(keyframe));
  EXPECT_EQ(render.KeyFrames().size(), 3);
  EXPECT_EQ(render.IndexOfKeyFrame(middle), 1);
  EXPECT_FALSE(render.ContainsKeyFrame(stranger));

  // Skips middle, which lies between its ends, so it is refused although both keyframes are
  // listed.
  auto across = std::make_shared<KeyFrameAnimation>(first, last, kTransitionLinear);
  auto unknown = std::make_shared<KeyFrameAnimation>(middle, stranger, kTransitionLinear);
  auto backwards = std::make_shared<KeyFrameAnimation>(middle, first, kTransitionLinear);
  auto second = std::make_shared<KeyFrameAnimation>(middle, last, kTransitionLinear);
  auto firstPair = std::make_shared<KeyFrameAnimation>(first, middle, kTransitionLinear);
  EXPECT_FALSE(render.AddAnimation(across));
  EXPECT_FALSE(render.AddAnimation(unknown));
  EXPECT_FALSE(render.AddAnimation(backwards));
  EXPECT_TRUE(render.AddAnimation(second));
  EXPECT_TRUE(render.AddAnimation(firstPair));
  EXPECT_TRUE(render.AddAnimation(second));  // listed: no second entry
  const auto animations = render.Animations();
  ASSERT_EQ(animations.size(), 2);
  EXPECT_EQ(animations[0], firstPair);  // sorted by start
  EXPECT_EQ(animations[1], second);
}

TEST(ProjectRenderTest, RemoveWithinBothEndsAndClear) {
  ProjectRender render;
  std::vector<std::shared_ptr<KeyFrame>> keyframes;
  for (int64_t time : {500, 1000, 2000, 3000, 4000}) {
    keyframes.push_back(test::ViewKeyFrame(time, 1.0f));
    render.AddKeyFrame(keyframes.back());
  }
  // Chains four animations, one for each neighbouring pair. Each has an end at 1000, 2000 or 3000,
  // so removing these keyframes must leave no animation, not even 500-1000 or 3000-4000.
  for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
    auto animation = std::make_shared<KeyFrameAnimation>(keyframes[i], keyframes[i + 1], kTransitionLinear);
    ASSERT_TRUE(render.AddAnimation(animation));
  }
  std::vector<int64_t> signalled;
  QObject::connect(&render, &ProjectRender::KeyFrameRemoved, [&](sp<KeyFrame> keyframe) {
    signalled.push_back(keyframe->time);
    // Reached at once: the keyframe is gone, its animations go right after.
    EXPECT_FALSE(render.ContainsKeyFrame(keyframe));
  });
  render.RemoveKeyFrameWithin(1000, 3000);
  // Both limits are inclusive, and the signal comes once per keyframe in time order.
  EXPECT_EQ(signalled, (std::vector<int64_t>{1000, 2000, 3000}));
  const auto left = render.KeyFrames();
  ASSERT_EQ(left.size(), 2);
  EXPECT_EQ(left[0]->time, 500);
  EXPECT_EQ(left[1]->time, 4000);
  EXPECT_TRUE(render.Animations().isEmpty());

  render.ClearAll();
  EXPECT_TRUE(render.KeyFrames().isEmpty());
  // Still the three from the range removal: ClearAll dropped 500 and 4000 without emitting
  // KeyFrameRemoved.
  EXPECT_EQ(signalled.size(), 3u);
}

// The GUI thread clears and reloads the store while the render thread and
// the export worker read it: every answer is the default view or a loaded
// keyframe's (the transitions hold their start), and nothing deadlocks on
// the re-entered lock.
TEST(ProjectRenderTest, ReadersRaceTheReloadingLoader) {
  auto settings = std::make_shared<ProjectSettings>();
  // The fovs a reader may see, compared exactly. This works because hold transitions do not blend;
  // a linear one would yield values outside the set.
  std::set<float> loaded = {KeyFrame().fov};
  for (int i = 0; i < 6; ++i) {
    TransitionKeyFrame record;
    record.keyframe = test::ViewKeyFrame(1000 * i, 0.5f + 0.1f * i);
    record.id = QString("point%1").arg(i);
    settings->timeline.recording.keyframes.push_back(record);
    loaded.insert(record.keyframe->fov);
    if (i > 0) {
      settings->timeline.recording.transitions.push_back(
          Transition(QString("point%1-point%2").arg(i - 1).arg(i), kTransitionHold));
    }
  }
  auto project = std::make_shared<Project>();
  const std::shared_ptr<ProjectRender> render = project->GetRender();
  std::atomic<int> readersLeft{2};
  std::atomic<int> strange{0};
  std::atomic<int> answered{0};
  // Readers start once the loader has gone round once, so a loaded machine
  // cannot let them finish before the first reload.
  std::atomic<bool> loading{false};
  // The product is computed in 64 bits. Neither 37 nor 101 shares a factor with 7000, so 20000
  // rounds visit each millisecond from 0 to 6999, including those past the last keyframe.
  auto reader = [&](int64_t step) {
    while (!loading) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
      const RenderInfo info = render->GetRenderInfo((i * step) % 7000);
      if (!loaded.count(info.view.fov)) ++strange;
      ++answered;
    }
    --readersLeft;
  };
  std::thread a(reader, 37), b(reader, 101);
  int reloads = 0;
  do {
    render->ClearAll();
    util::Helpers::loadKeyframes(project, settings);
    render->RemoveKeyFrameWithin(5000, 5000);
    ++reloads;
    loading = true;
  } while (readersLeft > 0);
  // A reader lowers readersLeft before its thread has returned, so the joins are still needed;
  // destroying a joinable std::thread ends the program.
  a.join();
  b.join();
  EXPECT_EQ(strange, 0);
  EXPECT_EQ(answered, 40000);
  EXPECT_GT(reloads, 0);
}

}  // namespace
}  // namespace zelvo
