#include "gpx/gpx_import.h"

#include <QFile>
#include <QFrame>
#include <QMainWindow>
#include <QProgressDialog>


#include <algorithm>
#include <cmath>
#include <memory>

#include "services/busy_cursor.h"
#include "services/dialogs.h"
#include "annotations/waypoints.h"
#include "gpx/gpx_files.h"
#include "gpx/profile_pane.h"
#include "services/services.h"
#include "tracks/track_editor.h"
#include "common/wgs84.h"
#include "gpx/gpx_reader.h"
#include "gpx/track_formats.h"
#include "map/map_view.h"

namespace {

constexpr double kA = wgs84::semi_major_axis;
constexpr double kF = wgs84::flattening;
constexpr double kE2 = kF * (2 - kF);
constexpr double kDegree = M_PI / 180;
// Up to this chord the closed form below agrees with the geodesic to about 1e-8 m.
constexpr double kShortChord = 10000.0;

// A point with its Earth-centred coordinates and the sines and cosines they came from,
// computed once per point.
struct Placed {
    LatLon at;
    double x, y, z;
    double sin_lat, cos_lat, sin_lon, cos_lon;
};

// Both at once where the C library offers it: this runs twice per point read.
void sin_cos(double x, double* s, double* c)
{
#if defined(__GLIBC__)
    sincos(x, s, c);
#else
    *s = std::sin(x);
    *c = std::cos(x);
#endif
}

Placed place(LatLon p)
{
    Placed out{p, 0, 0, 0, 0, 0, 0, 0};
    sin_cos(p.lat * kDegree, &out.sin_lat, &out.cos_lat);
    sin_cos(p.lon * kDegree, &out.sin_lon, &out.cos_lon);
    const double n = kA / std::sqrt(1 - kE2 * out.sin_lat * out.sin_lat);
    out.x = n * out.cos_lat * out.cos_lon;
    out.y = n * out.cos_lat * out.sin_lon;
    out.z = n * (1 - kE2) * out.sin_lat;
    return out;
}

// The chord between the two points, lengthened to the arc of the normal section through
// them: s = c (1 + c^2 / (24 R^2)), R by Euler's formula from the chord's direction at the
// first point. The lengthening is under 1e-7 of the step at 10 km, so R need not be exact.
double distance(const Placed& a, const Placed& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const double c2 = dx * dx + dy * dy + dz * dz;
    if (c2 > kShortChord * kShortChord) {
        double s12 = 0;
        geod_inverse(&wgs84::geodesic(), a.at.lat, a.at.lon, b.at.lat, b.at.lon, &s12, nullptr, nullptr);
        return s12;
    }
    const double east = -a.sin_lon * dx + a.cos_lon * dy;
    const double north = -a.sin_lat * (a.cos_lon * dx + a.sin_lon * dy) + a.cos_lat * dz;
    const double w2 = 1 - kE2 * a.sin_lat * a.sin_lat;
    const double n = kA / std::sqrt(w2);
    const double m = n * (1 - kE2) / w2;
    const double h2 = east * east + north * north;
    const double inv_r = h2 > 0 ? (north * north / m + east * east / n) / h2 : 1 / n;
    return std::sqrt(c2) * (1 + c2 * inv_r * inv_r / 24);
}

// Collects lines while the file is read: segments as they come, routes apart, since every
// track segment comes before every route whatever the order in the file.
class ImportSink : public gpx::Sink {
public:
    GpxImport& out;
    std::vector<GpxImport::Line> routes;

    explicit ImportSink(GpxImport& o) : out(o) {}
    std::function<void(size_t points)> every_block;  // after each 8192 points

    void begin(Kind kind) override
    {
        current_ = kind == Kind::Route     ? &routes.emplace_back()
                   : kind == Kind::Segment ? &out.lines.emplace_back()
                                           : nullptr;
    }
    void end(Kind kind) override
    {
        if (kind == Kind::Track)
            return;
        auto& list = kind == Kind::Route ? routes : out.lines;
        if (!list.empty() && list.back().points.empty())
            list.pop_back();
        current_ = nullptr;
    }
    void point(const gpx::Point& p) override
    {
        current_->points.push_back({p.lat, p.lon});
        current_->elevations.push_back(p.ele.value_or(0.0));
        if ((++count_ & 8191) == 0 && every_block)
            every_block(count_);
    }
    void waypoint(const gpx::Point& p) override
    {
        out.waypoints.push_back({{p.lat, p.lon}, p.name.isEmpty() ? QStringLiteral("이름 없음") : p.name});
    }
    size_t count() const { return count_; }

private:
    GpxImport::Line* current_ = nullptr;
    size_t count_ = 0;
};

void widen(GpxImport& g, LatLon p)
{
    g.min_lat = std::min(g.min_lat, p.lat);
    g.max_lat = std::max(g.max_lat, p.lat);
    g.min_lon = std::min(g.min_lon, p.lon);
    g.max_lon = std::max(g.max_lon, p.lon);
}

}  // namespace

double geodesic_distance(LatLon a, LatLon b)
{
    return distance(place(a), place(b));
}

QString read_failure_text(const QString& path, const gpx::Error& error)
{
    using Step = gpx::Error::Step;
    switch (error.step()) {
    case Step::Open:
        return QStringLiteral("GPX 파일을 열 수 없습니다.\n%1\n%2").arg(path, error.reason());
    case Step::Read:
        return QStringLiteral("GPX 파일을 읽는 중 오류가 났습니다.\n%1").arg(error.reason());
    case Step::Content:
    case Step::Write:
        break;
    }
    if (error.line() > 0)
        return QStringLiteral("GPX 파일을 읽을 수 없습니다.\n%1번째 줄: %2").arg(error.line()).arg(error.reason());
    return QStringLiteral("GPX 파일을 읽을 수 없습니다.\n%1").arg(error.reason());
}

GpxImport import_gpx_file(const QString& path, const std::function<void(double, size_t)>& progress)
{
    GpxImport g;
    ImportSink sink(g);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw gpx::Error(gpx::Error::Step::Open, file.errorString());
    if (progress) {
        const double size = std::max<double>(1, double(file.size()));
        sink.every_block = [&](size_t points) { progress(std::min(1.0, double(file.pos()) / size), points); };
    }
    track_file_format_for(path).read(file, sink);
    for (auto& r : sink.routes)
        g.lines.push_back(std::move(r));

    g.distances.reserve(sink.count());
    g.elevations.reserve(sink.count());
    double metres = 0;
    bool first = true;
    Placed previous{};
    for (const auto& line : g.lines) {
        for (size_t i = 0; i < line.points.size(); ++i) {
            const Placed here = place(line.points[i]);
            widen(g, here.at);
            if (!first)
                metres += distance(previous, here);
            first = false;
            g.distances.push_back(metres / 1000);
            g.elevations.push_back(line.elevations[i]);
            previous = here;
        }
    }
    for (const auto& w : g.waypoints)
        widen(g, w.at);
    return g;
}

GpxFiles::GpxFiles(AppServices& services, TrackEditor& tracks, Waypoints& waypoints, RouteDrawer& route,
                   ProfilePane& profile)
    : services_(services), tracks_(tracks), waypoints_(waypoints), route_(route), profile_(profile)
{
}

void GpxFiles::load_gpx()
{
    std::vector<FileFilter> filters;
    for (const TrackFileFormat& format : track_file_formats())
        filters.push_back({format.label, format.pattern});
    const QString path = services_.dialogs->open_file(services_.owner, QStringLiteral("GPX 파일 선택"), filters);
    if (path.isEmpty())
        return;
    open_gpx_file(path);
}

void GpxFiles::open_gpx_file(const QString& path)
{
    try {
        if (tracks_.is_track_edit_mode)
            tracks_.toggle_edit_mode();

        bool keep = false;
        if (!tracks_.current_paths.empty())
            keep = services_.dialogs->ask_yes_no(services_.owner, QStringLiteral("트랙 추가"),
                                       QStringLiteral("기존에 열려있는 트랙을 화면에 유지하고 새 트랙을 추가로 불러오시겠습니까?\n"
                                                      "(아니오를 누르면 기존 트랙 지우고 열기)"));
        // Unsaved waypoints are not removed without asking; Yes keeps them, as for the tracks.
        bool keep_waypoints = keep;
        if (!keep && !waypoints_.waypoints.empty() && services_.unsaved_changes)
            keep_waypoints = services_.dialogs->ask_yes_no(
                services_.owner, QStringLiteral("지점 유지"),
                QStringLiteral("저장되지 않은 지점이 있습니다.\n기존 지점을 화면에 유지하고 새 파일을 불러오시겠습니까?\n"
                               "(아니오를 누르면 기존 지점 지우고 열기)"));
        if (!keep)
            tracks_.remove_lines();
        if (!keep_waypoints)
            waypoints_.clear();

        // Until the file is read and drawn; an error box comes after it, with the usual cursor.
        const BusyCursor busy;
        // A file of many points shows how far the reading is, from its 100,000th point on.
        std::unique_ptr<QProgressDialog> shown;
        GpxImport read = import_gpx_file(path, [&](double done, size_t points) {
            if (!shown && points >= 100000) {
                shown = std::make_unique<QProgressDialog>(QStringLiteral("GPX 파일을 여는 중입니다..."), QString(), 0, 1000, services_.owner);
                shown->setWindowTitle(QStringLiteral("GPX 열기"));
                shown->setWindowModality(Qt::WindowModal);
                shown->setMinimumDuration(0);
            }
            if (shown)
                shown->setValue(int(done * 1000));
        });
        shown.reset();

        std::vector<TrackRecord> lines;
        lines.reserve(read.lines.size());
        for (auto& line : read.lines)
            lines.push_back({std::move(line.points), std::move(line.elevations)});
        tracks_.add_lines(std::move(lines));
        for (const auto& w : read.waypoints)
            waypoints_.add(w.at, w.name);

        // With no track line left, a previous file's profile would describe nothing on the map.
        const bool no_lines = tracks_.current_paths.empty();
        if (no_lines && profile_.graph_frame->findChild<QWidget*>(QStringLiteral("elevation_chart")))
            profile_.plot_elevation({}, {});
        if (!no_lines || !waypoints_.waypoints.empty()) {
            if (!no_lines) {
                profile_.plot_elevation(read.distances, read.elevations);
                if (!profile_.graph_visible)
                    profile_.toggle_graph();
            }
            if (read.has_extent()) {
                const LatLon centre = read.centre();
                services_.map->set_position(centre.lat, centre.lon);
                services_.map->set_zoom(16);
            }
        }
    } catch (const gpx::Error& e) {
        services_.dialogs->error(services_.owner, QStringLiteral("오류"), read_failure_text(path, e));
    } catch (const std::exception& e) {
        services_.dialogs->error(services_.owner, QStringLiteral("오류"), QString::fromUtf8(e.what()));
    }
}
