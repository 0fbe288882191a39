#pragma once

#include <QImage>

class TileLayer;

// The program's tile provider: fetches one tile of the layer's current source and enters
// it into the layer's cache. Runs on the map view's worker threads.
QImage custom_request_image(TileLayer& view, int zoom, int x, int y);
