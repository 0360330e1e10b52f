#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QVector>
#include <optional>

class QPainter;

// The agent's mark: a ring broken into four arcs around a dot. Drawn from
// vector paths at the device pixel ratio, so it stays crisp on HiDPI panels,
// and in one colour, so it can follow the panel's text colour.
namespace vumo::MenuBarIcon {

// Logical size of the tray image.
inline constexpr qreal canvasSize = 18.0;
inline constexpr qreal arcRadius = 6.2;
inline constexpr qreal arcWidth = 2.6;
inline constexpr qreal dotDiameter = 2.8;

// Start and end angles of the arcs, in degrees, counter-clockwise from the
// positive x axis with the y axis pointing up (as the eye reads it).
struct Arc {
  qreal from;
  qreal to;
};
const QVector<Arc>& arcs();

// The centre lines of the four arcs, one path each, on the 18 x 18 canvas in
// Qt's y-down coordinates.
QVector<QPainterPath> arcPaths();
// The dot as a filled path.
QPainterPath dotPath();
// The whole mark as one filled outline (arcs stroked with round caps, plus the
// dot): what installers render to SVG or PNG.
QPainterPath outline();

// Paints the mark scaled from the 18 x 18 canvas into target.
void paint(QPainter& painter, const QRectF& target, const QColor& color);

// Width of the edge of the rimmed mark, in canvas units.
inline constexpr qreal rimWidth = 0.8;
// Where the attention badge sits on the canvas, and its size.
inline constexpr QPointF badgeCentre{14.2, 3.8};
inline constexpr qreal badgeDiameter = 6.6;

// How the tray shows the mark. With a rim the mark is edged all round in a
// second colour, so one of the two reads on a panel of any colour; without
// one it is a plain symbol for panels the user knows to be dark or light.
// The badge says that something needs the user.
struct Look {
  QColor fill;
  std::optional<QColor> rim;
  bool attention = false;
};
void paint(QPainter& painter, const QRectF& target, const Look& look);
// An 18 x 18 logical image at the given device pixel ratio, transparent
// except for the mark.
QImage image(const QColor& color, qreal devicePixelRatio);
// An icon that draws the mark at whatever size and ratio it is asked for.
// A theme name, when given, is what QIcon::name() reports: tray hosts that
// recolour symbolic icons load that one and use the drawn pixmaps otherwise.
QIcon icon(const QColor& color, const QString& themeName = {});
QIcon icon(const Look& look, const QString& themeName = {});

// The icon-theme name of the mark for hosts that recolour it.
QString symbolicName(const QString& appId);
// The mark as a symbolic SVG (one path in the text colour, on a 16 px grid).
QByteArray symbolicSvg();

// The application icon: the mark in white on a rounded tile, side x side
// logical pixels at the given ratio.
QImage appIcon(int side, qreal devicePixelRatio);
// Paints that tile and mark into a side x side square at the origin, on any
// paint device (an image, or the installer's SVG generator).
void paintAppIcon(QPainter& painter, qreal side);

}  // namespace vumo::MenuBarIcon
