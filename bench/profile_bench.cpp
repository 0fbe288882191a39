#include <QApplication>

#include <memory>
#include <QChartView>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "gpx/elevation_profile.h"
#include "gpx/profile_pane.h"
#include "gpx/profile_series.h"
#include "tracks/track_edits.h"
#include "tracks/track_history.h"
#include "map/map_view.h"
#include "bench_support.h"
#include "silent_dialogs.h"

// The elevation profile following an edit of a track line of a million vertices: the
// profile computed from the lines, and the whole wait from the click that edits to the
// replotted chart (the replot runs 50 ms after the edit, once the map shows it).
namespace {

struct Profiled {
    QTemporaryDir dir;
    QMainWindow window;
    MapApp* app = nullptr;

    Profiled()
    {
        MapApp::Options options;
        options.dialogs = std::make_shared<SilentDialogs>();
        options.program_dir = dir.path();
        options.environment_check = false;
        app = new MapApp(&window, options);
        window.resize(1200, 900);
        app->map_widget->set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        app->map_widget->set_position(37.55, 126.98);
        app->map_widget->set_zoom(13);
        std::mt19937 rng(7);
        std::normal_distribution<double> step(0, 0.00002);
        TrackLine t;
        LatLon at{37.50, 126.90};
        for (size_t i = 0; i < 1'000'000; ++i) {
            at.lat += step(rng);
            at.lon += 0.0000002 + step(rng);
            t.points.push_back(at);
            t.elevations.push_back(50 + 30 * std::sin(double(i) / 5000));
        }
        t.path = app->map_widget->set_path(t.points, "red", 4);
        app->current_paths.push_back(std::move(t));
        std::vector<double> d, e;
        track_profile(app->current_paths, d, e);
        app->plot_elevation(d, e);
        app->toggle_graph();
        app->toggle_track_edit_mode();
        QApplication::processEvents();  // what follows the plot
    }
};

// Made on first use and gone before the application object (its widgets need it to exist).
std::unique_ptr<Profiled> shared_profiled;

Profiled& profiled()
{
    if (!shared_profiled)
        shared_profiled = std::make_unique<Profiled>();
    return *shared_profiled;
}

void BM_TrackProfileOfAMillionVertices(benchmark::State& state)
{
    Profiled& p = profiled();
    std::vector<double> d, e;
    for (auto _ : state)
        track_profile(p.app->current_paths, d, e);
}
BENCHMARK(BM_TrackProfileOfAMillionVertices)->Unit(benchmark::kMillisecond);

// What the chart takes from a profile of a million points: the points drawn and the summary.
void BM_ChartSeriesOfAMillionPoints(benchmark::State& state)
{
    Profiled& p = profiled();
    std::vector<double> d, e;
    track_profile(p.app->current_paths, d, e);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reduce_profile(d, e, kProfileColumns));
        benchmark::DoNotOptimize(profile_summary(d, e));
    }
}
BENCHMARK(BM_ChartSeriesOfAMillionPoints)->Unit(benchmark::kMillisecond);

void BM_ClickToReplottedProfile(benchmark::State& state)
{
    Profiled& p = profiled();
    std::mt19937 rng(3);
    for (auto _ : state) {
        state.PauseTiming();
        p.app->track_edit_selected_path_idx = 0;
        p.app->track_edit_selected_index = int(rng() % 999'000);
        p.app->track_edit_action = TrackEditAction::Move;
        const size_t before = p.app->profile_pane_->replots();
        state.ResumeTiming();
        p.app->on_track_edit_native_click(600, 400);
        while (p.app->profile_pane_->replots() == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_ClickToReplottedProfile)->Unit(benchmark::kMillisecond)->Iterations(10);

// The profile of the lines after one vertex moved (the history's copy taken first, as the
// editor does), kept from the profile before it: the copy of the edited lines the replot
// takes on the program's thread (snapshot_ms), and the profile computed from it, which the
// pane leaves to its worker thread (the time of the benchmark).
void BM_ProfileAfterAMove(benchmark::State& state)
{
    Profiled& p = profiled();
    std::vector<TrackLine> lines;
    lines.push_back(TrackLine{p.app->current_paths[0].points, p.app->current_paths[0].elevations, {}, {}});
    ProfileSeries series;
    std::vector<double> d, e;
    series.compute(snapshot_of(lines), d, e);
    std::vector<TrackSnapshot> history;
    std::mt19937 rng(5);
    StepTimes times, copies;
    for (auto _ : state) {
        state.PauseTiming();
        push_snapshot(history, snapshot_of(lines));
        move_vertex(lines, 0, int(rng() % 999'000), LatLon{37.5, 126.9});
        state.ResumeTiming();
        const double t0 = StepTimes::now();
        const TrackSnapshot copy = snapshot_of(lines);
        const double t1 = StepTimes::now();
        series.compute(copy, d, e);
        times.ms.push_back(StepTimes::now() - t1);
        copies.ms.push_back(t1 - t0);
    }
    times.report(state);
    std::sort(copies.ms.begin(), copies.ms.end());
    state.counters["snapshot_ms"] = copies.ms[copies.ms.size() / 2];
    state.counters["measured"] = double(series.measured());
}
BENCHMARK(BM_ProfileAfterAMove)->Unit(benchmark::kMillisecond)->Iterations(30);

// One edit (range(0): 0 Move, 1 Add, 2 Delete, 3 undo of a Move) from the click or key to the
// repainted map and the replotted, repainted chart, in CPU time of the program's thread (the
// 50 ms the replot waits for, and the profile computed meanwhile on the pane's worker thread,
// are idle for it: worker_median_ms says what the worker took); fifty edits in all, and the
// memory they leave.
void BM_EditToReplottedProfile(benchmark::State& state)
{
    Profiled& p = profiled();
    if (!p.window.isVisible()) {
        p.window.show();
        while (!p.window.windowHandle() || !p.window.windowHandle()->isExposed())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::mt19937 rng(3 + unsigned(state.range(0)));
    StepTimes times;
    std::vector<double> map_ms;  // the edit to the repainted map alone
    std::vector<double> worker_ms;  // what the replot took on the pane's worker thread
    const auto replotted = [&](size_t before) {
        while (p.app->profile_pane_->replots() == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (auto* view = p.app->graph_frame->findChild<QChartView*>())
            view->repaint();
    };
    for (auto _ : state) {
        state.PauseTiming();
        const int s = int(1 + rng() % 999'000);
        p.app->track_edit_selected_path_idx = 0;
        p.app->track_edit_selected_index = s;
        p.app->track_edit_action = state.range(0) == 1 ? TrackEditAction::Add : TrackEditAction::Move;
        if (state.range(0) == 3) {
            const size_t before = p.app->profile_pane_->replots();
            p.app->on_track_edit_native_click(600, 400);
            p.app->map_widget->repaint();
            replotted(before);
        }
        const size_t before = p.app->profile_pane_->replots();
        state.ResumeTiming();
        const double t0 = StepTimes::now();
        switch (state.range(0)) {
        case 0:
        case 1:
            p.app->on_track_edit_native_click(600, 400);
            break;
        case 2:
            p.app->set_action_delete();
            break;
        case 3:
            p.app->undo_action(nullptr);
            break;
        }
        p.app->map_widget->repaint();
        const double t1 = StepTimes::now();
        replotted(before);
        const double t2 = StepTimes::now();
        times.ms.push_back(t2 - t0);
        map_ms.push_back(t1 - t0);
        worker_ms.push_back(p.app->profile_pane_->last_worker_ms());
    }
    times.report(state);
    std::sort(map_ms.begin(), map_ms.end());
    state.counters["map_median_ms"] = map_ms[map_ms.size() / 2];
    std::sort(worker_ms.begin(), worker_ms.end());
    state.counters["worker_median_ms"] = worker_ms[worker_ms.size() / 2];
    state.counters["map_p95_ms"] = map_ms[std::min(map_ms.size() - 1, size_t(std::ceil(0.95 * double(map_ms.size()))) - 1)];
    report_memory(state);
}
BENCHMARK(BM_EditToReplottedProfile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared_profiled.reset();
    return 0;
}
