// Cost of one tile through the provider from a loopback server, with and without an
// overlay tile to resample, and the time for a map view to fill 1200 × 800.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>


#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cmath>
#include <string>
#include <thread>

#include "common/sqlite_db.h"
#include "map/map_view.h"
#include "map/overlay.h"
#include "raster/png_decode.h"
#include "map/tile_layer.h"
#include "support/local_http_server.h"
#include "map/tile_provider.h"

namespace {


// A map-like tile: smooth colour with some detail, so PNG does real work.
QImage sample_tile(int size, bool translucent)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The product of sine and cosine stays within -1 and 1, so v runs from 28 to 228 and
            // needs no clamping. The other two channels wrap at 256 instead: x = 37 gives 259 &
            // 255 = 3.
            const int v = int(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
            // A checkerboard of 32-pixel squares, fully clear or fully opaque: pixel (0, 0) is
            // clear, and (40, 0) gives 1 + 0, odd, so it is opaque.
            const int a = translucent ? ((x / 32 + y / 32) % 2 ? 255 : 0) : 255;
            image.setPixelColor(x, y, QColor(v, (x * 7) & 255, (y * 3) & 255, a));
        }
    return image;
}

// Answers every GET with the same PNG, keeping connections alive like a tile server.
LocalHttpServer& server()
{
    // The PNG is encoded once, when the server is first asked for, so later requests don't pay for
    // encoding.
    static LocalHttpServer s([body = encoded(sample_tile(256, false))](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.content_type = "image/png";
        r.body = body;
        return r;
    });
    return s;
}

// Writes an MBTiles file of 64 identical tiles at zoom 12 and returns its path. The file lives in
// dir, so the caller must keep dir as long as the path is in use.
QString overlay_file(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("overlay.mbtiles"));
    SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
    db.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
    const QByteArray tile = encoded(sample_tile(512, true));
    // One transaction for all the inserts; without it SQLite would commit each row separately.
    db.exec("BEGIN");
    // MBTiles counts rows from the south, so y is flipped with 2^12 - 1 - y: y = 5 is stored as
    // row 4090.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            db.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)").bind(1, 12).bind(2, x).bind(3, 4095 - y).bind_blob(4, tile).step();
    db.exec("COMMIT");
    return path;
}

void run_provider(benchmark::State& state, bool with_overlay)
{
    QTemporaryDir dir;
    // Declared after dir, so the layer is destroyed before the folder holding its overlay file.
    TileLayer layer;
    layer.set_source((server().base_url() + QStringLiteral("/{z}/{x}/{y}.png")), 19);
    if (with_overlay) {
        layer.set_mbtiles_overlay_path(overlay_file(dir));
        layer.set_mbtiles_opacity(0.5);
    }
    int i = 0;
    for (auto _ : state) {
        // Walks the 8 x 8 block column by column, then row by row: i = 9 asks for (1, 1) and i =
        // 64 is back at (0, 0). Every tile asked for therefore has a counterpart in the overlay
        // file.
        const QImage tile = custom_request_image(layer, 12, i % 8, (i / 8) % 8);
        benchmark::DoNotOptimize(tile);
        ++i;
    }
}

void BM_ProviderTile(benchmark::State& state)
{
    run_provider(state, false);
}
BENCHMARK(BM_ProviderTile)->Unit(benchmark::kMillisecond);

void BM_ProviderTileWithOverlay512(benchmark::State& state)
{
    run_provider(state, true);
}
BENCHMARK(BM_ProviderTileWithOverlay512)->Unit(benchmark::kMillisecond);

// The overlay step's parts on their own.
void BM_OverlayLookup512(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = overlay_file(dir);
    // Tile (5, 5) is inside the 8 x 8 block, so the lookup finds a stored row.
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_tile_lookup(path, 12, 5, 5));
}
BENCHMARK(BM_OverlayLookup512)->Unit(benchmark::kMillisecond);

// The overlay tile's PNG (all rows Paeth-filtered, as Qt writes them) by our reader, and by
// Qt's for comparison.
void BM_DecodeOverlayPng512(benchmark::State& state)
{
    const QByteArray png = encoded(sample_tile(512, true));
    state.counters["png_bytes"] = double(png.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_image_rgba(png));
}
BENCHMARK(BM_DecodeOverlayPng512)->Unit(benchmark::kMillisecond);

void BM_DecodeOverlayPng512Qt(benchmark::State& state)
{
    const QByteArray png = encoded(sample_tile(512, true));
    // The conversion is timed as well, because loadFromData may leave the image in another pixel
    // format.
    for (auto _ : state) {
        QImage image;
        image.loadFromData(png);
        benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_RGBA8888));
    }
}
BENCHMARK(BM_DecodeOverlayPng512Qt)->Unit(benchmark::kMillisecond);

void BM_Composite512To256(benchmark::State& state)
{
    const QImage overlay = sample_tile(512, true);
    const QImage base = sample_tile(256, false);
    for (auto _ : state) {
        // The copy shares its pixels with base until it is first written to. Each pass thus blends
        // onto an untouched tile, and its time includes that copy.
        QImage b = base;
        composite_overlay(b, overlay, QSize(256, 256), 0.5);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_Composite512To256)->Unit(benchmark::kMillisecond);

// From setting the source to every visible tile in the cache, on the view's own workers.
void BM_ViewFill1200x800(benchmark::State& state)
{
    MapView::install_tile_provider(custom_request_image);
    MapView view;
    view.resize(1200, 800);
    view.set_position(37.5665, 126.978);
    view.set_zoom(12);
    view.show();
    for (auto _ : state) {
        view.set_tile_server((server().base_url() + QStringLiteral("/{z}/{x}/{y}.png")), 19);
        QElapsedTimer timer;
        timer.start();
        view.repaint();
        // Web Mercator position of the view's centre in tile units: at zoom 12 the world is 4096
        // tiles wide, which puts the centre near x = 3492.7, y = 1586.2. These figures must match
        // set_position and set_zoom above.
        const int n = 1 << 12;
        const double cx = (126.978 + 180) / 360 * n;
        const double lat = 37.5665 * M_PI / 180;
        const double cy = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / M_PI) / 2 * n;
        // The view reaches 600 / 256 tiles to each side and 400 / 256 up and down, which gives
        // columns 3490 to 3495 and rows 1584 to 1587: 24 tiles to wait for.
        auto filled = [&] {
            for (int x = int(std::floor(cx - 600.0 / 256)); x <= int(std::floor(cx + 600.0 / 256)); ++x)
                for (int y = int(std::floor(cy - 400.0 / 256)); y <= int(std::floor(cy + 400.0 / 256)); ++y)
                    if (!view.layer().cache_contains({12, x, y}))
                        return false;
            return true;
        };
        // Events are processed while waiting so that the view can go on working on this thread.
        // After 10 seconds the wait gives up, and a view still not filled is reported with about
        // that time.
        while (!filled() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // With UseManualTime this value, in seconds, is what the benchmark reports.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_ViewFill1200x800)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Done at the start, before the server and the view's workers exist, because libcurl's global
    // setup may not be thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
