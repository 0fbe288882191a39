/*
 * Times DXF output at two depths: the complete drawing built from latitudes and longitudes through
 * a projection, and the document writer on points that are already planar. Both build their input
 * before the timed loop and stop at the bytes in memory, so the gap between the two results is the
 * work done ahead of the text.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "export/dxf_export.h"
#include "export/dxf_writer.h"

namespace {

DxfExportData sample(int track_points)
{
    DxfExportData data;
    for (int i = 0; i < 200; ++i)
        data.waypoints.push_back({{37.5 + i * 1e-4, 127.0}, QStringLiteral("지점 %1").arg(i)});
    data.route = {{37.5, 127.0}, {37.6, 127.1}, {37.7, 127.0}};
    std::vector<LatLon> track;
    // Steps of 1e-6 degrees keep even the million-point track between longitudes 127 and 128.
    for (int i = 0; i < track_points; ++i)
        track.push_back({37.5 + 0.01 * std::sin(i * 1e-3), 127.0 + i * 1e-6});
    data.tracks.push_back(track);
    return data;
}

// The whole export without the file: PROJ per point plus the document text.
void BM_DxfDrawing(benchmark::State& state)
{
    const DxfExportData data = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const QByteArray bytes = make_dxf_drawing(data, QStringLiteral("EPSG:5186"), 2.0).to_bytes();
        benchmark::DoNotOptimize(bytes.size());
    }
    // Items are track points alone; the 200 waypoints and the three route points are a fixed
    // extra.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DxfDrawing)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The writer alone.
void BM_DxfWriter(benchmark::State& state)
{
    std::vector<dxf::Vec2> points;
    for (int i = 0; i < state.range(0); ++i)
        points.push_back({200000.0 + i * 0.37, 550000.0 + std::sin(i) * 10});
    dxf::Document doc;
    doc.add_layer(QStringLiteral("GPXLayer"), 3);
    doc.add_lwpolyline(QStringLiteral("GPXLayer"), points);
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.to_bytes().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DxfWriter)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
