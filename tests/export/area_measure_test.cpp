/*
 * Checks the measuring of a track's enclosed area on two levels. The first tests call
 * measure_track_area() and format_area() with bare coordinates and numbers. The AreaCommandTest
 * cases put track lines on the map, run calculate_track_area() and look at the polygon, the label
 * and the dialogs that result. `area_polygon` and `area_marker` hold the current result between
 * runs: a successful measurement replaces them, a refused one leaves them alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "export/track_area.h"
#include "map/map_view.h"
#include "support/app_fixture.h"

namespace {

// `lat` and `lon` give the south-west corner and `side` is in degrees, so away from the equator
// the shape is narrower than high on the ground. The four corners run SW, SE, NE, NW, or backwards
// from NW when clockwise. The first corner is not repeated.
std::vector<LatLon> square(double lat, double lon, double side, bool clockwise)
{
    std::vector<LatLon> ccw = {{lat, lon}, {lat, lon + side}, {lat + side, lon + side}, {lat + side, lon}};
    if (clockwise)
        std::reverse(ccw.begin(), ccw.end());
    return ccw;
}

}  // namespace

TEST(TrackArea, GeodesicAreaAgainstKnownValues)
{
    struct Case {
        const char* name;
        std::vector<LatLon> ring;
        double area;
        // A value of zero or less skips the comparison with `area`; the triangle uses this, and
        // its 0.0 is no expected result.
        double tolerance;
    };
    // Repeats the first corner at the end; the area must not change.
    std::vector<LatLon> closed = square(37.0, 127.0, 0.001, false);
    closed.push_back(closed.front());
    const std::vector<Case> cases = {
        {"0.001 degree square at 37 N, anticlockwise", square(37.0, 127.0, 0.001, false), 9878.24, 0.01},
        {"the same clockwise", square(37.0, 127.0, 0.001, true), 9878.24, 0.01},
        {"the same already closed", closed, 9878.24, 0.01},
        // One degree square on the equator, as GeographicLib's Planimeter gives it.
        {"1 degree square on the equator", square(0.0, 0.0, 1.0, false), 12308778361.469, 0.01},
        {"triangle", {{37.0, 127.0}, {37.0, 127.01}, {37.01, 127.0}}, 0.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackArea a = measure_track_area(c.ring);
        ASSERT_EQ(a.status, TrackArea::Status::Ok);
        if (c.tolerance > 0)
            EXPECT_NEAR(a.area_m2, c.area, c.tolerance);
        // Clockwise rings must come out positive as well, so the direction may not leak into the
        // sign.
        EXPECT_GT(a.area_m2, 0.0);
    }
    // The triangle is half of the square of the same legs, within the ellipsoid's curvature.
    const double half = measure_track_area({{37.0, 127.0}, {37.0, 127.01}, {37.01, 127.0}}).area_m2;
    const double whole = measure_track_area(square(37.0, 127.0, 0.01, false)).area_m2;
    // The ratio is not exactly one half: degrees of longitude shrink northwards and the triangle
    // has more of its surface in the south. At this size the difference stays far below 1e-3.
    EXPECT_NEAR(half / whole, 0.5, 1e-3);
}

TEST(TrackArea, RingIsClosedOnceAndCentroidIsPlanar)
{
    const std::vector<LatLon> open = square(37.0, 127.0, 0.002, false);
    const TrackArea a = measure_track_area(open);
    // Four corners plus the closing one.
    ASSERT_EQ(a.ring.size(), 5u);
    EXPECT_EQ(a.ring.front(), a.ring.back());
    // Half of the 0.002 degree side added to the corner.
    EXPECT_NEAR(a.centroid.lat, 37.001, 1e-12);
    EXPECT_NEAR(a.centroid.lon, 127.001, 1e-12);

    std::vector<LatLon> closed = open;
    closed.push_back(open.front());
    // A ring that arrives closed must not get a second closing point.
    EXPECT_EQ(measure_track_area(closed).ring, a.ring);

    // An L shape: the planar centroid of its two rectangles, weighted by their degree areas.
    const TrackArea l = measure_track_area({{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}});
    ASSERT_EQ(l.status, TrackArea::Status::Ok);
    // The lower rectangle has area 2 and centre lon 1.0, lat 0.5; the upper one has area 1 and
    // centre lon 0.5, lat 1.5. Both coordinates come to 2.5 / 3, about 0.833.
    EXPECT_NEAR(l.centroid.lon, (1.0 * 2 + 0.5 * 1) / 3, 1e-12);
    EXPECT_NEAR(l.centroid.lat, (0.5 * 2 + 1.5 * 1) / 3, 1e-12);
}

// Three kinds of refusal are kept apart. Fewer than three vertices are too few. Three with equal
// ends pass the count but enclose nothing. Edges that cross or run back over each other are
// invalid, such as the figure eight, whose diagonals meet at 0.5, 0.5.
TEST(TrackArea, RefusedShapes)
{
    struct Case {
        const char* name;
        std::vector<LatLon> vertices;
        TrackArea::Status status;
    };
    const std::vector<Case> cases = {
        {"no vertex", {}, TrackArea::Status::TooFewPoints},
        {"two vertices", {{37, 127}, {37.1, 127}}, TrackArea::Status::TooFewPoints},
        {"three vertices, first and last equal", {{37, 127}, {37.1, 127}, {37, 127}}, TrackArea::Status::NotARing},
        {"figure eight", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, TrackArea::Status::Invalid},
        {"folds back on itself", {{0, 0}, {0, 1}, {0, 2}, {0, 1}}, TrackArea::Status::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(measure_track_area(c.vertices).status, c.status);
    }
}

// Rounding has to come before grouping: 999.96 becomes 1000.0 and only then gains its comma.
// 0.05001 is used rather than 0.05 to stay clear of a tie.
TEST(TrackArea, FormatsWithCommasAndOneDecimal)
{
    const std::vector<std::pair<double, QString>> cases = {
        {12345.678, QStringLiteral("12,345.7")},   {0.04, QStringLiteral("0.0")},
        {0.05001, QStringLiteral("0.1")},          {999.96, QStringLiteral("1,000.0")},
        {123.0, QStringLiteral("123.0")},          {1000000.0, QStringLiteral("1,000,000.0")},
        {9878.24, QStringLiteral("9,878.2")},      {1234567890.06, QStringLiteral("1,234,567,890.1")},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(format_area(value), text) << value;
}

class AreaCommandTest : public AppTest {
protected:
    // Fills a line the way the command tests need it: points, one zero elevation per point, and
    // the path drawn on the map.
    void add_track(const std::vector<LatLon>& points)
    {
        TrackLine line;
        line.points = points;
        line.elevations.assign(points.size(), 0.0);
        line.path = app->map_widget->set_path(points, QStringLiteral("red"), 4);
        app->current_paths.push_back(line);
    }
    // Searches the map itself by text prefix, so an old label left behind is counted even though
    // `area_marker` no longer refers to it.
    std::vector<MarkerRef> labels() const
    {
        std::vector<MarkerRef> out;
        for (const MarkerRef& m : app->map_widget->markers())
            if (m->text().startsWith(QStringLiteral("면적:")))
                out.push_back(m);
        return out;
    }
};

TEST_F(AreaCommandTest, NoTrackAndTooFewPointsWarn)
{
    app->calculate_track_area();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("warning"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("경고"));
    EXPECT_EQ(dialogs->last().text, QStringLiteral("면적을 계산할 트랙(궤적)이 지도에 띄워져 있지 않습니다."));
    EXPECT_EQ(dialogs->last().owner, window.get());

    // The short line comes first and a measurable one second; the warning shows that the command
    // does not move on to the second.
    add_track({{37, 127}, {37.1, 127}});
    add_track(square(37.0, 127.0, 0.001, false));  // only the first line counts
    app->calculate_track_area();
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("warning"));
    EXPECT_EQ(dialogs->last().text, QStringLiteral("면적을 계산하기에는 궤적의 포인트가 너무 적습니다."));
    EXPECT_TRUE(app->map_widget->polygons().empty());
}

TEST_F(AreaCommandTest, DrawsPolygonAndLabelForFirstTrackOnly)
{
    // The two squares differ in place, size and direction, so measuring the wrong one would show
    // in both position and text.
    add_track(square(37.0, 127.0, 0.001, true));
    add_track(square(37.5, 127.5, 0.01, false));
    // Sets a known status and a clean flag; measuring must change neither, as checked further
    // down.
    app->set_status(QStringLiteral("before"), QStringLiteral("blue"));
    app->unsaved_changes = false;
    app->calculate_track_area();

    EXPECT_TRUE(dialogs->shown.empty());
    ASSERT_EQ(app->map_widget->polygons().size(), 1u);
    const PolygonRef polygon = app->area_polygon;
    ASSERT_EQ(polygon, app->map_widget->polygons().front());
    EXPECT_EQ(polygon->outline_name, QStringLiteral("#3498DB"));
    EXPECT_EQ(polygon->border_width, 2);
    EXPECT_EQ(polygon->name, QStringLiteral("track_area"));
    ASSERT_EQ(polygon->points.size(), 5u);
    EXPECT_EQ(polygon->points.front(), polygon->points.back());
    EXPECT_EQ(app->current_paths[0].points.size(), 4u);  // the track itself stays open

    ASSERT_NE(app->area_marker, nullptr);
    EXPECT_EQ(app->area_marker->text(), QStringLiteral("면적:\n9,878.2 m²"));
    // The label sits at the centroid: 37.0 plus half of 0.001.
    EXPECT_NEAR(app->area_marker->position().lat, 37.0005, 1e-12);
    EXPECT_NEAR(app->area_marker->position().lon, 127.0005, 1e-12);
    EXPECT_TRUE(app->area_marker->icon().isNull());
    EXPECT_TRUE(app->area_marker->text_color().isEmpty());
    EXPECT_FALSE(app->area_marker->on_click);
    EXPECT_EQ(app->status_text(), QStringLiteral("before"));
    EXPECT_FALSE(app->unsaved_changes);

    // After the first line is deleted the next one is measured, replacing the first result.
    app->map_widget->remove(app->current_paths[0].path);
    // Erasing moves the second square to the front, where the command looks.
    app->current_paths.erase(app->current_paths.begin());
    app->calculate_track_area();
    ASSERT_EQ(app->map_widget->polygons().size(), 1u);
    EXPECT_NE(app->area_polygon, polygon);
    // `polygon` still holds the first result, so it can be asked whether it has left the map.
    EXPECT_FALSE(polygon->shown());
    ASSERT_EQ(labels().size(), 1u);
    EXPECT_EQ(labels().front(), app->area_marker);
    // The centre of the second square, 37.5 plus half of 0.01.
    EXPECT_NEAR(app->area_marker->position().lat, 37.505, 1e-9);
}

TEST_F(AreaCommandTest, FigureEightKeepsPreviousResult)
{
    add_track(square(37.0, 127.0, 0.001, false));
    app->calculate_track_area();
    // Both handles are kept to prove that the same objects survive, not equal new ones.
    const PolygonRef before = app->area_polygon;
    const MarkerRef label = app->area_marker;

    app->current_paths.front().points = {{37, 127}, {37.001, 127.001}, {37.001, 127}, {37, 127.001}};
    app->calculate_track_area();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("오류"));
    EXPECT_EQ(dialogs->last().text,
              QStringLiteral("트랙이 8자 형태로 교차하거나 꼬여 있어 내부 면적을 하나로 특정해 계산할 수 없습니다."));
    // The refusal must come before the old result is removed, or the user would lose it to a
    // failed attempt.
    EXPECT_EQ(app->area_polygon, before);
    EXPECT_TRUE(before->shown());
    EXPECT_TRUE(label->shown());

    // Three vertices closing on themselves: no polygon, no message, nothing changed.
    app->current_paths.front().points = {{37, 127}, {37.001, 127.001}, {37, 127}};
    app->calculate_track_area();
    // Still the one dialog from the figure eight, so this case passes silently.
    EXPECT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(before->shown());
}

// After "remove everything" the stored handles name objects already gone; measuring again
// removes them harmlessly.
TEST_F(AreaCommandTest, MeasuringAfterObjectsWereClearedIsHarmless)
{
    add_track(square(37.0, 127.0, 0.001, false));
    app->calculate_track_area();
    // Clears the map directly, while `area_polygon` and `area_marker` still refer to the removed
    // objects.
    app->map_widget->delete_all_polygons();
    app->map_widget->delete_all_markers();
    app->calculate_track_area();
    // Exactly one polygon and one label: the new result is drawn once and nothing old returns.
    EXPECT_EQ(app->map_widget->polygons().size(), 1u);
    EXPECT_EQ(labels().size(), 1u);
}
