#include "gpx/elevation_profile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gpx/gpx_import.h"

std::vector<QPointF> reduce_profile(const std::vector<double>& distances, const std::vector<double>& elevations,
                                    int columns)
{
    const size_t n = std::min(distances.size(), elevations.size());
    std::vector<QPointF> out;
    if (columns < 1 || n <= size_t(columns) * 4) {
        out.reserve(n);
        for (size_t i = 0; i < n; ++i)
            out.emplace_back(distances[i], elevations[i]);
        return out;
    }
    out.reserve(size_t(columns) * 4);
    const double x0 = distances.front();
    const double span = distances[n - 1] - x0;
    const double scale = span > 0 ? columns / span : 0;
    size_t i = 0;
    while (i < n) {
        // Distances never decrease, so a slice is one run of points.
        const int column = std::min(columns - 1, int((distances[i] - x0) * scale));
        size_t first = i, low = i, high = i, last = i;
        for (++i; i < n && std::min(columns - 1, int((distances[i] - x0) * scale)) == column; ++i) {
            if (elevations[i] < elevations[low])
                low = i;
            if (elevations[i] > elevations[high])
                high = i;
            last = i;
        }
        std::array<size_t, 4> keep{first, low, high, last};
        std::sort(keep.begin(), keep.end());
        for (size_t k = 0; k < keep.size(); ++k)
            if (k == 0 || keep[k] != keep[k - 1])
                out.emplace_back(distances[keep[k]], elevations[keep[k]]);
    }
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
            if (previous)
                metres += geodesic_distance(*previous, line.points[i]);
            previous = &line.points[i];
            distances.push_back(metres / 1000);
            elevations.push_back(i < line.elevations.size() ? line.elevations[i] : 0.0);
        }
}

QString profile_summary(const std::vector<double>& distances, const std::vector<double>& elevations)
{
    const size_t n = std::min(distances.size(), elevations.size());
    if (n == 0)
        return {};
    double up = 0, down = 0, low = elevations[0], high = elevations[0];
    for (size_t i = 1; i < n; ++i) {
        const double step = elevations[i] - elevations[i - 1];
        (step > 0 ? up : down) += std::abs(step);
        low = std::min(low, elevations[i]);
        high = std::max(high, elevations[i]);
    }
    return QStringLiteral("거리 %1 km  오르막 %2 m  내리막 %3 m  최저 %4 m  최고 %5 m")
        .arg(distances[n - 1] - distances[0], 0, 'f', 2)
        .arg(std::lround(up))
        .arg(std::lround(down))
        .arg(std::lround(low))
        .arg(std::lround(high));
}
