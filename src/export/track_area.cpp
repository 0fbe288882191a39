/*
 * Measures the area enclosed by a track and shows it on the map. measure_track_area() closes the
 * points into a ring, has GEOS check the polygon and find its centroid, and takes the area on the
 * ellipsoid from the geodesic library. calculate_track_area() applies this to the first of the
 * current paths, turns the status into a dialog, or draws the polygon with a marker carrying the
 * formatted area.
 */
#include "export/track_area.h"

#include <QMainWindow>

#include <geos_c.h>

#include <cmath>
#include <functional>
#include <memory>

#include "services/busy_cursor.h"
#include "services/dialogs.h"
#include "services/services.h"
#include "tracks/track_editor.h"
#include "common/wgs84.h"
#include "map/map_view.h"

namespace {

// One GEOS context per measurement; GEOS's own messages are dropped, the result says enough.
struct GeosContext {
    GEOSContextHandle_t handle = GEOS_init_r();
    GeosContext()
    {
        GEOSContext_setErrorMessageHandler_r(handle, [](const char*, void*) {}, nullptr);
        GEOSContext_setNoticeMessageHandler_r(handle, [](const char*, void*) {}, nullptr);
    }
    ~GeosContext() { GEOS_finish_r(handle); }
    // A copy would finish the same GEOS handle twice.
    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;
};

// Expects a closed ring with at least one vertex, as ring.size() - 1 would wrap around on an empty
// one.
double geodesic_area(const std::vector<LatLon>& ring)
{
    // The routine closes the polygon itself, so the repeated first vertex is left out.
    const size_t n = ring.size() - 1;
    std::vector<double> lats(n), lons(n);
    for (size_t i = 0; i < n; ++i) {
        lats[i] = ring[i].lat;
        lons[i] = ring[i].lon;
    }
    double area = 0.0, perimeter = 0.0;
    geod_polygonarea(&wgs84::geodesic(), lats.data(), lons.data(), static_cast<int>(n), &area, &perimeter);
    // The routine's sign depends on the direction in which the ring runs, and the area is wanted
    // for both.
    return std::fabs(area);
}

}  // namespace

TrackArea measure_track_area(const std::vector<LatLon>& vertices)
{
    TrackArea result;
    if (vertices.size() < 3) {
        result.status = TrackArea::Status::TooFewPoints;
        return result;
    }
    result.ring = vertices;
    if (!(vertices.front() == vertices.back()))
        result.ring.push_back(vertices.front());
    // Three points of which the last repeats the first (A, B, A) end up here: they pass the first
    // check, but a linear ring needs four entries with the closing one.
    if (result.ring.size() < 4) {
        result.status = TrackArea::Status::NotARing;
        return result;
    }

    // Declared before the geometry holders so that it is destroyed after them; their deleters
    // still use the handle.
    GeosContext geos;
    GEOSContextHandle_t h = geos.handle;
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(result.ring.size()), 2);
    if (!seq) {
        result.status = TrackArea::Status::NotARing;
        return result;
    }
    // GEOS works in x and y, so longitude goes first; the centroid is swapped back to latitude and
    // longitude below.
    for (size_t i = 0; i < result.ring.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), result.ring[i].lon, result.ring[i].lat);
    GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, seq);  // takes the sequence
    if (!shell) {
        result.status = TrackArea::Status::NotARing;
        return result;
    }
    std::unique_ptr<GEOSGeometry, std::function<void(GEOSGeometry*)>> polygon(
        GEOSGeom_createPolygon_r(h, shell, nullptr, 0), [h](GEOSGeometry* g) { GEOSGeom_destroy_r(h, g); });
    if (!polygon) {
        GEOSGeom_destroy_r(h, shell);
        result.status = TrackArea::Status::NotARing;
        return result;
    }
    // GEOS returns 1 for valid, 0 for invalid and 2 for an internal error, so comparing with 1
    // rejects both of the others. A track that crosses itself like a figure eight is invalid.
    if (GEOSisValid_r(h, polygon.get()) != 1) {
        result.status = TrackArea::Status::Invalid;
        return result;
    }
    // Computed on plain degrees, which is enough to place a marker; the area does not depend on
    // it.
    std::unique_ptr<GEOSGeometry, std::function<void(GEOSGeometry*)>> centre(
        GEOSGetCentroid_r(h, polygon.get()), [h](GEOSGeometry* g) { GEOSGeom_destroy_r(h, g); });
    double x = 0.0, y = 0.0;
    if (!centre || GEOSisEmpty_r(h, centre.get()) != 0 || !GEOSGeomGetX_r(h, centre.get(), &x) ||
        !GEOSGeomGetY_r(h, centre.get(), &y)) {
        result.status = TrackArea::Status::Invalid;
        return result;
    }
    result.centroid = {y, x};
    result.area_m2 = geodesic_area(result.ring);
    return result;
}

QString format_area(double square_metres)
{
    QString text = QString::number(square_metres, 'f', 1);
    const bool negative = text.startsWith(QLatin1Char('-'));
    // The sign is set aside because "-123456.0" would otherwise get a comma right after the minus.
    if (negative)
        text.remove(0, 1);
    const int dot = text.indexOf(QLatin1Char('.'));
    // Going from right to left keeps the positions still to come valid. "1234567.9" has dot = 7,
    // so commas go in at 4 and then 1: "1,234,567.9". With "123.4" the loop starts at 0 and adds
    // none.
    for (int i = dot - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(','));
    return negative ? QStringLiteral("-") + text : text;
}

AreaMeasure::AreaMeasure(AppServices& services, const TrackEditor& tracks) : services_(services), tracks_(tracks) {}

void AreaMeasure::calculate_track_area()
{
    const auto& current_paths = tracks_.current_paths;
    const auto& dialogs = services_.dialogs;
    QMainWindow* root = services_.owner;
    MapView* map_widget = services_.map;
    if (current_paths.empty()) {
        dialogs->warning(root, QStringLiteral("경고"),
                         QStringLiteral("면적을 계산할 트랙(궤적)이 지도에 띄워져 있지 않습니다."));
        return;
    }
    // The lambda limits the busy cursor to the measurement, so it is gone before a dialog opens.
    const TrackArea measured = [&] {
        const BusyCursor busy;
        return measure_track_area(current_paths.front().points);
    }();
    switch (measured.status) {
    case TrackArea::Status::TooFewPoints:
        dialogs->warning(root, QStringLiteral("경고"),
                         QStringLiteral("면적을 계산하기에는 궤적의 포인트가 너무 적습니다."));
        return;
    // Ends without a message, unlike the other failures.
    case TrackArea::Status::NotARing:
        return;
    case TrackArea::Status::Invalid:
        dialogs->error(root, QStringLiteral("오류"),
                       QStringLiteral("트랙이 8자 형태로 교차하거나 꼬여 있어 내부 면적을 하나로 특정해 계산할 수 없습니다."));
        return;
    case TrackArea::Status::Ok:
        break;
    }

    // The previous result is removed only after a successful measurement, so a failed one leaves
    // the earlier polygon and marker on the map.
    if (area_polygon)
        map_widget->remove(area_polygon);
    if (area_marker)
        map_widget->remove(area_marker);
    area_polygon = map_widget->set_polygon(measured.ring, QStringLiteral("#3498DB"), 2, QStringLiteral("track_area"));
    area_marker = map_widget->set_marker(measured.centroid.lat, measured.centroid.lon,
                                         QStringLiteral("면적:\n%1 m²").arg(format_area(measured.area_m2)));
}
