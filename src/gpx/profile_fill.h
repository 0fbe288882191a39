#pragma once

#include <QBrush>
#include <QGraphicsItem>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <vector>

class QChart;

// The fill under the elevation profile: from the line's outline down to elevation 0, in the
// chart's plot area, under the line. A pixel is filled when its centre lies inside, as
// QPainter fills without antialiasing; antialiasing the edge of a fill a thousand points
// long costs several milliseconds a frame, and its top lies under the line drawn over it.
class ProfileFill : public QGraphicsItem {
public:
    // On `chart`, in its plot area; the chart's axes place the values.
    explicit ProfileFill(QChart* chart);

    // The top of the fill in values (km, m), in order of distance.
    void set_outline(std::vector<QPointF> outline);
    const std::vector<QPointF>& outline() const { return outline_; }
    void set_brush(const QBrush& brush);
    const QBrush& brush() const { return brush_; }
    // The chart's plot area moved or changed size.
    void plot_area_changed();

    QRectF boundingRect() const override { return area_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Fills, in `image` (premultiplied, transparent), the pixels whose centre lies between
    // the polyline `top` (device pixels of the image, x not decreasing) and the row
    // `floor_y`, from the first point's x to the last's, with the premultiplied `colour`.
    static void fill_columns(QImage& image, const std::vector<QPointF>& top, double floor_y, QRgb colour);

private:
    QChart* chart_;
    QRectF area_;
    QBrush brush_;
    std::vector<QPointF> outline_;
    // The last fill drawn, kept while nothing it depends on changes.
    QImage image_;
    QRect image_rect_;  // in device pixels
    QTransform image_transform_;
    double image_ranges_[4] = {0, 0, 0, 0};
    bool image_valid_ = false;
};
