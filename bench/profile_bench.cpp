#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QFrame>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "gpx/elevation_profile.h"
#include "map/map_view.h"

// The elevation profile following an edit of a track line of a million vertices: the
// profile computed from the lines, and the whole wait from the click that edits to the
// replotted chart (the replot runs 50 ms after the edit, once the map shows it).
namespace {

class NoDialogs : public Dialogs {
public:
    std::optional<QString> ask_string(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<int> ask_integer(QWidget*, const QString&, const QString&, int, int, int) override { return {}; }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
    Answer ask_yes_no_cancel(QWidget*, const QString&, const QString&) override { return Answer::Cancel; }
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    QString open_file(QWidget*, const QString&, const std::vector<FileFilter>&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const std::vector<FileFilter>&, const QString&) override
    {
        return {};
    }
    int popup_menu(QWidget*, QPoint, const QStringList&) override { return -1; }
};

struct Profiled {
    QTemporaryDir dir;
    QMainWindow window;
    MapApp* app = nullptr;

    Profiled()
    {
        MapApp::Options options;
        options.dialogs = std::make_shared<NoDialogs>();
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
    }
};

Profiled& profiled()
{
    static Profiled p;
    return p;
}

void BM_TrackProfileOfAMillionVertices(benchmark::State& state)
{
    Profiled& p = profiled();
    std::vector<double> d, e;
    for (auto _ : state)
        track_profile(p.app->current_paths, d, e);
}
BENCHMARK(BM_TrackProfileOfAMillionVertices)->Unit(benchmark::kMillisecond);

void BM_ClickToReplottedProfile(benchmark::State& state)
{
    Profiled& p = profiled();
    std::mt19937 rng(3);
    for (auto _ : state) {
        state.PauseTiming();
        p.app->track_edit_selected_path_idx = 0;
        p.app->track_edit_selected_index = int(rng() % 999'000);
        p.app->track_edit_action = TrackEditAction::Move;
        const QPointer<QChartView> before = p.app->graph_frame->findChild<QChartView*>();
        state.ResumeTiming();
        p.app->on_track_edit_native_click(600, 400);
        while (before)  // the chart it replaces is gone
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_ClickToReplottedProfile)->Unit(benchmark::kMillisecond)->Iterations(10);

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
