#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "map/map_view.h"

// A full repaint of a 1200×800 view holding one path of a million vertices and a million
// small icon markers, all in view; the same with nothing kept from the frame before; and
// the same after a pan of 100 pixels.
namespace {

struct Scene {
    MapView view;
    QImage frame{1200, 800, QImage::Format_ARGB32_Premultiplied};
    Scene()
    {
        view.resize(1200, 800);
        view.set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        view.set_position(37.55, 126.98);
        view.set_zoom(13);
        QImage dot(10, 10, QImage::Format_ARGB32_Premultiplied);
        dot.fill(Qt::transparent);
        {
            QPainter p(&dot);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor("#3498DB"));
            p.setPen(QPen(Qt::white, 1));
            p.drawEllipse(QRectF(0.5, 0.5, 9, 9));
        }
        // A long recording that sweeps back and forth over the whole view, with GPS jitter:
        // about 40 view widths of line, every vertex inside the view.
        const LatLon tl = view.pixel_to_latlon(40, 40), br = view.pixel_to_latlon(1160, 760);
        std::mt19937 rng(7);
        std::normal_distribution<double> jitter(0, 0.00001);
        std::vector<LatLon> points;
        points.reserve(1'000'000);
        const int sweeps = 40, per_sweep = 1'000'000 / sweeps;
        for (int s = 0; s < sweeps; ++s) {
            const double lat = tl.lat + (br.lat - tl.lat) * (s + 0.5) / sweeps;
            for (int i = 0; i < per_sweep; ++i) {
                const double t = double(i) / (per_sweep - 1);
                const double lon = tl.lon + (br.lon - tl.lon) * (s % 2 ? 1 - t : t);
                points.push_back({std::clamp(lat + jitter(rng) + 0.0008 * std::sin(t * 40), br.lat, tl.lat),
                                  std::clamp(lon + jitter(rng), tl.lon, br.lon)});
            }
        }
        view.set_path(points, "red", 4);
        for (const LatLon& p : points)
            view.set_marker(p.lat, p.lon, {}, dot);
        render();  // tiles requested once; none arrive (no provider)
    }
    void render()
    {
        QPainter p(&frame);
        view.render(&p);
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_RepaintMillionPathAndMarkers(benchmark::State& state)
{
    Scene& s = scene();
    s.view.set_position(37.55, 126.98);
    for (auto _ : state)
        s.render();
}

// The same with nothing kept from the frame before: what a zoom step costs.
void BM_RepaintFromScratch(benchmark::State& state)
{
    Scene& s = scene();
    s.view.set_position(37.55, 126.98);
    for (auto _ : state) {
        s.view.drop_layer_cache();
        s.render();
    }
}

void BM_RepaintAfterPan100px(benchmark::State& state)
{
    Scene& s = scene();
    int direction = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const LatLon c = s.view.pixel_to_latlon(600 + 100 * direction, 400);
        s.view.set_position(c.lat, c.lon);
        direction = -direction;
        state.ResumeTiming();
        s.render();
    }
}

}  // namespace

BENCHMARK(BM_RepaintMillionPathAndMarkers)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RepaintFromScratch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RepaintAfterPan100px)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
