#include "map/overlay.h"

// Filled in with the MBTiles overlay.
std::optional<QImage> overlay_tile_lookup(const QString&, int, int, int)
{
    return std::nullopt;
}

void composite_overlay(QImage&, const QImage&, QSize, double) {}
