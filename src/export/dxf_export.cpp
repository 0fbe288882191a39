/*
 * Builds a DXF drawing from the map's waypoints, route and track lines, projected to a chosen
 * coordinate system. export_to_dxf() opens the settings window and returns; the save button's
 * handler later checks the input, asks for a path, copies the map data with gather() and passes it
 * to make_dxf_drawing(). The drawing function works on that copy alone, without touching the
 * window or the map.
 */
#include "export/dxf_export.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include <cmath>

#include "services/busy_cursor.h"
#include "services/dialogs.h"
#include "annotations/route_drawer.h"
#include "annotations/waypoints.h"
#include "map/map_view.h"
#include "services/services.h"
#include "tracks/track_editor.h"
#include "export/dxf_settings_dialog.h"
#include "export/dxf_transform.h"
#include "map/map_objects.h"

dxf::Document make_dxf_drawing(const DxfExportData& data, const QString& target_code, double text_height)
{
    // Built first, so an unknown code throws before any drawing work starts.
    const GeoTransform transform(target_code);
    // LatLon holds latitude first, while the transformation takes longitude first; the order is
    // swapped here.
    auto project = [&](const LatLon& p) { return transform.forward(p.lon, p.lat); };
    auto project_all = [&](const std::vector<LatLon>& points) {
        std::vector<dxf::Vec2> out;
        out.reserve(points.size());
        for (const LatLon& p : points)
            out.push_back(project(p));
        return out;
    };

    dxf::Document doc;
    // Metres are declared just when the target's axis uses them; for a system in degrees or feet
    // the drawing states no unit.
    doc.set_units(transform.target_in_metres() ? dxf::Units::Metres : dxf::Units::Unitless);
    const QString style = QStringLiteral("KOREAN");
    doc.add_text_style(style, QStringLiteral("malgun.ttf"));

    if (!data.waypoints.empty()) {
        const QString layer = QStringLiteral("PointsLayer");
        doc.add_layer(layer, 1);
        for (const DxfExportData::Waypoint& w : data.waypoints) {
            const dxf::Vec2 at = project(w.at);
            doc.add_point(layer, at);
            doc.add_text(layer, w.name.isEmpty() ? QStringLiteral("지점") : w.name, at, text_height, style);
        }
    }
    if (!data.route.empty()) {
        const QString layer = QStringLiteral("RouteLayer");
        doc.add_layer(layer, 5);
        const std::vector<dxf::Vec2> points = project_all(data.route);
        // A polyline needs two vertices. A route of one point still leaves its layer in the
        // drawing, without a line.
        if (points.size() > 1)
            doc.add_lwpolyline(layer, points);
    }
    if (!data.tracks.empty()) {
        const QString layer = QStringLiteral("GPXLayer");
        doc.add_layer(layer, 3);
        for (const std::vector<LatLon>& track : data.tracks) {
            const std::vector<dxf::Vec2> points = project_all(track);
            if (points.size() > 1)
                doc.add_lwpolyline(layer, points);
        }
    }
    return doc;
}

std::optional<double> parse_text_size(const QString& text)
{
    bool ok = false;
    // Reads in the C locale whatever the system's: "2.5" is accepted, while "2,5" and empty text
    // are refused.
    const double value = text.trimmed().toDouble(&ok);
    // "inf" and "nan" read as numbers but would make the drawing unreadable.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The references are kept, not copied, so the services and the three sources must outlive this
// object.
DxfExport::DxfExport(AppServices& services, const TrackEditor& tracks, const Waypoints& waypoints,
                     const RouteDrawer& route)
    : services_(services), tracks_(tracks), waypoints_(waypoints), route_(route)
{
}

DxfExportData DxfExport::gather() const
{
    // Everything is copied by value, so the drawing does not depend on the live map objects
    // afterwards.
    DxfExportData data;
    for (const MarkerRef& m : waypoints_.waypoints)
        data.waypoints.push_back({m->position(), m->text()});
    data.route = route_.route_points;
    for (const TrackLine& t : tracks_.current_paths)
        data.tracks.push_back(t.points);
    return data;
}

void DxfExport::export_to_dxf()
{
    auto& dialogs = services_.dialogs;
    // Checked before the window opens, so the user is not asked for settings with nothing to draw.
    if (waypoints_.waypoints.empty() && route_.route_points.empty() && tracks_.current_paths.empty()) {
        dialogs->information(services_.owner, QStringLiteral("안내"),
                             QStringLiteral("화면에 내보낼 데이터(지점, 그려진 경로, 열려있는 GPX 궤적 등)가 없습니다."));
        return;
    }

    // The window deletes itself when closed; the QPointer then turns null instead of dangling.
    QPointer<DxfSettingsDialog> dialog = new DxfSettingsDialog(services_.owner);
    // With the dialog as context, the connection ends when it is destroyed. The handler also
    // captures this, so the exporter must outlive the window.
    QObject::connect(dialog->save_button, &QPushButton::clicked, dialog, [this, dialog] {
        MapView::guarded("export_to_dxf", [this, dialog] {
            auto& dialogs = services_.dialogs;
            if (!dialog)
                return;
            const QString code = dialog->target_code();
            if (code.isEmpty())
                return;
            const std::optional<double> height = parse_text_size(dialog->size_entry->text());
            // A refused size leaves the window open, so the user can correct the entry and press
            // the button again.
            if (!height) {
                dialogs->error(dialog, QStringLiteral("오류"), QStringLiteral("글자 크기는 숫자여야 합니다."));
                return;
            }
            const QString path = dialogs->save_file(dialog, QStringLiteral("DXF 저장 위치"), QStringLiteral(".dxf"),
                                                    {{QStringLiteral("DXF 도면 파일"), QStringLiteral("*.dxf")}});
            // The settings window may have been destroyed while the file dialog was open, so the
            // pointer is tested again after the path comes back.
            if (path.isEmpty() || !dialog)
                return;

            const DxfExportData data = gather();
            try {
                // The cursor object is destroyed on leaving the try block, also by an exception,
                // so it is gone before either message box opens.
                const BusyCursor busy;
                // The drawing is complete before save() is called: a point that cannot be
                // projected throws without the target file having been touched.
                make_dxf_drawing(data, code, *height).save(path);
            } catch (const std::exception& e) {
                dialogs->error(dialog, QStringLiteral("오류"),
                               QStringLiteral("DXF 변환 및 저장 중 치명적 오류 발생:\n") + QString::fromUtf8(e.what()));
                return;
            }
            // Closing marks the dialog for deletion, so the message below takes the main owner as
            // its parent, not the dialog.
            dialog->close();
            services_.status(QStringLiteral("DXF 저장 성공: ") + QFileInfo(path).fileName(), QStringLiteral("green"));
            dialogs->information(services_.owner, QStringLiteral("저장 완료"),
                                 QStringLiteral("도면 파일(DXF)이 완벽하게 추출되었습니다.\n경로: ") + path);
        });
    });
    dialog->show();
}
