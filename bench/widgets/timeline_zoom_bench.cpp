// A zoom step of the QML timeline, from the new level to the frame that
// shows it, stepping through the zoom control's levels 1 to 8 and back as
// Ctrl+minus and Ctrl+= do. Footage of a minute is the anchor (the scene's
// own cost); an hour and a day are what the length adds. Run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "app/tests/app_fixture.h"
#include "llog/llog.h"
#include "testsupport/media_fixtures.h"
#include "testsupport/testsupport.h"
#include "widgets/tests/scene_items.h"
#include "widgets/timeline_widget.h"

// At global scope: the macro declares the collection's registration function.
static void InitEditorResources() { Q_INIT_RESOURCE(tavroluxzelvo); }

namespace {

// A 32 x 16 picture a minute for `seconds`: the timeline's length is the
// footage's, whatever its rate.
QString Footage(int seconds) {
  static zelvo::test::TempDir* const dir = new zelvo::test::TempDir();
  static std::map<int, QString> made;
  auto found = made.find(seconds);
  if (found != made.end()) return found->second;
  zelvo::test::MediaFixtureSpec spec;
  spec.width = 32;
  spec.height = 16;
  spec.rate = "1/60";
  spec.seconds = seconds;
  spec.gop = 60;
  spec.audio = false;
  const std::string path = zelvo::test::MakeMediaFixture(dir->path(), "footage_" + std::to_string(seconds), spec);
  return made.emplace(seconds, QString::fromStdString(path)).first->second;
}

// The timeline as the main window shows it, 1200 px wide, holding one clip.
class Timeline {
 public:
  explicit Timeline(const QString& path) {
    widget_.resize(1200, 200);
    widget_.show();
    if (!QTest::qWaitForWindowExposed(&widget_)) throw std::runtime_error("the timeline is not shown");
    widget_.onTimelineZoomed(1);
    widget_.addClip(0, path);
    Frame();
  }
  void Frame() { zelvo::test::Settle(widget_.quickWidget()); }
  void Zoom(int level) { widget_.onTimelineZoomed(level); }
  int RulerItems() {
    QQuickItem* ruler = zelvo::test::SceneItem(widget_.quickWidget(), "ruler");
    return ruler ? zelvo::test::ItemsUnder(ruler) : -1;
  }

 private:
  zelvo::TimelineWidget widget_;
};

void Setup() {
  static const bool done = [] {
    tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
    zelvo::test::ShellTestApp();
    InitEditorResources();
    return true;
  }();
  (void)done;
}

void BM_TimelineZoomStep(benchmark::State& state) {
  Setup();
  Timeline timeline(Footage(int(state.range(0))));
  static constexpr int kLevels[] = {2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1};
  size_t step = 0;
  int mostItems = 0;
  for (auto _ : state) {
    timeline.Zoom(kLevels[step]);
    timeline.Frame();
    step = (step + 1) % std::size(kLevels);
    state.PauseTiming();
    mostItems = std::max(mostItems, timeline.RulerItems());
    state.ResumeTiming();
  }
  state.counters["ruler_items"] = mostItems;
}
BENCHMARK(BM_TimelineZoomStep)->ArgName("seconds")->Arg(60)->Arg(3600)->Arg(24 * 3600)->Unit(benchmark::kMillisecond);

}  // namespace
