#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QFile>
#include <QWindow>
#include <QMouseEvent>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>

#include "map/map_view.h"
#include "bench_support.h"

// A 1200×800 view holding one path of a million vertices with its million vertex dots, all
// in view, timed as the user waits: from the input event to the repainted frame. Memory is the
// process's own (resident now and at its peak).
namespace {

struct Scene {
    MapView view;
    PathRef path;
    Scene()
    {
        view.resize(1200, 800);
        view.set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        view.set_position(37.55, 126.98);
        view.set_zoom(13);
        QImage dot(10, 10, QImage::Format_ARGB32);
        dot.fill(QColor(255, 255, 255, 0));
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
        path = view.set_path(points, "red", 4);
        view.set_vertex_dots(path, dot);
        view.show();  // offscreen: a real window, painted by repaint()
        while (!view.windowHandle() || !view.windowHandle()->isExposed())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        view.repaint();
    }
    void home()
    {
        view.set_position(37.55, 126.98);
        view.set_zoom(13);
        view.repaint();
    }
    void wheel(int steps)
    {
        const QPointF at(600, 400);
        QWheelEvent e(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &e);
        view.repaint();
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
    }
};

Scene& scene()
{
    static Scene* s = new Scene;  // never destroyed: it must not outlive the application object
    return *s;
}

// Nothing changed since the frame before: the kept layers are drawn as they are (a cache hit).
void BM_RepaintCacheHit(benchmark::State& state)
{
    Scene& s = scene();
    s.home();
    for (auto _ : state)
        s.view.repaint();
    report_memory(state);
}

// The same with nothing kept from the frame before: everything drawn for the view and its margin.
void BM_RepaintFromScratch(benchmark::State& state)
{
    Scene& s = scene();
    s.home();
    for (auto _ : state) {
        s.view.drop_layer_cache();
        s.view.repaint();
    }
}

// One step of a drag: a mouse move of 40 pixels, then the frame. Steps go back and forth over
// 1000 pixels, so some pass the kept margin.
void BM_PanDragStep(benchmark::State& state)
{
    Scene& s = scene();
    s.home();
    QPointF at(100, 400);
    s.mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    int dx = 40;
    StepTimes times;
    for (auto _ : state) {
        const double t0 = StepTimes::now();
        if (at.x() + dx > 1100 || at.x() + dx < 100)
            dx = -dx;
        at.rx() += dx;
        s.mouse(QEvent::MouseMove, at, Qt::LeftButton);
        s.view.repaint();
        times.ms.push_back(StepTimes::now() - t0);
    }
    s.mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    times.report(state);
}

// One wheel step, then the frame; the zoom goes from 13 to 9 and back, so most steps meet a
// scale not kept.
void BM_WheelZoomStep(benchmark::State& state)
{
    Scene& s = scene();
    s.home();
    int step = -1, level = 13;
    StepTimes times;
    for (auto _ : state) {
        const double t0 = StepTimes::now();
        if (level + step < 9 || level + step > 13)
            step = -step;
        level += step;
        s.wheel(step);
        times.ms.push_back(StepTimes::now() - t0);
    }
    times.report(state);
    report_memory(state);
}

}  // namespace

BENCHMARK(BM_RepaintCacheHit)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RepaintFromScratch)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PanDragStep)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_WheelZoomStep)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
