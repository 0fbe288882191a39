#pragma once

#include <geodesic.h>

// The WGS84 ellipsoid, the one every distance and area of the program is measured on.
namespace wgs84 {

inline constexpr double semi_major_axis = 6378137.0;     // m
inline constexpr double flattening = 1 / 298.257223563;

// The ellipsoid set up once for PROJ's geodesic routines.
const geod_geodesic& geodesic();

}  // namespace wgs84
