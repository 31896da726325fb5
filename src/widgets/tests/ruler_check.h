#pragma once
// The timeline's ruler as the user sees it wherever the view stands, and
// what it holds for that: a day of footage must not cost an item per tick.
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "models/timeline_tracks_model.h"
#include "testsupport/media_fixtures.h"
#include "widgets/tests/scene_items.h"
#include "widgets/timeline_widget.h"

namespace zelvo::test {

// `seconds` of a 32 x 16 H.264 picture at `rate` (a picture a minute: a day
// made in about a second): the timeline's length is the footage's, whatever
// its frame rate.
inline std::string MakeLongVideo(const std::string& dir, const std::string& name, double seconds,
                                 const std::string& rate = "1/60") {
  MediaFixtureSpec spec;
  spec.width = 32;
  spec.height = 16;
  spec.rate = rate;
  spec.seconds = seconds;
  spec.gop = 60;
  spec.audio = false;
  return MakeMediaFixture(dir, name, spec);
}
inline std::string MakeDayLongVideo(const std::string& dir) { return MakeLongVideo(dir, "day_long", 24 * 3600); }

struct RulerHeld {
  int ticksOnScreen = 0;  // tick spans the view holds
  int items = 0;          // the ruler's items
};

// Every tick whose marks or label reach into the view stands at
// i x tickInterval, 8 px high on every third and 4 px else, with four 2 px
// minor ticks at fifths of the interval and, on every third, the label of
// its time centred over it; the picture shows those marks where the view
// shows them, each one pixel wide. Returns what the ruler holds for it.
inline RulerHeld CheckRuler(TimelineWidget* timeline) {
  QQuickWidget* quick = timeline->quickWidget();
  Settle(quick);
  const QImage picture = quick->grabFramebuffer();
  TimelineTracksModel* model = timeline->tracksModel();
  QQuickItem* ruler = SceneItem(quick, "ruler");
  QQuickItem* view = SceneItem(quick, "timelineScrollView");
  QQuickItem* cursor = SceneItem(quick, "cursor");
  RulerHeld held;
  if (!ruler || !view || !cursor) {
    ADD_FAILURE() << "no ruler, view or cursor in the scene";
    return held;
  }
  const int interval = model->tickInterval();
  const double factor = model->tickTimeFactor();
  const double left = ruler->mapFromItem(view, QPointF(0, 0)).x();
  const double right = left + view->width();
  const int footageTicks = int(std::ceil(ruler->width() / interval));
  held.ticksOnScreen = int(std::ceil(view->width() / interval)) + 1;

  // The picture's column of a ruler x, and the rows of the ruler's bottom.
  // A 1 px mark covers the pixel whose centre lies on it.
  const auto column = [&](double x) { return int(std::ceil(ruler->mapToScene(QPointF(x, 0)).x() - 0.5)); };
  const int bottom = int(std::lround(ruler->mapToScene(QPointF(0, ruler->height())).y())) - 1;
  const int viewLeft = int(view->mapToScene(QPointF(0, 0)).x()) + 1;
  const int viewRight = int(view->mapToScene(QPointF(view->width(), 0)).x()) - 2;
  const double cursorColumn = cursor->mapToScene(QPointF(cursor->width() / 2, 0)).x();
  const auto grey = [&](int x, int y) { return qGray(picture.pixel(x, y)); };
  // Ticks are white at 35 % over the ruler's #232323.
  const auto mark = [&](int x, int y) { return std::abs(grey(x, y) - 112) <= 8; };
  const auto blank = [&](int x, int y) { return std::abs(grey(x, y) - 35) <= 8; };
  const auto checkable = [&](int x) { return x > viewLeft && x < viewRight && std::abs(x - cursorColumn) > 8; };

  const int first = std::max(0, int(std::ceil((left - interval) / interval)));
  const int last = std::min(footageTicks - 1, int(std::floor((right + interval) / interval)));
  for (int i = first; i <= last; ++i) {
    SCOPED_TRACE("tick " + std::to_string(i));
    QQuickItem* tick = FindItem(ruler, QString("rulerTick%1").arg(i));
    if (!tick) {
      ADD_FAILURE() << "missing";
      continue;
    }
    EXPECT_TRUE(tick->isVisible());
    EXPECT_DOUBLE_EQ(tick->x(), double(i) * interval);
    QList<double> minors;
    int labels = 0;
    for (QQuickItem* part : tick->childItems()) {
      const QString kind = part->metaObject()->className();
      if (kind.startsWith("QQuickRectangle") && part->height() > 2) {
        EXPECT_DOUBLE_EQ(part->x(), 0.0);
        EXPECT_DOUBLE_EQ(part->height(), i % 3 == 0 ? 8.0 : 4.0);
        EXPECT_DOUBLE_EQ(part->y() + part->height(), 30.0);
      } else if (kind.startsWith("QQuickRectangle")) {
        minors << part->x();
        EXPECT_DOUBLE_EQ(part->y() + part->height(), 30.0);
      } else if (kind.startsWith("QQuickText") && part->isVisible()) {
        ++labels;
        const long seconds = std::lround(i / factor);
        const QString time = QString::asprintf("%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        EXPECT_EQ(part->property("text").toString(), time);
        EXPECT_DOUBLE_EQ(part->x() + part->width() / 2, 0.0);
        EXPECT_DOUBLE_EQ(part->y() + part->height(), 20.0);
      }
    }
    EXPECT_EQ(labels, i % 3 == 0 ? 1 : 0);
    EXPECT_EQ(minors.size(), 4);
    for (int k = 0; k < std::min(4, int(minors.size())); ++k) EXPECT_DOUBLE_EQ(minors[k], (k + 1) * interval / 5.0);

    // Drawn: the tick's height, a minor tick's 2 px, and nothing between;
    // one column each, the columns beside it blank where only it reaches.
    const double x = double(i) * interval;
    const int at = column(x);
    if (checkable(at - 1) && checkable(at + 1)) {
      EXPECT_TRUE(mark(at, bottom) && mark(at, bottom - 3)) << "tick column " << at;
      EXPECT_EQ(mark(at, bottom - 6), i % 3 == 0) << "tick column " << at;
      EXPECT_TRUE(blank(at, bottom - 9)) << "above tick column " << at;
      EXPECT_TRUE(blank(at - 1, bottom - 3) && blank(at + 1, bottom - 3)) << "beside tick column " << at;
    }
    const int minor = column(x + interval / 5.0);
    if (checkable(minor - 1) && checkable(minor + 1)) {
      EXPECT_TRUE(mark(minor, bottom) && blank(minor, bottom - 3)) << "minor tick column " << minor;
      EXPECT_TRUE(blank(minor - 1, bottom) && blank(minor + 1, bottom)) << "beside minor tick column " << minor;
    }
    const int between = column(x + interval / 10.0);
    if (checkable(between)) {
      EXPECT_TRUE(blank(between, bottom)) << "column " << between;
    }
  }

  held.items = ItemsUnder(ruler);
  return held;
}

}  // namespace zelvo::test
