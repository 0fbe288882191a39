// Restyling many waypoints: every marker is taken off the map and placed again.
#include <QApplication>
#include <QMainWindow>

#include <benchmark/benchmark.h>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"

namespace {

// Answers every prompt with its initial value; nothing else is expected.
class SilentDialogs : public QtDialogs {
public:
    std::optional<QString> ask_string(QWidget*, const QString&, const QString&, const QString& initial) override
    {
        return initial;
    }
};

void BM_RestyleWaypoints(benchmark::State& state)
{
    QMainWindow window;
    MapApp::Options options;
    options.dialogs = std::make_shared<SilentDialogs>();
    options.environment_check = false;
    auto* app = new MapApp(&window, options);
    const int count = int(state.range(0));
    for (int i = 0; i < count; ++i)
        app->add_waypoint_event({37.4 + (i % 100) * 0.002, 126.9 + (i / 100) * 0.002});
    // A short route after the waypoints, as in real use.
    app->toggle_routing_mode();
    for (int i = 0; i < 20; ++i)
        app->add_route_point_event({37.5 + i * 0.001, 127.0});

    const QString styles[] = {QStringLiteral("small"), QStringLiteral("large"), QStringLiteral("default"),
                              QStringLiteral("medium")};
    size_t turn = 0;
    for (auto _ : state)
        app->set_marker_style(styles[turn++ % 4]);
    if (app->waypoints.size() != size_t(count))
        state.SkipWithError("waypoints lost");
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_RestyleWaypoints)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
