#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// Small helpers shared by the map view's source files.
namespace map_view_detail {

constexpr int cache_limit = 1024;
constexpr qsizetype fast_path_threshold = 2000;

QColor color_from_name(const QString& name);
// The default marker: a balloon pin whose tip sits on the position.
const QImage& balloon_image(qreal dpr);
QSizeF logical_size(const QImage& image);

}  // namespace map_view_detail
