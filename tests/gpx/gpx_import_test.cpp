/*
 * Checks how a GPX file becomes map content, from the distance formula up to the open command. The
 * core tests call import_gpx_file and look at its lines, waypoints, extent and distance profile,
 * with PROJ's geodesic as the outside measure. The app tests queue dialog answers, open a file by
 * command or by drop, and inspect the tracks, waypoints, chart and map position. They rely on a
 * fixed order: track edit mode is left, the keep questions are asked, old items are removed, and
 * then the file is read and drawn. The last tests watch the wait cursor and the progress dialogs.
 */
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrl>
#include <QFile>
#include <QSplitter>
#include <QTemporaryDir>

#include <geodesic.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "gpx/gpx_import.h"
#include "gpx/gpx_test_support.h"
#include "gpx/track_formats.h"
#include "map/map_view.h"
#include "support/app_fixture.h"

namespace {

// The question asked when track lines are already on the map. Yes keeps the old tracks and
// waypoints; No removes the tracks, and may be followed by a second question about unsaved
// waypoints.
const QString kKeepTitle = QStringLiteral("트랙 추가");
const QString kKeepText = QStringLiteral(
    "기존에 열려있는 트랙을 화면에 유지하고 새 트랙을 추가로 불러오시겠습니까?\n(아니오를 누르면 기존 트랙 지우고 열기)");

// The reference distance in metres on the WGS 84 ellipsoid, computed by the library and not by the
// code under test. The two null arguments are the directions at the end points, which are not
// needed.
double geod(LatLon a, LatLon b)
{
    geod_geodesic g;
    geod_init(&g, 6378137.0, 1 / 298.257223563);
    double s = 0;
    geod_inverse(&g, a.lat, a.lon, b.lat, b.lon, &s, nullptr, nullptr);
    return s;
}

std::vector<LatLon> points_of(const TrackLine& t)
{
    return t.points;
}

}  // namespace

TEST(GpxDistance, AgreesWithTheGeodesicToAMillimetre)
{
    // The pairs go where distance formulas tend to fail: equal points, a step of about a metre,
    // 0.001 degrees across the 180th meridian, and a hop over the pole. The last pair is two
    // exactly opposite points, where simple iterations may not converge.
    const std::vector<std::pair<LatLon, LatLon>> cases = {
        {{37.5, 127.0}, {37.5, 127.0}},           {{37.5, 127.0}, {37.50001, 127.0}},
        {{37.5, 127.0}, {37.52, 127.03}},         {{-33.9, 18.4}, {-33.95, 18.5}},
        {{0.0, 179.9995}, {0.0005, -179.9995}},   {{89.9999, 0.0}, {89.9999, 180.0}},
        {{-89.99, 10.0}, {-89.995, -100.0}},      {{60.0, 10.0}, {60.06, 10.1}},
        {{37.5, 127.0}, {35.1, 129.0}},           {{10.0, 20.0}, {-10.0, -160.0}},
    };
    for (const auto& [a, b] : cases) {
        SCOPED_TRACE(testing::Message() << a.lat << "," << a.lon << " -> " << b.lat << "," << b.lon);
        EXPECT_NEAR(geodesic_distance(a, b), geod(a, b), 1e-3);
        // The reversed pair is held to the same reference value, so the result may not depend on
        // the direction.
        EXPECT_NEAR(geodesic_distance(b, a), geod(a, b), 1e-3);
    }
}

TEST(GpxImportCore, LinesProfileAndExtent)
{
    const GpxImport g = import_gpx_file(fixture(QStringLiteral("mixed.gpx")));
    // Track segments first in file order (empty ones make nothing), then routes.
    ASSERT_EQ(g.lines.size(), 4u);
    EXPECT_EQ(g.lines[0].points.size(), 3u);
    EXPECT_EQ(g.lines[1].points.size(), 2u);
    // A segment with a single point still makes a line of its own, although there is nothing to
    // connect.
    EXPECT_EQ(g.lines[2].points.size(), 1u);
    EXPECT_EQ(g.lines[3].points.size(), 2u);
    EXPECT_EQ(g.lines[0].elevations, (std::vector<double>{10, 0.0, 30.5}));
    EXPECT_EQ(g.lines[3].elevations, (std::vector<double>{50, 0.0}));
    EXPECT_EQ(g.lines[3].points[0], (LatLon{37.51, 127.01}));

    // The profile is one run over the points of the lines, in line order: 3 + 2 + 1 + 2 = 8
    // entries here. The expected values are built by joining the lines the same way.
    std::vector<LatLon> all;
    std::vector<double> heights;
    for (const auto& l : g.lines) {
        all.insert(all.end(), l.points.begin(), l.points.end());
        heights.insert(heights.end(), l.elevations.begin(), l.elevations.end());
    }
    ASSERT_EQ(g.distances.size(), all.size());
    EXPECT_EQ(g.elevations, heights);
    double metres = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0)
            metres += geod(all[i - 1], all[i]);  // the jumps between segments and lines count too
        // The distances add up from 0 at the first point and are in kilometres, so the metres are
        // divided by 1000. The tolerance of 1e-9 km is a thousandth of a millimetre.
        EXPECT_NEAR(g.distances[i], metres / 1000, 1e-9) << i;
    }

    ASSERT_EQ(g.waypoints.size(), 3u);
    EXPECT_EQ(g.waypoints[0].name, QStringLiteral("정상"));
    EXPECT_EQ(g.waypoints[1].name, QStringLiteral("이름 없음"));
    EXPECT_EQ(g.waypoints[2].name, QStringLiteral("이름 없음"));
    // The south-west corner, 37.499 and 126.999, is the one point of the third line, so a line too
    // short to draw still widens the extent.
    EXPECT_EQ(g.min_lat, 37.499);
    EXPECT_EQ(g.max_lat, 37.511);
    EXPECT_EQ(g.min_lon, 126.999);
    EXPECT_EQ(g.max_lon, 127.011);
}

TEST(GpxImportCore, OneWordingForEveryReadFailure)
{
    using Step = gpx::Error::Step;
    const QString path = QStringLiteral("/data/산행.gpx");
    struct Case {
        gpx::Error error;
        QString text;
    };
    // The wording depends on the step that failed. Opening names the path and gives the system's
    // text, reading gives the system's text only, and a content error gives the reason, with the
    // line number in front when there is one.
    const std::vector<Case> cases = {
        {gpx::Error(Step::Open, QStringLiteral("No such file or directory")),
         QStringLiteral("GPX 파일을 열 수 없습니다.\n/data/산행.gpx\nNo such file or directory")},
        {gpx::Error(Step::Read, QStringLiteral("Input/output error")),
         QStringLiteral("GPX 파일을 읽는 중 오류가 났습니다.\nInput/output error")},
        {gpx::Error(Step::Content, QStringLiteral("여는 태그와 닫는 태그가 맞지 않습니다."), 12),
         QStringLiteral("GPX 파일을 읽을 수 없습니다.\n12번째 줄: 여는 태그와 닫는 태그가 맞지 않습니다.")},
        {gpx::Error(Step::Content, QStringLiteral("내용이 없습니다.")),
         QStringLiteral("GPX 파일을 읽을 수 없습니다.\n내용이 없습니다.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_failure_text(path, c.error), c.text);

    // What the reader reports for a real broken file, composed.
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.gpx"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">\n<wpt lat=\"1\" lon=\"2\"></trk>\n</gpx>\n");
    // Closing writes the buffered bytes out; the importer opens the file by name and would
    // otherwise find it empty.
    f.close();
    try {
        import_gpx_file(broken);
        // Without this, an import that reads the broken file without complaint would pass the
        // test.
        ADD_FAILURE() << "read without error";
    } catch (const gpx::Error& e) {
        EXPECT_EQ(read_failure_text(broken, e),
                  QStringLiteral("GPX 파일을 읽을 수 없습니다.\n3번째 줄: 여는 태그와 닫는 태그가 맞지 않습니다."));
    }
}

TEST(GpxImportCore, FormatsAreFoundByTheFileName)
{
    ASSERT_FALSE(track_file_formats().empty());
    EXPECT_EQ(track_file_formats().front().label, QStringLiteral("GPX 파일"));
    EXPECT_EQ(track_file_formats().front().pattern, QStringLiteral("*.gpx"));
    struct Case {
        const char* path;
        bool claimed;
    };
    // Only the ending of the file name counts, in upper or lower case. A further ending after
    // .gpx, a name with no dot and a folder called data.gpx do not qualify.
    const std::vector<Case> cases = {
        {"/data/산행.gpx", true},  {"/data/TRACK.GPX", true}, {"C:/트랙/a b.Gpx", true},
        {"/data/a.gpx.bak", false}, {"/data/gpx", false},      {"/data.gpx/track.kml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_track_file(QString::fromUtf8(c.path)), c.claimed);
        // A name no format claims is read as GPX, as the file dialog's choice always was.
        EXPECT_EQ(&track_file_format_for(QString::fromUtf8(c.path)), &track_file_formats().front());
    }
}

TEST(GpxImportCore, EverySampleFileOpens)
{
    const QDir dir(sample_gpx(QString()));
    const QStringList files = dir.entryList({QStringLiteral("*.gpx")}, QDir::Files);
    // Guards the loop below: with a wrong or empty folder it would run zero times and pass.
    ASSERT_GE(files.size(), 12);
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const GpxImport g = import_gpx_file(dir.filePath(f));
        EXPECT_TRUE(!g.lines.empty() || !g.waypoints.empty());
        // The profile's two lists are read by the same index, so they must be equally long; the
        // same holds for the points and elevations of a line.
        EXPECT_EQ(g.distances.size(), g.elevations.size());
        for (const auto& l : g.lines)
            EXPECT_EQ(l.points.size(), l.elevations.size());
    }
    const GpxImport m = import_gpx_file(dir.filePath(QStringLiteral("Mojstrovka.gpx")));
    EXPECT_EQ(m.distances.size(), 184u);
    // The sum of its 183 steps on the WGS 84 ellipsoid, worked out apart from the program
    // (PROJ's geod_inverse over the file's points): 2700.9175 m, in km.
    EXPECT_NEAR(m.distances.back(), 2.700917530758, 1e-6);
    const GpxImport r = import_gpx_file(dir.filePath(QStringLiteral("route.gpx")));
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].points.size(), 55u);
    const GpxImport no_ele = import_gpx_file(dir.filePath(QStringLiteral("cerknicko-jezero-without-elevations.gpx")));
    // A point without an elevation counts as 0.0 instead of being left out, which keeps the
    // elevations in step with the points.
    for (double e : no_ele.elevations)
        EXPECT_EQ(e, 0.0);
}

TEST_F(AppTest, ImportDrawsTracksWaypointsProfileAndCentres)
{
    // The route, the history entry, the flag and the status text are set up so that the end of the
    // test can show that the import did not touch them.
    app->route_points = {{37.0, 127.0}, {37.1, 127.1}};
    app->history_stack.push_back({});
    app->unsaved_changes = true;
    app->set_status(QStringLiteral("전"), QStringLiteral("blue"));

    dialogs->answer_file(fixture(QStringLiteral("mixed.gpx")));
    app->load_gpx();

    ASSERT_EQ(dialogs->shown.size(), 1u);  // the file dialog only: no question, no message
    EXPECT_EQ(dialogs->shown[0].kind, QStringLiteral("open_file"));
    EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("GPX 파일 선택"));
    EXPECT_EQ(dialogs->shown[0].owner, window.get());
    ASSERT_EQ(dialogs->shown[0].filters.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].filters[0].label, QStringLiteral("GPX 파일"));
    EXPECT_EQ(dialogs->shown[0].filters[0].patterns, QStringLiteral("*.gpx"));

    ASSERT_EQ(app->current_paths.size(), 4u);
    for (const TrackLine& t : app->current_paths) {
        // An assertion that ends the test, since the following lines go through this reference.
        ASSERT_TRUE(t.path);
        EXPECT_TRUE(t.path->shown());
        EXPECT_EQ(t.path->points, t.points);
        EXPECT_EQ(t.path->color_name, QStringLiteral("red"));
        EXPECT_EQ(t.path->width, 4);
        EXPECT_EQ(t.points.size(), t.elevations.size());
    }
    // The single-point segment also becomes a track line on the map, so the tracks match the
    // importer's lines one for one.
    EXPECT_EQ(points_of(app->current_paths[2]), (std::vector<LatLon>{{37.499, 126.999}}));

    ASSERT_EQ(app->waypoints.size(), 3u);
    EXPECT_EQ(app->waypoints[0]->text(), QStringLiteral("정상"));
    EXPECT_EQ(app->waypoints[1]->text(), QStringLiteral("이름 없음"));
    EXPECT_EQ(app->waypoints[2]->position(), (LatLon{37.503, 127.003}));
    EXPECT_TRUE(app->waypoints[0]->on_click);
    EXPECT_TRUE(app->waypoints[0]->shown());

    // Profile: drawn and shown, one point per track and route point.
    EXPECT_TRUE(app->graph_visible);
    EXPECT_EQ(app->main_paned->count(), 2);
    QLineSeries* line = profile_line(app);
    ASSERT_TRUE(line);
    // The same file read directly gives the expected profile, so this test checks the drawing and
    // leaves the calculation to the core tests. On the chart, x is the distance in kilometres and
    // y the elevation.
    const GpxImport expected = import_gpx_file(fixture(QStringLiteral("mixed.gpx")));
    ASSERT_EQ(line->count(), int(expected.distances.size()));
    for (int i = 0; i < line->count(); ++i)
        EXPECT_EQ(line->at(i), QPointF(expected.distances[i], expected.elevations[i]));

    // The map centres on the middle of the extent, here (37.499 + 37.511) / 2 = 37.505, with zoom
    // 16.
    EXPECT_NEAR(app->map_widget->center().lat, (37.499 + 37.511) / 2, 1e-9);
    EXPECT_NEAR(app->map_widget->center().lon, (126.999 + 127.011) / 2, 1e-9);
    EXPECT_EQ(app->map_widget->zoom(), 16);

    // Untouched: the drawn route, the flag, the history and the status line.
    EXPECT_EQ(app->route_points.size(), 2u);
    EXPECT_TRUE(app->unsaved_changes);
    EXPECT_EQ(app->history_stack.size(), 1u);
    EXPECT_EQ(app->status_text(), QStringLiteral("전"));
}

TEST_F(AppTest, ImportWaypointsUseTheCurrentIconStyle)
{
    // Set before the import, because the markers get their icon while they are being created.
    app->marker_style = QStringLiteral("large");
    dialogs->answer_file(fixture(QStringLiteral("waypoints_only.gpx")));
    app->load_gpx();
    ASSERT_EQ(app->waypoints.size(), 2u);
    // The expected size comes from the app's own icon function, so the test need not repeat the
    // dimensions.
    const QImage expected = app->get_custom_marker_icon(QStringLiteral("large")).value_or(QImage());
    EXPECT_EQ(app->waypoints[0]->icon().size(), expected.size());
}

TEST_F(AppTest, ImportKeepsOrReplacesWhatIsThere)
{
    // The map is still empty, so this first import asks no question and no answer is queued for
    // one.
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    app->load_gpx();
    ASSERT_EQ(app->current_paths.size(), 1u);
    // These references are held by the test itself, so it can still ask the old items whether they
    // are shown after the app has let go of them.
    const PathRef old_path = app->current_paths[0].path;
    const MarkerRef old_marker = app->waypoints.at(0);

    // Yes keeps: new items come after the old; the profile and centre are the new file's alone.
    dialogs->answer_file(fixture(QStringLiteral("mixed.gpx")));
    dialogs->answer_yes_no(true);
    app->load_gpx();
    const auto& asked = dialogs->shown.at(dialogs->shown.size() - 1);
    EXPECT_EQ(asked.kind, QStringLiteral("yes_no"));
    EXPECT_EQ(asked.title, kKeepTitle);
    EXPECT_EQ(asked.text, kKeepText);
    EXPECT_EQ(asked.owner, window.get());
    // One old track line plus the four of mixed.gpx; likewise 1 + 3 = 4 waypoints below.
    ASSERT_EQ(app->current_paths.size(), 5u);
    EXPECT_EQ(app->current_paths[0].path, old_path);
    EXPECT_TRUE(old_path->shown());
    ASSERT_EQ(app->waypoints.size(), 4u);
    EXPECT_EQ(app->waypoints[0], old_marker);
    // The 8 points of mixed.gpx alone: the kept track is on the map but not in the profile. The
    // next check shows that the chart was replaced and not added to.
    EXPECT_EQ(profile_line(app)->count(), 8);
    EXPECT_EQ(charts_of(app).size(), 1);
    EXPECT_NEAR(app->map_widget->center().lat, 37.505, 1e-9);

    // No replaces: old tracks and waypoints leave the map.
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    dialogs->answer_yes_no(false);
    app->load_gpx();
    ASSERT_EQ(app->current_paths.size(), 1u);
    EXPECT_FALSE(old_path->shown());
    EXPECT_FALSE(old_marker->shown());
    EXPECT_EQ(app->waypoints.size(), 1u);
    // The map itself is counted too, not only the app's lists: an item dropped from a list without
    // being removed from the map would stay drawn.
    EXPECT_EQ(app->map_widget->paths().size(), 1u);
    EXPECT_EQ(app->map_widget->markers().size(), 1u);
}

TEST_F(AppTest, ImportWithoutTrackLinesAsksNothingAndDropsOldWaypoints)
{
    const MarkerRef old = app->map_widget->set_marker(10, 10, QStringLiteral("old"));
    // No unsaved change is flagged, so this waypoint may go without a question, and the file
    // dialog is the only dialog shown.
    app->waypoints.push_back(old);
    // Far from the file's waypoints, so the check of the centre proves that the map has moved.
    app->map_widget->set_position(1, 2);

    dialogs->answer_file(fixture(QStringLiteral("waypoints_only.gpx")));
    app->load_gpx();

    EXPECT_EQ(dialogs->shown.size(), 1u);
    EXPECT_FALSE(old->shown());
    ASSERT_EQ(app->waypoints.size(), 2u);
    EXPECT_EQ(app->waypoints[0]->text(), QStringLiteral("A"));
    // Waypoints alone: the pane stays as it was, the map centres on them.
    EXPECT_FALSE(app->graph_visible);
    EXPECT_TRUE(charts_of(app).isEmpty());
    EXPECT_NEAR(app->map_widget->center().lat, 33.5, 1e-9);
    EXPECT_NEAR(app->map_widget->center().lon, 126.5, 1e-9);
    EXPECT_EQ(app->map_widget->zoom(), 16);
}

TEST_F(AppTest, KeptTracksAndAFileWithoutTracksPlotAnEmptyProfile)
{
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    app->load_gpx();
    // Hides the pane opened by the first import, so that the second one has to open it again.
    app->toggle_graph();
    ASSERT_FALSE(app->graph_visible);

    dialogs->answer_file(fixture(QStringLiteral("waypoints_only.gpx")));
    dialogs->answer_yes_no(true);
    app->load_gpx();
    // The opposite of waypoints alone on an empty map: here a kept track line is present, so the
    // pane opens. The profile covers only the new file, which has no track points, so the line has
    // no points.
    EXPECT_TRUE(app->graph_visible);
    ASSERT_TRUE(profile_line(app));
    EXPECT_EQ(profile_line(app)->count(), 0);
    EXPECT_EQ(app->current_paths.size(), 1u);
    EXPECT_EQ(app->waypoints.size(), 3u);
    EXPECT_NEAR(app->map_widget->center().lat, 33.5, 1e-9);
}

TEST_F(AppTest, ImportOfAnEmptyFileDoesNothingMore)
{
    // A position and zoom that an import would not give, so that a map moved by a file with no
    // content would be noticed.
    app->map_widget->set_position(1, 2);
    app->map_widget->set_zoom(5);
    dialogs->answer_file(fixture(QStringLiteral("nothing.gpx")));
    app->load_gpx();
    EXPECT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(app->current_paths.empty());
    EXPECT_FALSE(app->graph_visible);
    EXPECT_TRUE(charts_of(app).isEmpty());
    EXPECT_NEAR(app->map_widget->center().lat, 1, 1e-9);
    EXPECT_EQ(app->map_widget->zoom(), 5);
}

TEST_F(AppTest, CancelledFileDialogChangesNothing)
{
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    app->load_gpx();
    // An empty path is how the file dialog reports a cancel.
    dialogs->answer_file(QString());
    app->load_gpx();
    // Two file dialogs and nothing else: although a track is on the map, a cancelled choice ends
    // the command before the keep question.
    EXPECT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(app->current_paths.size(), 1u);
}

TEST_F(AppTest, AFailedReadComesAfterTheRemovals)
{
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    app->load_gpx();
    // Kept to check that the same chart object is still there after the failed reads, not a new
    // one that looks alike.
    QChartView* chart = charts_of(app).value(0);
    app->map_widget->set_position(1, 2);
    app->map_widget->set_zoom(5);

    struct Case {
        QString file;
        QString says;
    };
    const QTemporaryDir dir;
    const std::vector<Case> cases = {
        {fixture(QStringLiteral("truncated.gpx")), QStringLiteral("5번째 줄: 파일이 중간에 끝났습니다.")},
        {dir.filePath(QStringLiteral("gone.gpx")), QStringLiteral("GPX 파일을 열 수 없습니다.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The first case finds the track loaded above and is asked about it. Its removal is not
        // undone by the failed read, so the second case starts without tracks and gets no
        // question; an answer queued for it would be left over.
        const bool had_tracks = !app->current_paths.empty();
        dialogs->answer_file(c.file);
        if (had_tracks)
            dialogs->answer_yes_no(false);
        dialogs->shown.clear();
        app->load_gpx();
        const auto boxes = dialogs->messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
        EXPECT_EQ(boxes[0].title, QStringLiteral("오류"));
        EXPECT_TRUE(boxes[0].text.contains(c.says)) << boxes[0].text.toStdString();
        // The old items are gone although nothing replaced them, because they are removed before
        // the file is read.
        EXPECT_TRUE(app->current_paths.empty());
        EXPECT_TRUE(app->waypoints.empty());
        EXPECT_TRUE(app->map_widget->paths().empty());
        EXPECT_TRUE(app->map_widget->markers().empty());
        // Nothing of the new file, and the old chart and map position stay.
        EXPECT_EQ(charts_of(app).value(0), chart);
        EXPECT_NEAR(app->map_widget->center().lat, 1, 1e-9);
        EXPECT_EQ(app->map_widget->zoom(), 5);
    }
}

TEST_F(AppTest, ImportLeavesTrackEditModeFirst)
{
    app->toggle_track_edit_mode();
    ASSERT_TRUE(app->is_track_edit_mode);  // the editor is always there: its absence fails
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    app->load_gpx();  // no track lines: no question
    EXPECT_FALSE(app->is_track_edit_mode);

    app->toggle_track_edit_mode();
    ASSERT_TRUE(app->is_track_edit_mode);
    // Starts as true so that the test also fails if the question is not asked and the callback
    // does not run.
    bool mode_when_asked = true;
    // A file that cannot be read, with a track line now on the map: the keep question comes first,
    // and the read fails after it.
    dialogs->answer_file(fixture(QStringLiteral("truncated.gpx")));
    dialogs->answer_with([&] { mode_when_asked = app->is_track_edit_mode; });
    dialogs->answer_yes_no(true);
    app->load_gpx();
    EXPECT_FALSE(mode_when_asked);
    EXPECT_FALSE(app->is_track_edit_mode);  // also when the read then fails
    // With Yes, the old track survives the failed read, in contrast to the No answer in the test
    // above.
    EXPECT_EQ(app->current_paths.size(), 1u);
}

// Unsaved waypoints are never removed without asking: Yes keeps them (like the track
// question's Yes), No removes them; saved waypoints go as before, without a question.
TEST_F(AppTest, ImportAsksBeforeRemovingUnsavedWaypoints)
{
    const QString waypoint_title = QStringLiteral("지점 유지");
    const QString waypoint_text = QStringLiteral(
        "저장되지 않은 지점이 있습니다.\n기존 지점을 화면에 유지하고 새 파일을 불러오시겠습니까?\n"
        "(아니오를 누르면 기존 지점 지우고 열기)");
    struct Case {
        const char* name;
        bool tracks;                     // a track line is on the map (the track question comes first)
        bool unsaved;
        std::vector<bool> answers;       // in the order asked
        QStringList titles;              // the questions expected
        bool waypoint_stays;
        bool track_stays;
    };
    // The two questions depend on each other. No to the track question leaves unsaved waypoints to
    // be asked about separately, while Yes covers the waypoints too, so a single answer is enough.
    // Saved waypoints are removed without a question.
    const std::vector<Case> cases = {
        {"unsaved_yes_keeps", false, true, {true}, {waypoint_title}, true, false},
        {"unsaved_no_removes", false, true, {false}, {waypoint_title}, false, false},
        {"saved_goes_unasked", false, false, {}, {}, false, false},
        {"tracks_no_then_keep_waypoints", true, true, {false, true}, {kKeepTitle, waypoint_title}, true, false},
        {"tracks_no_then_remove_both", true, true, {false, false}, {kKeepTitle, waypoint_title}, false, false},
        {"tracks_yes_keeps_all", true, true, {true}, {kKeepTitle}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->shown.clear();
        // Each case needs an empty map. The drawn items are removed from the map first, while the
        // lists still hold the references needed to do so; the lists are cleared after that.
        for (const TrackLine& t : app->current_paths)
            app->map_widget->remove(t.path);
        app->current_paths.clear();
        for (const MarkerRef& m : app->waypoints)
            app->map_widget->remove(m);
        app->waypoints.clear();
        // Stays null in the cases without a track, which the check near the end of the loop tests
        // for.
        PathRef track;
        if (c.tracks) {
            const std::vector<LatLon> points{{1, 1}, {1.1, 1.1}};
            track = app->map_widget->set_path(points, QStringLiteral("red"), 4);
            app->current_paths.push_back(TrackLine{points, {0, 0}, track});
        }
        const MarkerRef mine = app->map_widget->set_marker(10, 10, QStringLiteral("내 지점"));
        app->waypoints.push_back(mine);
        app->unsaved_changes = c.unsaved;

        dialogs->answer_file(fixture(QStringLiteral("waypoints_only.gpx")));
        for (bool a : c.answers)
            dialogs->answer_yes_no(a);
        app->load_gpx();

        // The queued answers were all used, so no expected question was skipped.
        EXPECT_EQ(dialogs->pending(), 0u);
        QStringList asked;
        for (const auto& shown : dialogs->shown)
            if (shown.kind == QStringLiteral("yes_no")) {
                asked << shown.title;
                if (shown.title == waypoint_title) {
                    EXPECT_EQ(shown.text, waypoint_text);
                    EXPECT_EQ(shown.owner, window.get());
                }
            }
        EXPECT_EQ(asked, c.titles);
        EXPECT_EQ(mine->shown(), c.waypoint_stays);
        // A kept waypoint stays at the front of the list, with the file's two behind it: 3 in all,
        // or 2 when it was removed.
        EXPECT_EQ(!app->waypoints.empty() && app->waypoints[0] == mine, c.waypoint_stays);
        EXPECT_EQ(app->waypoints.size(), (c.waypoint_stays ? 1u : 0u) + 2u);
        if (track)
            EXPECT_EQ(track->shown(), c.track_stays);
        // Opening a file leaves the flag as it was, whichever way the questions are answered.
        EXPECT_EQ(app->unsaved_changes, c.unsaved);
    }
}

// A GPX file dropped on the window opens as "gpx열기" would, with the same keep question;
// other files are not taken.
TEST_F(AppTest, DroppedGpxFileOpensWithTheKeepQuestion)
{
    window->show();
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    app->load_gpx();
    ASSERT_EQ(app->current_paths.size(), 1u);
    dialogs->shown.clear();

    // Plays the part of the window system: an enter event first, and the drop only if the window
    // accepted the enter. Returns whether it was accepted.
    auto drop = [&](const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at(300, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        if (accepted)
            QApplication::sendEvent(window.get(), &dropped);
        // Lets work that the drop handler may have queued run before the checks.
        QCoreApplication::processEvents();
        return accepted;
    };

    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    // Creates an empty file; the temporary QFile closes it at the end of the statement. The path
    // then exists, so the refusal cannot be put down to a missing file.
    QFile(text).open(QIODevice::WriteOnly);
    EXPECT_FALSE(drop(text));
    EXPECT_TRUE(dialogs->shown.empty());

    dialogs->answer_yes_no(true);
    EXPECT_TRUE(drop(fixture(QStringLiteral("mixed.gpx"))));
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, kKeepTitle);
    EXPECT_EQ(dialogs->shown[0].text, kKeepText);
    EXPECT_EQ(app->current_paths.size(), 5u);
    EXPECT_EQ(app->map_widget->zoom(), 16);
}

// The wait cursor shows while the file is read (a pipe here, so the reading waits until the
// test has seen the cursor), and is gone again afterwards.
TEST_F(AppTest, OpeningAGpxFileShowsTheWaitCursorWhileReading)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("slow.gpx"));
    // Opening a pipe for reading blocks until someone opens it for writing, and this test's writer
    // does so only after looking for the cursor. The reading is thereby held up without any
    // guessed delays.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QFile source(fixture(QStringLiteral("other_track.gpx")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray content = source.readAll();

    // Atomic because the writer thread sets it and the test's thread reads it.
    std::atomic<bool> busy_seen{false};
    std::thread writer([&] {
        // Looks every 5 ms, 3000 ms of waiting at most. If the cursor does not appear, the writer
        // goes on and feeds the pipe anyway, so the test fails on its check instead of hanging.
        for (int waited = 0; waited < 3000 && !busy_seen; waited += 5) {
            const QCursor* c = QApplication::overrideCursor();
            busy_seen = c && c->shape() == Qt::WaitCursor;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The pipe is closed when this object goes out of scope, and that gives the reader its end
        // of file.
        QFile out(pipe);
        if (out.open(QIODevice::WriteOnly))
            out.write(content);
    });
    // Runs on the test's thread and does not return before the content has come through the pipe.
    app->open_gpx_file(pipe);
    // Joined before the results are checked and before the folder with the pipe is removed; a
    // thread still joinable at its destruction would end the program.
    writer.join();
    EXPECT_TRUE(busy_seen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(app->current_paths.size(), 1u);
}

namespace {

// Notes every progress dialog that is shown, with the highest value it reached.
struct ProgressWatch : QObject {
    QStringList labels;
    // Below the values of a dialog in progress, so a run in which no dialog appears leaves it at
    // -1.
    int highest = -1;
    // Installed on the application object, so it sees the events of other objects, widgets among
    // them, before they do.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Only events of a living dialog: its destruction sends events too.
        if (e->type() != QEvent::Show && e->type() != QEvent::Paint)
            return false;
        if (auto* d = qobject_cast<QProgressDialog*>(o)) {
            // Labels are collected on each show, so a dialog shown twice or a second dialog adds
            // an entry and breaks the comparison with a list of one.
            if (e->type() == QEvent::Show)
                labels << d->labelText();
            // Sampled when the dialog is shown or painted. A value that is set but not painted
            // before the next one is missed, so this is a lower bound on the progress made.
            highest = std::max(highest, d->value());
        }
        // False passes the event on, so watching does not change how the dialog behaves.
        return false;
    }
};

QString write_track(const QString& path, int points)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n");
    // The step of 1e-6 degrees is the last of the six decimals written, so neighbouring points
    // differ: 37.000000, 37.000001 and so on. Elevations run from 0 to 299 and start over.
    for (int i = 0; i < points; ++i)
        f.write(QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele></trkpt>\n")
                    .arg(37 + i * 1e-6, 0, 'f', 6)
                    .arg(127 + i * 1e-6, 0, 'f', 6)
                    .arg(i % 300)
                    .toUtf8());
    f.write("</trkseg></trk></gpx>\n");
    // The file is closed when f is destroyed on return, so the caller can open it straight away.
    return path;
}

}  // namespace

// Opening a file of more than 100,000 points shows a progress dialog; a small file does not.
TEST_F(AppTest, OpeningAVeryLargeGpxShowsProgress)
{
    window->show();
    QTemporaryDir dir;
    ProgressWatch watch;
    qApp->installEventFilter(&watch);
    app->open_gpx_file(write_track(dir.filePath(QStringLiteral("small.gpx")), 5000));
    // 5,000 points lie well below the limit of 100,000.
    EXPECT_TRUE(watch.labels.isEmpty());
    dialogs->answer_yes_no(false);  // the track question: the small file's track goes
    app->open_gpx_file(write_track(dir.filePath(QStringLiteral("large.gpx")), 150000));
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.labels, QStringList{QStringLiteral("GPX 파일을 여는 중입니다...")});
    // The value is read only on show and paint events, so passing 500 means the dialog was redrawn
    // while the work went on.
    EXPECT_GT(watch.highest, 500);
    ASSERT_EQ(app->current_paths.size(), 1u);
    EXPECT_EQ(app->current_paths[0].points.size(), 150000u);
    // The dialog is destroyed afterwards and not merely hidden, or it would still be found among
    // the window's children.
    EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty());
}

// Saving that many points shows how far the writing is too; the file holds them all.
TEST_F(AppTest, SavingAVeryLargeGpxShowsProgress)
{
    window->show();
    QTemporaryDir dir;
    // Opened before the watch is installed, since opening this many points shows a progress dialog
    // too, and its label would be counted with that of the save.
    app->open_gpx_file(write_track(dir.filePath(QStringLiteral("large.gpx")), 150000));
    ASSERT_EQ(app->current_paths.size(), 1u);
    ProgressWatch watch;
    qApp->installEventFilter(&watch);
    const QString out = dir.filePath(QStringLiteral("saved.gpx"));
    dialogs->answer_string(QStringLiteral("big"));
    dialogs->answer_file(out);
    app->save_gpx_event(std::nullopt);
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.labels, QStringList{QStringLiteral("GPX 파일을 저장하는 중입니다...")});
    EXPECT_GT(watch.highest, 500);
    EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty());
    // Reading the saved file back proves that no point was lost, for example where the writing
    // paused to update the progress.
    EXPECT_EQ(import_gpx_file(out).lines.at(0).points.size(), 150000u);
}
