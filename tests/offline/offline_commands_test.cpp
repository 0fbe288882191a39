/*
 * Tests the user's commands for opening an offline map, choosing a theme and laying a second map
 * over the first. Each test queues an answer for the file dialog, runs the command, then compares
 * the task file, tile address, view, status line and process with what is expected. Small
 * generated headers serve as map files, because the commands read just the bounding box and the
 * stated size from them. OfflineCommands works on the map server object directly;
 * OfflineThroughApp goes through the main window to cover painting and the switch to an online
 * map.
 */
#include <QLabel>
#include <QProcess>
#include <QtEndian>

#include "map/map_view.h"
#include "offline/map_server_config.h"
#include "offline_support.h"
#include "support/local_http_server.h"

using namespace offline_test;

namespace {

// Builds the smallest header the parser accepts: 20 bytes of magic at the start and four
// big-endian 32-bit edges in microdegrees, in the order south, west, north, east. 37500000 stands
// for 37.5 degrees.
QByteArray header(qint32 min_lat, qint32 min_lon, qint32 max_lat, qint32 max_lon, const char* magic = "mapsforge binary OSM")
{
    // The box ends the header: 44 + 4 * 4 = 60 bytes. Everything not set below stays zero, the
    // stated file size included.
    QByteArray h(60, '\0');
    // The magic is padded or cut to exactly 20 bytes, so the replacement keeps the length and the
    // offsets after it hold for any text passed in.
    h.replace(0, 20, QByteArray(magic).leftJustified(20, ' ', true));
    const qint32 box[] = {min_lat, min_lon, max_lat, max_lon};
    // The edges land at offsets 44, 48, 52 and 56.
    for (int i = 0; i < 4; ++i)
        qToBigEndian(box[i], h.data() + 44 + 4 * i);
    return h;
}

// A header that states the size of the bytes given, as a whole map file does.
QByteArray sized(QByteArray bytes)
{
    // The size takes the eight bytes from offset 28 to 35, clear of the box at 44. The array must
    // already have its final length: a bare header states 60, and one with 100 more bytes states
    // 160. Cutting the result afterwards gives a truncated file.
    qToBigEndian(qint64(bytes.size()), bytes.data() + 28);
    return bytes;
}

struct HeaderCase {
    const char* name;
    QByteArray bytes;
    // When false, parsing must return nothing and the fields below are not looked at.
    bool parsed;
    double lat;
    double lon;
    // True for a box without extent in either direction, which gives the view nothing to show.
    bool empty;
};

class MapHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(MapHeader, DecodesBigEndianMicrodegrees)
{
    const HeaderCase& c = GetParam();
    const auto box = map_server::parse_map_header(c.bytes);
    // Ends the test on a mismatch, so the box is not read when parsing unexpectedly returned
    // nothing.
    ASSERT_EQ(bool(box), c.parsed);
    if (!box)
        return;
    EXPECT_DOUBLE_EQ(box->center_lat(), c.lat);
    EXPECT_DOUBLE_EQ(box->center_lon(), c.lon);
    EXPECT_EQ(box->empty(), c.empty);
}

// In "sum_beyond_int32" the latitudes add up to 4100000000, more than a 32-bit integer holds, so
// the centre 2050.0 comes out only if the sum is formed in a wider type. One differing axis is
// enough for a box not to be empty. The short row is one byte below the 60 needed, while extra
// bytes after the header are ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, MapHeader,
    testing::Values(
        HeaderCase{"korea", header(37000000, 126000000, 38000000, 128000000), true, 37.5, 127.0, false},
        HeaderCase{"south_west", header(-33950000, -70700000, -33850000, -70600000), true, -33.9, -70.65, false},
        HeaderCase{"sum_beyond_int32", header(2000000000, 2100000000, 2100000000, 2100000000), true, 2050.0, 2100.0,
                   false},
        HeaderCase{"point", header(37500000, 127000000, 37500000, 127000000), true, 37.5, 127.0, true},
        HeaderCase{"only_lat_differs", header(37000000, 127000000, 37200000, 127000000), true, 37.1, 127.0, false},
        HeaderCase{"longer_file", header(1, 2, 3, 4) + QByteArray(100, 'x'), true, 2e-6, 3e-6, false},
        HeaderCase{"short", header(37000000, 126000000, 38000000, 128000000).left(59), false, 0, 0, false},
        HeaderCase{"other_magic", header(37000000, 126000000, 38000000, 128000000, "mapsforge binary XYZ"), false, 0,
                   0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The commands against a stand-in server: any answer on the test port counts as ready.
class OfflineCommands : public LauncherTest {
protected:
    void SetUp() override
    {
        // Goes first, because the lines below use the folder and the map server object that the
        // base fixture sets up.
        LauncherTest::SetUp();
        server = std::make_unique<LocalHttpServer>([](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r;
            r.status = 404;
            return r;
        });
        map_server->mapsforge_port = server->port();
        // Each reading moves the clock on by one second, so every start gets its own task name,
        // the first being Map_1700000001. "seconds" then holds the number of the latest start,
        // which expected_template() and task_text() rely on; a start that read the clock twice
        // would break them.
        map_server->mapsforge_clock = [this] { return ++seconds; };
        map_path = dir.filePath("지도/box.map");
        write_file(map_path, header(37000000, 126000000, 38000000, 128000000));
    }
    void TearDown() override
    {
        // Ends whatever process the test started; the call does nothing when there is none.
        map_server->stop_mapsforge_server();
        LauncherTest::TearDown();
    }
    QString expected_template() const
    {
        return QString("http://127.0.0.1:%1/{z}/{x}/{y}.png?task=Map_%2").arg(server->port()).arg(seconds);
    }
    // Reads the task file of the latest start, so an unchanged text after a refused command also
    // shows that the clock was not read again.
    QString task_text() const { return read_text(config(QString("tasks/Map_%1.properties").arg(seconds))); }
    // A theme file the server can use, under themes/ in the program folder: a copy of the
    // zipped test theme for a .zip name, a minimal render theme otherwise.
    QString theme(const QString& name) const
    {
        const QString path = dir.filePath("themes/" + name);
        if (name.endsWith(".zip")) {
            // QFile::copy() does not create folders. It does not overwrite either, so asking for
            // the same zip name again keeps the first copy and returns its path.
            QDir().mkpath(dir.filePath("themes"));
            QFile::copy(QDir(qEnvironmentVariable("QUORVIK_FIXTURES")).filePath("offline/night-theme.zip"), path);
        } else {
            write_file(path, "<?xml version=\"1.0\"?>\n<rendertheme xmlns=\"http://mapsforge.org/renderTheme\" version=\"5\"/>\n");
        }
        return path;
    }

    std::unique_ptr<LocalHttpServer> server;
    qint64 seconds = 1700000000;
    QString map_path;
};

TEST_F(OfflineCommands, OpenCentresOnTheBoxAtZoom16)
{
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();

    const auto& dialog = dialogs->shown.at(0);
    EXPECT_EQ(dialog.kind, "open_file");
    EXPECT_EQ(dialog.title, "지도 파일(.map) 선택");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].label, "MAP 파일");
    EXPECT_EQ(dialog.filters[0].patterns, "*.map");
    EXPECT_EQ(dialog.owner, window.get());
    EXPECT_EQ(dialogs->shown.size(), 1u);

    EXPECT_EQ(map_server->current_map_file, map_path);
    EXPECT_EQ(map->tile_template(), expected_template());
    EXPECT_EQ(map->max_zoom(), 22);
    // The middle of the box: (37 + 38) / 2 = 37.5 and (126 + 128) / 2 = 127.
    EXPECT_NEAR(map->center().lat, 37.5, 1e-9);
    EXPECT_NEAR(map->center().lon, 127.0, 1e-9);
    EXPECT_DOUBLE_EQ(map->zoom(), 16);
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map");
    EXPECT_EQ(status_color, "blue");
    // Without a chosen theme the task file still names one, the default in the program folder.
    EXPECT_EQ(task_text(), "mapfiles=" + map_path + "\nthemefile=" + dir.filePath("QUORVIK.xml") + "\n");
    ASSERT_NE(map_server->mapsforge_process, nullptr);
}

// A point, a file that ends after the magic and a file that does not exist. In each case the
// server still starts and its tiles are shown; just the recentring is left out.
TEST_F(OfflineCommands, HeadersWithoutAUsableBoxKeepTheView)
{
    const QString point = dir.filePath("point.map"), short_file = dir.filePath("short.map");
    write_file(point, header(37500000, 127500000, 37500000, 127500000));
    write_file(short_file, "mapsforge binary OSM");
    const QString missing = dir.filePath("gone.map");
    for (const QString& path : {point, short_file, missing}) {
        dialogs->answer_file(path);
        // Standard output can be captured once at a time, so every pass has to end its capture
        // before the next begins. Ending it before the checks also lets their failure messages
        // reach the console.
        testing::internal::CaptureStdout();
        map_server->load_mapsforge();
        const std::string out = testing::internal::GetCapturedStdout();
        // The view is still where it began; moving to the point file's box would have given
        // latitude 37.5.
        EXPECT_NEAR(map->center().lat, 37.5665, 1e-9) << path.toStdString();
        EXPECT_DOUBLE_EQ(map->zoom(), 12);
        EXPECT_EQ(map->tile_template(), expected_template());
        EXPECT_EQ(status_text, "[불러온 지도]\n" + QFileInfo(path).fileName());
        // The message is printed for a file that cannot be read, not for one that is readable but
        // has no usable box.
        EXPECT_EQ(out.find("Map bbox read error: ") != std::string::npos, path == missing) << out;
    }
    EXPECT_TRUE(dialogs->messages().empty());
}

TEST_F(OfflineCommands, CancelChangesNothing)
{
    // An empty path is how the scripted dialog reports a cancel.
    dialogs->answer_file("");
    map_server->load_mapsforge();
    dialogs->answer_file("");
    map_server->select_theme();
    EXPECT_FALSE(map_server->current_map_file);
    EXPECT_FALSE(map_server->current_theme);
    EXPECT_EQ(status_text, "대기 중");
    EXPECT_EQ(map_server->mapsforge_process, nullptr);
    // Not even the look for a leftover server was made, so no start was attempted.
    EXPECT_EQ(server->count("/"), 0);
}

TEST_F(OfflineCommands, ThemeBeforeAMapIsRememberedAndNamedOnOpen)
{
    const QString night = theme("night.zip");
    dialogs->answer_file(night);
    map_server->select_theme();
    const auto& dialog = dialogs->shown.at(0);
    EXPECT_EQ(dialog.title, "테마 파일 선택 (미선택 시 기본 QUORVIK.xml 사용)");
    ASSERT_EQ(dialog.filters.size(), 4u);
    EXPECT_EQ(dialog.filters[0].label, "테마 파일");
    EXPECT_EQ(dialog.filters[0].patterns, "*.xml *.zip");
    EXPECT_EQ(dialog.filters[1].patterns, "*.xml");
    EXPECT_EQ(dialog.filters[2].label, "ZIP 파일");
    EXPECT_EQ(dialog.filters[3].label, "모든 파일");
    EXPECT_EQ(dialog.filters[3].patterns, "*.*");
    // With no map open the theme is just remembered, and the status line asks for a map instead of
    // a server being started.
    EXPECT_EQ(status_text, "[테마 선택됨]\nnight.zip\n(지도를 먼저 열어주세요)");
    EXPECT_EQ(status_color, "green");
    EXPECT_EQ(map_server->mapsforge_process, nullptr);
    EXPECT_EQ(server->count("/"), 0);

    // Cancelling a later theme dialog keeps the chosen theme, not the default.
    dialogs->answer_file("");
    map_server->select_theme();
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    EXPECT_EQ(map_server->current_theme, night);
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map\n\n[적용된 테마]\nnight.zip");
    // The theme chosen earlier is used in the very first task file, so opening the map needs one
    // start, not two.
    EXPECT_EQ(task_text(), "mapfiles=" + map_path + "\nthemefile=" + night + "\n");
}

TEST_F(OfflineCommands, ThemeChangeRestartsWithoutRecentring)
{
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    QPointer<QProcess> first = map_server->mapsforge_process;
    // Moved away from the box centre and from zoom 16, so that a recentring by the theme change
    // would be noticed.
    map->set_position(37.9, 127.9);
    map->set_zoom(13);

    dialogs->answer_file(theme("night.xml"));
    map_server->select_theme();
    // The restart read the clock again, so the tile address now names Map_1700000002 instead of
    // Map_1700000001.
    EXPECT_EQ(map->tile_template(), expected_template());
    EXPECT_EQ(map->max_zoom(), 22);
    EXPECT_NEAR(map->center().lat, 37.9, 1e-9);
    EXPECT_DOUBLE_EQ(map->zoom(), 13);
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map\n\n[적용된 테마]\nnight.xml");
    EXPECT_EQ(status_color, "blue");
    // Calling theme() again writes the same content and is used here for the path it returns.
    EXPECT_EQ(task_text(), "mapfiles=" + map_path + "\nthemefile=" + theme("night.xml") + "\n");
    EXPECT_TRUE(!first || first->state() == QProcess::NotRunning);
    EXPECT_EQ(map_server->mapsforge_process->state(), QProcess::Running);
    EXPECT_TRUE(dialogs->messages().empty());
}

TEST_F(OfflineCommands, FailedStartSaysSoAndKeepsTheMapFileForTheNextTheme)
{
    // The new name has no .jar ending, so the folder holds no candidate until it is renamed back.
    QFile::rename(dir.filePath("mapsforge-server.jar"), dir.filePath("server.bin"));
    const QString before = map->tile_template();
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    EXPECT_EQ(dialogs->last().text, "mapsforge JAR 파일을 찾을 수 없습니다.");
    // The map file is kept although the start failed. That is what lets the next theme choice try
    // the start again without another map dialog.
    EXPECT_EQ(map_server->current_map_file, map_path);
    EXPECT_EQ(status_text, "지도 서버를 시작하지 못했습니다.");
    EXPECT_EQ(status_color, "red");
    // A failed start must not point the view at a server that is not there, so the previous tiles
    // and zoom stay.
    EXPECT_EQ(map->tile_template(), before);
    EXPECT_DOUBLE_EQ(map->zoom(), 12);

    dialogs->answer_file(theme("night.xml"));
    map_server->select_theme();
    EXPECT_EQ(status_text, "지도 서버를 시작하지 못했습니다.");
    EXPECT_EQ(status_color, "red");
    // Choosing a theme repeated the whole start, which failed for the same reason and showed its
    // own box.
    EXPECT_EQ(dialogs->messages().size(), 2u);

    QFile::rename(dir.filePath("server.bin"), dir.filePath("mapsforge-server.jar"));
    const QString day = theme("day.xml");
    dialogs->answer_file(day);
    map_server->select_theme();
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map\n\n[적용된 테마]\nday.xml");
    EXPECT_EQ(task_text(), "mapfiles=" + map_path + "\nthemefile=" + day + "\n");
    // The start that succeeds came from a theme change, which does not recentre, so the zoom is
    // still 12 and not the 16 that opening a map would give.
    EXPECT_DOUBLE_EQ(map->zoom(), 12);
}

// Without Java the start must neither leave "서버 시작 중..." standing nor show only the
// system's English text.
TEST_F(OfflineCommands, MissingJavaIsReportedInKorean)
{
    QFile::remove(dir.filePath("jre/bin/java"));
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // With the bundled runtime gone, the start falls back to "java" on the search path. An empty
    // folder as PATH makes that lookup fail on machines with Java too.
    qputenv("PATH", QFile::encodeName(empty.path()));
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    // Put back before the checks, since a failing ASSERT would otherwise leave the later tests
    // without a search path.
    qputenv("PATH", path);

    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->last().title, "오류");
    EXPECT_TRUE(dialogs->last().text.startsWith("Java(자바)를 찾을 수 없어 지도 서버를 시작하지 못했습니다.\n"))
        << dialogs->last().text.toStdString();
    EXPECT_EQ(status_text, "지도 서버를 시작하지 못했습니다.");
    EXPECT_EQ(status_color, "red");
    EXPECT_EQ(map_server->mapsforge_process, nullptr);
}

// A theme the server cannot read is refused before the server is touched: the box says
// why, and the theme in use stays.
TEST_F(OfflineCommands, BrokenThemeIsRefusedAndTheCurrentOneStays)
{
    const QDir fixtures(qEnvironmentVariable("QUORVIK_FIXTURES"));
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    const QString good = theme("day.xml");
    dialogs->answer_file(good);
    map_server->select_theme();
    ASSERT_TRUE(dialogs->messages().empty());
    // The status text, the process and the request count are noted before the loop. Every refusal
    // below must leave all three as they are, which shows that the file was checked before any
    // restart.
    const QString status = status_text;
    QPointer<QProcess> server_process = map_server->mapsforge_process;
    const int probes = server->count("/");

    write_file(dir.filePath("themes/other-root.xml"), "<?xml version=\"1.0\"?><html><body/></html>");
    write_file(dir.filePath("themes/empty.xml"), "");
    // The first four bytes are those of a zip entry, but no readable archive follows, so a look at
    // the start of the file alone would accept it.
    write_file(dir.filePath("themes/not-a-zip.zip"), QByteArray("PK\x03\x04", 4) + QByteArray(200, 'x'));
    struct Case {
        QString file;
        // Compared as a beginning, because more text can follow the reason before the closing
        // sentence.
        QString reason_start;
    };
    const Case cases[] = {
        {fixtures.filePath("server/broken-theme.xml"), "올바른 XML 문서가 아닙니다"},
        {dir.filePath("themes/empty.xml"), "올바른 XML 문서가 아닙니다"},
        {dir.filePath("themes/other-root.xml"), "지도 렌더 테마(rendertheme) 문서가 아닙니다."},
        {fixtures.filePath("offline/broken-theme.zip"), "theme/broken.xml: 올바른 XML 문서가 아닙니다"},
        {fixtures.filePath("offline/no-theme.zip"), "ZIP 파일 안에 테마 XML 파일이 없습니다."},
        {dir.filePath("themes/not-a-zip.zip"), "ZIP 파일이 손상되었거나 읽을 수 없는 형식입니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        dialogs->answer_file(c.file);
        map_server->select_theme();
        ASSERT_FALSE(dialogs->messages().empty());
        EXPECT_EQ(dialogs->last().kind, "error");
        EXPECT_EQ(dialogs->last().title, "오류");
        EXPECT_TRUE(dialogs->last().text.startsWith("선택한 테마 파일을 쓸 수 없습니다.\n" + c.reason_start))
            << dialogs->last().text.toStdString();
        EXPECT_TRUE(dialogs->last().text.endsWith("\n\n지금의 테마를 그대로 씁니다."));
        EXPECT_EQ(map_server->current_theme, good);
        EXPECT_EQ(status_text, status);
        EXPECT_EQ(map_server->mapsforge_process, server_process.data());
        EXPECT_EQ(server->count("/"), probes);
    }

    // A zip whose theme lies in a folder beside other files is accepted.
    dialogs->answer_file(fixtures.filePath("offline/nested-theme.zip"));
    map_server->select_theme();
    // One box for each refused file, and none added by the accepted zip.
    EXPECT_EQ(dialogs->messages().size(), std::size(cases));
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map\n\n[적용된 테마]\nnested-theme.zip");
}

TEST_F(OfflineCommands, OverMapRestartsWithBothShowsTheDrawingAndLastsUntilAMapIsOpened)
{
    window->show();  // the view's size decides the zoom that shows the drawing
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    // The text is kept rather than the file name, because the restart below writes a new task file
    // under another number.
    const QString base_task = task_text();
    QPointer<QProcess> first = map_server->mapsforge_process;

    const QString drawing = dir.filePath("현장/도면 1.map");
    // The box is centred on (37.56 + 37.57) / 2 = 37.565 and (126.97 + 126.99) / 2 = 126.98. It
    // states its true size because a file shorter than its header says is refused as an over-map.
    write_file(drawing, sized(header(37560000, 126970000, 37570000, 126990000)));
    dialogs->answer_file(drawing);
    map_server->load_mapsforge_over();
    const auto& dialog = dialogs->shown.at(1);
    EXPECT_EQ(dialog.kind, "open_file");
    EXPECT_EQ(dialog.title, "겹쳐 열 지도 파일(.map) 선택");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].patterns, "*.map");
    EXPECT_TRUE(dialogs->messages().empty());
    // Laying a map over the base leaves the first two lines as they were and adds one at the end.
    EXPECT_EQ(task_text(), base_task + "overmapfile=" + drawing + "\n");
    EXPECT_EQ(map->tile_template(), expected_template());
    EXPECT_EQ(map_server->current_over_map_file, drawing);
    EXPECT_TRUE(!first || first->state() == QProcess::NotRunning);
    EXPECT_NEAR(map->center().lat, 37.565, 1e-3) << "the view shows the drawing";
    EXPECT_NEAR(map->center().lon, 126.98, 1e-3);
    // Opening the base map set zoom 16, and the drawing is fitted to the view's size, so the check
    // sets a lower bound instead of an exact zoom.
    EXPECT_GT(map->zoom(), 13);
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map\n\n[겹친 지도]\n도면 1.map");
    EXPECT_EQ(status_color, "blue");

    dialogs->answer_file(theme("night.xml"));
    map_server->select_theme();
    // A theme change restarts the server with the over-map still in place.
    EXPECT_EQ(task_text(), "mapfiles=" + map_path + "\nthemefile=" + theme("night.xml") + "\novermapfile=" + drawing + "\n");
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map\n\n[겹친 지도]\n도면 1.map\n\n[적용된 테마]\nnight.xml");

    // Opening a base map drops the over-map even when it is the same file again, while the theme
    // is kept.
    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    EXPECT_FALSE(map_server->current_over_map_file);
    EXPECT_EQ(task_text(), "mapfiles=" + map_path + "\nthemefile=" + theme("night.xml") + "\n");
    EXPECT_EQ(status_text, "[불러온 지도]\nbox.map\n\n[적용된 테마]\nnight.xml");
}

TEST_F(OfflineCommands, OverMapIsRefusedWithoutABaseMapOrAUsableFile)
{
    // No answer is queued, because the command must stop at its message before it asks for a file.
    map_server->load_mapsforge_over();
    ASSERT_EQ(dialogs->shown.size(), 1u) << "no file dialog before a base map is open";
    EXPECT_EQ(dialogs->last().kind, "information");
    EXPECT_EQ(dialogs->last().title, "안내");
    EXPECT_EQ(dialogs->last().text, "겹쳐 볼 바탕 지도가 없습니다.\n먼저 'map파일열기'로 바탕 지도를 열어주세요.");
    EXPECT_EQ(map_server->mapsforge_process, nullptr);

    dialogs->answer_file(map_path);
    map_server->load_mapsforge();
    const QString shown_task = task_text();
    const QString shown_template = map->tile_template();
    QPointer<QProcess> running = map_server->mapsforge_process;

    const QString text = dir.filePath("도면.map"), short_file = dir.filePath("short.map");
    const QString cut = dir.filePath("cut.map");
    // Ten repeats make 190 bytes, longer than a header, so the refusal comes from the content and
    // not from the length.
    write_file(text, QByteArray("0\nSECTION\n2\nHEADER\n").repeated(10));
    // The magic is right, but 40 bytes end before the box at offset 44.
    write_file(short_file, header(1, 2, 3, 4).left(40));
    // The header is complete and states 160 bytes, but 120 are left, as after a copy that broke
    // off.
    write_file(cut, sized(header(1, 2, 3, 4) + QByteArray(100, 'x')).left(120));
    struct Case {
        QString path;
        QString kind;
        QString text;
    };
    // The fourth row reaches the base map by a detour through "..", so the comparison has to be
    // made on cleaned paths and not on the text as given.
    const Case cases[] = {
        {text, "error", "Mapsforge 지도 파일(.map)이 아니어서 겹쳐 열 수 없습니다.\n" + text},
        {short_file, "error", "Mapsforge 지도 파일(.map)이 아니어서 겹쳐 열 수 없습니다.\n" + short_file},
        {cut, "error", "지도 파일이 손상되었거나 끝까지 복사되지 않아 겹쳐 열 수 없습니다.\n" + cut},
        {dir.filePath("지도/../지도/box.map"), "information",
         "바탕 지도와 같은 파일입니다.\n겹쳐 볼 다른 지도 파일을 선택해 주세요."},
        {"", "", ""},  // cancelled
    };
    for (const Case& c : cases) {
        // A cancelled dialog must add no box, so the count is taken again before each case.
        const size_t before = dialogs->messages().size();
        dialogs->answer_file(c.path);
        map_server->load_mapsforge_over();
        if (c.kind.isEmpty()) {
            EXPECT_EQ(dialogs->messages().size(), before);
        } else {
            EXPECT_EQ(dialogs->last().kind, c.kind);
            EXPECT_EQ(dialogs->last().text, c.text);
        }
        EXPECT_FALSE(map_server->current_over_map_file);
        EXPECT_EQ(task_text(), shown_task) << "the server was not restarted";
        EXPECT_EQ(map->tile_template(), shown_template);
        // The same object as before the loop, so the running server was neither stopped nor
        // replaced.
        EXPECT_EQ(map_server->mapsforge_process, running.data());
        EXPECT_EQ(status_text, "[불러온 지도]\nbox.map");
    }
}

// The commands as the program runs them: through the main window, its status line and the
// other map sources.
class OfflineThroughApp : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        dir = QDir(program_dir.path());
        install_stand_in_server(dir);
        server = std::make_unique<LocalHttpServer>([](const LocalHttpServer::Request&) {
            LocalHttpServer::Response r;
            r.status = 404;
            return r;
        });
        app->mapsforge_port = server->port();
        map_path = dir.filePath("box.map");
        write_file(map_path, header(37000000, 126000000, 38000000, 128000000));
    }
    void TearDown() override
    {
        // Goes before the base class's part because it still needs the app object.
        app->stop_mapsforge_server();
        AppTest::TearDown();
    }

    QDir dir;
    std::unique_ptr<LocalHttpServer> server;
    QString map_path;
};

// Records whether the label was painted while it showed a given text.
class PaintWatch : public QObject {
public:
    // Watches the status label through an event filter. Qt removes the filter when the watcher is
    // destroyed, so a watcher can live on the stack of a test.
    PaintWatch(MapApp* app, QString text) : app_(app), text_(std::move(text)) { app->lbl_status->installEventFilter(this); }
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The text is compared at the moment of painting, so a text that was set and replaced
        // without being drawn leaves "painted" false.
        if (e->type() == QEvent::Paint && app_->status_text() == text_)
            painted = true;
        // Returning false passes the event on, so the label still draws itself.
        return false;
    }

private:
    MapApp* app_;
    QString text_;
};

TEST_F(OfflineThroughApp, OrangeTextIsDrawnBeforeTheBlockingStart)
{
    // A hidden window gets no paint events. The short wait lets the first drawing pass before the
    // watchers are set up.
    window->show();
    QTest::qWait(50);
    PaintWatch opening(app, "서버 시작 중...");
    dialogs->answer_file(map_path);
    app->load_mapsforge();
    // The start blocks the event loop, so the waiting text has to be drawn before it begins or the
    // user would not see it.
    EXPECT_TRUE(opening.painted);

    PaintWatch restarting(app, "새로운 테마로 서버 재시작 중...");
    const QString night = dir.filePath("night.xml");
    write_file(night, "<?xml version=\"1.0\"?>\n<rendertheme xmlns=\"http://mapsforge.org/renderTheme\" version=\"5\"/>\n");
    dialogs->answer_file(night);
    app->select_theme();
    EXPECT_TRUE(restarting.painted);

    const QString drawing = dir.filePath("drawing.map");
    write_file(drawing, sized(header(37560000, 126970000, 37570000, 126990000)));
    // A new watcher although the text is the same as for the first: "opening" has already recorded
    // a paint and could not show a second one.
    PaintWatch over(app, "서버 시작 중...");
    dialogs->answer_file(drawing);
    app->load_mapsforge_over();
    EXPECT_TRUE(over.painted);
    EXPECT_EQ(app->status_text(), "[불러온 지도]\nbox.map\n\n[겹친 지도]\ndrawing.map\n\n[적용된 테마]\nnight.xml");
    EXPECT_TRUE(dialogs->messages().empty());
}

// An online map forgets the offline one, the map drawn over it included.
TEST_F(OfflineThroughApp, OnlineMapForgetsTheOverMap)
{
    dialogs->answer_file(map_path);
    app->load_mapsforge();
    const QString drawing = dir.filePath("drawing.map");
    write_file(drawing, sized(header(37560000, 126970000, 37570000, 126990000)));
    dialogs->answer_file(drawing);
    app->load_mapsforge_over();
    ASSERT_EQ(app->current_over_map_file, drawing);
    // Unlike clear(), which forgets the files but keeps the server, changing to an online map ends
    // the process as well.
    app->load_osm_base();
    EXPECT_FALSE(app->current_over_map_file);
    EXPECT_FALSE(app->current_map_file);
    EXPECT_EQ(app->mapsforge_process, nullptr);
    EXPECT_TRUE(dialogs->messages().empty());
}

}  // namespace
