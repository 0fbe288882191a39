#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Limits of one overlay lookup. A file can hold a view that never ends or that makes huge
// blobs; a tile can claim any size.
namespace overlay_limits {
constexpr int lookup_ms = 500;              // the query's time, opening the file included
constexpr int blob_bytes = 8 << 20;         // the stored tile, encoded
constexpr int tile_side = 2048;             // the decoded tile, in pixels a side
constexpr int slow_lookups_to_drop = 3;     // slow lookups in a row before the file is given up
}  // namespace overlay_limits

// The overlay tile of an MBTiles file for an XYZ tile, as RGBA, or none. The file is opened
// read-only and closed before returning; any failure is "no overlay tile". `too_slow`, when
// given, tells whether the lookup was cut off by the time limit; the failure's text goes to
// `error` when one is given (the map view has no use for it; the export reports it).
std::optional<QImage> overlay_tile_lookup(const QString& path, int zoom, int x, int y, bool* too_slow = nullptr,
                                          QString* error = nullptr);

// A stored overlay tile decoded as RGBA, or none when it is not an image or breaks the limits
// (its size is read from the header before anything is decoded).
std::optional<QImage> decode_overlay_tile(const QByteArray& blob);

// Pastes the overlay onto the base (both RGBA8888) at the top-left corner: the overlay is
// resampled to target_size when its size differs, its alpha scaled by opacity, then mixed
// into all four channels of the base with its alpha as the mask.
void composite_overlay(QImage& base, const QImage& overlay, QSize target_size, double opacity);
