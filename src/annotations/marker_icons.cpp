#include "annotations/marker_icons.h"

#include <QPainter>

#include <cmath>

int marker_icon_size(const QString& style)
{
    if (style == QLatin1String("default"))
        return 0;
    if (style == QLatin1String("medium"))
        return 18;
    if (style == QLatin1String("large"))
        return 30;
    return 12;
}

QImage make_circle_icon(int d, qreal device_pixel_ratio)
{
    const qreal dpr = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
    const int px = int(std::ceil(d * dpr));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline: inset by half its width, the 2-pixel ring covers
    // exactly the box from (0, 0) to (d − 1, d − 1).
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(QStringLiteral("#E74C3C")));
    p.drawEllipse(QRectF(1, 1, d - 2, d - 2));
    return image;
}
