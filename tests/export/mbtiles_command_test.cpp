/*
 * Drives the MBTiles export from its dialogs to the finished file, against a tile server on this
 * machine and with scripted dialog answers. A test queues its answers in the order the export asks
 * for them (level, file, then the question about many tiles), starts the export, and lets the
 * event loop run in wait_for or qWait while the worker downloads. The outcome is then read from
 * the recorded dialogs, the status text, the server's request list and the SQLite file. One
 * fixture uses the export object alone; the other starts the export through the whole application,
 * under a real window manager.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "common/sqlite_db.h"
#include "export/bounds_text.h"
#include "export/progress_window.h"
#include "export/tile_ranges.h"
#include "export/mbtiles_export.h"
#include "map/map_view.h"
#include "map/mercator.h"
#include "services/services.h"
#include "support/app_fixture.h"
#include "support/local_http_server.h"
#include "support/map_services_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/wait_for.h"

namespace {

// A tile server on 127.0.0.1 that answers every tile with one PNG, after delay_ms.
struct TileSource {
    QByteArray tile = encoded_image(256, 256, 0x336699ff);
    // Atomic, so that a test can change the delay while the handler reads it on another thread.
    std::atomic<int> delay_ms{0};
    // Declared last on purpose: the handler reads tile and delay_ms through this, and members are
    // destroyed in reverse order, so the server goes before the data its handler uses. The delay
    // is read anew for every request, so a change applies from the next tile on.
    LocalHttpServer server{[this](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.content_type = "image/png";
        r.delay_ms = delay_ms;
        r.body = tile;
        return r;
    }};

    // The view shows the source's tiles over Seoul at zoom 12, 800 x 600 pixels.
    void show_on(MapView* view)
    {
        view->set_tile_server(server.base_url() + QStringLiteral("/t/{z}/{x}/{y}.png"), 19);
        view->resize(800, 600);
        view->set_position(37.5665, 126.978);
        view->set_zoom(12);
    }
};

// The export object on its own: a main window with a real map view, scripted dialogs and a
// status line that only records.
class MbtilesExportTest : public MapServicesTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the lines below use the services and the map it
        // provides. The status text and colour get known starting values, so that a test can tell
        // "unchanged" from "set by the export".
        MapServicesTest::SetUp();
        status_text = QStringLiteral("대기 중");
        status_color = QStringLiteral("gray");
        exporter = std::make_unique<MbtilesExport>(services);
        source.show_on(map);
    }
    void TearDown() override
    {
        // The exporter was built on the fixture's services, so it has to go before the base class
        // takes those down.
        exporter.reset();
        MapServicesTest::TearDown();
    }

    MapView* view() { return map; }
    // The area the view shows, from its upper-left and lower-right corner pixels. TileExtent takes
    // top, bottom, left, right, hence both latitudes before both longitudes.
    TileExtent view_extent()
    {
        const LatLon a = view()->pixel_to_latlon(0, 0);
        const LatLon b = view()->pixel_to_latlon(view()->width(), view()->height());
        return TileExtent{a.lat, b.lat, a.lon, b.lon};
    }
    // A path inside the test's own folder. The name is read as UTF-8, so Korean file names arrive
    // intact.
    QString file(const char* name) { return program_dir.filePath(QString::fromUtf8(name)); }

    TileSource source;
    // Short names for parts of source. They point into it, so they have to stay declared after it.
    LocalHttpServer* server = &source.server;
    QByteArray& tile = source.tile;
    std::atomic<int>& delay_ms = source.delay_ms;
    std::unique_ptr<MbtilesExport> exporter;
};

TEST_F(MbtilesExportTest, WithoutATileSourceOnlyTellsSo)
{
    view()->set_tile_server(QString(), 19);
    exporter->export_mbtiles();
    // Exactly one dialog: the check for a tile source comes before the level prompt, so no answer
    // needs to be queued here.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("오류"));
    EXPECT_EQ(dialogs->last().text, QStringLiteral("먼저 지도를 불러와야 합니다."));
    EXPECT_EQ(dialogs->last().owner, window.get());
}

TEST_F(MbtilesExportTest, ZoomPromptOffersTheLevelRoundedHalfToEven)
{
    // The two halves tell the rounding rule apart: 12.5 goes down to 12 and 13.5 goes up to 14,
    // both to the even neighbour, while rounding halves up would offer 13 for the first. 12.4 and
    // 12.6 simply go to the nearest level.
    const std::vector<std::pair<double, const char*>> cases{{12.5, "12"}, {13.5, "14"}, {12.4, "12"}, {12.6, "13"}};
    for (const auto& [zoom, offered] : cases) {
        view()->set_zoom(zoom);
        // No value stands for Cancel, so the export ends at the prompt and each pass adds exactly
        // one dialog. That is what the count after the loop relies on.
        dialogs->answer_integer(std::nullopt);
        exporter->export_mbtiles();
        const auto& prompt = dialogs->last();
        EXPECT_EQ(prompt.kind, QStringLiteral("integer"));
        EXPECT_EQ(prompt.initial, QString::fromUtf8(offered)) << zoom;
        EXPECT_EQ(prompt.title, QStringLiteral("줌 레벨 설정"));
        EXPECT_EQ(prompt.text, QStringLiteral("저장하고 싶은 줌(Zoom) 레벨을 입력하세요 (예: 1~22):"));
        EXPECT_EQ(prompt.minimum, 1);
        EXPECT_EQ(prompt.maximum, 22);
        EXPECT_EQ(prompt.owner, window.get());
    }
    EXPECT_EQ(dialogs->shown.size(), cases.size());
}

TEST_F(MbtilesExportTest, CancellingThePromptOrTheFileDialogLeavesNoTrace)
{
    const QString status = status_text;
    dialogs->answer_integer(std::nullopt);
    exporter->export_mbtiles();
    dialogs->answer_integer(5);
    // An empty path is a cancelled file dialog. Together the two attempts show three dialogs: the
    // prompt of the first, then the prompt and the file dialog of the second.
    dialogs->answer_file(QString());
    exporter->export_mbtiles();

    const auto& save = dialogs->last();
    EXPECT_EQ(save.kind, QStringLiteral("save_file"));
    EXPECT_EQ(save.title, QStringLiteral("MBTiles 저장 위치"));
    EXPECT_EQ(save.default_extension, QStringLiteral(".mbtiles"));
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].label, QStringLiteral("MBTiles 파일"));
    EXPECT_EQ(save.filters[0].patterns, QStringLiteral("*.mbtiles"));

    EXPECT_EQ(dialogs->shown.size(), 3u);
    EXPECT_FALSE(exporter->progress_window);
    EXPECT_EQ(status_text, status);
    // Time for a worker to show itself, had one been started: its first request would be in the
    // server's list by then.
    QTest::qWait(50);
    EXPECT_TRUE(server->requests().empty());
    // Not even an empty database may be left in the folder.
    EXPECT_EQ(QDir(program_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

// Sizes the view so that an export to level 16 plans exactly `wanted` tiles.
bool size_view_for_total(MapView* view, long long wanted)
{
    // Tries up to 401 x 501 sizes and leaves the view at the first that fits. The zoom has to be
    // set beforehand, as it decides how much land a pixel covers. On false the view stays at the
    // last size tried, so callers assert the result.
    for (int w = 600; w <= 1000; ++w) {
        for (int h = 500; h <= 1000; ++h) {
            view->resize(w, h);
            const LatLon a = view->pixel_to_latlon(0, 0);
            const LatLon b = view->pixel_to_latlon(w, h);
            if (total_tiles(16, TileExtent{a.lat, b.lat, a.lon, b.lon}) == wanted)
                return true;
        }
    }
    return false;
}

TEST_F(MbtilesExportTest, AsksBeforeMoreThanFiftyThousandTiles)
{
    // From zoom 10 to level 16 lengths grow by 2^6 = 64. A view of 800 x 750 pixels then covers
    // 51200 x 48000 pixels, about 200 x 188 tiles, and the lower levels add roughly a third more:
    // close to 50000, in the middle of the sizes searched.
    view()->set_zoom(10);
    ASSERT_TRUE(size_view_for_total(view(), 50001));
    // Queued in the order of the questions: level, file, then the warning, which is answered with
    // No.
    dialogs->answer_integer(16);
    dialogs->answer_file(file("big.mbtiles"));
    dialogs->answer_yes_no(false);
    exporter->export_mbtiles();
    const auto& question = dialogs->last();
    EXPECT_EQ(question.kind, QStringLiteral("yes_no"));
    EXPECT_EQ(question.title, QStringLiteral("경고"));
    EXPECT_EQ(question.text, QStringLiteral("저장할 타일 개수가 매우 많습니다 (1~16레벨, 총 50001개).\n"
                                            "시간이 오래 걸리고 용량이 클 수 있습니다. 계속할까요?"));
    EXPECT_EQ(question.owner, window.get());
    EXPECT_FALSE(exporter->progress_window);

    // Exactly 50000 starts at once; the export object going then abandons the export.
    ASSERT_TRUE(size_view_for_total(view(), 50000));
    // No yes/no answer is queued this time: at exactly 50000 the file dialog has to be the last
    // one shown.
    dialogs->answer_integer(16);
    dialogs->answer_file(file("big.mbtiles"));
    exporter->export_mbtiles();
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("save_file"));
    ASSERT_TRUE(exporter->progress_window);
    EXPECT_EQ(exporter->progress_bar->maximum(), 50000);
    // Three requests prove that the worker is really downloading before the export object is taken
    // away.
    ASSERT_TRUE(wait_for([&] { return server->requests().size() >= 3; }, 20000));
    exporter.reset();  // as when the main window and its controller go
    // A request already on its way may still arrive in these 100 ms. After that the count has to
    // stand still for 300 ms.
    QTest::qWait(100);
    const size_t after_close = server->requests().size();
    QTest::qWait(300);
    EXPECT_EQ(server->requests().size(), after_close);
    EXPECT_LT(after_close, 50000u);
    // The abandoned file stays with its tables but without rows, since everything is written in
    // one transaction that was not committed.
    SqliteDb db(file("big.mbtiles"), SqliteDb::Mode::ReadOnly, false);
    auto rows = db.prepare("SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM tiles)");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_int(0), 0);
}

TEST_F(MbtilesExportTest, ProgressAndFailureHandlersSkipAWindowThatIsGone)
{
    // No worker runs in this test. The window is wired to the exporter by hand, so that the
    // handlers can be called directly and in an order a running export would hardly produce.
    auto* progress = new ExportProgressWindow(window.get(), 1000);
    exporter->progress_window = progress;
    exporter->lbl_progress = progress->progress_label();
    exporter->progress_bar = progress->progress_bar();
    exporter->update_ui(290, 1000);
    // 28%, not 29%: 290 / 1000 * 100 comes out just below 29 in double arithmetic, and the
    // fraction is cut off.
    EXPECT_EQ(exporter->lbl_progress->text(), QStringLiteral("290 / 1000 타일 처리 완료 (28%)"));
    EXPECT_EQ(exporter->progress_bar->value(), 290);

    exporter->on_error(QStringLiteral("disk I/O error"));
    EXPECT_FALSE(exporter->progress_window);
    EXPECT_FALSE(exporter->progress_bar);
    // A copy, because the handlers called further down may add dialogs to the list.
    const auto box = dialogs->last();
    EXPECT_EQ(box.kind, QStringLiteral("error"));
    EXPECT_EQ(box.title, QStringLiteral("오류"));
    EXPECT_EQ(box.text, QStringLiteral("다운로드 및 저장 실패:\ndisk I/O error"));
    EXPECT_EQ(box.owner, window.get());
    EXPECT_EQ(status_text, QStringLiteral("저장 실패"));
    EXPECT_EQ(status_color, QStringLiteral("red"));

    // Both handlers now run with the window, label and bar already gone. They must not reach
    // through the cleared pointers, yet the success handler still has to set the status text.
    exporter->update_ui(300, 1000);
    exporter->on_success(file("x.mbtiles"), 1000);
    EXPECT_EQ(status_text, QStringLiteral("MBTiles 저장 완료! (1000개)"));
}

TEST_F(MbtilesExportTest, FailureOfTheWorkerEndsInTheErrorBox)
{
    // A folder that is not empty can neither be deleted nor opened as a database, so the worker
    // fails while preparing the file, before its first download.
    QDir(program_dir.path()).mkpath(QStringLiteral("taken.mbtiles/inside"));
    dialogs->answer_integer(3);
    dialogs->answer_file(file("taken.mbtiles"));
    exporter->export_mbtiles();
    // The failure comes from the worker, so it reaches the dialogs only while the event loop runs.
    ASSERT_TRUE(wait_for([&] { return !dialogs->messages().empty(); }, 20000));
    EXPECT_FALSE(exporter->progress_window);
    EXPECT_EQ(dialogs->last().title, QStringLiteral("오류"));
    EXPECT_TRUE(dialogs->last().text.startsWith(QStringLiteral("다운로드 및 저장 실패:\n")));
    EXPECT_EQ(status_text, QStringLiteral("저장 실패"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(MbtilesExportTest, ExportsTheVisibleAreaThroughTheProgressWindow)
{
    // The window has to be on the screen before the export starts, because the progress window's
    // position is compared with the main window's below.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Taken before the export starts: the tile count and the bounds in the file are compared with
    // the area shown at that moment.
    const TileExtent extent = view_extent();
    const long long total = total_tiles(9, extent);
    const QString path = file("서울 a.b.mbtiles");
    dialogs->answer_integer(9);
    dialogs->answer_file(path);
    std::vector<int> bar_values;
    delay_ms = 20;  // time to look at the window before the worker is done
    exporter->export_mbtiles();

    // The window is up, modal, centred, with its texts; the worker runs.
    auto* progress = qobject_cast<ExportProgressWindow*>(exporter->progress_window.data());
    ASSERT_TRUE(progress);
    EXPECT_TRUE(exporter->running());
    EXPECT_EQ(exporter->window(), progress);
    // Connected while the bar still stands at 0, so the list holds only the steps the worker
    // reports.
    QObject::connect(exporter->progress_bar.data(), &QProgressBar::valueChanged, [&](int v) { bar_values.push_back(v); });
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("MBTiles 지도 저장 중"));
    EXPECT_EQ(progress->size(), QSize(400, 150));
    EXPECT_EQ(progress->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->parentWidget(), window.get());
    // Centred on the main window: half of the 400 x 150 size, 200 and 75, is taken off its middle
    // point.
    EXPECT_EQ(progress->pos(), QPoint(window.get()->x() + window.get()->width() / 2 - 200,
                                    window.get()->y() + window.get()->height() / 2 - 75));
    EXPECT_EQ(exporter->lbl_progress->text(), QStringLiteral("0 / %1 타일 처리 완료 (0%)").arg(total));
    EXPECT_EQ(exporter->progress_bar->maximum(), total);
    EXPECT_EQ(exporter->progress_bar->value(), 0);
    EXPECT_EQ(status_text, QStringLiteral("MBTiles 저장 시작... (총 %1개)").arg(total));
    EXPECT_EQ(status_color, QStringLiteral("orange"));
    // The close request is refused and only counted; the window stays until the export itself
    // ends.
    EXPECT_FALSE(progress->close());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->ignored_close_requests(), 1);

    // A new tile source chosen now does not change the running export.
    view()->set_tile_server(server->base_url() + QStringLiteral("/other/{z}/{x}/{y}.png"), 19);

    ASSERT_TRUE(wait_for([&] { return !dialogs->messages().empty(); }, 20000));
    EXPECT_FALSE(exporter->progress_window);
    EXPECT_FALSE(exporter->lbl_progress);
    EXPECT_FALSE(exporter->running());
    const auto box = dialogs->messages().back();
    EXPECT_EQ(box.kind, QStringLiteral("information"));
    EXPECT_EQ(box.title, QStringLiteral("저장 완료"));
    EXPECT_EQ(box.text, QStringLiteral("MBTiles 저장이 정상적으로 완료되었습니다.\n") + path);
    EXPECT_EQ(box.owner, window.get());
    EXPECT_EQ(status_text, QStringLiteral("MBTiles 저장 완료! (%1개)").arg(total));
    EXPECT_EQ(status_color, QStringLiteral("green"));

    // The bar moves at every tenth tile and at the last one. A total of 25 gives 10, 20, 25; a
    // total of 20 gives 10, 20, because the loop stops below the total and the last value is not
    // listed twice.
    std::vector<int> expected_values;
    for (int c = 10; c < total; c += 10)
        expected_values.push_back(c);
    expected_values.push_back(int(total));
    EXPECT_EQ(bar_values, expected_values);
    // Every request still carries the path of the first source, although /other/ was chosen while
    // the export ran.
    for (const auto& req : server->requests())
        EXPECT_EQ(req.target.rfind("/t/", 0), 0u) << req.target;
    // One request per planned tile: nothing is fetched twice.
    EXPECT_EQ(server->requests().size(), size_t(total));

    SqliteDb db(path, SqliteDb::Mode::ReadOnly, false);
    auto meta = db.prepare("SELECT name, value FROM metadata ORDER BY rowid");
    std::map<QString, QString> values;
    while (meta.step())
        values[meta.column_text(0)] = meta.column_text(1);
    // Only the last extension is dropped, so the dot and the blank inside the name survive.
    EXPECT_EQ(values[QStringLiteral("name")], QStringLiteral("서울 a.b"));
    EXPECT_EQ(values[QStringLiteral("bounds")], bounds_text(extent));
    EXPECT_EQ(values[QStringLiteral("maxzoom")], QStringLiteral("9"));
    auto count = db.prepare("SELECT count(*) FROM tiles");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int(0), total);
}

TEST_F(MbtilesExportTest, WrittenFileOpensAsARasterInGdal)
{
    // Read before the export, to compare with the bounds that GDAL finds in the file.
    const TileExtent extent = view_extent();
    const QString path = file("gdal.mbtiles");
    dialogs->answer_integer(10);
    dialogs->answer_file(path);
    exporter->export_mbtiles();
    ASSERT_TRUE(wait_for([&] { return !dialogs->messages().empty(); }, 20000));
    ASSERT_EQ(dialogs->messages().back().title, QStringLiteral("저장 완료"));

    QProcess gdal;
    gdal.start(QStringLiteral("gdalinfo"), {path});
    // Also false when the program cannot be started at all, which is why the message names the
    // package.
    ASSERT_TRUE(gdal.waitForFinished(30000)) << "gdalinfo (Debian package gdal-bin) is needed";
    const QString out = QString::fromUtf8(gdal.readAllStandardOutput());
    ASSERT_EQ(gdal.exitCode(), 0) << gdal.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Driver: MBTiles/MBTiles"))) << out.toStdString();
    // The leading blanks and the line end pin down the whole value: without the line end,
    // maxzoom=10 would also match maxzoom=100.
    EXPECT_TRUE(out.contains(QStringLiteral("  minzoom=1\n")));
    EXPECT_TRUE(out.contains(QStringLiteral("  maxzoom=10\n")));
    EXPECT_TRUE(out.contains(QStringLiteral("  bounds=") + bounds_text(extent) + QStringLiteral("\n")));

    // GDAL reads the level-10 tiles cropped to the bounds: the view's 800 x 600 pixels at
    // zoom 12 are 200 x 150 pixels at level 10, with the same upper-left corner.
    EXPECT_TRUE(out.contains(QStringLiteral("Size is 200, 150")));
    // Captures the two projected coordinates of the corner; the blanks inside the parentheses vary
    // with the width of the numbers.
    const QRegularExpression corner(QStringLiteral("Upper Left\\s+\\(\\s*([-0-9.]+),\\s*([-0-9.]+)\\)"));
    const auto m = corner.match(out);
    ASSERT_TRUE(m.hasMatch());
    // Projected coordinates run from -half to half with y upwards, world coordinates from 0 to 1
    // with y downwards. So x is shifted by half and y is taken from half: the point (0, 0) becomes
    // (0.5, 0.5).
    const double half = 20037508.342789244;
    const LatLon upper_left = mercator::from_world(QPointF((m.captured(1).toDouble() + half) / (2 * half),
                                                           (half - m.captured(2).toDouble()) / (2 * half)));
    // One pixel at level 10 in degrees of longitude: 1024 tiles of 256 pixels round the world,
    // about 0.0014. The corner may be off by that much, as the raster begins on a whole pixel.
    const double pixel_degrees = 360.0 / 1024 / 256;
    EXPECT_NEAR(upper_left.lon, extent.left, pixel_degrees);
    EXPECT_NEAR(upper_left.lat, extent.top, pixel_degrees);
}

}  // namespace

// "취소" on the progress window: the window goes at once, nothing more is downloaded, no box
// is shown, and the unfinished file is removed, even while a tile waits on a silent server.
TEST_F(MbtilesExportTest, CancelButtonStopsTheExportAndRemovesItsFile)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Switched by the test while the export is running, hence atomic.
    std::atomic<bool> silent{false};
    server->set_handler([&](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.content_type = "image/png";
        r.body = tile;
        r.never_answer = silent.load();
        return r;
    });
    const QString path = file("cancelled.mbtiles");
    dialogs->answer_integer(12);
    dialogs->answer_file(path);
    exporter->export_mbtiles();
    auto* progress = qobject_cast<ExportProgressWindow*>(exporter->progress_window.data());
    ASSERT_TRUE(progress);
    ASSERT_TRUE(progress->cancel_button());
    EXPECT_EQ(progress->cancel_button()->text(), QStringLiteral("취소"));
    EXPECT_TRUE(progress->cancel_button()->isVisible());
    ASSERT_TRUE(wait_for([&] { return server->requests().size() >= 5; }, 20000));
    silent = true;
    const size_t asked = server->requests().size();
    // A request that comes in after the switch gets no answer, so at the click below the worker is
    // sitting in a download that would otherwise last until its time limit.
    ASSERT_TRUE(wait_for([&] { return server->requests().size() > asked; }, 20000));
    ASSERT_TRUE(QFileInfo::exists(path));

    QTest::mouseClick(progress->cancel_button(), Qt::LeftButton);
    // Checked with no wait in between: the window goes within the click, whatever the worker is
    // doing.
    EXPECT_FALSE(exporter->progress_window);
    EXPECT_EQ(status_text, QStringLiteral("MBTiles 저장이 취소되었습니다."));
    EXPECT_EQ(status_color, QStringLiteral("gray"));
    QElapsedTimer timer;
    timer.start();
    // The file disappears only once the worker has let go of it, so this waits. Staying under 2.5
    // seconds shows that the pending download was cut short and did not run into its time limit.
    ASSERT_TRUE(wait_for([&] { return !QFileInfo::exists(path); }, 3000)) << "the unfinished file stays";
    EXPECT_LT(timer.elapsed(), 2500);
    const size_t after = server->requests().size();
    QTest::qWait(300);
    EXPECT_EQ(server->requests().size(), after);
    EXPECT_TRUE(dialogs->messages().empty());
    // SQLite keeps a journal beside the database during a transaction; it has to go together with
    // the file.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
    // Checked again after the worker has ended: no late success or failure may replace the text.
    EXPECT_EQ(status_text, QStringLiteral("MBTiles 저장이 취소되었습니다."));

    // The next export to the same file runs as usual.
    silent = false;
    view()->set_zoom(12);
    dialogs->answer_integer(3);
    dialogs->answer_file(path);
    exporter->export_mbtiles();
    ASSERT_TRUE(wait_for([&] { return !dialogs->messages().empty(); }, 20000));
    EXPECT_EQ(dialogs->messages().back().title, QStringLiteral("저장 완료"));
    EXPECT_TRUE(QFileInfo::exists(path));
}

namespace {

// Asks the window manager to close a window, as its close button does (_NET_CLOSE_WINDOW;
// the manager then sends the window WM_DELETE_WINDOW).
void ask_window_manager_to_close(QWidget* window)
{
    // Exists only on the xcb platform, so the test skips on any other before it calls this.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const char* name = "_NET_CLOSE_WINDOW";
    // The 0 asks for the atom to be created if it does not exist yet. The reply belongs to the
    // caller and is freed below.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    // In a helper this ends only the helper, not the test; the test would then notice that the
    // close request never arrived.
    ASSERT_TRUE(reply);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // The data is read as 32-bit values, matching data32 below.
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = reply->atom;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // from a pager or taskbar: the user's own request
    free(reply);
    // The request goes to the root window with the substructure masks, because that is where the
    // window manager listens. The window to be closed is named inside the event.
    const xcb_window_t screen_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, screen_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb collects requests in a buffer; without the flush this one could stay there while the
    // test waits.
    xcb_flush(c);
}

}  // namespace

// The front's own flows with an export running.
class MbtilesCommand : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The map widget belongs to the application, so it exists only after the base class has
        // set up.
        source.show_on(app->map_widget);
    }
    QString file(const char* name) { return program_dir.filePath(QString::fromUtf8(name)); }

    TileSource source;
    LocalHttpServer* server = &source.server;
    std::atomic<int>& delay_ms = source.delay_ms;
};

// Under a real window manager (X11, openbox): the main window's close request during an
// export reaches the close protocol, which asks about unsaved work and then abandons the
// export; the progress window is modal the whole time.
TEST_F(MbtilesCommand, WindowManagerCloseRequestDuringExportReachesTheCloseProtocol)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X display (runs as export_window_manager under xvfb-run)";
    QProcess openbox;
    // Started before the main window is shown, so that the window is managed from the beginning.
    openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!openbox.waitForStarted())
        GTEST_SKIP() << "openbox is not installed";
    QTest::qWait(1000);  // the manager takes over the screen

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Unsaved work is what makes the close protocol ask its question, and the question is what the
    // test observes.
    app->unsaved_changes = true;
    // Slow tiles keep the export running through both close requests.
    delay_ms = 100;
    const QString path = file("closed.mbtiles");
    dialogs->answer_integer(12);
    dialogs->answer_file(path);
    app->export_mbtiles();
    ASSERT_TRUE(app->progress_window);
    EXPECT_EQ(app->progress_window->windowModality(), Qt::ApplicationModal);
    ASSERT_TRUE(wait_for([&] { return server->requests().size() >= 3; }, 20000));

    // First a Cancel: the window and the export go on.
    bool modal_while_asked = false;
    // Runs while the question is being asked, and notes whether the progress window is the active
    // modal one at that moment.
    dialogs->answer_with([&] { modal_while_asked = QApplication::activeModalWidget() == app->progress_window; });
    dialogs->answer_yes_no_cancel(Dialogs::Answer::Cancel);
    ask_window_manager_to_close(window.get());
    // No answer pending means that the question was asked and has used up the scripted Cancel.
    ASSERT_TRUE(wait_for([&] { return dialogs->pending() == 0; }, 5000)) << "the close request never arrived";
    EXPECT_EQ(dialogs->shown.back().title, QStringLiteral("종료 확인"));
    EXPECT_TRUE(modal_while_asked);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(app->progress_window);
    const size_t before = server->requests().size();
    // At least three further requests show that the export went on after the Cancel and did not
    // merely finish a tile under way.
    ASSERT_TRUE(wait_for([&] { return server->requests().size() > before + 2; }, 20000));

    // Then No: the window closes and the export stops, its file as far as it was written.
    dialogs->answer_yes_no_cancel(Dialogs::Answer::No);
    ask_window_manager_to_close(window.get());
    ASSERT_TRUE(wait_for([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(dialogs->pending(), 0u);
    // The first pause lets a last request come in; during the second the count must not move.
    QTest::qWait(500);
    const size_t after_close = server->requests().size();
    QTest::qWait(500);
    EXPECT_EQ(server->requests().size(), after_close);
    EXPECT_EQ(dialogs->messages().size(), 0u);
    // Closing leaves the file behind with empty tables, unlike the cancel button, which removes
    // it.
    ASSERT_TRUE(QFileInfo::exists(path));
    SqliteDb db(path, SqliteDb::Mode::ReadOnly, false);
    auto rows = db.prepare("SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM tiles)");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_int(0), 0);

    openbox.terminate();
    openbox.waitForFinished(2000);
}
