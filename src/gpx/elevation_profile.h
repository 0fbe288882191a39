#pragma once

#include <QPointF>

#include <vector>

// Thins a profile for drawing at most `columns` pixels wide: the distance range is cut into
// that many equal slices and each slice keeps its first, lowest, highest and last point, in
// their order. A line through what is kept covers the same pixels as one through every point.
// Profiles of up to four points a slice are handed back whole.
std::vector<QPointF> reduce_profile(const std::vector<double>& distances, const std::vector<double>& elevations,
                                    int columns);

// Slices used for the chart: more than the widest plot area is likely to be in pixels.
constexpr int kProfileColumns = 1600;
