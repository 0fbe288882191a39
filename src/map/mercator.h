#pragma once

#include <QPointF>
#include <cmath>
#include <numbers>

#include "common/latlon.h"

// Web Mercator in "world" units: the whole map is the unit square, x east, y south.
// A pixel at zoom z is world * tile_size * 2^z.
namespace mercator {

constexpr double max_latitude = 85.05112877980659;

inline QPointF to_world(double lat, double lon)
{
    const double la = std::clamp(lat, -max_latitude, max_latitude) * std::numbers::pi / 180.0;
    const double x = (lon + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(la) + 1.0 / std::cos(la)) / std::numbers::pi) / 2.0;
    return {x, y};
}

inline QPointF to_world(const LatLon& p) { return to_world(p.lat, p.lon); }

inline LatLon from_world(QPointF w)
{
    const double lon = w.x() * 360.0 - 180.0;
    const double n = std::numbers::pi * (1.0 - 2.0 * w.y());
    const double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {lat, lon};
}

}  // namespace mercator
