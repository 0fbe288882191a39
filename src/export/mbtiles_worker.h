#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

#include "common/http_client.h"
#include "export/tile_ranges.h"

class TileLayer;

// Everything one export needs, copied when it starts. Only the overlay settings are read
// live, from the map view's layer (shared, so it outlives the view).
struct MbtilesJob {
    QString path;
    QString tile_template;
    int target_zoom = 1;
    TileExtent extent;
    QString bounds;
    long long total = 0;
    std::shared_ptr<TileLayer> overlay_settings;  // none: no overlay
};

// How the worker reports. Called on the worker's thread: a caller with a UI posts them on.
struct MbtilesEvents {
    std::function<void(long long count, long long total)> progress;
    std::function<void()> success;
    std::function<void(const QString& error)> error;
    // Asked before every tile: true ends the export at once, with no report and no commit.
    std::function<bool()> abandoned;
    // Asked again and again during each download: true cuts the download short, so that an
    // abandoned export need not wait out a slow server.
    std::function<bool()> interrupted;
    // Asked once the export was abandoned: true removes the unfinished file (a cancel), false
    // leaves it with its empty tables (the program ending).
    std::function<bool()> discard;
};

// Deletes an existing file, writes the tables and metadata, downloads every tile of the
// ranges one by one, burns in the overlay, stores JPEG and commits once. Exactly one of
// success and error is reported, unless the export is abandoned.
void run_mbtiles_export(const MbtilesJob& job, const MbtilesEvents& events);

// Waits up to ms for every export of this process to have ended; true when none runs.
bool wait_for_mbtiles_exports(int ms);

// The GET of one tile: the browser-like headers and 5 s limits for connecting and waiting.
HttpRequest mbtiles_tile_request(const QString& url);

// An RGB image of the tile laid over white with its alpha as the mask. The second form
// writes into out, reusing its memory when the size fits.
QImage flatten_onto_white(const QImage& tile);
void flatten_onto_white(const QImage& tile, QImage& out);

// JPEG bytes of an image; empty on failure.
QByteArray encode_jpeg(const QImage& image, int quality);
