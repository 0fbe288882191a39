/*
 * Decides at the end of a paint whether no tile in view could be loaded, and if so draws a notice
 * at the top of the map.
 */
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "map/map_view.h"

void MapView::paint_tile_notice(QPainter& p)
{
    // Every tile of the view has been answered, and each answer was the failure tile.
    const int tz = tile_zoom();
    const int n = 1 << tz;
    const double s = world_scale();
    const int x0 = std::max(0, int(std::floor((center_world_.x() - width() / 2.0 / s) * n)));
    const int y0 = std::max(0, int(std::floor((center_world_.y() - height() / 2.0 / s) * n)));
    const int x1 = std::min(n - 1, int(std::floor((center_world_.x() + width() / 2.0 / s) * n)));
    const int y1 = std::min(n - 1, int(std::floor((center_world_.y() + height() / 2.0 / s) * n)));
    // Copies of a QImage share its cache key, so a failed tile is recognised without comparing
    // pixels.
    const qint64 failed = layer_->empty_tile().cacheKey();
    // Without a tile source, or with the view wholly off the world, there is nothing to report. A
    // tile not yet answered reads as null and ends the loops, so the notice waits until the last
    // one is in.
    bool all_failed = x0 <= x1 && y0 <= y1 && !layer_->tile_template().isEmpty();
    for (int ty = y0; all_failed && ty <= y1; ++ty)
        for (int tx = x0; all_failed && tx <= x1; ++tx) {
            const QImage img = layer_->cache_get(TileKey{tz, tx, ty});
            all_failed = !img.isNull() && img.cacheKey() == failed;
        }
    tile_notice_shown_ = all_failed;
    if (!all_failed)
        return;

    const QString text = QStringLiteral("지도 타일을 불러올 수 없습니다");
    QFont f = font();
    f.setPointSizeF(10);
    p.save();
    p.setFont(f);
    const QFontMetrics fm(f);
    const QRect box(0, 0, fm.horizontalAdvance(text) + 24, fm.height() + 12);
    const QRect at = box.translated((width() - box.width()) / 2, 12);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRoundedRect(at, 6, 6);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawText(at, Qt::AlignCenter, text);
    p.restore();
}
