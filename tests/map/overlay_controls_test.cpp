/*
 * Runs the map's overlay and base layer commands as a user would, with scripted dialogs in place
 * of real ones. A test queues an answer, calls the command, and then compares the tile layer's
 * path, opacity and generation with the status text and colour. The generation number tells how
 * many reloads a command caused. One test goes further and puts the real tile provider, a local
 * server and an overlay file that never finishes a query behind a shown window.
 */
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "common/sqlite_db.h"
#include "map/map_view.h"
#include "map/tile_provider.h"
#include "map/overlay_controls.h"
#include "support/map_services_fixture.h"
#include "support/local_http_server.h"
#include "support/wait_for.h"

namespace {

class OverlayCommands : public MapServicesTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, as the controls are built on its services and
        // the callback reads its status text.
        MapServicesTest::SetUp();
        // Stores the status text as it stands when the callback runs, so a test can tell whether
        // the status was set before or after it.
        controls = std::make_unique<OverlayControls>(services, [this] { left_offline.push_back(status_text); });
        controls->show_osm_base(true);  // as at start: the overlay needs a base source to reload
    }
    std::unique_ptr<OverlayControls> controls;
    QStringList left_offline;  // the status text each time the offline map was left

    TileLayer& layer() { return map->layer(); }
    // Read the generation just before the command under test; the difference is the number of
    // reloads since then.
    uint64_t reloads_since(uint64_t generation) { return layer().generation() - generation; }
    void choose_file(const QString& path)
    {
        // The answer must be waiting before the command runs, because the command asks for it
        // during the call. An empty path stands for a cancelled dialog.
        dialogs->answer_file(path);
        controls->load_mbtiles_overlay();
    }
    void enter_opacity(std::optional<int> value)
    {
        // An empty optional stands for a cancelled prompt, which keeps it apart from an entered 0.
        dialogs->answer_integer(value);
        controls->set_mbtiles_opacity();
    }
};

}  // namespace

TEST_F(OverlayCommands, LoadingSetsThePathAndReloads)
{
    const uint64_t g = layer().generation();
    const QString source = map->tile_template();
    choose_file(QStringLiteral("/data/maps/seoul overlay.mbtiles"));

    const auto& shown = dialogs->last();
    EXPECT_EQ(shown.kind, QStringLiteral("open_file"));
    EXPECT_EQ(shown.title, QStringLiteral("오버레이 MBTiles 파일 선택"));
    EXPECT_EQ(shown.owner, window.get());
    // Fatal, since the checks below index the three filters.
    ASSERT_EQ(shown.filters.size(), 3u);
    EXPECT_EQ(shown.filters[0].label, QStringLiteral("MBTiles 파일"));
    EXPECT_EQ(shown.filters[0].patterns, QStringLiteral("*.mbtiles"));
    EXPECT_EQ(shown.filters[1].label, QStringLiteral("SQLite DB 파일"));
    EXPECT_EQ(shown.filters[1].patterns, QStringLiteral("*.db"));
    EXPECT_EQ(shown.filters[2].label, QStringLiteral("모든 파일"));
    EXPECT_EQ(shown.filters[2].patterns, QStringLiteral("*.*"));

    // The file is neither opened nor checked: a missing one is accepted.
    EXPECT_EQ(layer().mbtiles_overlay_path(), QStringLiteral("/data/maps/seoul overlay.mbtiles"));
    // The status names the file without its folder.
    EXPECT_EQ(status_text, QStringLiteral("[오버레이 로드됨]\nseoul overlay.mbtiles"));
    EXPECT_EQ(status_color, QStringLiteral("green"));
    // Exactly one: a second reload would fetch the tiles again for nothing.
    EXPECT_EQ(reloads_since(g), 1u);
    EXPECT_EQ(map->tile_template(), source);
}

TEST_F(OverlayCommands, CancelledDialogsChangeNothing)
{
    // Starts from a path and an opacity that differ from the defaults, so a cancel that reset
    // either of them would be noticed.
    choose_file(QStringLiteral("/a.mbtiles"));
    enter_opacity(40);
    const QString status = status_text;
    const uint64_t g = layer().generation();

    choose_file(QString());
    enter_opacity(std::nullopt);

    EXPECT_EQ(layer().mbtiles_overlay_path(), QStringLiteral("/a.mbtiles"));
    EXPECT_DOUBLE_EQ(layer().mbtiles_opacity(), 0.4);
    EXPECT_EQ(status_text, status);
    EXPECT_EQ(reloads_since(g), 0u);
}

TEST_F(OverlayCommands, OpacityPromptAndStatus)
{
    enter_opacity(29);
    const auto& first = dialogs->last();
    EXPECT_EQ(first.kind, QStringLiteral("integer"));
    EXPECT_EQ(first.title, QStringLiteral("투명도 설정"));
    EXPECT_EQ(first.text, QStringLiteral("오버레이 투명도를 입력하세요 (0 ~ 100):\n(0: 완전 투명, 100: 기본 불투명)"));
    EXPECT_EQ(first.initial, QStringLiteral("100"));
    EXPECT_EQ(first.minimum, 0);
    EXPECT_EQ(first.maximum, 100);
    // The status repeats the number entered, while the next prompt derives its initial value from
    // the stored fraction, so the two can differ by one.
    EXPECT_EQ(status_text, QStringLiteral("[오버레이 투명도] 29% 적용됨"));
    EXPECT_EQ(status_color, QStringLiteral("green"));

    // 0.29 × 100 is just below 29 in double precision and truncates; so do 57 and 58.
    for (int entered : {57, 58, 0, 50})
        enter_opacity(entered);
    // Each prompt offers what the one before it stored: after 29 it shows 28, after 57 it shows
    // 56, after 58 it shows 57. The final 50 is not offered again, as no prompt follows.
    const QStringList offered = {QStringLiteral("28"), QStringLiteral("56"), QStringLiteral("57"), QStringLiteral("0")};
    // One prompt for 29 and four from the loop. The first offered 100, so the comparison below
    // starts at index 1.
    ASSERT_EQ(dialogs->shown.size(), 5u);
    for (int i = 0; i < offered.size(); ++i)
        EXPECT_EQ(dialogs->shown[size_t(i) + 1].initial, offered[i]) << i;
}

TEST_F(OverlayCommands, OpacityReloadsOnlyWithAnOverlay)
{
    uint64_t g = layer().generation();
    enter_opacity(30);
    // The opacity is stored even without an overlay and is there for the next one; just the reload
    // is left out, as no tile would look different.
    EXPECT_DOUBLE_EQ(layer().mbtiles_opacity(), 0.3);
    EXPECT_EQ(reloads_since(g), 0u);

    choose_file(QStringLiteral("/x/first.mbtiles"));
    // Taken anew, because loading the overlay has itself raised the generation.
    g = layer().generation();
    enter_opacity(70);
    EXPECT_EQ(reloads_since(g), 1u);
}

TEST_F(OverlayCommands, NewOverlayKeepsTheOpacityAndClearResetsIt)
{
    choose_file(QStringLiteral("/x/first.mbtiles"));
    enter_opacity(35);
    choose_file(QStringLiteral("/x/second.db"));
    EXPECT_DOUBLE_EQ(layer().mbtiles_opacity(), 0.35);
    EXPECT_EQ(layer().mbtiles_overlay_path(), QStringLiteral("/x/second.db"));

    const uint64_t g = layer().generation();
    controls->clear_overlay();
    EXPECT_TRUE(layer().mbtiles_overlay_path().isEmpty());
    // Clearing goes back to full opacity, so the next overlay does not inherit the 35 percent.
    EXPECT_DOUBLE_EQ(layer().mbtiles_opacity(), 1.0);
    EXPECT_EQ(status_text, QStringLiteral("[오버레이 지워짐]"));
    EXPECT_EQ(status_color, QStringLiteral("green"));
    EXPECT_EQ(reloads_since(g), 1u);
}

// A 4 KB overlay file whose tiles view never ends: through the real view and the program's
// provider, the map still fills, and the file is given up with a status text.
TEST_F(OverlayCommands, OverlayThatKeepsTimingOutIsDroppedWithAStatusText)
{
    // Kept so that the last line can put it back for later tests. The checks in between are
    // non-fatal, so a failed one does not skip that line.
    const TileProvider previous = MapView::tile_provider();
    MapView::install_tile_provider(custom_request_image);
    LocalHttpServer server([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.content_type = "image/png";
        r.body = encoded_image(256, 256, 0xff0000ff);
        return r;
    });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("endless.mbtiles"));
    // Creating the view stores its definition without running it, so this returns at once. A later
    // query has to find max(n) over an endless recursion before it has a first row, and as each
    // tile coordinate is computed from that maximum, no filter on them can cut the work short.
    SqliteDb(file, SqliteDb::Mode::ReadWriteCreate)
        .exec("CREATE VIEW tiles AS WITH RECURSIVE q(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM q) "
              "SELECT m % 23 AS zoom_level, m % 1000003 AS tile_column, m % 999983 AS tile_row, x'00' AS tile_data "
              "FROM (SELECT max(n) AS m FROM q)");

    map->set_tile_server(server.base_url() + QStringLiteral("/{z}/{x}/{y}.png"), 19);
    window->resize(800, 600);
    // The window has to be visible for the view to paint and ask for tiles, which is what runs
    // into the slow file.
    window->show();
    choose_file(file);

    // Red marks the overlay being given up; a successful load reports in green.
    EXPECT_TRUE(wait_for([&] { return status_color == QStringLiteral("red"); }, 10000))
;
    EXPECT_EQ(status_text,
              QStringLiteral("[오버레이 해제됨]\nendless.mbtiles\n타일을 읽는 데 시간이 너무 오래 걸리는 파일이라 오버레이를 껐습니다."));
    EXPECT_TRUE(layer().mbtiles_overlay_path().isEmpty());
    EXPECT_DOUBLE_EQ(layer().mbtiles_opacity(), 1.0);
    // The tiles come, red from the server, without the overlay.
    EXPECT_TRUE(wait_for([&] { return layer().cache_count() >= 6; }, 10000));
    window->hide();
    MapView::install_tile_provider(previous);
}

// The four online layers: source, zoom limit, attribution and status text, then the offline
// map is left (after the status, once per choice).
TEST_F(OverlayCommands, BaseLayers)
{
    struct Case {
        // A pointer to member, so one loop can run the four commands on the fixture's controls.
        void (OverlayControls::*command)();
        const char* tile_template;
        int max_zoom;
        const char* attribution;
        const char* status;
    };
    const Case cases[] = {
        {&OverlayControls::load_google_satellite, "https://mt0.google.com/vt/lyrs=s&hl=en&x={x}&y={y}&z={z}&s=Ga", 22,
         "© Google", "[온라인 지도]\n구글 위성영상"},
        {&OverlayControls::load_osm_base, "https://tile.openstreetmap.org/{z}/{x}/{y}.png", 19,
         "© OpenStreetMap contributors", "[온라인 지도]\nOpenStreetMap"},
        {&OverlayControls::load_vworld_base, "https://xdworld.vworld.kr/2d/Base/service/{z}/{x}/{y}.png", 19, "© VWorld",
         "[온라인 지도]\nVworld 도로지도"},
        {&OverlayControls::load_vworld_satellite, "https://xdworld.vworld.kr/2d/Satellite/service/{z}/{x}/{y}.jpeg", 19,
         "© VWorld", "[온라인 지도]\nVworld 위성영상"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Emptied for each case, so the list compared below holds what this one command added.
        left_offline.clear();
        (controls.get()->*c.command)();
        EXPECT_EQ(map->tile_template(), QString::fromUtf8(c.tile_template));
        EXPECT_EQ(map->max_zoom(), c.max_zoom);
        EXPECT_EQ(map->attribution(), QString::fromUtf8(c.attribution));
        EXPECT_EQ(status_text, QString::fromUtf8(c.status));
        EXPECT_EQ(status_color, QStringLiteral("blue"));
        // One entry, equal to the new status: the callback ran once, and after the status had been
        // set.
        EXPECT_EQ(left_offline, QStringList{QString::fromUtf8(c.status)});
    }
}

// The start and reset show OpenStreetMap without a status text and without touching the
// offline map; reset's clear takes the overlay and its opacity away quietly.
TEST_F(OverlayCommands, QuietOsmAndClear)
{
    controls->load_google_satellite();
    choose_file(QStringLiteral("/x/first.mbtiles"));
    enter_opacity(35);
    // Choosing the online layer above has already left the offline map once, and that entry must
    // not count here.
    left_offline.clear();
    // A marker text that no command writes, so any status update in the calls below would replace
    // it.
    status_text = QStringLiteral("before");

    controls->show_osm_base(true);
    EXPECT_EQ(map->tile_template(), QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
    EXPECT_EQ(map->max_zoom(), 19);
    EXPECT_EQ(map->attribution(), QStringLiteral("© OpenStreetMap contributors"));

    // Read after the base layer change, so the one reload counted belongs to clear.
    const uint64_t g = layer().generation();
    controls->clear();
    EXPECT_TRUE(layer().mbtiles_overlay_path().isEmpty());
    EXPECT_DOUBLE_EQ(layer().mbtiles_opacity(), 1.0);
    EXPECT_EQ(reloads_since(g), 1u);
    EXPECT_EQ(status_text, QStringLiteral("before"));
    EXPECT_TRUE(left_offline.isEmpty());
}
