#include <QApplication>
#include <QMainWindow>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>
#include <memory>
#include <random>
#include <unordered_set>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"
#include "tracks/track_edits.h"
#include "tracks/track_history.h"
#include "tracks/track_picking.h"
#include "bench_support.h"
#include "silent_dialogs.h"

// The track editor on one track line of a million vertices, all in a 1200×800 view, in the
// window shown offscreen and timed as the user waits: from the input to the repainted map
// (a mouse motion with a Move pending, one edit from its click, undo and redo, entering and
// leaving edit mode), and the memory that fifty edits leave, in the undo history and in the process.
namespace {

constexpr size_t vertices = 1'000'000;

// A program folder of its own for each editor, removed at exit: also those of the editors
// never destroyed.
QString program_dir()
{
    static std::deque<QTemporaryDir> dirs;
    return dirs.emplace_back().path();
}

struct Editor {
    QMainWindow window;
    MapApp* app = nullptr;

    // The track: `sweeps` over the whole 1200×800 view at zoom 13 (the default), or `recording`,
    // the interactive check's recording at zoom 16 in a 1200×600 map, as wide as the view,
    // whose GPS jitter puts about every third vertex on a pixel of its own.
    enum class Track { sweeps, recording };
    explicit Editor(Track kind = Track::sweeps)
    {
        MapApp::Options options;
        options.dialogs = std::make_shared<SilentDialogs>();
        options.program_dir = program_dir();
        options.environment_check = false;
        app = new MapApp(&window, options);
        window.resize(1200, 900);
        app->map_widget->set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        TrackLine t;
        t.points.reserve(vertices);
        const int sweeps = 40, per_sweep = int(vertices) / sweeps;
        std::mt19937 rng(7);
        if (kind == Track::sweeps) {
            app->map_widget->resize(1200, 800);
            app->map_widget->set_position(37.55, 126.98);
            app->map_widget->set_zoom(13);
            // A recording that sweeps back and forth over the whole view.
            const LatLon tl = app->map_widget->pixel_to_latlon(40, 40), br = app->map_widget->pixel_to_latlon(1160, 760);
            std::normal_distribution<double> jitter(0, 0.00001);
            for (int s = 0; s < sweeps; ++s) {
                const double lat = tl.lat + (br.lat - tl.lat) * (s + 0.5) / sweeps;
                for (int i = 0; i < per_sweep; ++i) {
                    const double f = double(i) / (per_sweep - 1);
                    const double lon = tl.lon + (br.lon - tl.lon) * (s % 2 ? 1 - f : f);
                    t.points.push_back({lat + jitter(rng), lon + jitter(rng)});
                    t.elevations.push_back(30 + 10 * std::sin(f * 20));
                }
            }
        } else {
            app->map_widget->resize(1200, 600);
            app->map_widget->set_position(37.55, 126.98);
            app->map_widget->set_zoom(16);
            const double lat0 = 37.5555, lat1 = 37.5445, lon0 = 126.9690, lon1 = 126.9910;
            std::normal_distribution<double> jitter(0, 0.000004);
            for (int s = 0; s < sweeps; ++s) {
                const double lat = lat0 + (lat1 - lat0) * (s + 0.5) / sweeps;
                for (int i = 0; i < per_sweep; ++i) {
                    const double f = double(i) / (per_sweep - 1);
                    const double lon = lon0 + (lon1 - lon0) * (s % 2 ? 1 - f : f);
                    t.points.push_back({lat + jitter(rng) + 0.00004 * std::sin(f * 60), lon + jitter(rng)});
                    t.elevations.push_back(40 + 10 * std::sin(f * 20));
                }
            }
        }
        t.path = app->map_widget->set_path(t.points, "red", 4);
        app->current_paths.push_back(std::move(t));
        window.show();
        while (!window.windowHandle() || !window.windowHandle()->isExposed())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        app->map_widget->repaint();
    }

    void paint() { app->map_widget->repaint(); }

    // One wheel step at the middle of the map, as the user turns the wheel.
    void wheel(int steps)
    {
        const QPointF at(app->map_widget->width() / 2.0, app->map_widget->height() / 2.0);
        QWheelEvent e(at, app->map_widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(app->map_widget, &e);
    }

    // A Move of vertex s pending, as after "이동" in the vertex menu.
    void pend(TrackEditAction action, int s)
    {
        app->track_edit_selected_path_idx = 0;
        app->track_edit_selected_index = s;
        app->track_edit_action = action;
    }
};

Editor& editor()
{
    static Editor* e = new Editor;  // never destroyed: it must not outlive the application object
    return *e;
}

void BM_NearestVertex(benchmark::State& state)
{
    Editor& e = editor();
    const LatLon at = e.app->map_widget->pixel_to_latlon(600, 400);
    for (auto _ : state)
        benchmark::DoNotOptimize(nearest_vertex(e.app->current_paths, at));
}
BENCHMARK(BM_NearestVertex)->Unit(benchmark::kMillisecond);

void BM_EnterEditMode(benchmark::State& state)
{
    Editor& e = editor();
    if (e.app->is_track_edit_mode)
        e.app->toggle_track_edit_mode();
    for (auto _ : state) {
        e.app->toggle_track_edit_mode();
        e.paint();
        state.PauseTiming();
        e.app->toggle_track_edit_mode();
        e.paint();
        state.ResumeTiming();
    }
    e.app->toggle_track_edit_mode();
    state.counters["dots"] = double(e.app->track_edit_point_markers.size());
    report_memory(state);
}
BENCHMARK(BM_EnterEditMode)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LeaveEditMode(benchmark::State& state)
{
    Editor& e = editor();
    for (auto _ : state) {
        state.PauseTiming();
        if (!e.app->is_track_edit_mode)
            e.app->toggle_track_edit_mode();
        e.paint();
        state.ResumeTiming();
        e.app->toggle_track_edit_mode();
        e.paint();
    }
    e.app->toggle_track_edit_mode();
}
BENCHMARK(BM_LeaveEditMode)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MotionWithMovePending(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.app->is_track_edit_mode)
        e.app->toggle_track_edit_mode();
    e.pend(TrackEditAction::Move, int(vertices / 2));
    int x = 0;
    for (auto _ : state) {
        e.app->on_track_edit_motion(300 + x, 300);
        e.paint();
        x = (x + 7) % 500;
    }
    e.app->cancel_track_edit_action();
}
BENCHMARK(BM_MotionWithMovePending)->Unit(benchmark::kMillisecond);

// One wheel step from the wheel event to the repainted map, outside edit mode (edit_mode:0) and
// in it (edit_mode:1), every vertex shown as a dot; the steps go out and back in between two
// zoom levels whose thinned vertices are both kept, as when the user turns the wheel to and fro.
void BM_WheelZoomStep(benchmark::State& state)
{
    static Editor* e = new Editor(Editor::Track::recording);  // never destroyed, as editor()
    if (e->app->is_track_edit_mode != (state.range(0) == 1))
        e->app->toggle_track_edit_mode();
    e->paint();
    int step = -1;
    for (int i = 0; i < 2; ++i) {  // both zoom levels met once before timing
        e->wheel(step);
        e->paint();
        step = -step;
    }
    StepTimes times;
    for (auto _ : state) {
        const double t0 = StepTimes::now();
        e->wheel(step);
        e->paint();
        times.ms.push_back(StepTimes::now() - t0);
        step = -step;
    }
    times.report(state);
    state.counters["dots"] = double(e->app->track_edit_point_markers.size());
    report_memory(state);
}
BENCHMARK(BM_WheelZoomStep)->ArgName("edit_mode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60);

// The first wheel step to each zoom level not yet seen, in edit mode: the dots of every chunk
// on screen are placed at that scale for the first time (six steps out from zoom 16).
void BM_WheelZoomToANewLevel(benchmark::State& state)
{
    auto* e = new Editor(Editor::Track::recording);
    e->app->toggle_track_edit_mode();
    e->paint();
    StepTimes times;
    for (auto _ : state) {
        const double t0 = StepTimes::now();
        e->wheel(-1);
        e->paint();
        times.ms.push_back(StepTimes::now() - t0);
    }
    state.counters["first_ms"] = times.ms.front();  // out of zoom 16, where the dots are densest
    times.report(state);
    report_memory(state);
    delete e;
}
BENCHMARK(BM_WheelZoomToANewLevel)->Unit(benchmark::kMillisecond)->Iterations(6);

// The map view's share of an edit: drawing the line anew through a million vertices.
void BM_ViewRedrawsTheLine(benchmark::State& state)
{
    Editor& e = editor();
    for (auto _ : state) {
        TrackLine& t = e.app->current_paths[0];
        e.app->map_widget->remove(t.path);
        t.path = e.app->map_widget->set_path(t.points, "red", 4);
    }
}
BENCHMARK(BM_ViewRedrawsTheLine)->Unit(benchmark::kMillisecond);

// The snapshot alone, after an edit in the middle of the line.
void BM_SnapshotAfterAnEdit(benchmark::State& state)
{
    Editor& e = editor();
    e.app->history_stack.clear();
    e.app->save_state_to_history();
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.app->current_paths[0].points[size_t(100000 + (i++ % 800000))].lat += 1e-7;
        state.ResumeTiming();
        e.app->save_state_to_history();
    }
}
BENCHMARK(BM_SnapshotAfterAnEdit)->Unit(benchmark::kMillisecond);

// One edit from the click (or menu entry) that carries it out to the repainted map, snapshot
// included; range(0): 0 Move, 1 Add (every later vertex shifts), 2 Delete, 3 Split (undone
// again, untimed), 4 Merge of a second short line onto the track's end (undone again, untimed).
// Then undo itself, from the key to the repainted map.
void BM_EditFromClick(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.app->is_track_edit_mode)
        e.app->toggle_track_edit_mode();
    e.paint();
    std::mt19937 rng(3);
    StepTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        const int s = int(1 + rng() % (e.app->current_paths[0].points.size() - 2));
        const int x = 50 + int(rng() % 1100), y = 50 + int(rng() % 700);
        if (state.range(0) == 4) {
            // A short line whose first vertex the click lands on.
            TrackLine t;
            for (int i = 0; i < 5; ++i) {
                t.points.push_back(e.app->map_widget->pixel_to_latlon(x + 3 * i, y));
                t.elevations.push_back(0);
            }
            t.path = e.app->map_widget->set_path(t.points, "red", 4);
            e.app->current_paths.push_back(std::move(t));
            e.pend(TrackEditAction::Merge, int(e.app->current_paths[0].points.size() - 1));
        } else if (state.range(0) < 2) {
            e.pend(state.range(0) == 0 ? TrackEditAction::Move : TrackEditAction::Add, s);
        } else {
            e.pend(TrackEditAction::None, s);
        }
        e.paint();
        state.ResumeTiming();
        const double t0 = StepTimes::now();
        switch (state.range(0)) {
        case 0:
        case 1:
            e.app->on_track_edit_native_click(x, y);
            break;
        case 2:
            e.app->set_action_delete();
            break;
        case 3:
            e.app->set_action_split_segment(0, s);
            break;
        case 4:
            e.app->on_track_edit_native_click(x, y);
            break;
        }
        e.paint();
        times.ms.push_back(StepTimes::now() - t0);
        if (state.range(0) >= 3) {
            state.PauseTiming();
            e.app->undo_action(nullptr);
            e.paint();
            state.ResumeTiming();
        }
    }
    times.report(state);
    state.counters["history"] = double(e.app->history_stack.size());
    report_memory(state);
}
BENCHMARK(BM_EditFromClick)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(40);

// A click in edit mode with nothing pending, from the click to the repainted map: the pick, the
// marker and the pick menu (dismissed at once here). on_track:1 clicks beside a vertex of the
// track (a vertex or a segment is picked), on_track:0 above the track, where nothing is. The
// line has been edited once, as after any edit.
void BM_PickFromClick(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.app->is_track_edit_mode)
        e.app->toggle_track_edit_mode();
    e.pend(TrackEditAction::Move, int(vertices / 2));
    e.app->on_track_edit_native_click(600, 400);
    e.paint();
    std::mt19937 rng(17);
    StepTimes times;
    int picked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<LatLon>& pts = e.app->current_paths[0].points;
        QPoint click(50 + int(rng() % 1100), 10);
        if (state.range(0) == 1) {
            const QPointF p = e.app->map_widget->latlon_to_pixel(pts[rng() % pts.size()]);
            click = QPoint(int(std::lround(p.x())) + 2, int(std::lround(p.y())) + 1);
        }
        e.paint();
        state.ResumeTiming();
        const double t0 = StepTimes::now();
        e.app->on_track_edit_native_click(click.x(), click.y());
        e.paint();
        times.ms.push_back(StepTimes::now() - t0);
        picked += e.app->track_edit_marker ? 1 : 0;
    }
    times.report(state);
    state.counters["picked"] = picked;
}
BENCHMARK(BM_PickFromClick)->ArgName("on_track")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(60);

// Undo of a Move (redo:0), or redo of a Move that undo took back (redo:1), from the key to the
// repainted map.
void BM_UndoFromKey(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.app->is_track_edit_mode)
        e.app->toggle_track_edit_mode();
    const bool redo = state.range(0) == 1;
    std::mt19937 rng(redo ? 13 : 9);
    StepTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        e.pend(TrackEditAction::Move, int(rng() % (e.app->current_paths[0].points.size() - 1)));
        e.app->on_track_edit_native_click(50 + int(rng() % 1100), 50 + int(rng() % 700));
        e.paint();
        if (redo) {
            e.app->undo_action(nullptr);
            e.paint();
        }
        state.ResumeTiming();
        const double t0 = StepTimes::now();
        if (redo)
            e.app->redo_action();
        else
            e.app->undo_action(nullptr);
        e.paint();
        times.ms.push_back(StepTimes::now() - t0);
    }
    times.report(state);
}
BENCHMARK(BM_UndoFromKey)->ArgName("redo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// The editor's own share of an edit, without the view's new line: snapshot, the edit and
// the dots brought in step. range(0): 0 Move, 1 Add.
void BM_EditWithoutTheViewsLine(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.app->is_track_edit_mode)
        e.app->toggle_track_edit_mode();
    std::mt19937 rng(3);
    for (auto _ : state) {
        state.PauseTiming();
        const int s = int(rng() % (e.app->current_paths[0].points.size() - 1));
        const LatLon to = e.app->map_widget->pixel_to_latlon(50 + int(rng() % 1100), 50 + int(rng() % 700));
        state.ResumeTiming();
        const LatLon at = e.app->map_widget->pixel_to_latlon(600, 400);
        const double tolerance2 = squared_distance(at, e.app->map_widget->pixel_to_latlon(615, 400));
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(nearest_vertex_within(e.app->current_paths, at, tolerance2));
        push_snapshot(e.app->history_stack, snapshot_as_noted(e.app->current_paths));
        if (state.range(0) == 0)
            move_vertex(e.app->current_paths, 0, s, to);
        else
            insert_vertex(e.app->current_paths, 0, s, to);
        e.app->draw_track_edit_points();
    }
}
BENCHMARK(BM_EditWithoutTheViewsLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60);

// The bytes the history holds in chunks of its own, beyond the chunks that hold the track's
// current state; fifty edits spread over the line.
void BM_HistoryMemoryAfterFiftyEdits(benchmark::State& state)
{
    Editor& e = editor();
    if (!e.app->is_track_edit_mode)
        e.app->toggle_track_edit_mode();
    for (auto _ : state) {
        e.app->history_stack.clear();
        std::mt19937 rng(5);
        for (int i = 0; i < 50; ++i) {
            e.pend(i % 2 ? TrackEditAction::Add : TrackEditAction::Move,
                   int(rng() % (e.app->current_paths[0].points.size() - 1)));
            e.app->on_track_edit_native_click(50 + int(rng() % 1100), 50 + int(rng() % 700));
        }
    }
    std::unordered_set<const void*> seen;
    double bytes = 0;
    for (const TrackSnapshot& snap : e.app->history_stack)
        for (const auto& stored : snap) {
            for (const auto& c : stored->points.chunks())
                if (seen.insert(c.get()).second)
                    bytes += double(c->size() * sizeof(LatLon));
            for (const auto& c : stored->elevations.chunks())
                if (seen.insert(c.get()).second)
                    bytes += double(c->size() * sizeof(double));
        }
    e.paint();
    report_memory(state);
    state.counters["snapshots"] = double(e.app->history_stack.size());
    state.counters["history_MB"] = bytes / 1e6;
    state.counters["full_copies_MB"] = 50.0 * double(vertices) * (sizeof(LatLon) + sizeof(double)) / 1e6;
}
BENCHMARK(BM_HistoryMemoryAfterFiftyEdits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
