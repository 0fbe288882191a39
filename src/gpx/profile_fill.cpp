#include "gpx/profile_fill.h"

#include <QChart>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

ProfileFill::ProfileFill(QChart* chart) : QGraphicsItem(chart), chart_(chart)
{
    area_ = chart->plotArea();
    setAcceptedMouseButtons(Qt::NoButton);  // the chart view's hover reads the pointer
}

void ProfileFill::set_outline(std::vector<QPointF> outline)
{
    outline_ = std::move(outline);
    image_valid_ = false;
    update();
}

void ProfileFill::set_brush(const QBrush& brush)
{
    brush_ = brush;
    image_valid_ = false;
    update();
}

void ProfileFill::plot_area_changed()
{
    if (chart_->plotArea() == area_)
        return;
    prepareGeometryChange();
    area_ = chart_->plotArea();
    image_valid_ = false;
}

void ProfileFill::fill_columns(QImage& image, const std::vector<QPointF>& top, double floor_y, QRgb colour)
{
    if (top.empty() || image.isNull() || !std::isfinite(floor_y))
        return;
    const int w = image.width(), h = image.height();
    const double first = top.front().x(), last = top.back().x();
    if (!(first <= last))
        return;
    const int c0 = std::max(0, int(std::ceil(first - 0.5))), c1 = std::min(w - 1, int(std::floor(last - 0.5)));
    size_t j = 0;  // the segment [j, j + 1] that holds the column's centre
    for (int c = c0; c <= c1; ++c) {
        const double x = c + 0.5;
        while (j + 1 < top.size() && top[j + 1].x() < x)
            ++j;
        double y = top[j].y();
        if (j + 1 < top.size()) {
            const QPointF a = top[j], b = top[j + 1];
            if (b.x() > a.x())
                y = a.y() + (b.y() - a.y()) * std::clamp((x - a.x()) / (b.x() - a.x()), 0.0, 1.0);
            else
                y = b.y();
        }
        if (!std::isfinite(y))
            continue;
        // Rows whose centre lies in [low, high).
        const double low = std::min(y, floor_y), high = std::max(y, floor_y);
        const int r0 = std::max(0, int(std::ceil(std::max(low - 0.5, -1.0)))),
                  r1 = std::min(h - 1, int(std::ceil(std::min(high - 0.5, double(h)))) - 1);
        for (int r = r0; r <= r1; ++r)
            reinterpret_cast<QRgb*>(image.scanLine(r))[c] = colour;
    }
}

void ProfileFill::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    auto* x_axis = qobject_cast<QValueAxis*>(chart_->axes(Qt::Horizontal).value(0));
    auto* y_axis = qobject_cast<QValueAxis*>(chart_->axes(Qt::Vertical).value(0));
    if (outline_.size() < 2 || !x_axis || !y_axis || area_.isEmpty())
        return;
    const double ranges[4] = {x_axis->min(), x_axis->max(), y_axis->min(), y_axis->max()};
    if (!(ranges[1] > ranges[0]) || !(ranges[3] > ranges[2]))
        return;
    // In device pixels: the plot area rounded to whole pixels, the fill clipped to it.
    const QTransform to_device = painter->deviceTransform();
    const QRectF device_area = to_device.mapRect(area_);
    const QRect rect(QPoint(int(std::lround(device_area.left())), int(std::lround(device_area.top()))),
                     QPoint(int(std::lround(device_area.right())) - 1, int(std::lround(device_area.bottom())) - 1));
    if (rect.isEmpty())
        return;
    if (!image_valid_ || image_rect_ != rect || image_transform_ != to_device ||
        !std::equal(std::begin(ranges), std::end(ranges), std::begin(image_ranges_))) {
        if (image_.size() != rect.size())
            image_ = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
        // Values to chart coordinates as the chart places its series, then to the image.
        const double sx = area_.width() / (ranges[1] - ranges[0]), sy = area_.height() / (ranges[3] - ranges[2]);
        const auto place = [&](QPointF v) {
            const QPointF chart(area_.left() + (v.x() - ranges[0]) * sx, area_.bottom() - (v.y() - ranges[2]) * sy);
            return to_device.map(chart) - QPointF(rect.topLeft());
        };
        std::vector<QPointF> top;
        top.reserve(outline_.size());
        for (const QPointF& v : outline_)
            top.push_back(place(v));
        const double floor_y = place(QPointF(ranges[0], 0)).y();
        fill_columns(image_, top, floor_y, qPremultiply(brush_.color().rgba()));
        image_rect_ = rect;
        image_transform_ = to_device;
        std::copy(std::begin(ranges), std::end(ranges), std::begin(image_ranges_));
        image_valid_ = true;
    }
    // Drawn pixel for pixel at its place on the device: the target is the image's device
    // rectangle in the item's own coordinates (the painter's transform also holds where the
    // view lies in its window, which only it knows).
    bool invertible = false;
    const QTransform to_item = to_device.inverted(&invertible);
    if (!invertible)
        return;
    const QRectF target(to_item.map(QPointF(image_rect_.topLeft())),
                        to_item.map(QPointF(image_rect_.left() + image_rect_.width(), image_rect_.top() + image_rect_.height())));
    painter->drawImage(target, image_);
}
