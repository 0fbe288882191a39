#pragma once

#include <QPointF>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "tracks/track_line.h"

// Thins a profile for drawing at most `columns` pixels wide: the distance range is cut into
// that many equal slices and each slice keeps its first, lowest, highest and last point, in
// their order. A line through what is kept covers the same pixels as one through every point.
// Profiles of up to four points a slice are handed back whole.
std::vector<QPointF> reduce_profile(const std::vector<double>& distances, const std::vector<double>& elevations,
                                    int columns);
// The same with the elevations read in order, one per distance, from `next()`.
template <typename Next>
std::vector<QPointF> reduce_profile_in_order(const std::vector<double>& distances, Next&& next, int columns);

// The top of the fill under a thinned profile drawn `columns` pixels wide: the first and
// the last point and each slice's highest point. Between its lowest and highest point the
// line runs through a slice without a break, so what this fills above the line lies under
// the line; a fill through every point (up to four a slice, zigzagging) costs several times
// as much to draw. Profiles of at most one point a slice are handed back whole.
std::vector<QPointF> fill_outline(const std::vector<QPointF>& points, int columns);

// Slices used for the chart: more than the widest plot area is likely to be in pixels.
constexpr int kProfileColumns = 1600;

// The profile of the track lines in order, as GPX import makes it of a file's lines:
// cumulative geodesic distance in km (the gap between two lines counts) and elevation in m.
void track_profile(const std::vector<TrackLine>& lines, std::vector<double>& distances, std::vector<double>& elevations);

// The pane's summary: length, total ascent and descent, lowest and highest elevation.
QString profile_summary(const std::vector<double>& distances, const std::vector<double>& elevations);
// The same with the elevations read in order, one per distance, from `next()`.
template <typename Next>
QString profile_summary_in_order(const std::vector<double>& distances, Next&& next);

template <typename Next>
std::vector<QPointF> reduce_profile_in_order(const std::vector<double>& distances, Next&& next, int columns)
{
    const size_t n = distances.size();
    std::vector<QPointF> out;
    if (columns < 1 || n <= size_t(columns) * 4) {
        out.reserve(n);
        for (size_t i = 0; i < n; ++i)
            out.emplace_back(distances[i], next());
        return out;
    }
    out.reserve(size_t(columns) * 4);
    const double x0 = distances.front();
    const double span = distances[n - 1] - x0;
    const double scale = span > 0 ? columns / span : 0;
    const auto column_of = [&](size_t i) { return std::min(columns - 1, int((distances[i] - x0) * scale)); };
    struct Kept {
        size_t i;
        double e;
    };
    size_t i = 0;
    double e = next();  // the elevation of vertex i
    while (i < n) {
        // Distances never decrease, so a slice is one run of points.
        const int column = column_of(i);
        Kept first{i, e}, low = first, high = first, last = first;
        for (++i; i < n; ++i) {
            e = next();
            if (column_of(i) != column)
                break;
            if (e < low.e)
                low = {i, e};
            if (e > high.e)
                high = {i, e};
            last = {i, e};
        }
        std::array<Kept, 4> keep{first, low, high, last};
        std::sort(keep.begin(), keep.end(), [](const Kept& a, const Kept& b) { return a.i < b.i; });
        for (size_t k = 0; k < keep.size(); ++k)
            if (k == 0 || keep[k].i != keep[k - 1].i)
                out.emplace_back(distances[keep[k].i], keep[k].e);
    }
    return out;
}

template <typename Next>
QString profile_summary_in_order(const std::vector<double>& distances, Next&& next)
{
    const size_t n = distances.size();
    if (n == 0)
        return {};
    double previous = next();
    double up = 0, down = 0, low = previous, high = previous;
    for (size_t i = 1; i < n; ++i) {
        const double e = next();
        const double step = e - previous;
        (step > 0 ? up : down) += std::abs(step);
        low = std::min(low, e);
        high = std::max(high, e);
        previous = e;
    }
    return QStringLiteral("거리 %1 km  오르막 %2 m  내리막 %3 m  최저 %4 m  최고 %5 m")
        .arg(distances[n - 1] - distances[0], 0, 'f', 2)
        .arg(std::lround(up))
        .arg(std::lround(down))
        .arg(std::lround(low))
        .arg(std::lround(high));
}
