#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>


#include <curl/curl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "export/mbtiles_worker.h"
#include "export/tile_ranges.h"
#include "map/tile_layer.h"
#include "support/local_http_server.h"

// The MBTiles export of about 2,000 tiles of 256 x 256 PNG from a keep-alive server on
// 127.0.0.1, beside what the server alone costs per tile: the same tiles fetched with the
// curl program over one kept-alive connection, and with our own HTTP client without
// decoding or storing anything.
namespace {

QByteArray sample_png()
{
    // A map-like tile: flat areas, lines and small shapes, partly transparent, so decoding costs
    // what a real tile costs.
    QImage image(256, 256, QImage::Format_RGBA8888);
    image.fill(QColor(242, 239, 233));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(20, 30, 90, 70), QColor(170, 211, 223));
    p.fillRect(QRect(150, 140, 80, 90), QColor(200, 250, 204, 160));
    p.setPen(QPen(QColor(255, 255, 255), 6));
    p.drawLine(0, 128, 256, 100);
    p.setPen(QPen(QColor(249, 178, 156), 4));
    p.drawLine(60, 0, 120, 256);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    for (int i = 0; i < 12; ++i)
        p.drawEllipse(QPointF(30 + i * 17, 215), 5, 3 + i % 4);
    p.end();
    return encoded(image);
}

// Answers every GET with the same PNG, keeping connections alive like a tile server.
LocalHttpServer& server()
{
    static LocalHttpServer s([body = sample_png()](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.content_type = "image/png";
        r.body = body;
        return r;
    });
    return s;
}

QString tile_template()
{
    return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server().port());
}

// An area around Seoul, widened eastwards until levels 1 to 12 hold at least 2,000 tiles.
TileExtent extent_of_2000()
{
    TileExtent e{38.0, 36.5, 126.0, 126.5};
    while (total_tiles(12, e) < 2000)
        e.right += 0.01;
    return e;
}

std::vector<QString> urls()
{
    std::vector<QString> out;
    for (const TileRange& r : tile_ranges(12, extent_of_2000()))
        for (int x = r.x_min; x <= r.x_max; ++x)
            for (int y = r.y_min; y <= r.y_max; ++y)
                out.push_back(tile_url(tile_template(), r.z, x, y));
    return out;
}

void BM_ExportTiles(benchmark::State& state)
{
    QTemporaryDir dir;
    MbtilesJob job;
    job.path = dir.filePath(QStringLiteral("bench.mbtiles"));
    job.tile_template = tile_template();
    job.target_zoom = 12;
    job.extent = extent_of_2000();
    job.bounds = QStringLiteral("126.0,36.5,127.0,38.0");
    job.total = total_tiles(12, job.extent);
    job.overlay_settings = std::make_shared<TileLayer>();
    bool ok = true;
    MbtilesEvents events;
    events.progress = [](long long, long long) {};
    events.success = [] {};
    events.error = [&](const QString&) { ok = false; };
    for (auto _ : state)
        run_mbtiles_export(job, events);
    if (!ok)
        state.SkipWithError("export failed");
    state.SetItemsProcessed(state.iterations() * job.total);
    state.counters["tiles"] = double(job.total);
}

void BM_FetchOnlyOwnClient(benchmark::State& state)
{
    const std::vector<QString> all = urls();
    for (auto _ : state)
        for (const QString& url : all)
            benchmark::DoNotOptimize(http_get(mbtiles_tile_request(url)).body.size());
    state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}

// The curl program fetching every tile over one kept-alive connection (one process, one
// URL list), start-up included.
void BM_FetchOnlyCurlProgram(benchmark::State& state)
{
    const std::vector<QString> all = urls();
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("urls.txt")));
    config.open(QIODevice::WriteOnly);
    for (const QString& url : all)
        config.write(("url = \"" + url + "\"\noutput = \"/dev/null\"\n").toUtf8());
    config.close();
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-K"), config.fileName()});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}

}  // namespace

BENCHMARK(BM_ExportTiles)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_FetchOnlyOwnClient)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_FetchOnlyCurlProgram)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
