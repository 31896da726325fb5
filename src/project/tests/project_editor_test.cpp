// The project's export clips and the editor keeping keyframes consistent as
// clips come and go.
#include <gtest/gtest.h>

#include "exporter/exporter_info.h"
#include "project/project.h"
#include "project/project_editor.h"
#include "project/project_render.h"
#include "project/tests/project_fixtures.h"

namespace zelvo {
namespace {

using test::FakeItem;

tav::TimeScale Scale(double from, double to, double factor) {
  tav::TimeScale scale;
  scale.scaleStartTimeMs = from;
  scale.scaleEndTimeMs = to;
  scale.scale = factor;
  return scale;
}

TEST(ProjectEditorTest, ExportClipsCutScalesToTheRange) {
  Project project;
  EXPECT_EQ(project.FrameRate(), 30.0f);
  // Source range 1000 to 3000 of "a.tavv".
  project.GetSource()->AddItemAt(
      std::make_shared<FakeItem>(2000, 1000,
                                 std::vector<tav::TimeScale>{Scale(0, 999.5, 2.0),       // before: dropped
                                                             Scale(500.5, 1500.9, 4.0),  // cut at the start
                                                             Scale(2500.7, 9000, 0.5),   // cut at the end
                                                             Scale(3000.5, 4000, 3.0)},  // after: dropped
                                 "a.tavv"),
      0);
  project.GetSource()->AddItemAt(std::make_shared<FakeItem>(500, 0, std::vector<tav::TimeScale>{}, "b.jpg"), 1);
  const auto clips = project.CreateExportVideoClips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0]->uris, std::vector<std::string>{"a.tavv"});
  EXPECT_EQ(clips[0]->srcStartMs, 1000);
  EXPECT_EQ(clips[0]->srcEndMs, 3000);
  const std::vector<tav::ExporterTimeScale> given = clips[0]->timeScales;
  // The exporter fills the gaps at 1.0; the given ranges are ours.
  std::vector<tav::ExporterTimeScale> ours;
  for (const auto& scale : given) {
    if (scale.scale != 1.0) ours.push_back(scale);
  }
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].scale, 4.0);
  EXPECT_EQ(ours[0].startMs, 1000);
  EXPECT_EQ(ours[0].endMs, 1500);
  EXPECT_EQ(ours[1].scale, 0.5);
  EXPECT_EQ(ours[1].startMs, 2500);
  EXPECT_EQ(ours[1].endMs, 3000);
  EXPECT_EQ(clips[1]->uris, std::vector<std::string>{"b.jpg"});
  EXPECT_TRUE(project.CreateExportBGMClips().empty());
}

TEST(ProjectEditorTest, RemovingAnItemRemovesItsKeyframes) {
  auto project = std::make_shared<Project>();
  ProjectEditor editor(project);
  const auto first = std::make_shared<FakeItem>(1000), second = std::make_shared<FakeItem>(2000);
  project->GetSource()->AddItemAt(first, 0);
  project->GetSource()->AddItemAt(second, 1);
  const std::shared_ptr<ProjectRender> render = project->GetRender();
  std::vector<std::shared_ptr<KeyFrame>> keyframes;
  for (int64_t time : {500, 1000, 2000, 3500}) {
    keyframes.push_back(test::ViewKeyFrame(time));
    render->AddKeyFrame(keyframes.back());
  }
  for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
    auto animation = std::make_shared<KeyFrameAnimation>(keyframes[i], keyframes[i + 1], kTransitionLinear);
    ASSERT_TRUE(render->AddAnimation(animation));
  }
  // The second item leaves: what remains lasts 1000 ms, so keyframes from
  // 1000 to 3000 go with their animations; 3500 lies past the old end and stays.
  project->GetSource()->RemoveItem(second);
  const auto left = render->KeyFrames();
  ASSERT_EQ(left.size(), 2);
  EXPECT_EQ(left[0]->time, 500);
  EXPECT_EQ(left[1]->time, 3500);
  EXPECT_TRUE(render->Animations().isEmpty());

  editor.Clear();
  EXPECT_EQ(project->GetSource()->Count(), 0);
  EXPECT_TRUE(render->KeyFrames().isEmpty());
}

TEST(ProjectEditorTest, AdjustAnimationKeepsOnlyNeighbours) {
  auto project = std::make_shared<Project>();
  ProjectEditor editor(project);
  const std::shared_ptr<ProjectRender> render = project->GetRender();
  const auto k1000 = test::ViewKeyFrame(1000), k3000 = test::ViewKeyFrame(3000), k5000 = test::ViewKeyFrame(5000);
  render->AddKeyFrame(k1000);
  render->AddKeyFrame(k5000);
  auto adjacent = std::make_shared<KeyFrameAnimation>(k1000, k5000, kTransitionLinear);
  ASSERT_TRUE(render->AddAnimation(adjacent));
  editor.AdjustAnimation();
  EXPECT_EQ(render->Animations().size(), 1);
  // A keyframe lands between the two: the animation spans it and goes.
  render->AddKeyFrame(k3000);
  editor.AdjustAnimation();
  EXPECT_TRUE(render->Animations().isEmpty());
  // Moved behind its end: goes too.
  auto pair = std::make_shared<KeyFrameAnimation>(k1000, k3000, kTransitionLinear);
  ASSERT_TRUE(render->AddAnimation(pair));
  editor.AdjustAnimation();
  EXPECT_EQ(render->Animations().size(), 1);
  k1000->time = 4000;
  editor.AdjustAnimation();
  EXPECT_TRUE(render->Animations().isEmpty());
}

}  // namespace
}  // namespace zelvo
