#pragma once

#include <QImage>
#include <QString>

// Edge length in pixels of a waypoint icon style; 0 for "default" (the view's balloon).
// Styles other than the four known ones draw the smallest circle.
int marker_icon_size(const QString& style);

// A circle of d × d logical pixels touching all four edges: filled "#E74C3C", outlined in
// white 2 pixels wide, transparent outside. It is drawn at device_pixel_ratio times the
// size and carries that ratio, so it stays sharp on HiDPI screens.
QImage make_circle_icon(int d, qreal device_pixel_ratio);
