/*
 * Drives the application shell from outside and checks what a user would see: start state, menus,
 * status line, the question asked on closing, online base layers, an external converter and child
 * processes. Most tests work on the AppTest fixture. Answers are queued on `dialogs` before the
 * action, because the action consumes them while it runs; `dialogs->shown` and the records in
 * `desktop` are read afterwards. Closing and base layers are table-driven, one test per row. Where
 * a child process matters, a real `sleep 30` runs, so that an unwanted wait or a missing stop
 * shows up in time.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QFileDialog>
#include <QTimer>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QUrl>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "common/process_release.h"
#include "map/map_view.h"
#include "support/app_fixture.h"
#include "support/wait_for.h"

#include <cmath>
#include <csignal>
#include <sys/types.h>

namespace {

// Flattens one menu level into strings, so that a single comparison covers labels, order and
// separators. An item A, a separator and a submenu B give "A", "---", ">B"; the contents of B are
// not followed and need a call of their own.
QStringList entries_of(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("---");
        else if (a->menu())
            out << QStringLiteral(">") + a->text();
        else
            out << a->text();
    }
    return out;
}

// The title must match exactly, padding blanks included. The result is null when no title matches
// and also when the matching action has no menu; callers here use it unchecked.
QMenu* menu_named(QMenuBar* bar, const QString& title)
{
    for (QAction* a : bar->actions())
        if (a->text() == title)
            return a->menu();
    return nullptr;
}

// Takes the plain label, without the ">" that entries_of() puts before submenus. With equal labels
// the first one wins.
QAction* entry(QMenu* menu, const QString& label)
{
    for (QAction* a : menu->actions())
        if (a->text() == label)
            return a;
    return nullptr;
}

}  // namespace

TEST_F(AppTest, StartState)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QUORVIK  GPS Tool 프로그램"));
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(app->status_text(), QStringLiteral("대기 중"));
    EXPECT_EQ(app->status_color(), QStringLiteral("gray"));
    EXPECT_FALSE(app->graph_visible);
    // A single pane goes with the hidden graph checked above.
    EXPECT_EQ(app->main_paned->count(), 1);
    EXPECT_EQ(app->main_paned->handleWidth(), 6);
    EXPECT_EQ(app->main_paned->orientation(), Qt::Vertical);

    EXPECT_FALSE(app->unsaved_changes);
    EXPECT_EQ(app->mapsforge_process, nullptr);
    EXPECT_FALSE(app->current_map_file);
    EXPECT_FALSE(app->current_theme);
    EXPECT_TRUE(app->waypoints.empty());
    EXPECT_EQ(app->marker_style, QStringLiteral("default"));
    EXPECT_FALSE(app->is_routing_mode);
    EXPECT_TRUE(app->route_points.empty());
    EXPECT_EQ(app->route_path, nullptr);
    EXPECT_TRUE(app->current_paths.empty());
    EXPECT_TRUE(app->history_stack.empty());
    EXPECT_FALSE(app->is_track_edit_mode);
    EXPECT_EQ(app->track_edit_action, TrackEditAction::None);
    EXPECT_FALSE(app->track_edit_selected_index);
    EXPECT_FALSE(app->track_edit_selected_path_idx);
    EXPECT_FALSE(app->_track_edit_motion_bind_id);
    EXPECT_FALSE(app->track_edit_icon);
    EXPECT_TRUE(app->progress_window.isNull());
    EXPECT_EQ(app->area_polygon, nullptr);
    EXPECT_EQ(app->area_marker, nullptr);

    MapView* map = app->map_widget;
    EXPECT_EQ(map->tile_template(), QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
    EXPECT_EQ(map->max_zoom(), 19);
    EXPECT_DOUBLE_EQ(map->zoom(), 12);
    // 1e-9 degree is about a tenth of a millimetre on the ground, so this allows for rounding and
    // nothing more.
    EXPECT_NEAR(map->center().lat, 37.5665, 1e-9);
    EXPECT_NEAR(map->center().lon, 126.978, 1e-9);
    EXPECT_TRUE(map->layer().mbtiles_overlay_path().isEmpty());
    EXPECT_DOUBLE_EQ(map->layer().mbtiles_opacity(), 1.0);
    EXPECT_EQ(map->right_click_labels(),
              QStringList({"지점추가", "경로점추가", "경로저장", "지점저장", "트랙으로 저장"}));
}

TEST_F(AppTest, MenuBarMatchesTheTable)
{
    QMenuBar* bar = window->menuBar();
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"   ", "  파일  ", "  편집  ", "  지도  ", "  기타  "}));
    // The blank first title takes up a place in the bar but cannot be chosen.
    EXPECT_FALSE(bar->actions().first()->isEnabled());

    EXPECT_EQ(entries_of(menu_named(bar, "  파일  ")),
              QStringList({"gpx열기", "gpx저장", "---", "DXF -> Map 변환 (Tessel 실행)", "화면 요소를 DXF로 내보내기",
                           "---", "모두 지우고 초기화"}));
    QMenu* edit = menu_named(bar, "  편집  ");
    EXPECT_EQ(entries_of(edit), QStringList({">지점 아이콘 크기 변경", "---", "경로작성", "경로저장", "---", "경로 초기화",
                                             "---", "트랙편집", "트랙면적계산"}));
    EXPECT_EQ(entries_of(entry(edit, "지점 아이콘 크기 변경")->menu()),
              QStringList({"작은 점 (12px)", "중간 점 (18px)", "큰 점 (30px)", "기본 모양 (풍선)"}));
    EXPECT_EQ(entries_of(menu_named(bar, "  지도  ")),
              QStringList({"map파일열기", "테마(스킨)변경", "---", "구글위성지도", "기본OSM지도", "Vworld도로지도",
                           "Vworld위성영상", "---", "오버레이(MBTiles)열기", "오버레이 지우기", "---",
                           "오버레이투명도 조절", "---", "화면캡처", "mbtiles저장", "---", "고도표 보이기/숨기기",
                           "---", "전체 데이터 보기", "---", "map파일 겹쳐열기"}));
    EXPECT_EQ(entries_of(menu_named(bar, "  기타  ")), QStringList({"프로그램정보", "간단사용법"}));
    // The guard passes over bar entries without a menu, for which menu() is null.
    for (QAction* a : bar->actions())
        if (a->menu()) {
            EXPECT_FALSE(a->menu()->isTearOffEnabled());
            EXPECT_EQ(a->menu()->font().pointSize(), 11);
        }
}

// Triggers the action itself, so the wiring from entry to command is tested without showing a
// menu. Both expected values differ from the start state (zoom limit 19, idle text), so they can
// only come from the command.
TEST_F(AppTest, MenuEntryReachesItsCommand)
{
    QMenu* map = menu_named(window->menuBar(), "  지도  ");
    entry(map, "구글위성지도")->trigger();
    EXPECT_EQ(app->map_widget->max_zoom(), 22);
    EXPECT_EQ(app->status_text(), QStringLiteral("[온라인 지도]\n구글 위성영상"));
}

TEST_F(AppTest, StatusBarLinkOpensTheMakersAddress)
{
    ASSERT_NE(app->lbl_link, nullptr);
    // Comparing the text with its own upper-case form demands capitals without fixing the wording
    // here.
    EXPECT_EQ(app->lbl_link->text(), app->lbl_link->text().toUpper());
    QTest::mouseClick(app->lbl_link, Qt::LeftButton);
    ASSERT_EQ(desktop->opened_urls.size(), 1);
    EXPECT_TRUE(desktop->opened_urls[0].startsWith("https://"));
}

// Outside track editing, undo changes nothing and reports why; that message is the proof that the
// key arrived.
TEST_F(AppTest, CtrlZInEitherCaseReachesUndo)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The second round adds Shift, which is how a capital Z is typed.
    for (auto modifiers : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
        // Overwrites text and colour before each key press; otherwise the second round would pass
        // on what the first one left behind.
        app->set_status("x", "green");
        QTest::keyClick(window.get(), Qt::Key_Z, modifiers);
        EXPECT_EQ(app->status_text(), QStringLiteral("트랙편집 모드에서만 Ctrl-Z(되돌리기)가 가능합니다."));
        EXPECT_EQ(app->status_color(), QStringLiteral("gray"));
    }
}

// The exception has to stop inside guarded(), and its what() text has to reach stderr. Capturing
// must begin before the call, or the output is missed.
TEST_F(AppTest, FailureInACommandDoesNotEscape)
{
    testing::internal::CaptureStderr();
    MapApp::guarded("test", [] { throw std::runtime_error("boom"); });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("boom"), std::string::npos);
}

// One row of the closing table: the state before closing, then the scripted answers, then the
// expected outcome. An empty `save_title` means no save prompt may appear. A `save_title` without
// a `save_name` means the prompt appears and is cancelled, as in "yes_name_cancelled".
struct CloseCase {
    const char* name;
    bool unsaved;
    bool route_points;
    bool waypoint;
    bool track;
    std::optional<Dialogs::Answer> answer;  // none: no question expected
    // How the save that "Yes" starts is answered: its name prompt, then its file dialog.
    std::optional<QString> save_name;
    // True picks a file and has its content checked afterwards; false answers the file dialog with
    // an empty path, which cancels it. It has no effect on the script when the name prompt is
    // cancelled.
    bool save_file;
    QString save_title;  // the save's name prompt, or none when Yes has nothing to save
    bool closes;
};

class CloseProtocol : public AppTest, public testing::WithParamInterface<CloseCase> {};

// Yes saves the whole content (waypoints, route, track lines) through the full GPX save.
TEST_P(CloseProtocol, AsksAndClosesAsTheTableSays)
{
    const CloseCase& c = GetParam();
    window->show();
    // The flag is set apart from the content, which is how "yes_nothing_left" can have unsaved
    // changes and an empty map.
    app->unsaved_changes = c.unsaved;
    if (c.route_points)
        app->route_points = {{37.5, 127.0}, {37.6, 127.1}};
    if (c.waypoint)
        app->waypoints.push_back(app->map_widget->set_marker(37.5, 127.0, "A"));
    if (c.track) {
        const std::vector<LatLon> points{{37.7, 127.2}, {37.71, 127.21}};
        // Two points go with two elevations; the third part is the line drawn on the map.
        app->current_paths.push_back(TrackLine{points, {5, 6}, app->map_widget->set_path(points, "red", 4)});
    }
    // Answers are queued in the order the dialogs will come: the closing question, the name
    // prompt, the file dialog. All must be in place before close(), which runs the whole exchange
    // before it returns.
    if (c.answer)
        dialogs->answer_yes_no_cancel(*c.answer);
    const QString saved = program_dir.filePath("saved.gpx");
    // A file answer is queued only if the name prompt is answered. A cancelled name ends the save
    // there, and an unused answer would fail the pending() check below.
    if (!c.save_title.isEmpty()) {
        dialogs->answer_string(c.save_name);
        if (c.save_name)
            dialogs->answer_file(c.save_file ? saved : QString());
    }
    window->close();
    if (c.answer) {
        ASSERT_GE(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("종료 확인"));
        EXPECT_EQ(dialogs->shown[0].text,
                  QStringLiteral("작업 중이던 저장되지 않은 지점이나 경로 편집 내용이 있습니다.\n종료 전에 저장하시겠습니까?"));
        EXPECT_EQ(dialogs->shown[0].owner, window.get());
        // The save's name prompt must come directly after the closing question. Without a save,
        // the question has to be the only dialog.
        if (!c.save_title.isEmpty()) {
            ASSERT_GE(dialogs->shown.size(), 2u);
            EXPECT_EQ(dialogs->shown[1].title, c.save_title);
        } else {
            EXPECT_EQ(dialogs->shown.size(), 1u);
        }
    } else {
        EXPECT_TRUE(dialogs->shown.empty());
    }
    // Nothing left in the queue means that no expected dialog was skipped.
    EXPECT_EQ(dialogs->pending(), 0u);
    // Approval and visibility must agree: a refused close leaves the window on the screen.
    EXPECT_EQ(app->close_approved(), c.closes);
    EXPECT_EQ(window->isVisible(), !c.closes);
    // Each element must be present exactly when the row put that content on the map.
    // "yes_route_saved", for instance, wants <rte> and neither <wpt nor <trk>. "<wpt" is left
    // unclosed because attributes follow the element name.
    if (c.save_file) {
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        EXPECT_EQ(xml.contains("<wpt"), c.waypoint);
        EXPECT_EQ(xml.contains("<rte>"), c.route_points);
        EXPECT_EQ(xml.contains("<trk>"), c.track);
    }
}

// After Yes the window closes if the save went through or there was nothing to save; cancelling
// either save dialog keeps it open. The row names become part of the test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CloseProtocol,
    testing::Values(
        CloseCase{"nothing_unsaved", false, false, false, false, std::nullopt, std::nullopt, false, {}, true},
        CloseCase{"no", true, false, false, true, Dialogs::Answer::No, std::nullopt, false, {}, true},
        CloseCase{"cancel", true, false, false, true, Dialogs::Answer::Cancel, std::nullopt, false, {}, false},
        CloseCase{"yes_track_edits_only", true, false, false, true, Dialogs::Answer::Yes, "trip", true, "GPX 저장", true},
        CloseCase{"yes_everything", true, true, true, true, Dialogs::Answer::Yes, "trip", true, "GPX 저장", true},
        // Everything was deleted: there is nothing left to lose.
        CloseCase{"yes_nothing_left", true, false, false, false, Dialogs::Answer::Yes, std::nullopt, false, {}, true},
        CloseCase{"yes_name_cancelled", true, true, false, false, Dialogs::Answer::Yes, std::nullopt, false, "GPX 저장", false},
        CloseCase{"yes_file_cancelled", true, true, false, false, Dialogs::Answer::Yes, "trip", false, "GPX 저장", false},
        CloseCase{"yes_route_saved", true, true, false, false, Dialogs::Answer::Yes, "trip", true, "GPX 저장", true},
        CloseCase{"yes_waypoints_saved", true, false, true, false, Dialogs::Answer::Yes, "trip", true, "GPX 저장", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing from code, as QApplication::closeAllWindows() does, goes through the same protocol
// once: a refused close is not refused again for the next request.
TEST_F(AppTest, CloseAllWindowsRunsTheProtocolAndClosesWhenAllowed)
{
    window->show();
    app->unsaved_changes = true;
    dialogs->answer_yes_no_cancel(Dialogs::Answer::Cancel);
    QApplication::closeAllWindows();
    EXPECT_TRUE(window->isVisible());
    // One request, one question. The count rises to 2 after the second request, which shows that
    // the refusal was neither repeated nor remembered.
    EXPECT_EQ(dialogs->shown.size(), 1u);

    dialogs->answer_yes_no_cancel(Dialogs::Answer::No);
    QApplication::closeAllWindows();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dialogs->shown.size(), 2u);
    EXPECT_TRUE(app->close_approved());
}

// on_close() has to signal the server, forget it and detach it from its parent. A QProcess
// destroyed while its process runs kills it and waits for the end, so a remaining parent would
// pass that wait on to the window.
TEST_F(AppTest, CloseTerminatesTheMapServerWithoutWaiting)
{
    auto* process = new QProcess(app);
    process->start("sleep", {"30"});
    ASSERT_TRUE(process->waitForStarted());
    app->mapsforge_process = process;
    app->on_close();
    EXPECT_TRUE(app->close_approved());
    EXPECT_EQ(app->mapsforge_process, nullptr);
    EXPECT_EQ(process->parent(), nullptr) << "the window's end must not wait for the server";
    // Ending within 5 s, well before the 30 s of sleep are over, shows that the process was told
    // to stop.
    EXPECT_TRUE(process->waitForFinished(5000));
    // With no parent left, the test has to delete the object itself.
    delete process;
}

// Builds its own MapApp instead of using AppTest, because the program directory must contain
// blanks and Korean letters.
TEST(PageUrl, ProgramDirWithBlanksAndKorean)
{
    QTemporaryDir base;
    const QString dir = base.path() + QStringLiteral("/내 프로그램 폴더");
    QDir().mkpath(dir);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto desktop = std::make_shared<FakeDesktop>();
    QMainWindow window;
    MapApp::Options options{dialogs, desktop, dir, false};
    auto* app = new MapApp(&window, options);
    app->show_about();
    app->show_help();
    ASSERT_EQ(desktop->opened_urls.size(), 2);
    // Three slashes before an absolute path that begins with its own "/", never four.
    ASSERT_TRUE(dir.startsWith(QLatin1Char('/')));
    // Blanks and Korean letters stay as they are in the address, with no percent-encoding. Parsing
    // the text with QUrl, as done below, must still lead back to the same path.
    EXPECT_EQ(desktop->opened_urls[0], QStringLiteral("file://") + dir + QStringLiteral("/About.html"));
    EXPECT_EQ(desktop->opened_urls[1], QStringLiteral("file://") + dir + QStringLiteral("/help.html"));
    EXPECT_EQ(QUrl(desktop->opened_urls[0]).toLocalFile(), dir + QStringLiteral("/About.html"));
}

// Goes through three situations in order: program missing, program present and started twice,
// start refused. The later counts build on the earlier steps.
TEST_F(AppTest, TesselMissingPresentAndTwice)
{
    const QString path = program_dir.path() + QStringLiteral("/tessel");
    app->run_tessel();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("오류"));
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Tessel 프로그램을 찾을 수 없습니다.\n경로: ") + path);
    EXPECT_EQ(app->status_text(), QStringLiteral("대기 중"));
    EXPECT_TRUE(desktop->starts.empty());

    // An empty file at this path is enough to get the command past its check and on to the start.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    app->run_tessel();
    // A second start straight after the first is allowed and recorded separately.
    app->run_tessel();
    ASSERT_EQ(desktop->starts.size(), 2u);
    EXPECT_EQ(desktop->starts[0].program, path);
    EXPECT_TRUE(desktop->starts[0].arguments.isEmpty());
    EXPECT_EQ(desktop->starts[0].working_dir, program_dir.path());
    EXPECT_EQ(app->status_text(), QStringLiteral("Tessel 변환기가 실행되었습니다. 완료 후 'map파일열기'로 불러오세요."));
    EXPECT_EQ(app->status_color(), QStringLiteral("blue"));

    // The reason for the failed start must appear in the message, after the line break.
    desktop->fail_start = true;
    app->run_tessel();
    EXPECT_EQ(dialogs->last().text, QStringLiteral("Tessel 실행 중 오류 발생:\npermission denied"));
}

// The member pointer names the command to run; the remaining fields are what it must leave behind.
struct LayerCase {
    const char* name;
    void (MapApp::*command)();
    const char* tile_template;
    int max_zoom;
    const char* status;
};

class BaseLayers : public AppTest, public testing::WithParamInterface<LayerCase> {};

// Begins with an offline map in use: file, theme and a running server. Choosing an online layer
// must set the new source and clear all three.
TEST_P(BaseLayers, SetSourceStatusAndForgetTheOfflineMap)
{
    const LayerCase& c = GetParam();
    app->current_map_file = QStringLiteral("/maps/a.map");
    app->current_theme = QStringLiteral("/maps/t.xml");
    auto* process = new QProcess(app);
    process->start("sleep", {"30"});
    ASSERT_TRUE(process->waitForStarted());
    app->mapsforge_process = process;

    (app->*c.command)();

    EXPECT_EQ(app->map_widget->tile_template(), QString::fromUtf8(c.tile_template));
    EXPECT_EQ(app->map_widget->max_zoom(), c.max_zoom);
    EXPECT_EQ(app->status_text(), QString::fromUtf8(c.status));
    EXPECT_EQ(app->status_color(), QStringLiteral("blue"));
    EXPECT_FALSE(app->current_map_file);
    EXPECT_FALSE(app->current_theme);
    EXPECT_EQ(app->mapsforge_process, nullptr);
    // Read directly after the command, so the process must already have ended when the command
    // returns. on_close() differs: its test has to wait for the end afterwards.
    EXPECT_EQ(process->state(), QProcess::NotRunning);

    // 30 lies above both limits in the table, so the zoom must stop at the row's own value: 22 for
    // "google", 19 for the others.
    app->map_widget->set_zoom(30);
    EXPECT_DOUBLE_EQ(app->map_widget->zoom(), c.max_zoom);
    // Again with no server recorded: only the source and the texts change.
    (app->*c.command)();
    EXPECT_EQ(app->map_widget->tile_template(), QString::fromUtf8(c.tile_template));
}

// The placeholders in braces are compared as plain text, so their order and the file ending count
// too.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseLayers,
    testing::Values(
        LayerCase{"google", &MapApp::load_google_satellite,
                  "https://mt0.google.com/vt/lyrs=s&hl=en&x={x}&y={y}&z={z}&s=Ga", 22, "[온라인 지도]\n구글 위성영상"},
        LayerCase{"osm", &MapApp::load_osm_base, "https://tile.openstreetmap.org/{z}/{x}/{y}.png", 19,
                  "[온라인 지도]\nOpenStreetMap"},
        LayerCase{"vworld_base", &MapApp::load_vworld_base,
                  "https://xdworld.vworld.kr/2d/Base/service/{z}/{x}/{y}.png", 19, "[온라인 지도]\nVworld 도로지도"},
        LayerCase{"vworld_satellite", &MapApp::load_vworld_satellite,
                  "https://xdworld.vworld.kr/2d/Satellite/service/{z}/{x}/{y}.jpeg", 19,
                  "[온라인 지도]\nVworld 위성영상"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. The weights add up to 1,
// so a grey keeps its channel value: #f0f0f0 gives about 0.871.
double relative_luminance(QColor c)
{
    // Undoes the sRGB curve, which is a straight line near black and a power function above that.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

// The status line as drawn: its darkest text pixel against the bar's #f0f0f0 reaches 4.5:1,
// and each colour keeps its hue family; the program still names the colour as before.
TEST_F(AppTest, StatusColoursAreReadableOnTheStatusBar)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // At about 0.871, a ratio of 4.5 needs text no brighter than 0.921 / 4.5 - 0.05, roughly
    // 0.155.
    const double background = relative_luminance(QColor(0xf0, 0xf0, 0xf0));
    for (const char* name : {"gray", "blue", "green", "orange", "red"}) {
        SCOPED_TRACE(name);
        // The solid blocks cover whole pixels, so the full text colour appears in the image; thin
        // strokes may show only blends with the background.
        app->set_status(QStringLiteral("상태 표시줄 글자 ■■■■"), QString::fromLatin1(name));
        EXPECT_EQ(app->status_color(), QString::fromLatin1(name));
        const QImage drawn = app->lbl_status->grab().toImage();
        // Starting from white lets any darker pixel take over.
        QColor darkest(Qt::white);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (relative_luminance(c) < relative_luminance(darkest))
                    darkest = c;
            }
        // The contrast formula puts the lighter side on top; here that is the background.
        const double ratio = (background + 0.05) / (relative_luminance(darkest) + 0.05);
        EXPECT_GE(ratio, 4.5) << darkest.name().toStdString();
        const QColor named(QString::fromLatin1(name));
        // Gray has no hue (Qt reports -1), so it is checked for staying colourless instead. The
        // other names may shift by up to 12 of 360 degrees while being darkened.
        if (named.hsvSaturation() > 0) {
            EXPECT_NEAR(darkest.hsvHue(), named.hsvHue(), 12) << darkest.name().toStdString();
        } else {
            EXPECT_EQ(darkest.hsvSaturation(), 0);
        }
    }
}

// The real file dialogs open in the folder of the last file chosen in this run.
// Off for now: with an X display present (as under xvfb-run) the dialog is not found as a
// widget and the test waits for ever; without one it passes
// (--gtest_also_run_disabled_tests --gtest_filter=*LastFolder*).
TEST(FileDialogs, DISABLED_RememberTheLastFolder)
{
    QTemporaryDir base;
    const QString first = base.path() + QStringLiteral("/첫째");
    const QString second = base.path() + QStringLiteral("/둘째 폴더");
    QDir().mkpath(first);
    QDir().mkpath(second);
    // Opening needs a file that exists; the two saves get by with a name.
    QFile(second + QStringLiteral("/b.gpx")).open(QIODevice::WriteOnly);

    QtDialogs dialogs;
    QStringList opened_in;
    // Answers the next file dialog with `file` once it is up, noting the folder it opened in.
    auto answer = [&](const QString& file) {
        // The dialog call blocks until it is answered, so the answer has to come from a timer
        // started beforehand.
        auto* timer = new QTimer;
        // `timer` and `file` are copied because answer() has returned by the time the timer fires;
        // `opened_in` outlives it and is shared.
        QObject::connect(timer, &QTimer::timeout, [&, timer, file] {
            QFileDialog* d = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible())
                    d = f;
            // The dialog is not up yet, so the next tick tries again.
            if (!d)
                return;
            // Stopping first prevents a second answer. The timer is in the middle of its own
            // signal, so it may not be deleted directly.
            timer->stop();
            timer->deleteLater();
            opened_in << QDir(d->directory()).absolutePath();
            d->selectFile(file);
            // accept() is protected in QFileDialog, so it is called by name.
            QMetaObject::invokeMethod(d, "accept");
        });
        timer->start(10);
    };
    answer(first + QStringLiteral("/a.gpx"));
    EXPECT_EQ(dialogs.save_file(nullptr, "저장", ".gpx", {{"GPX 파일", "*.gpx"}}, {}), first + QStringLiteral("/a.gpx"));
    answer(second + QStringLiteral("/b.gpx"));
    EXPECT_EQ(dialogs.open_file(nullptr, "열기", {{"GPX 파일", "*.gpx"}}), second + QStringLiteral("/b.gpx"));
    // A bare name lands in whatever folder the dialog opened in, so the result itself shows that
    // the folder carried over from opening to saving.
    answer(QStringLiteral("c.gpx"));
    EXPECT_EQ(dialogs.save_file(nullptr, "저장", ".gpx", {{"GPX 파일", "*.gpx"}}, QStringLiteral("c")),
              second + QStringLiteral("/c.gpx"));
    ASSERT_EQ(opened_in.size(), 3);
    // Each dialog opens where the previous choice was made. The first entry has no earlier choice
    // to compare with and is not checked.
    EXPECT_EQ(opened_in[1], first);
    EXPECT_EQ(opened_in[2], second);
}

// A process whose kill failed is let go without waiting: nothing blocks the UI thread, and
// the object goes once its process has ended.
TEST(ProcessRelease, NeverWaitsForARunningProcess)
{
    auto* owner = new QObject;
    auto* process = new QProcess(owner);
    process->start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(process->waitForStarted());
    // QPointer turns null when the object is destroyed, which makes the moment of deletion
    // visible.
    QPointer<QProcess> watched(process);
    QElapsedTimer timer;
    timer.start();
    release_process(process);
    delete owner;  // the owner's end does not take (and wait for) the running process
    // Carries out any deletion already scheduled; had the process object been marked too early, it
    // would vanish here and fail the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(100);
    // The child sleeps for 30 s, so staying under 2 s proves that neither the release nor the
    // owner's deletion waited for it.
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->state(), QProcess::Running);

    ::kill(pid_t(watched->processId()), SIGKILL);
    // Deferred deletions may stay queued when no outer event loop is running, so the condition
    // sends them itself on each try.
    wait_for([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !watched;
    }, 3000);
    EXPECT_FALSE(watched);
}
