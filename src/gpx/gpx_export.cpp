/*
 * Builds GPX documents from the route, the marks and the track lines, and writes them to disk.
 * Each save command returns with a notice when it has nothing to save; otherwise it gives run_save
 * its texts and a closure that builds the document. run_save asks for a name and then a path, and
 * only after both calls the closure, which copies the data as it stands at that moment.
 * save_gpx_file does the writing and reports failure by throwing, which run_save turns into an
 * error box.
 */
#include "gpx/gpx_export.h"

#include <QMainWindow>
#include <QProgressDialog>
#include <QSaveFile>

#include <functional>
#include <memory>

#include "services/busy_cursor.h"
#include "services/dialogs.h"
#include "annotations/route_drawer.h"
#include "annotations/waypoints.h"
#include "gpx/gpx_files.h"
#include "services/services.h"
#include "tracks/track_editor.h"
#include "common/write_failure.h"
#include "gpx/gpx_writer.h"

namespace {

// Points are saved without an elevation. When named is false the name stays empty, which
// gpx::Point takes as no name; otherwise names count from 1, so index 0 becomes P001.
std::vector<gpx::Point> as_points(const std::vector<LatLon>& route, bool named)
{
    std::vector<gpx::Point> out;
    out.reserve(route.size());
    for (size_t i = 0; i < route.size(); ++i)
        out.push_back({route[i].lat, route[i].lon, std::nullopt, named ? route_point_name(int(i) + 1) : QString()});
    return out;
}

std::vector<gpx::Point> as_points(const std::vector<NamedPosition>& marks)
{
    std::vector<gpx::Point> out;
    out.reserve(marks.size());
    for (const auto& m : marks)
        out.push_back({m.at.lat, m.at.lon, std::nullopt, m.name});
    return out;
}

// One track per track line: "{name}" for a single line, "{name}_{i}" for several.
void append_track_lines(gpx::Document& doc, const std::vector<TrackRecord>& tracks, const QString& name)
{
    for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackRecord& t = tracks[i];
        // This reference is valid only until doc.tracks grows again, so the track is filled
        // completely before the next pass adds another.
        gpx::Track& out = doc.tracks.emplace_back();
        // Concatenated, never arg(): a '%' typed in the name is kept as it is.
        out.name = tracks.size() > 1 ? name + QLatin1Char('_') + QString::number(i + 1) : name;
        auto& segment = out.segments.emplace_back();
        segment.reserve(t.points.size());
        // A point beyond the end of the elevations is saved at 0.0, not without an elevation: with
        // 3 points and 2 elevations, the third gets 0.0.
        for (size_t k = 0; k < t.points.size(); ++k)
            segment.push_back({t.points[k].lat, t.points[k].lon, k < t.elevations.size() ? t.elevations[k] : 0.0, {}});
    }
}

// Callers fill this by position, so the order of the fields matters. The last three texts are
// joined directly to what follows them and must bring their own line break.
struct SaveTexts {
    QString prompt_title;
    QString prompt;
    QString dialog_title;
    std::vector<FileFilter> filters;
    QString done;     // status line, followed by the name
    QString success;  // "성공" box, followed by the path
    QString failure;  // "오류" box, followed by the error
};

// The flow all four saves share, once there is something to save.
void run_save(AppServices& app, const SaveTexts& t, const std::function<gpx::Document(const QString& name)>& build)
{
    // No name, an empty name or an empty path ends the save silently: nothing is written and
    // unsaved_changes stays as it was.
    const std::optional<QString> name = app.dialogs->ask_string(app.owner, t.prompt_title, t.prompt, QString());
    if (!name || name->isEmpty())
        return;
    const QString path = app.dialogs->save_file(app.owner, t.dialog_title, QStringLiteral(".gpx"), t.filters, *name);
    if (path.isEmpty())
        return;
    try {
        // Declared inside the try block, the busy cursor and the progress dialog are both gone
        // before the catch block opens its error box.
        const BusyCursor busy;
        const gpx::Document doc = build(*name);
        // A file of many points shows how far the writing is.
        std::unique_ptr<QProgressDialog> shown;
        // The empty QString leaves the dialog without a cancel button, so a started save runs to
        // its end or fails.
        if (gpx::point_count(doc) >= 100000) {
            shown = std::make_unique<QProgressDialog>(QStringLiteral("GPX 파일을 저장하는 중입니다..."), QString(), 0, 1000,
                                                      app.owner);
            shown->setWindowTitle(QStringLiteral("GPX 저장"));
            shown->setWindowModality(Qt::WindowModal);
            shown->setMinimumDuration(0);
            shown->setValue(0);
        }
        // setValue on a modal progress dialog processes pending events. The document is already a
        // separate copy, so whatever those events change on the map does not reach the file being
        // written. A done of 0.25 sets 250 of 1000.
        save_gpx_file(path, doc, [&](double done) {
            if (shown)
                shown->setValue(int(done * 1000));
        });
    } catch (const std::exception& e) {
        app.dialogs->error(app.owner, QStringLiteral("오류"), t.failure + QString::fromUtf8(e.what()));
        return;
    }
    // Reached only when save_gpx_file returned without throwing, so a failed save leaves the flag
    // set.
    app.unsaved_changes = false;
    app.status(t.done + *name, QStringLiteral("green"));
    app.dialogs->information(app.owner, QStringLiteral("성공"), t.success + path);
}

// Waypoints come first and route markers after them, and they are saved in that order.
std::vector<NamedPosition> marks_of(const Waypoints& waypoints, const RouteDrawer& route)
{
    std::vector<NamedPosition> out;
    out.reserve(waypoints.waypoints.size() + route.route_markers.size());
    for (const auto* list : {&waypoints.waypoints, &route.route_markers})
        for (const MarkerRef& m : *list)
            out.push_back({m->position(), m->text()});
    return out;
}

std::vector<TrackRecord> records_of(const TrackEditor& tracks)
{
    std::vector<TrackRecord> out;
    out.reserve(tracks.current_paths.size());
    for (const TrackLine& line : tracks.current_paths)
        out.push_back({line.points, line.elevations});
    return out;
}

const FileFilter kGpxFilter{QStringLiteral("GPX 파일"), QStringLiteral("*.gpx")};

}  // namespace

QString route_point_name(int position)
{
    // Three digits is a minimum width: 7 gives P007, and 1000 is not cut.
    return QStringLiteral("P%1").arg(position, 3, 10, QLatin1Char('0'));
}

// The route is written twice, as waypoints and as a route, with the same generated names in both,
// so P002 is the same position in either list.
gpx::Document route_document(const std::vector<LatLon>& route, const QString& name)
{
    gpx::Document doc;
    doc.waypoints = as_points(route, true);
    doc.routes.push_back({name, as_points(route, true)});
    return doc;
}

gpx::Document waypoints_document(const std::vector<NamedPosition>& marks)
{
    gpx::Document doc;
    doc.waypoints = as_points(marks);
    return doc;
}

// Route points go unnamed here, as the marks carry their own texts. An empty route is left out
// altogether. With the name "Hike", a route and two track lines, the result holds the route
// Hike_Route and the tracks Hike_1 and Hike_2.
gpx::Document full_document(const std::vector<NamedPosition>& marks, const std::vector<LatLon>& route,
                            const std::vector<TrackRecord>& tracks, const QString& name)
{
    gpx::Document doc;
    doc.waypoints = as_points(marks);
    if (!route.empty())
        doc.routes.push_back({name + QStringLiteral("_Route"), as_points(route, false)});
    append_track_lines(doc, tracks, name);
    return doc;
}

// The route is saved as a track of its own, ahead of the track lines. It takes the plain name when
// it is alone; with one track line beside it, "Hike" gives the tracks Hike_Route and Hike.
gpx::Document track_document(const std::vector<LatLon>& route, const std::vector<TrackRecord>& tracks,
                             const QString& name)
{
    gpx::Document doc;
    if (!route.empty()) {
        // t must not be used after append_track_lines, which adds to doc.tracks and may move its
        // elements.
        gpx::Track& t = doc.tracks.emplace_back();
        t.name = tracks.empty() ? name : name + QStringLiteral("_Route");
        t.segments.push_back(as_points(route, false));
    }
    append_track_lines(doc, tracks, name);
    return doc;
}

void save_gpx_file(const QString& path, const gpx::Document& doc, const std::function<void(double)>& progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw gpx::Error(gpx::Error::Step::Write, write_failure_text(WriteStage::Create, path, file.errorString()));
    // Refused writes and a failed commit both get their text here, so the user reads the same kind
    // of message, with the path, for either.
    auto refused = [&](const QString& reason) { return gpx::Error(gpx::Error::Step::Write, write_failure_text(WriteStage::Write, path, reason)); };
    // Leaving without commit() drops the temporary file and keeps the old one.
    try {
        // Only DeviceError is reworded; any other exception passes through to the caller
        // unchanged.
        gpx::write(doc, file, progress);
    } catch (const gpx::DeviceError& e) {
        throw refused(e.reason());
    }
    // Until the commit succeeds the old file is still in place, so its result counts as much as
    // that of the writing.
    if (!commit_fully(file))
        throw refused(file.errorString());
}

void GpxFiles::save_route_event(std::optional<LatLon>)
{
    if (route_.route_points.empty()) {
        services_.dialogs->information(services_.owner, QStringLiteral("안내"), QStringLiteral("저장할 경로점이 없습니다."));
        return;
    }
    run_save(services_,
             {QStringLiteral("경로 저장"),
              QStringLiteral("경로 이름을 입력하세요:\n(확장자 제외하고 입력)"),
              QStringLiteral("경로 저장 위치"),
              {kGpxFilter, {QStringLiteral("RTE GPX 파일"), QStringLiteral("*.rte.gpx")}},
              QStringLiteral("경로 저장 완료:\n"),
              QStringLiteral("경로가 성공적으로 저장되었습니다.\n"),
              QStringLiteral("경로 저장 중 오류 발생:\n")},
             [this](const QString& name) { return route_document(route_.route_points, name); });
}

// Route markers alone are enough to save, since marks_of puts them among the waypoints. The typed
// name only serves as the suggested file name; the document does not contain it.
void GpxFiles::save_waypoints_event(std::optional<LatLon>)
{
    if (waypoints_.waypoints.empty() && route_.route_markers.empty()) {
        services_.dialogs->information(services_.owner, QStringLiteral("안내"), QStringLiteral("저장할 지점(또는 경로점)이 없습니다."));
        return;
    }
    run_save(services_,
             {QStringLiteral("지점 저장"),
              QStringLiteral("파일 이름을 입력하세요:\n(확장자 제외하고 입력)"),
              QStringLiteral("지점 저장 위치"),
              {kGpxFilter},
              QStringLiteral("지점 저장 완료:\n"),
              QStringLiteral("지점(경로점 포함)이 성공적으로 저장되었습니다.\n"),
              QStringLiteral("지점 저장 중 오류 발생:\n")},
             [this](const QString&) { return waypoints_document(marks_of(waypoints_, route_)); });
}

void GpxFiles::save_gpx_event(std::optional<LatLon>)
{
    if (waypoints_.waypoints.empty() && route_.route_points.empty() && tracks_.current_paths.empty()) {
        services_.dialogs->information(services_.owner, QStringLiteral("안내"), QStringLiteral("저장할 데이터가 없습니다."));
        return;
    }
    run_save(services_,
             {QStringLiteral("GPX 저장"),
              QStringLiteral("파일 이름을 입력하세요:\n(확장자 제외하고 입력)"),
              QStringLiteral("GPX 저장 위치"),
              {kGpxFilter},
              QStringLiteral("GPX 저장 완료:\n"),
              QStringLiteral("전체 GPX 데이터가 성공적으로 저장되었습니다.\n"),
              QStringLiteral("GPX 저장 중 오류 발생:\n")},
             [this](const QString& name) { return full_document(marks_of(waypoints_, route_), route_.route_points, records_of(tracks_), name); });
}

// A route without any track line is enough, because track_document turns it into a track.
void GpxFiles::save_track_event(std::optional<LatLon>)
{
    if (route_.route_points.empty() && tracks_.current_paths.empty()) {
        services_.dialogs->information(services_.owner, QStringLiteral("안내"), QStringLiteral("저장할 트랙(궤적) 점이 없습니다."));
        return;
    }
    run_save(services_,
             {QStringLiteral("트랙 저장"),
              QStringLiteral("트랙 이름을 입력하세요:\n(확장자 제외하고 입력)"),
              QStringLiteral("트랙 저장 위치"),
              {kGpxFilter},
              QStringLiteral("트랙 저장 완료:\n"),
              QStringLiteral("트랙이 성공적으로 저장되었습니다.\n"),
              QStringLiteral("트랙 저장 중 오류 발생:\n")},
             [this](const QString& name) { return track_document(route_.route_points, records_of(tracks_), name); });
}
