#pragma once

#include <QPointF>
#include <QString>

#include <vector>

#include "tracks/track_line.h"

// Thins a profile for drawing at most `columns` pixels wide: the distance range is cut into
// that many equal slices and each slice keeps its first, lowest, highest and last point, in
// their order. A line through what is kept covers the same pixels as one through every point.
// Profiles of up to four points a slice are handed back whole.
std::vector<QPointF> reduce_profile(const std::vector<double>& distances, const std::vector<double>& elevations,
                                    int columns);

// Slices used for the chart: more than the widest plot area is likely to be in pixels.
constexpr int kProfileColumns = 1600;

// The profile of the track lines in order, as GPX import makes it of a file's lines:
// cumulative geodesic distance in km (the gap between two lines counts) and elevation in m.
void track_profile(const std::vector<TrackLine>& lines, std::vector<double>& distances, std::vector<double>& elevations);

// The pane's summary: length, total ascent and descent, lowest and highest elevation.
QString profile_summary(const std::vector<double>& distances, const std::vector<double>& elevations);
