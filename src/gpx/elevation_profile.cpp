/*
 * Cuts profiles down for drawing, sums them up as text and builds them from track lines. The two
 * functions that take elevations as a vector wrap it in a closure yielding the next value at each
 * call and leave the work to the header's in-order templates.
 */
#include "gpx/elevation_profile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gpx/gpx_import.h"

std::vector<QPointF> reduce_profile(const std::vector<double>& distances, const std::vector<double>& elevations,
                                    int columns)
{
    const size_t n = std::min(distances.size(), elevations.size());
    size_t i = 0;
    const auto next = [&] { return elevations[i++]; };
    // The templates read one elevation per distance, so surplus distances are cut off by a copy,
    // while surplus elevations are simply never read.
    if (n == distances.size())
        return reduce_profile_in_order(distances, next, columns);
    return reduce_profile_in_order(std::vector<double>(distances.begin(), distances.begin() + std::ptrdiff_t(n)), next, columns);
}

std::vector<QPointF> fill_outline(const std::vector<QPointF>& points, int columns)
{
    if (columns < 1 || points.size() <= size_t(columns))
        return points;
    const double x0 = points.front().x();
    const double span = points.back().x() - x0;
    // With no distance covered, scale 0 puts every point in slice 0 instead of dividing by zero.
    const double scale = span > 0 ? columns / span : 0;
    // The last point lands on columns itself and is pulled back: with 4 columns over 0 to 8 km, x
    // = 8 gives 4 and becomes 3.
    const auto column_of = [&](const QPointF& p) { return std::min(columns - 1, int((p.x() - x0) * scale)); };
    std::vector<QPointF> out;
    out.reserve(size_t(columns) + 2);
    out.push_back(points.front());
    for (size_t i = 0; i < points.size();) {
        const int column = column_of(points[i]);
        size_t high = i;
        for (++i; i < points.size() && column_of(points[i]) == column; ++i)
            if (points[i].y() > points[high].y())
                high = i;
        // The first point is already in the outline, so it is not repeated when it is also its
        // slice's highest.
        if (points[high] != out.back())
            out.push_back(points[high]);
    }
    if (points.back() != out.back())
        out.push_back(points.back());
    return out;
}

void track_profile(const std::vector<TrackLine>& lines, std::vector<double>& distances, std::vector<double>& elevations)
{
    distances.clear();
    elevations.clear();
    double metres = 0;
    const LatLon* previous = nullptr;
    for (const TrackLine& line : lines)
        for (size_t i = 0; i < line.points.size(); ++i) {
            // previous outlives the inner loop, which is how the gap between two lines gets
            // counted.
            if (previous)
                metres += geodesic_distance(*previous, line.points[i]);
            previous = &line.points[i];
            distances.push_back(metres / 1000);
            // A missing elevation becomes 0, keeping both lists equally long.
            elevations.push_back(i < line.elevations.size() ? line.elevations[i] : 0.0);
        }
}

QString profile_summary(const std::vector<double>& distances, const std::vector<double>& elevations)
{
    const size_t n = std::min(distances.size(), elevations.size());
    size_t i = 0;
    const auto next = [&] { return elevations[i++]; };
    if (n == distances.size())
        return profile_summary_in_order(distances, next);
    return profile_summary_in_order(std::vector<double>(distances.begin(), distances.begin() + std::ptrdiff_t(n)), next);
}
