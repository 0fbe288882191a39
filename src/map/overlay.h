#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// The overlay tile of an MBTiles file for an XYZ tile, as RGBA, or none. The file is opened
// read-only and closed before returning; any failure is "no overlay tile", and its text goes
// to error when one is given (the map view has no use for it; the export reports it).
std::optional<QImage> overlay_tile_lookup(const QString& path, int zoom, int x, int y, QString* error = nullptr);

// Pastes the overlay onto the base (both RGBA8888) at the top-left corner: the overlay is
// resampled to target_size when its size differs, its alpha scaled by opacity, then mixed
// into all four channels of the base with its alpha as the mask.
void composite_overlay(QImage& base, const QImage& overlay, QSize target_size, double opacity);
