#pragma once

#include <vector>

// A position on WGS84, latitude first, in decimal degrees.
struct LatLon {
    double lat = 0.0;
    double lon = 0.0;

    friend bool operator==(const LatLon&, const LatLon&) = default;
};

using LatLonList = std::vector<LatLon>;
