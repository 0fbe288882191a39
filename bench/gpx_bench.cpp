/*
 * Writes a synthetic walk to disk once and times the stages the program puts it through, with
 * expat and gpsbabel as yardsticks. Benchmarks that read the raw file take its path from
 * big_file(), while those that start from points in memory share the single import held by
 * imported(). Replacement operators new and delete feed two atomic counters, and /proc gives the
 * resident size; both peaks must be reset just before the measured call and read after it. The
 * Window fixture needs a QApplication, so main creates that before running any benchmark.
 */
#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QMainWindow>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <random>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "gpx/elevation_profile.h"
#include "gpx/gpx_export.h"
#include "gpx/gpx_import.h"
#include "map/map_view.h"

// GPX of a million track points: reading and importing it (against a bare expat pass and
// gpsbabel on the same file), plotting its profile, thinning the profile, saving it, and
// opening it in the program.

namespace {

// Heap use through operator new, to see the peak of an import.
std::atomic<size_t> g_heap{0};
// High-water mark of g_heap. It only climbs by itself, so a measurement first sets it back to the
// current g_heap.
std::atomic<size_t> g_peak{0};

// Counts the block's usable size rather than the size asked for, because operator delete can find
// that same figure from the pointer alone. Adding and subtracting the same number keeps g_heap
// balanced.
void note_alloc(void* p)
{
    const size_t now = g_heap += malloc_usable_size(p);
    size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(size_t n)
{
    // malloc(0) may return null, which the next test would take for lack of memory, so at least
    // one byte is requested.
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void operator delete(void* p) noexcept
{
    if (p) {
        // The size has to be read before the block is freed.
        g_heap -= malloc_usable_size(p);
        std::free(p);
    }
}
void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}
// The array forms forward to the single-object ones, so a block is counted once on the way in and
// once on the way out.
void* operator new[](size_t n)
{
    return operator new(n);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}

namespace {

constexpr int kPoints = 1'000'000;

// The process's resident memory, now and at its peak since reset_peak_memory(), in MB.
double status_mb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // A line looks like "VmRSS:   204800 kB": the name is cut off, the first word left is the
    // number, and 204800 / 1024 gives 200 MB. If the file or the field is missing, the result is
    // 0.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

void reset_peak_memory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");  // resets the peak resident size
}

// The growth is the peak less rss_before, so the caller must call reset_peak_memory() and take
// rss_before ahead of the measured work; otherwise the peak belongs to something earlier.
void report_memory(benchmark::State& state, double rss_before)
{
    state.counters["RSS_MB"] = status_mb("VmRSS:");
    state.counters["peak_RSS_MB"] = status_mb("VmHWM:");
    state.counters["peak_RSS_growth_MB"] = status_mb("VmHWM:") - rss_before;
}

// A recorded walk: a point a second, a few metres apart, with elevation and time, the way
// devices write it. Made once and kept in the temporary folder for later runs.
const QString& big_file()
{
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("quorvik_gpx_bench_1M.gpx"));
        // A point takes about 99 bytes, so a whole file is near 99 MB and passes this test. Only
        // the size is compared: a change to the generated points shows up only after the kept file
        // is deleted.
        if (QFileInfo(p).size() > 90'000'000)
            return p;
        // QSaveFile puts the file under its final name only at commit(), so an interrupted run
        // leaves no partial file to be picked up later.
        QSaveFile f(p);
        f.open(QIODevice::WriteOnly);
        std::mt19937 rng(11);
        std::normal_distribution<double> step(0, 0.00003);
        double lat = 37.55, lon = 126.98, ele = 50;
        QByteArray buf;
        buf += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
               "<trk><name>million</name><trkseg>\n";
        char line[256];
        for (int i = 0; i < kPoints; ++i) {
            // A deviation of 0.00003 degrees is about 3 m of latitude. Longitude also drifts by
            // 0.00001 a step, some 10 degrees east over the whole walk, and elevation changes by
            // about 0.09 m a step.
            lat += step(rng);
            lon += step(rng) + 0.00001;
            ele += step(rng) * 3000;
            // Point 3661 gets 01:01:01. Hours wrap after 86,400 points while the date stays, so
            // times repeat within the track.
            const int s = i % 60, m = (i / 60) % 60, h = (i / 3600) % 24;
            const int n = std::snprintf(line, sizeof line,
                                        "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele>"
                                        "<time>2024-05-01T%02d:%02d:%02dZ</time></trkpt>\n",
                                        lat, lon, ele, h, m, s);
            buf.append(line, n);
            // Flushing at about 1 MiB saves a write per point without holding the whole file in
            // memory.
            if (buf.size() > (1 << 20)) {
                f.write(buf);
                buf.clear();
            }
        }
        buf += "</trkseg></trk>\n</gpx>\n";
        f.write(buf);
        f.commit();
        return p;
    }();
    return path;
}

void BM_ExpatCountPoints(benchmark::State& state)
{
    const QString path = big_file();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        long count = 0;
        XML_SetUserData(p, &count);
        // expat takes a plain function pointer, so the lambda captures nothing and reaches count
        // through the user data.
        XML_SetStartElementHandler(p, [](void* data, const XML_Char* name, const XML_Char**) {
            if (std::strcmp(name, "trkpt") == 0)
                ++*static_cast<long*>(data);
        });
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        for (;;) {
            // Reading straight into expat's own buffer avoids a copy. The read that returns 0 is
            // still passed on, since it tells the parser that the document is finished.
            void* buf = XML_GetBuffer(p, 256 * 1024);
            const qint64 got = f.read(static_cast<char*>(buf), 256 * 1024);
            XML_ParseBuffer(p, int(got), got == 0);
            if (got == 0)
                break;
        }
        XML_ParserFree(p);
        // Parse results are not looked at in the loop; a document that stopped early shows here as
        // a short count.
        if (count != kPoints)
            state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_ExpatCountPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportGpx(benchmark::State& state)
{
    const QString path = big_file();
    size_t peak = 0;
    double rss_before = 0;
    for (auto _ : state) {
        // The heap in use now is the baseline, so peak is what the import added on top. The
        // previous pass's GpxImport is already destroyed and does not count.
        const size_t before = g_heap.load();
        g_peak = before;
        reset_peak_memory();
        rss_before = status_mb("VmRSS:");
        GpxImport g = import_gpx_file(path);
        benchmark::DoNotOptimize(g.distances.data());
        peak = g_peak.load() - before;
    }
    // Three doubles are 24 bytes a point, 24 MB in all; a heap peak of 72 MB would be reported as
    // a ratio of 3.
    const double point_data = 24.0 * kPoints;  // latitude, longitude, elevation as doubles
    state.counters["peak_heap_MB"] = peak / 1e6;
    state.counters["peak_heap_per_point_data"] = peak / point_data;
    report_memory(state, rss_before);
}
BENCHMARK(BM_ImportGpx)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpsbabelToGpx(benchmark::State& state)
{
    const QString path = big_file();
    if (QStandardPaths::findExecutable(QStringLiteral("gpsbabel")).isEmpty()) {
        state.SkipWithError("gpsbabel is not installed");
        return;
    }
    QTemporaryDir dir;
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("gpsbabel"), {QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), path,
                                             QStringLiteral("-o"), QStringLiteral("gpx"), QStringLiteral("-F"),
                                             dir.filePath(QStringLiteral("out.gpx"))});
        // -1 removes QProcess's default limit of 30 seconds, which a slow conversion could exceed.
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            state.SkipWithError("gpsbabel failed");
    }
}
BENCHMARK(BM_GpsbabelToGpx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Imported on the first call and kept until exit. Callers fetch it before their timed loop, so the
// import stays out of their figures.
const GpxImport& imported()
{
    static const GpxImport g = import_gpx_file(big_file());
    return g;
}

void BM_ReduceProfile(benchmark::State& state)
{
    const GpxImport& g = imported();
    for (auto _ : state) {
        auto out = reduce_profile(g.distances, g.elevations, kProfileColumns);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReduceProfile)->Unit(benchmark::kMillisecond);

// Answers the one file dialog of an import.
class OpenOnly : public QtDialogs {
public:
    QString path;
    QString open_file(QWidget*, const QString&, const std::vector<FileFilter>&) override { return path; }
    // Printing the error instead of showing a message box keeps an unattended run from waiting for
    // a click.
    void error(QWidget*, const QString&, const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
};

// A complete program window with its own temporary program folder. Members are destroyed in
// reverse order, so the window goes before the folder is removed.
struct Window {
    QTemporaryDir program_dir;
    std::shared_ptr<OpenOnly> dialogs = std::make_shared<OpenOnly>();
    QMainWindow window;
    MapApp* app;
    Window()
    {
        MapApp::Options o;
        o.dialogs = dialogs;
        o.program_dir = program_dir.path();
        o.environment_check = false;
        app = new MapApp(&window, o);
        window.resize(1200, 800);
        window.show();
        // Handles the pending show and resize events here, so that they don't fall into the first
        // measurement.
        QApplication::processEvents();
    }
};

void BM_PlotElevation(benchmark::State& state)
{
    const GpxImport& g = imported();
    Window w;
    w.app->toggle_graph();
    for (auto _ : state) {
        w.app->plot_elevation(g.distances, g.elevations);
        // Looked up after each plot instead of being held across passes, so nothing here relies on
        // the chart view surviving a replot.
        QChartView* view = w.app->graph_frame->findChild<QChartView*>();
        benchmark::DoNotOptimize(view->grab());  // drawn, not only built
    }
}
BENCHMARK(BM_PlotElevation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveGpx(benchmark::State& state)
{
    const GpxImport& g = imported();
    std::vector<TrackRecord> tracks;
    for (const auto& l : g.lines)
        tracks.push_back({l.points, l.elevations});
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("saved.gpx"));
    // full_document() runs inside the loop, so the time covers building the document as well as
    // writing it. Each pass saves to the same path.
    for (auto _ : state)
        save_gpx_file(out, full_document({}, {}, tracks, QStringLiteral("million")));
    state.counters["MB"] = QFileInfo(out).size() / 1e6;
}
BENCHMARK(BM_SaveGpx)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole command: read, draw the red track, plot and show the profile, paint the window.
void BM_OpenInProgram(benchmark::State& state)
{
    const QString path = big_file();
    double rss_before = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass opens the file in a new window, whose construction is not timed.
        auto w = std::make_unique<Window>();
        w->dialogs->path = path;
        reset_peak_memory();
        rss_before = status_mb("VmRSS:");
        state.ResumeTiming();
        w->app->load_gpx();
        benchmark::DoNotOptimize(w->window.grab());
        state.PauseTiming();
        // Freed memory stays with the process, so the first open shows the growth.
        if (first)
            report_memory(state, rss_before);
        first = false;
        state.ResumeTiming();
        state.PauseTiming();
        if (w->app->current_paths.size() != 1 || !w->app->graph_visible)
            state.SkipWithError("import failed");
        // Destroyed by hand while the timer is stopped; left to the end of the scope, the teardown
        // would be timed.
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenInProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is constructed, so this must come first. A value
    // already set is respected, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
