/*
 * Runs the four save commands with scripted dialog answers and checks the files they write, the
 * texts they show and the unsaved flag. A test fills the app's waypoints, route points, route
 * markers and track lines, queues a name and a path, then runs a command. The good files are read
 * back with gpxpy, and several are checked against the GPX schema too, so the writer is not judged
 * by the program's own reader alone. One table holds the commands with their expected texts, and
 * the tests of dialogs, cancelling and failed writes loop over it. The last tests call the
 * document builders directly, without the app.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "gpx/gpx_export.h"
#include "gpx/gpx_reader.h"
#include "gpx/gpx_test_support.h"
#include "map/map_view.h"
#include "support/app_fixture.h"
#include "support/file_size_limit.h"
#include "support/gpx_schema.h"

namespace {

// What python3-gpxpy, an outside reader, makes of a file: one line per item, numbers as
// Python prints them.
QString read_with_gpxpy(const QString& path)
{
    // %r keeps the numbers as Python has them, so 101 comes out as 101.0 and a missing elevation
    // as None; a missing or empty name becomes '-'. print() puts a space between its arguments, so
    // a route point starts with two spaces and a track point with three.
    static const char* script = R"(
import sys, gpxpy
g = gpxpy.parse(open(sys.argv[1], encoding='utf-8'))
def pt(p):
    return '%r %r %r %s' % (p.latitude, p.longitude, p.elevation, p.name or '-')
for w in g.waypoints: print('W', pt(w))
for r in g.routes:
    print('R', r.name)
    for p in r.points: print(' ', pt(p))
for t in g.tracks:
    print('T', t.name)
    for s in t.segments:
        print(' S')
        for p in s.points: print('  ', pt(p))
)";
    QProcess p;
    // With -c, Python puts the argument after the script into sys.argv[1], which is where the
    // script takes the path from.
    p.start(QStringLiteral("/usr/bin/python3"),  // Debian's, where python3-gpxpy is
            {QStringLiteral("-c"), QString::fromUtf8(script), path});
    // A failure comes back as text instead of stopping the test, so the caller's comparison fails
    // and prints Python's own error. Not starting, taking over 60 seconds and a non-zero exit code
    // all end here.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("gpxpy failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text for an unreadable file differs from the old content the tests compare with, so a file
// that was deleted fails the comparison and the output shows why.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// One save command with what the user should see. The status line is done plus the typed name, the
// success box is success plus the path, and the error box starts with failure. The nothing text is
// the whole message when there is nothing to save.
struct SaveCommand {
    const char* label;
    void (MapApp::*run)(std::optional<LatLon>);
    QString prompt_title;
    QString prompt;
    QString dialog_title;
    // How many file type filters the save dialog offers. The route save has 2, the second being
    // *.rte.gpx; the others have 1.
    size_t filters;
    QString done;
    QString success;
    QString failure;
    QString nothing;
};

const QString kFilePrompt = QStringLiteral("파일 이름을 입력하세요:\n(확장자 제외하고 입력)");

const std::vector<SaveCommand>& commands()
{
    // Built on the first call, which comes from inside a test, so kFilePrompt is already
    // initialised by then. The rows are compared with what the dialogs really showed, so a changed
    // wording in the app must be changed here too.
    static const std::vector<SaveCommand> list = {
        {"route", &MapApp::save_route_event, QStringLiteral("경로 저장"),
         QStringLiteral("경로 이름을 입력하세요:\n(확장자 제외하고 입력)"), QStringLiteral("경로 저장 위치"), 2,
         QStringLiteral("경로 저장 완료:\n"), QStringLiteral("경로가 성공적으로 저장되었습니다.\n"),
         QStringLiteral("경로 저장 중 오류 발생:\n"), QStringLiteral("저장할 경로점이 없습니다.")},
        {"waypoints", &MapApp::save_waypoints_event, QStringLiteral("지점 저장"), kFilePrompt,
         QStringLiteral("지점 저장 위치"), 1, QStringLiteral("지점 저장 완료:\n"),
         QStringLiteral("지점(경로점 포함)이 성공적으로 저장되었습니다.\n"), QStringLiteral("지점 저장 중 오류 발생:\n"),
         QStringLiteral("저장할 지점(또는 경로점)이 없습니다.")},
        {"all", &MapApp::save_gpx_event, QStringLiteral("GPX 저장"), kFilePrompt, QStringLiteral("GPX 저장 위치"), 1,
         QStringLiteral("GPX 저장 완료:\n"), QStringLiteral("전체 GPX 데이터가 성공적으로 저장되었습니다.\n"),
         QStringLiteral("GPX 저장 중 오류 발생:\n"), QStringLiteral("저장할 데이터가 없습니다.")},
        {"track", &MapApp::save_track_event, QStringLiteral("트랙 저장"),
         QStringLiteral("트랙 이름을 입력하세요:\n(확장자 제외하고 입력)"), QStringLiteral("트랙 저장 위치"), 1,
         QStringLiteral("트랙 저장 완료:\n"), QStringLiteral("트랙이 성공적으로 저장되었습니다.\n"),
         QStringLiteral("트랙 저장 중 오류 발생:\n"), QStringLiteral("저장할 트랙(궤적) 점이 없습니다.")},
    };
    return list;
}

// Googletest makes a new fixture object for each test, so app state and the temporary folder do
// not carry over from one test to the next.
class GpxSaveTest : public AppTest {
protected:
    // One waypoint A, a two-point route with its markers R1 and R2, and one track line.
    void add_trip()
    {
        app->waypoints.push_back(app->map_widget->set_marker(37.5, 127.0, QStringLiteral("A")));
        // Route points and route markers are separate lists and are saved differently. The whole
        // save writes the points as an unnamed route and the markers as the waypoints R1 and R2,
        // so the two have to be filled together for a realistic trip.
        app->route_points = {{37.51, 127.01}, {37.52, 127.02}};
        app->route_markers.push_back(app->map_widget->set_marker(37.51, 127.01, QStringLiteral("R1")));
        app->route_markers.push_back(app->map_widget->set_marker(37.52, 127.02, QStringLiteral("R2")));
        add_track({{37.6, 127.1}, {37.61, 127.11}, {37.62, 127.125}}, {100.5, 101, 99.25});
    }
    void add_track(std::vector<LatLon> points, std::vector<double> elevations)
    {
        // The line is drawn first because the next statement moves points away; drawing afterwards
        // would get an empty vector.
        PathRef drawn = app->map_widget->set_path(points, QStringLiteral("red"), 4);
        app->current_paths.push_back(TrackLine{std::move(points), std::move(elevations), drawn});
    }
    // Runs a save with a name and a path; returns the path.
    QString save(void (MapApp::*run)(std::optional<LatLon>), const QString& name, const QString& file)
    {
        const QString path = dir.filePath(file);
        // Both answers have to be queued before the command runs, since it asks for them while
        // running: the name first, then the file.
        dialogs->answer_string(name);
        dialogs->answer_file(path);
        (app->*run)(std::nullopt);
        return path;
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(GpxSaveTest, RouteSaveWritesNumberedWaypointsAndTheRoute)
{
    // No markers are added, so the names P001 to P003 in the file can come only from numbering the
    // points. The same names appear on the waypoints and on the route points.
    app->route_points = {{37.5, 127.0}, {37.501, 127.002}, {37.5025, 127.0031}};
    // Raised by hand so that the check further down proves that the save cleared it.
    app->unsaved_changes = true;
    app->is_routing_mode = true;
    const QString path = save(&MapApp::save_route_event, QStringLiteral("walk"), QStringLiteral("walk.gpx"));

    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->messages()[0].title, QStringLiteral("성공"));
    EXPECT_EQ(read_with_gpxpy(path), QStringLiteral("W 37.5 127.0 None P001\n"
                                                    "W 37.501 127.002 None P002\n"
                                                    "W 37.5025 127.0031 None P003\n"
                                                    "R walk\n"
                                                    "  37.5 127.0 None P001\n"
                                                    "  37.501 127.002 None P002\n"
                                                    "  37.5025 127.0031 None P003\n"));
    EXPECT_EQ(gpx_schema_errors(path), QString());
    EXPECT_FALSE(app->unsaved_changes);
    // Saving leaves the route and its mode alone.
    EXPECT_TRUE(app->is_routing_mode);
    EXPECT_EQ(app->route_points.size(), 3u);
}

TEST_F(GpxSaveTest, TripThroughTheWholeSaveAndTheTrackSave)
{
    add_trip();
    const QString all = save(&MapApp::save_gpx_event, QStringLiteral("trip"), QStringLiteral("all.gpx"));
    // In the whole save the route is named with "_Route" and its points have no names, unlike in
    // the route save. A single track line takes the typed name without a number. Waypoints come
    // first, then the route markers.
    EXPECT_EQ(read_with_gpxpy(all), QStringLiteral("W 37.5 127.0 None A\n"
                                                   "W 37.51 127.01 None R1\n"
                                                   "W 37.52 127.02 None R2\n"
                                                   "R trip_Route\n"
                                                   "  37.51 127.01 None -\n"
                                                   "  37.52 127.02 None -\n"
                                                   "T trip\n"
                                                   " S\n"
                                                   "   37.6 127.1 100.5 -\n"
                                                   "   37.61 127.11 101.0 -\n"
                                                   "   37.62 127.125 99.25 -\n"));
    EXPECT_EQ(gpx_schema_errors(all), QString());

    const QString tracks = save(&MapApp::save_track_event, QStringLiteral("trip"), QStringLiteral("tracks.gpx"));
    // The track save has no waypoints and no route element: the route becomes a track of its own,
    // "trip_Route", placed before the drawn track line. Its points have no elevation, so gpxpy
    // reports None for them.
    EXPECT_EQ(read_with_gpxpy(tracks), QStringLiteral("T trip_Route\n"
                                                      " S\n"
                                                      "   37.51 127.01 None -\n"
                                                      "   37.52 127.02 None -\n"
                                                      "T trip\n"
                                                      " S\n"
                                                      "   37.6 127.1 100.5 -\n"
                                                      "   37.61 127.11 101.0 -\n"
                                                      "   37.62 127.125 99.25 -\n"));
    EXPECT_EQ(gpx_schema_errors(tracks), QString());

    // Our own reader takes the file back into the same track lines.
    const gpx::Document back = gpx::read_document_file(all);
    ASSERT_EQ(back.tracks.size(), 1u);
    const auto& seg = back.tracks[0].segments.at(0);
    for (size_t i = 0; i < seg.size(); ++i) {
        // Compared without a tolerance: the decimals in the file must parse back to exactly the
        // doubles that were saved, so writing fewer digits would fail here.
        EXPECT_EQ((LatLon{seg[i].lat, seg[i].lon}), app->current_paths[0].points[i]);
        EXPECT_EQ(seg[i].ele, app->current_paths[0].elevations[i]);
    }
}

TEST_F(GpxSaveTest, TrackNamesFollowWhatThereIs)
{
    app->route_points = {{1, 2}, {3, 4}};
    // With no track line beside it, the route takes the plain typed name; the "_Route" ending
    // appears only when both are there.
    const QString route_only = save(&MapApp::save_track_event, QStringLiteral("solo"), QStringLiteral("a.gpx"));
    EXPECT_TRUE(read_with_gpxpy(route_only).startsWith(QStringLiteral("T solo\n")));

    // Without the route, the names show the other rule: two track lines are numbered from 1, as
    // trip_1 and trip_2.
    app->route_points.clear();
    add_track({{1, 2}, {1.5, 2.5}}, {1, 2});
    add_track({{3, 4}, {3.5, 4.5}}, {7});  // an elevation short: written as 0.0
    const QString two = save(&MapApp::save_track_event, QStringLiteral("trip"), QStringLiteral("b.gpx"));
    EXPECT_EQ(read_with_gpxpy(two), QStringLiteral("T trip_1\n S\n   1.0 2.0 1.0 -\n   1.5 2.5 2.0 -\n"
                                                   "T trip_2\n S\n   3.0 4.0 7.0 -\n   3.5 4.5 0.0 -\n"));

    // A name typed with ".gpx" keeps it, in the names and in the file dialog.
    const QString dotted = save(&MapApp::save_gpx_event, QStringLiteral("walk.gpx"), QStringLiteral("c.gpx"));
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("information"));
    // The last dialog is the success box, so the file dialog is the one before it.
    const auto& file_dialog = dialogs->shown.at(dialogs->shown.size() - 2);
    EXPECT_EQ(file_dialog.initial, QStringLiteral("walk.gpx"));
    EXPECT_TRUE(read_with_gpxpy(dotted).startsWith(QStringLiteral("T walk.gpx_1\n")));
}

TEST_F(GpxSaveTest, WaypointSaveTakesWaypointsThenRouteMarkers)
{
    // Pushed before the waypoints on purpose. The file still lists the waypoints first, so the
    // order follows the lists and not the time of adding.
    app->route_markers.push_back(app->map_widget->set_marker(2, 3, QStringLiteral("R1")));
    // The angle brackets have to be escaped in XML and the Korean text has to survive the
    // encoding; gpxpy must give back the same characters. The negative latitude checks the sign.
    app->waypoints.push_back(app->map_widget->set_marker(-33.5, 151.25, QStringLiteral("시드니 <1>")));
    app->waypoints.push_back(app->map_widget->set_marker(10, 20, QString()));
    // A route point without a marker and a track line, neither of which may show up in the
    // waypoint file.
    app->route_points = {{5, 5}};
    add_track({{1, 1}, {2, 2}}, {0, 0});
    const QString path = save(&MapApp::save_waypoints_event, QStringLiteral("pts"), QStringLiteral("w.gpx"));
    EXPECT_EQ(read_with_gpxpy(path), QStringLiteral("W -33.5 151.25 None 시드니 <1>\n"
                                                    "W 10.0 20.0 None -\n"
                                                    "W 2.0 3.0 None R1\n"));
    EXPECT_EQ(gpx_schema_errors(path), QString());
}

TEST_F(GpxSaveTest, DialogsTextsAndTheFlag)
{
    add_trip();
    for (const SaveCommand& c : commands()) {
        SCOPED_TRACE(c.label);
        // Set again in each round, because the save of the round before has cleared it.
        app->unsaved_changes = true;
        dialogs->shown.clear();
        // Each command gets a file named after its label, so the existence check at the end of the
        // round cannot be met by a file from an earlier round.
        const QString path = save(c.run, QStringLiteral("이름"), QStringLiteral("%1.gpx").arg(QLatin1String(c.label)));
        // Exactly three dialogs in this order: name, file, result. The list was cleared above, so
        // the indices 0 to 2 belong to this command.
        ASSERT_EQ(dialogs->shown.size(), 3u);
        const auto& prompt = dialogs->shown[0];
        EXPECT_EQ(prompt.kind, QStringLiteral("string"));
        EXPECT_EQ(prompt.title, c.prompt_title);
        EXPECT_EQ(prompt.text, c.prompt);
        EXPECT_EQ(prompt.initial, QString());
        EXPECT_EQ(prompt.owner, window.get());
        const auto& file = dialogs->shown[1];
        EXPECT_EQ(file.kind, QStringLiteral("save_file"));
        EXPECT_EQ(file.title, c.dialog_title);
        EXPECT_EQ(file.default_extension, QStringLiteral(".gpx"));
        // The typed name goes into the file dialog without an extension; ".gpx" is handed over
        // separately as the default extension.
        EXPECT_EQ(file.initial, QStringLiteral("이름"));
        ASSERT_EQ(file.filters.size(), c.filters);
        EXPECT_EQ(file.filters[0].label, QStringLiteral("GPX 파일"));
        EXPECT_EQ(file.filters[0].patterns, QStringLiteral("*.gpx"));
        if (c.filters == 2) {
            EXPECT_EQ(file.filters[1].label, QStringLiteral("RTE GPX 파일"));
            EXPECT_EQ(file.filters[1].patterns, QStringLiteral("*.rte.gpx"));
        }
        const auto& box = dialogs->shown[2];
        EXPECT_EQ(box.kind, QStringLiteral("information"));
        EXPECT_EQ(box.title, QStringLiteral("성공"));
        EXPECT_EQ(box.text, c.success + path);
        EXPECT_EQ(app->status_text(), c.done + QStringLiteral("이름"));
        EXPECT_EQ(app->status_color(), QStringLiteral("green"));
        EXPECT_FALSE(app->unsaved_changes);
        EXPECT_TRUE(QFile::exists(path));
    }
}

TEST_F(GpxSaveTest, NothingToSaveCancelledOrEmptyWritesNothing)
{
    for (const SaveCommand& c : commands()) {
        SCOPED_TRACE(c.label);
        app->unsaved_changes = true;
        dialogs->shown.clear();
        (app->*c.run)(LatLon{1, 2});
        // One box and no name prompt: the command notices that there is nothing to save before it
        // asks anything, also when it is given a position. That is why no answers are queued here.
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].kind, QStringLiteral("information"));
        EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("안내"));
        EXPECT_EQ(dialogs->shown[0].text, c.nothing);
        EXPECT_TRUE(app->unsaved_changes);
    }

    // From here there is something to save, so the commands get as far as their prompts.
    add_trip();
    app->set_status(QStringLiteral("전"), QStringLiteral("blue"));
    const QString path = dir.filePath(QStringLiteral("never.gpx"));
    for (const SaveCommand& c : commands()) {
        SCOPED_TRACE(c.label);
        // Answers for three runs: the first cancels the name, the second gives an empty name, the
        // third gives "x" and then cancels the file dialog. That makes 1 + 1 + 2 = 4 dialogs, and
        // no message box among them.
        dialogs->answer_string(std::nullopt);
        dialogs->answer_string(QString());
        dialogs->answer_string(QStringLiteral("x"));
        dialogs->answer_file(QString());
        dialogs->shown.clear();
        for (int i = 0; i < 3; ++i)
            (app->*c.run)(std::nullopt);
        EXPECT_EQ(dialogs->shown.size(), 4u);
        EXPECT_TRUE(dialogs->messages().empty());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(app->unsaved_changes);
        EXPECT_EQ(app->status_text(), QStringLiteral("전"));
    }
}

TEST_F(GpxSaveTest, AFailedWriteLeavesTheOldFileAsItWas)
{
    add_trip();
    // Many track points, so the document is far larger than the file size allowed below.
    std::vector<LatLon> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back({37 + i * 1e-5, 127 + i * 1e-5});
    add_track(many, std::vector<double>(many.size(), 12.5));

    const QString path = dir.filePath(QStringLiteral("old.gpx"));
    const QByteArray old = "<old file, byte for byte>\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    app->set_status(QStringLiteral("전"), QStringLiteral("blue"));

    // A full disk, as the process sees it: writes past 64 KiB fail.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write fails
    // with an error code instead, which is what the save has to handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft limit again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const SaveCommand& c : commands()) {
        // Only these two commands write the 20,000 track points. The route and waypoint files hold
        // two or three points and would fit under 64 KiB.
        if (std::string(c.label) != "all" && std::string(c.label) != "track")
            continue;
        SCOPED_TRACE(c.label);
        app->unsaved_changes = true;
        dialogs->shown.clear();
        dialogs->answer_string(QStringLiteral("big"));
        dialogs->answer_file(path);
        (app->*c.run)(std::nullopt);
        const auto boxes = dialogs->messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
        EXPECT_EQ(boxes[0].title, QStringLiteral("오류"));
        // Said in Korean, with the system's own text after it.
        EXPECT_TRUE(boxes[0].text.startsWith(c.failure + QStringLiteral("디스크 공간이 부족하여 파일을 저장할 수 없습니다: ") + path))
            << boxes[0].text.toStdString();
        const QString reason = boxes[0].text.section(QLatin1Char('\n'), 2).trimmed();
        EXPECT_EQ(reason, QStringLiteral("File too large"));
        EXPECT_EQ(contents(path), old);
        EXPECT_TRUE(app->unsaved_changes);
        EXPECT_EQ(app->status_text(), QStringLiteral("전"));
    }
    // The limit and the signal handling belong to the whole process, so both must be put back
    // before later tests write files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // The failed saves left no partly written file beside the old one in the folder listing.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.gpx")});

    // A small file too, which Qt keeps in its buffer until the end.
    {
        // 300 bytes is less than the file with three waypoints needs, yet little enough to sit in
        // the buffer. The error therefore appears only when the buffer is flushed, and the save
        // must still report it and keep the old file.
        const FileSizeLimit full(300);
        ASSERT_TRUE(full.ok());
        app->unsaved_changes = true;
        dialogs->shown.clear();
        dialogs->answer_string(QStringLiteral("small"));
        dialogs->answer_file(path);
        app->save_waypoints_event();
    }
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->messages()[0].text, QStringLiteral("지점 저장 중 오류 발생:\n디스크 공간이 부족하여 파일을 저장할 수 없습니다: ") +
                                               path + QStringLiteral("\nFile too large"));
    EXPECT_EQ(contents(path), old);
    EXPECT_TRUE(app->unsaved_changes);

    // A folder that does not exist.
    for (const SaveCommand& c : commands()) {
        SCOPED_TRACE(c.label);
        dialogs->shown.clear();
        dialogs->answer_string(QStringLiteral("n"));
        dialogs->answer_file(dir.filePath(QStringLiteral("no/such/folder/x.gpx")));
        (app->*c.run)(std::nullopt);
        ASSERT_EQ(dialogs->messages().size(), 1u);
        const QString text = dialogs->messages()[0].text;
        EXPECT_TRUE(text.startsWith(c.failure + QStringLiteral("폴더에 파일을 쓸 수 없습니다 (폴더가 없거나 쓰기 권한이 없습니다): ")))
            << text.toStdString();
        // Only the presence of the system's text is checked here, not its wording.
        EXPECT_FALSE(text.section(QLatin1Char('\n'), 2).trimmed().isEmpty()) << "the system's text";
        // Still true from the small file above; a failed save must not clear it.
        EXPECT_TRUE(app->unsaved_changes);
    }
}

TEST(GpxExportCore, RoutePointNames)
{
    // Three digits is a minimum width and not a limit: 42 is padded to P042, while 1000 simply
    // grows to P1000.
    EXPECT_EQ(route_point_name(1), QStringLiteral("P001"));
    EXPECT_EQ(route_point_name(42), QStringLiteral("P042"));
    EXPECT_EQ(route_point_name(999), QStringLiteral("P999"));
    EXPECT_EQ(route_point_name(1000), QStringLiteral("P1000"));
}

// The typed name is used exactly as typed, '%' and all: "{name}_{i}" for several track lines.
TEST(GpxExportCore, TrackNamesKeepEveryCharacterTyped)
{
    const std::vector<TrackRecord> two = {{{{1, 2}, {3, 4}}, {0, 0}}, {{{5, 6}}, {0}}};
    const std::vector<TrackRecord> one = {two[0]};
    // These names break code that fills a pattern with chained QString::arg calls. With "%1_%2",
    // the name "run%1" gives "run%1_%2", and the number 1 then replaces the typed %1, giving
    // "run1_%2" instead of "run%1_1". "%L1" is a place marker as well.
    for (const char* typed : {"trip", "run%1", "%2", "%L1", "%%", "50%", "%1%2", "산책 %1_x"}) {
        SCOPED_TRACE(typed);
        const QString name = QString::fromUtf8(typed);
        // Without a route both builders must name the tracks alike, so one set of checks serves
        // for both.
        for (const gpx::Document& doc : {full_document({}, {}, two, name), track_document({}, two, name)}) {
            ASSERT_EQ(doc.tracks.size(), 2u);
            EXPECT_EQ(doc.tracks[0].name, name + QStringLiteral("_1"));
            EXPECT_EQ(doc.tracks[1].name, name + QStringLiteral("_2"));
        }
        // The route with one track line beside it: full_document puts it among the routes,
        // track_document makes it the first track. Without a route, the single line takes the
        // typed name unchanged.
        EXPECT_EQ(full_document({}, {{1, 1}}, one, name).routes.at(0).name, name + QStringLiteral("_Route"));
        EXPECT_EQ(track_document({{1, 1}}, one, name).tracks.at(0).name, name + QStringLiteral("_Route"));
        EXPECT_EQ(track_document({}, one, name).tracks.at(0).name, name);
    }
}
