/*
 * Turns an extent in degrees into inclusive tile index ranges with the Web Mercator formulas.
 * tile_ranges() collects tile_range() for the levels from 1 upward, and total_tiles() sums those
 * same ranges.
 */
#include "export/tile_ranges.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

// trunc toward zero, then clamp to 0..n-1. Clamping happens in double so that a huge or
// infinite value never overflows the conversion to int.
int clamp_index(double v, long long n)
{
    // Without this test a NaN would pass as index 0: std::min hands it on and std::max then keeps
    // 0.0.
    if (std::isnan(v))
        throw std::invalid_argument("tile index is not a number");
    const double t = std::trunc(v);
    const double high = double(n - 1);
    return int(std::max(0.0, std::min(t, high)));
}

double row_of(double latitude, double n)
{
    const double phi = latitude * (std::numbers::pi / 180.0);
    return (1.0 - std::asinh(std::tan(phi)) / std::numbers::pi) / 2.0 * n;
}

}  // namespace

TileRange tile_range(int z, const TileExtent& e)
{
    if (z < 0 || z > 30)
        throw std::invalid_argument("zoom level out of range");
    const long long n_int = 1LL << z;
    const double n = double(n_int);
    TileRange r;
    r.z = z;
    // Longitude 127 at z = 3 gives 307 / 360 * 8 = 6.82, so column 6; longitude 180 gives 8 and is
    // clamped to 7.
    r.x_min = clamp_index((e.left + 180.0) / 360.0 * n, n_int);
    r.x_max = clamp_index((e.right + 180.0) / 360.0 * n, n_int);
    // Rows grow southward, so the top latitude gives the smallest row.
    r.y_min = clamp_index(row_of(e.top, n), n_int);
    r.y_max = clamp_index(row_of(e.bottom, n), n_int);
    return r;
}

std::vector<TileRange> tile_ranges(int target_zoom, const TileExtent& extent)
{
    std::vector<TileRange> out;
    for (int z = 1; z <= target_zoom; ++z)
        out.push_back(tile_range(z, extent));
    return out;
}

long long total_tiles(int target_zoom, const TileExtent& extent)
{
    long long total = 0;
    for (const TileRange& r : tile_ranges(target_zoom, extent))
        total += r.count();
    return total;
}
