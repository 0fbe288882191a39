#pragma once

#include <vector>

// The area an MBTiles export covers, in decimal degrees (WGS84), taken from the view's corners.
struct TileExtent {
    double top = 0;     // latitude at the top-left corner
    double bottom = 0;  // latitude at the bottom-right corner
    double left = 0;    // longitude at the top-left corner
    double right = 0;   // longitude at the bottom-right corner
};

// The tiles of one zoom level in the XYZ scheme (row 0 in the north), both ends included.
struct TileRange {
    int z = 0;
    int x_min = 0;
    int x_max = 0;
    int y_min = 0;
    int y_max = 0;
    long long count() const { return (long long)(x_max - x_min + 1) * (y_max - y_min + 1); }
};

// The range of level z (1..30). The export's planning and its worker both use this one
// formula, so the worker's tile count ends exactly at the planned total. Throws
// std::invalid_argument for an extent that is not a number.
TileRange tile_range(int z, const TileExtent& extent);

// The ranges of levels 1 to target_zoom, in order, and their summed tile count.
std::vector<TileRange> tile_ranges(int target_zoom, const TileExtent& extent);
long long total_tiles(int target_zoom, const TileExtent& extent);
