/*
 * Sets up PROJ's geodesic constants on first use; later calls share them.
 */
#include "common/wgs84.h"

namespace wgs84 {

const geod_geodesic& geodesic()
{
    static const geod_geodesic g = [] {
        geod_geodesic out;
        geod_init(&out, semi_major_axis, flattening);
        return out;
    }();
    return g;
}

}  // namespace wgs84
