// Build-time maker of the compiled-in resources: draws every image of the
// collection with QPainter (plain glyphs; the disabled, hover and pressed
// variants are the normal glyph recoloured, each state in a colour of its
// own), synthesises the completion tone, draws the default logos and writes
// the collection's .qrc, which also takes the style sheet.
//
// make_resources <out dir> <style sheet> <qrc file> <sound copy> <logo dir>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <QDir>
#include <QEasingCurve>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QMap>
#include <QPainterPath>
#include <QTextStream>

namespace {

// The state colours are shared: PlainGlyph draws its ordinary grey images in kNormal and the
// arrows' own hover and pressed images in kHover and kPressed, so these match the variants that
// main() tints.
const QColor kNormal(204, 204, 204);
const QColor kHover(255, 210, 0);
// The hover colour at about 70 % brightness: 255 becomes 178 and 210 becomes 147.
const QColor kPressed(178, 147, 0);
const QColor kDisabled(96, 96, 96);
const QColor kAccent(255, 210, 0);
const QColor kDark(35, 35, 35);

// One image to draw. The path is used three times: as the alias in the .qrc, as the file name
// below the output directory, and, by its last segment, as the key that picks the glyph.
struct Entry {
  QString path;  // resource path without ":/"
  int width;
  int height;
  // Also selects the drawing function: true goes through ButtonGlyph and Tint, false through
  // PlainGlyph. The state letter is appended to the path, so an entry with variants must have a
  // path without ".png".
  bool variants;  // with "d", "h" and "p"
};

// Glyphs are drawn on a 32 x 32 canvas scaled to the image.
using Glyph = std::function<void(QPainter&)>;

QPen StrokePen(const QColor& c, qreal width = 2.5) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Centres bold text in the rectangle. The size is in canvas units and grows with the painter's
// scale; its fraction is cut off. The painter keeps the font and pen set here, so strokes drawn
// afterwards need their pen set again.
void Text(QPainter& p, const QRectF& r, const QString& text, qreal size, const QColor& c) {
  QFont font("DejaVu Sans");
  font.setPixelSize(static_cast<int>(size));
  font.setBold(true);
  p.setFont(font);
  p.setPen(c);
  p.drawText(r, Qt::AlignCenter, text);
}

// The polyline points up at angle 0, and since positive angles turn clockwise on screen, 90 points
// right, 180 down and -90 left. Moving the origin to the canvas centre first makes it turn in
// place, and save/restore keeps both changes from the caller.
void Chevron(QPainter& p, qreal angle, const QColor& c) {
  p.save();
  p.translate(16, 16);
  p.rotate(angle);
  p.setPen(StrokePen(c, 3));
  p.drawPolyline(QPolygonF({QPointF(-7, 4), QPointF(0, -4), QPointF(7, 4)}));
  p.restore();
}

// The horizontal bar is drawn in both cases, so without `plus` the lens shows a minus sign.
void Magnifier(QPainter& p, const QColor& c, bool plus) {
  p.setPen(StrokePen(c, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(14, 14), 9, 9);
  p.drawLine(QPointF(21, 21), QPointF(28, 28));
  p.drawLine(QPointF(9, 14), QPointF(19, 14));
  if (plus) p.drawLine(QPointF(14, 9), QPointF(14, 19));
}

// Leaves the painter without a pen and with a filled brush; callers that add strokes must set a
// pen afterwards, or their lines stay invisible.
void Speaker(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(QPolygonF({QPointF(4, 12), QPointF(10, 12), QPointF(17, 6), QPointF(17, 26),
                           QPointF(10, 20), QPointF(4, 20)}));
}

// Draws four corner marks by mirroring one over the signs sx and sy. Outward marks have their
// corner at 5 or 27 with arms running towards the middle (27 to 21); the others have it at 11 or
// 21 with arms running away from it (21 to 27).
void Brackets(QPainter& p, const QColor& c, bool outward) {
  p.setPen(StrokePen(c, 2.5));
  for (int sx : {-1, 1}) {
    for (int sy : {-1, 1}) {
      const QPointF corner(16 + sx * 11, 16 + sy * 11);
      const QPointF inner(16 + sx * 5, 16 + sy * 5);
      if (outward) {
        p.drawLine(corner, corner - QPointF(sx * 6, 0));
        p.drawLine(corner, corner - QPointF(0, sy * 6));
      } else {
        p.drawLine(inner, inner + QPointF(sx * 6, 0));
        p.drawLine(inner, inner + QPointF(0, sy * 6));
      }
    }
  }
}

void CircularArrow(QPainter& p, const QColor& c) {
  p.setPen(StrokePen(c, 2.5));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
  // runs from 60 to 340 degrees and leaves a gap of 80 at the right; the arrowhead below covers
  // its start, near (21, 7).
  p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 280 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(QPolygonF({QPointF(20, 3), QPointF(27, 8), QPointF(19, 12)}));
}

// Plots the easing curve as 24 straight segments in a box from 4 to 28. The y axis points down, so
// the value is subtracted: progress 0 lands at (4, 28) and progress 1 at (28, 4).
void Curve(QPainter& p, const QColor& c, QEasingCurve::Type type) {
  p.setPen(StrokePen(c, 2.5));
  QPainterPath path;
  const QEasingCurve curve(type);
  for (int i = 0; i <= 24; ++i) {
    const qreal t = i / 24.0;
    const QPointF pt(4 + 24 * t, 28 - 24 * curve.valueForProgress(t));
    if (i == 0) path.moveTo(pt); else path.lineTo(pt);
  }
  p.drawPath(path);
}

// A glyph in one colour `c`: button images get recoloured per state.
Glyph ButtonGlyph(const QString& name) {
  // The name is captured by value because the returned function outlives the caller's argument.
  return [name](QPainter& p) {
    // White is only a placeholder: Tint keeps nothing but the alpha, so a shade chosen here would
    // not survive. Differences inside a glyph have to come from transparency.
    const QColor c = Qt::white;
    p.setPen(StrokePen(c));
    p.setBrush(Qt::NoBrush);
    // Only the last path segment counts, so "panels/delete" is matched as "delete" and the same
    // name in two groups gives the same picture.
    const QString n = name.section('/', -1);
    if (n == "export") {
      p.drawRect(QRectF(5, 11, 16, 16));
      p.drawLine(QPointF(14, 18), QPointF(27, 5));
      p.drawPolyline(QPolygonF({QPointF(19, 5), QPointF(27, 5), QPointF(27, 13)}));
    } else if (n == "keyframe") {
      p.setBrush(c);
      p.drawPolygon(QPolygonF({QPointF(16, 4), QPointF(28, 16), QPointF(16, 28), QPointF(4, 16)}));
    } else if (n == "zoomin" || n == "zoomout") {
      Magnifier(p, c, n == "zoomin");
    } else if (n == "folder") {
      p.setBrush(c);
      p.drawPolygon(QPolygonF({QPointF(3, 7), QPointF(12, 7), QPointF(15, 10), QPointF(29, 10),
                               QPointF(29, 26), QPointF(3, 26)}));
    } else if (n == "reset") {
      CircularArrow(p, c);
    } else if (n == "delete") {
      p.drawLine(QPointF(5, 8), QPointF(27, 8));
      p.drawLine(QPointF(12, 8), QPointF(13, 4));
      p.drawLine(QPointF(13, 4), QPointF(19, 4));
      p.drawLine(QPointF(19, 4), QPointF(20, 8));
      p.setBrush(c);
      p.drawPolygon(QPolygonF({QPointF(8, 11), QPointF(24, 11), QPointF(22, 28), QPointF(10, 28)}));
    } else if (n == "list") {
      for (int y : {9, 16, 23}) p.drawLine(QPointF(6, y), QPointF(26, y));
    } else if (n == "setting") {
      p.setBrush(c);
      // Eight teeth, 45 degrees apart. Each reaches from radius 13 in to radius 7, below the
      // disc's radius of 8, so no gap opens between tooth and disc.
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(16, 16);
        p.rotate(45 * i);
        p.drawRect(QRectF(-3, -13, 6, 6));
        p.restore();
      }
      p.drawEllipse(QPointF(16, 16), 8, 8);
      // Clear mode erases to transparent, which cuts a real hole that survives tinting. The pen
      // erases too, so the hole's radius is 3.5 + 1.25 = 4.75. The mode is not reset; a branch
      // that draws more after this would have to restore it.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(QPointF(16, 16), 3.5, 3.5);
    } else if (n == "thumbnail") {
      p.setBrush(c);
      for (int x : {5, 17}) {
        for (int y : {5, 17}) p.drawRect(QRectF(x, y, 10, 10));
      }
    } else if (n == "asteroid") {
      p.setBrush(c);
      // The chord takes the upper half of a circle centred at (16, 26), giving a filled dome
      // between y = 14 and y = 26 with the small ring above it.
      p.drawChord(QRectF(4, 14, 24, 24), 0, 180 * 16);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(16, 9), 4, 4);
    } else if (n == "crystalball") {
      p.drawEllipse(QPointF(16, 14), 10, 10);
      p.drawLine(QPointF(9, 28), QPointF(23, 28));
      p.drawArc(QRectF(10, 8, 10, 10), 90 * 16, 90 * 16);
    } else if (n == "custom_ratio") {
      p.setPen(QPen(c, 2.5, Qt::DashLine));
      p.drawRect(QRectF(4, 8, 24, 16));
    } else if (n == "fisheye") {
      p.drawEllipse(QPointF(16, 16), 12, 12);
      p.drawEllipse(QPointF(16, 16), 5, 12);
      p.drawLine(QPointF(4, 16), QPointF(28, 16));
    } else if (n == "flip") {
      p.setBrush(c);
      p.drawPolygon(QPolygonF({QPointF(14, 6), QPointF(14, 26), QPointF(4, 26)}));
      p.setBrush(Qt::NoBrush);
      p.drawPolygon(QPolygonF({QPointF(18, 6), QPointF(18, 26), QPointF(28, 26)}));
    } else if (n == "fullscreen" || n == "quit_fullscreen") {
      Brackets(p, c, n == "fullscreen");
    } else if (n == "lr3d" || n == "tb3d") {
      p.drawRect(QRectF(3, 6, 26, 20));
      if (n == "lr3d") p.drawLine(QPointF(16, 6), QPointF(16, 26));
      else p.drawLine(QPointF(3, 16), QPointF(29, 16));
    } else if (n == "mute") {
      Speaker(p, c);
      // Speaker has switched the pen off, so the strokes of the cross need it back.
      p.setPen(StrokePen(c, 2.5));
      p.drawLine(QPointF(20, 12), QPointF(28, 20));
      p.drawLine(QPointF(28, 12), QPointF(20, 20));
    } else if (n == "volume") {
      Speaker(p, c);
      p.setPen(StrokePen(c, 2.5));
      // Both arcs run from -60 to +60 degrees, opening around three o'clock, so the waves spread
      // to the right of the speaker.
      p.drawArc(QRectF(12, 9, 12, 14), -60 * 16, 120 * 16);
      p.drawArc(QRectF(12, 4, 18, 24), -60 * 16, 120 * 16);
    } else if (n == "panomode") {
      p.drawRoundedRect(QRectF(2, 9, 28, 14), 3, 3);
      p.drawArc(QRectF(6, 12, 20, 16), 20 * 16, 140 * 16);
    } else if (n == "pause") {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRect(QRectF(8, 6, 5, 20));
      p.drawRect(QRectF(19, 6, 5, 20));
    } else if (n == "play") {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(27, 16), QPointF(9, 27)}));
    } else if (n == "perspective") {
      p.drawPolygon(QPolygonF({QPointF(10, 7), QPointF(22, 7), QPointF(29, 25), QPointF(3, 25)}));
    } else if (n.startsWith("ratio")) {
      // The labels cannot be derived from the names, as "ratio235" shows. A new ratio image needs
      // its row here, since an unlisted name gives an empty label inside the frame. "custom_ratio"
      // does not start with "ratio" and has its own branch.
      static const QMap<QString, QString> labels{{"ratio1", "1:1"},  {"ratio16", "16:9"},
                                                 {"ratio2", "2:1"},  {"ratio235", "2.35"},
                                                 {"ratio4", "4:3"},  {"ratio9", "9:16"}};
      p.drawRect(QRectF(2, 6, 28, 20));
      Text(p, QRectF(2, 6, 28, 20), labels.value(n), 9, c);
    } else if (n == "recordmode") {
      p.drawEllipse(QPointF(16, 16), 12, 12);
      p.setBrush(c);
      p.drawEllipse(QPointF(16, 16), 6, 6);
    } else if (n == "singlelen") {
      p.drawEllipse(QPointF(16, 16), 11, 11);
      p.setBrush(c);
      p.drawEllipse(QPointF(16, 16), 4, 4);
    } else if (n == "snapshot") {
      p.setBrush(c);
      p.drawRoundedRect(QRectF(3, 9, 26, 18), 3, 3);
      p.drawRect(QRectF(11, 5, 10, 4));
      // Punches the lens out of the filled body, pen width included, as for the gear's hole.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(QPointF(16, 18), 5, 5);
    } else if (n == "trimstart" || n == "trimend" || n == "trimleft" || n == "trimright") {
      const bool left = n == "trimstart" || n == "trimleft";
      // The sign s mirrors one drawing for both sides. On the left x is 9 and the arms reach 15,
      // with the triangle's tip at 25; on the right x is 23, the arms reach 17 and the tip is at
      // 7.
      const qreal x = left ? 9 : 23, s = left ? 1 : -1;
      p.drawPolyline(QPolygonF({QPointF(x + 6 * s, 5), QPointF(x, 5), QPointF(x, 27),
                                QPointF(x + 6 * s, 27)}));
      if (n == "trimstart" || n == "trimend") {
        p.setBrush(c);
        p.drawPolygon(QPolygonF({QPointF(x + 6 * s, 11), QPointF(x + 16 * s, 16),
                                 QPointF(x + 6 * s, 21)}));
      }
    } else if (n == "vflip180") {
      p.drawArc(QRectF(6, 6, 20, 20), 0, 180 * 16);
      p.setBrush(c);
      p.drawPolygon(QPolygonF({QPointF(2, 16), QPointF(10, 16), QPointF(6, 22)}));
      p.drawLine(QPointF(4, 27), QPointF(28, 27));
    } else if (n.startsWith("rotate_")) {
      CircularArrow(p, c);
      // The last letter of the name becomes the label: "rotate_x" shows an X inside the arrow.
      Text(p, QRectF(6, 6, 20, 20), n.right(1).toUpper(), 11, c);
    } else {
      // A name without a branch still produces an image, a plain circle, so a forgotten glyph
      // shows up as a wrong picture and not as a failed run.
      p.drawEllipse(QPointF(16, 16), 11, 11);
    }
  };
}

// Images in their own colours, without state variants.
Glyph PlainGlyph(const QString& path) {
  // These images are stored as drawn, without Tint, so the colours used here are the final ones.
  // The helpers below capture the painter by reference and are used only during this call.
  return [path](QPainter& p) {
    const QString n = path.section('/', -1);
    const QColor grey = kNormal;
    p.setBrush(Qt::NoBrush);
    // The helpers leave their own pen and brush set. Code that draws after box or ring has to
    // choose both again, as the radio button's inner dot does.
    auto box = [&](const QColor& edge, const QColor& fill) {
      p.setPen(QPen(edge, 2));
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
    };
    auto tick = [&](const QColor& c) {
      p.setPen(StrokePen(c, 3.5));
      p.drawPolyline(QPolygonF({QPointF(9, 16), QPointF(14, 21), QPointF(23, 11)}));
    };
    auto ring = [&](const QColor& edge, const QColor& fill) {
      p.setPen(QPen(edge, 2));
      p.setBrush(fill);
      p.drawEllipse(QPointF(16, 16), 11, 11);
    };
    // For the arrows the final "h" or "p" is part of the name and selects the colour; the rest
    // selects the direction. The names are compared whole, so "arrow_up" does not catch
    // "arrow_uph".
    if (n == "arrow_up" || n == "arrow_down") Chevron(p, n == "arrow_up" ? 0 : 180, grey);
    else if (n == "arrow_uph" || n == "arrow_downh") Chevron(p, n == "arrow_uph" ? 0 : 180, kHover);
    else if (n == "arrow_upp" || n == "arrow_downp") Chevron(p, n == "arrow_upp" ? 0 : 180, kPressed);
    else if (n == "leftarrow" || n == "rightarrow") Chevron(p, n[0] == 'l' ? -90 : 90, grey);
    else if (n == "leftarrowh" || n == "rightarrowh") Chevron(p, n[0] == 'l' ? -90 : 90, kHover);
    else if (n == "leftarrowp" || n == "rightarrowp") Chevron(p, n[0] == 'l' ? -90 : 90, kPressed);
    else if (n == "drop_down_arrow") {
      p.setPen(Qt::NoPen);
      p.setBrush(grey);
      p.drawPolygon(QPolygonF({QPointF(7, 11), QPointF(25, 11), QPointF(16, 22)}));
    } else if (n == "active_footage") {
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(27, 16), QPointF(9, 27)}));
    } else if (n == "checkall_normal") {
      box(grey, Qt::transparent);
      p.setPen(StrokePen(grey, 3));
      p.drawLine(QPointF(10, 16), QPointF(22, 16));
    } else if (n == "checkbox_uncheck") box(grey, Qt::transparent);
    else if (n == "checkbox_hover") box(kAccent, Qt::transparent);
    else if (n == "checkbox_disable") box(kDisabled, QColor(60, 60, 60));
    else if (n == "checkbox_check") { box(kAccent, kAccent); tick(kDark); }
    else if (n == "checkbox_active_disable.png") { box(kDisabled, kDisabled); tick(kDark); }
    else if (n == "radiobox_normal" || n == "radiobox_uncheck") ring(grey, Qt::transparent);
    else if (n == "radiobox_hover") ring(kAccent, Qt::transparent);
    else if (n == "radiobox_disable") ring(kDisabled, QColor(60, 60, 60));
    else if (n == "radiobox_check") {
      ring(kAccent, Qt::transparent);
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawEllipse(QPointF(16, 16), 5.5, 5.5);
    } else if (n == "loading") {
      p.setPen(StrokePen(QColor(80, 80, 80), 3));
      p.drawEllipse(QPointF(16, 16), 11, 11);
      p.setPen(StrokePen(kAccent, 3));
      // Lies on the same circle as the grey ring just drawn, so it colours part of it: 100 degrees
      // counter-clockwise from the top. The order matters, as the ring would otherwise cover the
      // arc.
      p.drawArc(QRectF(5, 5, 22, 22), 90 * 16, 100 * 16);
    } else if (n == "padding_icon") {
      p.setPen(QPen(grey, 2, Qt::DotLine));
      p.drawRect(QRectF(5, 5, 22, 22));
    } else if (n == "whatsthis") {
      ring(grey, Qt::transparent);
      Text(p, QRectF(0, 0, 32, 32), "?", 16, grey);
    } else if (n.endsWith("_transition")) {
      // Takes the part before the first underscore, so "qq_transition" looks up "qq". "none" has
      // no easing curve and is drawn as a step instead.
      const QString kind = n.section('_', 0, 0);
      if (kind == "none") {
        p.setPen(StrokePen(grey));
        p.drawPolyline(QPolygonF({QPointF(4, 28), QPointF(16, 28), QPointF(16, 4), QPointF(28, 4)}));
      } else {
        static const QMap<QString, QEasingCurve::Type> curves{
            {"smooth", QEasingCurve::Linear},   {"qq", QEasingCurve::InOutCubic},
            {"qs", QEasingCurve::OutCubic},     {"sq", QEasingCurve::InCubic},
            {"ss", QEasingCurve::OutInCubic}};
        Curve(p, grey, curves.value(kind));
      }
    } else if (n == "appIcon" || n == "logo") {
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawEllipse(QPointF(16, 16), 14, 14);
      Text(p, QRectF(0, 0, 32, 32), "Z", 18, kDark);
    } else if (n == "close") {
      p.setPen(StrokePen(grey, 3));
      p.drawLine(QPointF(8, 8), QPointF(24, 24));
      p.drawLine(QPointF(24, 8), QPointF(8, 24));
    } else if (n == "done") {
      ring(QColor(60, 180, 90), QColor(60, 180, 90));
      tick(Qt::white);
    } else if (n == "email") {
      p.setPen(StrokePen(grey, 2));
      p.drawRect(QRectF(4, 8, 24, 16));
      p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(16, 18), QPointF(28, 8)}));
    } else if (n == "error") {
      ring(QColor(220, 60, 60), QColor(220, 60, 60));
      p.setPen(StrokePen(Qt::white, 3));
      p.drawLine(QPointF(11, 11), QPointF(21, 21));
      p.drawLine(QPointF(21, 11), QPointF(11, 21));
    } else if (n == "info") {
      ring(QColor(70, 140, 230), QColor(70, 140, 230));
      Text(p, QRectF(0, 0, 32, 32), "i", 16, Qt::white);
    } else if (n == "password") {
      p.setPen(StrokePen(grey, 2.5));
      p.drawArc(QRectF(10, 4, 12, 14), 0, 180 * 16);
      p.drawLine(QPointF(10, 11), QPointF(10, 14));
      p.drawLine(QPointF(22, 11), QPointF(22, 14));
      p.setBrush(grey);
      p.drawRoundedRect(QRectF(7, 14, 18, 14), 2, 2);
    } else if (n == "update") {
      p.setPen(StrokePen(kAccent, 3));
      p.drawLine(QPointF(16, 4), QPointF(16, 20));
      p.drawPolyline(QPolygonF({QPointF(10, 14), QPointF(16, 20), QPointF(22, 14)}));
      p.drawPolyline(QPolygonF({QPointF(5, 20), QPointF(5, 27), QPointF(27, 27), QPointF(27, 20)}));
    } else if (n == "warning") {
      p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(kAccent);
      p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 28), QPointF(2, 28)}));
      // The text box starts 8 units down so that the mark is centred at y = 19, in the wide part
      // of the triangle and not at its narrow top.
      Text(p, QRectF(0, 8, 32, 22), "!", 16, kDark);
    } else if (n == "importh" || n == "ic_Import_n@2x.png") {
      const QColor c = n == "importh" ? kHover : grey;
      p.setPen(StrokePen(c, 2.5));
      p.drawRoundedRect(QRectF(4, 4, 24, 24), 3, 3);
      p.drawLine(QPointF(16, 10), QPointF(16, 22));
      p.drawLine(QPointF(10, 16), QPointF(22, 16));
    } else if (n.startsWith("image-icon")) {
      p.setPen(QPen(grey, 2));
      p.setBrush(QColor(60, 60, 60));
      p.drawRect(QRectF(3, 5, 26, 22));
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawPolygon(QPolygonF({QPointF(5, 25), QPointF(13, 14), QPointF(19, 21), QPointF(22, 17),
                               QPointF(27, 25)}));
      p.drawEllipse(QPointF(22, 10), 2.5, 2.5);
    } else if (n.startsWith("video-icon")) {
      p.setPen(QPen(grey, 2));
      p.setBrush(QColor(60, 60, 60));
      p.drawRect(QRectF(3, 5, 26, 22));
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawPolygon(QPolygonF({QPointF(12, 10), QPointF(22, 16), QPointF(12, 22)}));
    } else {
      ring(grey, Qt::transparent);
    }
  };
}

// Renders a glyph on a transparent background, which Tint relies on: whatever the glyph leaves
// untouched must have alpha 0.
QImage Draw(const Glyph& glyph, int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Fits the square canvas to the shorter side and centres it. An image of 64 x 32 gives side = 1
  // and an offset of 16 to the right; one of 64 x 64 gives side = 2 and no offset. Translating
  // before scaling keeps the offset in image pixels.
  const qreal side = std::min(w, h) / 32.0;
  p.translate((w - 32 * side) / 2, (h - 32 * side) / 2);
  p.scale(side, side);
  glyph(p);
  return image;
}

// Keeps the glyph's coverage, replaces its colour.
QImage Tint(const QImage& mask, const QColor& c) {
  QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(c);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  p.drawImage(0, 0, mask);
  return out;
}

// The list of images to generate. A new image needs an entry here and a branch in the drawing
// function its `variants` flag selects.
std::vector<Entry> Entries() {
  std::vector<Entry> list;
  // Builds paths as group plus name, so a name may carry folders of its own: "app" with
  // "Images/app/image-icon-16.png" gives "app/Images/app/image-icon-16.png". Images are 32 x 32
  // unless a size is given.
  auto add = [&](const QString& group, const QStringList& names, bool variants, int w = 32,
                 int h = 32) {
    for (const QString& n : names) list.push_back({group + "/" + n, w, h, variants});
  };
  add("app", {"logo"}, false, 128, 128);
  for (int size : {16, 32, 48, 128}) {
    add("app", {QString("Images/app/image-icon-%1.png").arg(size),
                QString("Images/app/video-icon-%1.png").arg(size)}, false, size, size);
  }
  add("base", {"active_footage", "arrow_down", "arrow_downh", "arrow_downp", "arrow_up",
               "arrow_uph", "arrow_upp", "checkall_normal", "checkbox_check", "checkbox_disable",
               "checkbox_hover", "checkbox_uncheck", "Images/base/checkbox_active_disable.png",
               "drop_down_arrow", "leftarrowh", "leftarrowp", "loading", "padding_icon",
               "radiobox_check", "radiobox_disable", "radiobox_hover", "radiobox_normal",
               "radiobox_uncheck", "rightarrowh", "rightarrowp", "whatsthis"}, false);
  // The plain arrows' hover and pressed images are listed on their own above.
  add("base", {"export"}, true);
  // Must stay without variants: tinted ones would write the same aliases again, and ButtonGlyph
  // has no arrow branch, so they would be circles.
  add("base", {"leftarrow", "rightarrow"}, false);
  add("timeline", {"keyframe", "zoomin", "zoomout"}, true);
  add("timeline", {"none_transition", "qq_transition", "qs_transition", "smooth_transition",
                   "sq_transition", "ss_transition"}, false);
  add("dialog", {"appIcon"}, false, 64, 64);
  add("dialog", {"close", "done", "email", "error", "info", "password", "update", "warning"},
      false);
  add("dialog", {"folder", "reset"}, true);
  add("panels", {"delete", "list", "setting", "thumbnail"}, true);
  add("panels", {"importh"}, false);
  add("panels", {"Images/panels/ic_Import_n@2x.png"}, false, 64, 64);
  add("player", {"asteroid", "crystalball", "custom_ratio", "fisheye", "flip", "fullscreen",
                 "lr3d", "mute", "panomode", "pause", "perspective", "play", "quit_fullscreen",
                 "ratio1", "ratio16", "ratio2", "ratio235", "ratio4", "ratio9", "recordmode",
                 "singlelen", "snapshot", "tb3d", "trimend", "trimleft", "trimright",
                 "trimstart", "volume"}, true);
  add("player", {"vflip180"}, false);
  add("revise", {"rotate_x", "rotate_y", "rotate_z", "vflip180"}, true);
  return list;
}

// The application's name as an image, for the about box.
QImage AppName() {
  QImage image(160, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  Text(p, QRectF(0, 0, 160, 40), "Zelvo", 28, Qt::white);
  return image;
}

// The left 64 pixels hold the round mark, from 6 to 58 in both directions, with its letter centred
// in that same square. The text is centred in the remaining 192 pixels.
QImage Logo(const QColor& mark, const QString& text) {
  QImage image(256, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(mark);
  p.drawEllipse(QPointF(32, 32), 26, 26);
  Text(p, QRectF(6, 6, 52, 52), "Z", 34, kDark);
  Text(p, QRectF(64, 0, 192, 64), text, 34, Qt::white);
  return image;
}

// Writes the low byte first, whatever the byte order of the build machine, as WAV files require:
// 44100 (0xAC44) becomes 44 AC, and through Put32 44 AC 00 00.
void Put16(QByteArray& out, uint16_t v) {
  out.append(char(v & 0xff)).append(char(v >> 8));
}
void Put32(QByteArray& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff));
}

// 0.4 s, two rising notes with soft edges, 16-bit mono PCM at 44.1 kHz.
QByteArray CompletionTone() {
  const int rate = 44100;
  // 44100 * 2 / 5 is 17640 samples, 8820 for each note. The multiplication comes first to stay
  // exact in integers.
  const int samples = rate * 2 / 5;
  QByteArray pcm;
  for (int i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    const double freq = i < samples / 2 ? 880.0 : 1318.5;
    // Time since the current note began. The envelope uses it so that the second note gets its own
    // attack, while the sine runs on the overall time.
    const double local = i < samples / 2 ? t : t - 0.2;
    // Rises linearly over the first 10 ms and decays throughout, to about 0.09 after 0.2 s. It is
    // 0 at the start of each note, so neither begins with a click, whatever the phase of the sine.
    const double envelope = std::min(1.0, local / 0.01) * std::exp(-local * 12.0);
    const double v = 0.5 * envelope * std::sin(2 * M_PI * freq * t);
    // The factor 0.5 above keeps values within about 16384 either way, so the conversion to 16
    // bits cannot overflow. The cast to unsigned keeps the bit pattern: -1 is written as FF FF.
    Put16(pcm, uint16_t(int16_t(std::lround(v * 32767))));
  }
  QByteArray wav("RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk
  // and 8 for the data header make 36, plus 35280 bytes of samples, 35316 in all.
  Put32(wav, uint32_t(36 + pcm.size()));
  wav.append("WAVEfmt ");
  // Length of the format chunk, then its fields in fixed order: PCM, one channel, sample rate,
  // bytes per second (88200), bytes per sample frame and bits per sample. A change to the channel
  // count or sample width must be carried through all the dependent fields.
  Put32(wav, 16);
  Put16(wav, 1);
  Put16(wav, 1);
  Put32(wav, rate);
  Put32(wav, rate * 2);
  Put16(wav, 2);
  Put16(wav, 16);
  wav.append("data");
  Put32(wav, uint32_t(pcm.size()));
  return wav + pcm;
}

// Creates the target's folder first, since saving an image does not. A failure is printed and
// returned, and the caller decides whether to go on.
bool Save(const QImage& image, const QString& file) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  if (image.save(file, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

bool WriteFile(const QString& file, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile out(file);
  // A short write counts as a failure, just like a file that cannot be opened.
  if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the first drawing, because Qt's fonts need a running GUI application. It
  // also takes Qt's own options out of argc, so the count is checked only afterwards.
  QGuiApplication app(argc, argv);
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <out dir> <style sheet> <qrc> <sound copy> <logo dir>\n",
                 argv[0]);
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  // Made absolute because rcc resolves relative names against the folder of the .qrc, not the
  // working directory. The images are listed relative to outDir, so the .qrc has to be placed
  // there for them to be found.
  const QString styleSheet = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  const QString qrcFile = QString::fromLocal8Bit(argv[3]);
  const QString soundCopy = QString::fromLocal8Bit(argv[4]);
  const QString logoDir = QString::fromLocal8Bit(argv[5]);

  // A flat list of pairs: each addition must append both the alias and the file, or the later
  // pairs shift.
  QStringList files;  // alias, file relative to outDir
  bool ok = true;
  auto store = [&](const QString& alias, const QImage& image) {
    const QString file = alias.endsWith(".png") ? alias : alias + ".png";
    // The call stands before `&& ok` so that it runs even after an earlier failure. One run thus
    // reports each file that cannot be written, and the result still ends up false.
    ok = Save(image, outDir + "/" + file) && ok;
    files << alias << file;
  };
  for (const Entry& e : Entries()) {
    if (!e.variants) {
      store(e.path, Draw(PlainGlyph(e.path), e.width, e.height));
      continue;
    }
    // Drawn once and tinted four times, so the states have exactly the same shape. "base/export"
    // yields "base/export", "base/exportd", "base/exporth" and "base/exportp".
    const QImage mask = Draw(ButtonGlyph(e.path), e.width, e.height);
    store(e.path, Tint(mask, kNormal));
    store(e.path + "d", Tint(mask, kDisabled));
    store(e.path + "h", Tint(mask, kHover));
    store(e.path + "p", Tint(mask, kPressed));
  }
  // Stored apart from the entries because it is wide text and not a glyph on the square canvas.
  store("dialog/appName", AppName());

  const QByteArray tone = CompletionTone();
  ok = WriteFile(outDir + "/sound/complete.wav", tone) && ok;
  files << "sound/complete.wav" << "sound/complete.wav";
  // The same bytes go to a second place outside the collection, so the compiled-in tone and the
  // loose file cannot differ.
  ok = WriteFile(soundCopy, tone) && ok;
  // The logos are not added to `files`; they exist only as loose files in the logo directory and
  // are not compiled in.
  ok = Save(Logo(kAccent, "Zelvo"), logoDir + "/en_logo.png") && ok;
  ok = Save(Logo(QColor(230, 80, 60), "Zelvo"), logoDir + "/zh_logo.png") && ok;

  QString qrc;
  QTextStream xml(&qrc);
  xml << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  for (int i = 0; i + 1 < files.size(); i += 2) {
    xml << "  <file alias=\"" << files[i] << "\">" << files[i + 1] << "</file>\n";
  }
  // The sheet is referenced where it lies, not copied, and with the prefix "/" it is reached as
  // ":/style/default".
  xml << "  <file alias=\"style/default\">" << styleSheet << "</file>\n";
  xml << "</qresource>\n</RCC>\n";
  xml.flush();
  ok = WriteFile(qrcFile, qrc.toUtf8()) && ok;
  // Exit codes tell the build what happened: 0 when all was written, 1 when at least one file
  // failed, 2 for wrong arguments.
  return ok ? 0 : 1;
}
