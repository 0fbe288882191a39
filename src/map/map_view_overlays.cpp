/*
 * Moves the view to given places and draws the small overlays whose position or size follows from
 * it. Panning and fitting change the shared centre and zoom and ask for a repaint, during which
 * the highlight ring and the scale bar are worked out again from those values.
 */
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/map_view.h"
#include "map/mercator.h"

namespace {

constexpr double earth_circumference_m = 40075016.686;
constexpr int scale_bar_max_px = 120;

}  // namespace

void MapView::pan_by(QPointF pixels)
{
    center_world_ += pixels / world_scale();
    // Keeps the centre between the top and bottom edges of the world; x is not limited.
    center_world_.setY(std::clamp(center_world_.y(), 0.0, 1.0));
    update();
}

void MapView::fit_to(const std::vector<LatLon>& points, double single_zoom)
{
    if (points.empty())
        return;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const LatLon& p : points) {
        const QPointF w = mercator::to_world(p);
        x0 = std::min(x0, w.x());
        y0 = std::min(y0, w.y());
        x1 = std::max(x1, w.x());
        y1 = std::max(y1, w.y());
    }
    center_world_ = QPointF((x0 + x1) / 2, (y0 + y1) / 2);
    const double span_x = x1 - x0, span_y = y1 - y0;
    // One point, or several equal ones, spans nothing and would give no finite zoom below.
    if (span_x <= 0 && span_y <= 0) {
        set_zoom(single_zoom);
        return;
    }
    // A margin of 30 px on each side keeps the outermost points off the edges.
    const double room_x = std::max(1, width() - 60), room_y = std::max(1, height() - 60);
    // Solves span * tile_size * 2^zoom = room. A span of 0.01 with 256 px tiles in 540 px gives
    // log2(210.9), about 7.7, floored to 7. An axis without extent gets 1e9, so the other one
    // decides.
    const double fit_x = span_x > 0 ? std::log2(room_x / (span_x * layer_->tile_size())) : 1e9;
    const double fit_y = span_y > 0 ? std::log2(room_y / (span_y * layer_->tile_size())) : 1e9;
    set_zoom(std::floor(std::min(fit_x, fit_y)));
}

void MapView::set_highlight(std::optional<LatLon> at)
{
    if (at == highlight_)
        return;
    highlight_ = at;
    update();
}

void MapView::paint_highlight(QPainter& p)
{
    if (!highlight_)
        return;
    const QPointF at = latlon_to_pixel(*highlight_);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(0xE7, 0x4C, 0x3C));
    p.drawEllipse(at, 7, 7);
    p.setBrush(Qt::NoBrush);
}

std::pair<int, QString> MapView::scale_bar() const
{
    const double lat = center().lat * std::numbers::pi / 180.0;
    // Mercator stretches the ground by 1/cos(latitude), so a pixel covers fewer metres away from
    // the equator.
    const double metres_per_px = earth_circumference_m * std::cos(lat) / world_scale();
    if (!(metres_per_px > 0))
        return {0, QString()};
    const double most = metres_per_px * scale_bar_max_px;
    double step = std::pow(10.0, std::floor(std::log10(most)));
    // Takes the largest of 5, 2 or 1 times a power of ten that fits. At 3 m per pixel, 120 px hold
    // 360 m: step is 100, 500 is too long, 200 fits, and the bar is 67 px.
    for (double f : {5.0, 2.0, 1.0})
        if (f * step <= most) {
            step *= f;
            break;
        }
    const int px = int(std::lround(step / metres_per_px));
    const QString label = step >= 1000 ? QStringLiteral("%1 km").arg(step / 1000, 0, 'g', 6)
                                       : QStringLiteral("%1 m").arg(step, 0, 'g', 6);
    return {px, label};
}

void MapView::paint_scale_bar(QPainter& p)
{
    const auto [px, label] = scale_bar();
    if (px <= 0)
        return;
    QFont f = font();
    f.setPointSizeF(8);
    p.setFont(f);
    const QFontMetrics fm(f);
    const int left = 10, base = height() - 12;
    const QRect text(left, base - 6 - fm.height(), std::max(px, fm.horizontalAdvance(label) + 4), fm.height());
    p.fillRect(QRect(left - 4, text.top() - 2, text.width() + 8, base - text.top() + 6), QColor(255, 255, 255, 190));
    p.setPen(QPen(QColor(40, 40, 40), 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(left, base), QPointF(left + px, base));
    p.drawLine(QPointF(left, base - 5), QPointF(left, base + 1));
    p.drawLine(QPointF(left + px, base - 5), QPointF(left + px, base + 1));
    p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, label);
}
