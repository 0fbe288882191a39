/*
 * Runs the program against its real Java map server and checks what reaches the screen and what
 * happens to the server process. A test queues the answer to the file dialog and calls a load or
 * theme method of the app; the shown view then fetches tiles over HTTP into its layer's cache,
 * where centre_tile() picks one up for look() to judge by colours and brightness. The last test
 * starts this test binary again as a child that serves a map, kills it, and checks that the server
 * ends with it; the two share a port and a report file through environment variables.
 */
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <QTemporaryDir>

#include <signal.h>

#include <cmath>
#include <iostream>

#include "common/http_client.h"
#include "map/map_view.h"
#include "map/mercator.h"
#include "map/tile_provider.h"
#include "offline_support.h"

using namespace offline_test;

namespace {

constexpr int tile_wait_ms = 20000;

struct TileLook {
    int colours = 0;
    double luminance = 0;  // mean, 0..255
};

// Takes each second pixel in both directions, so a 256 x 256 tile gives 128 x 128 = 16384 samples,
// which is also the divisor. That match needs even sizes, and a null image would divide by zero,
// so callers check for one first.
TileLook look(const QImage& tile)
{
    QSet<QRgb> colours;
    double sum = 0;
    for (int y = 0; y < tile.height(); y += 2)
        for (int x = 0; x < tile.width(); x += 2) {
            const QRgb c = tile.pixel(x, y);
            colours.insert(c);
            sum += 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
        }
    return {int(colours.size()), sum / (tile.width() / 2 * tile.height() / 2)};
}

// The real map server JAR and the default theme in a fresh program folder, the real tile
// provider and the map view shown offscreen; the server listens on a free port.
class EndToEnd : public AppTest {
protected:
    void SetUp() override
    {
        const QString built = qEnvironmentVariable("QUORVIK_PROGRAM_DIR");
        jar = QDir(built).filePath("quorvik-mapsforge-server.jar");
        // The empty name is tested separately, because a QDir made from it means the current
        // directory and could find a JAR there by chance.
        if (built.isEmpty() || !QFile::exists(jar))
            GTEST_SKIP() << "the map server JAR is not built (QUORVIK_PROGRAM_DIR=" << built.toStdString()
                         << "); build the target mapsforge_server to run the end-to-end tests";
        if (QStandardPaths::findExecutable("java").isEmpty())
            GTEST_SKIP() << "no java on the search path";
        MapView::install_tile_provider(custom_request_image);
        AppTest::SetUp();
        const QDir dir(program_dir.path());
        ASSERT_TRUE(QFile::copy(jar, dir.filePath("quorvik-mapsforge-server.jar")));
        ASSERT_TRUE(QFile::copy(QDir(built).filePath("QUORVIK.xml"), dir.filePath("QUORVIK.xml")));
        // Has to be set before the server is started; the child test below replaces it with the
        // port its parent chose.
        app->mapsforge_port = free_port();
        fixtures = QDir(qEnvironmentVariable("QUORVIK_FIXTURES"));
        window->show();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown() even when SetUp() skipped the test, and then there is no app
        // yet.
        if (app) {
            // Hidden before the server stops, so that the view is not painted while its tiles'
            // source goes away.
            window->hide();
            app->stop_mapsforge_server();
        }
        AppTest::TearDown();
        MapView::install_tile_provider(nullptr);
    }

    // The tile under the view's centre at the current zoom, once it is in the cache.
    QImage centre_tile()
    {
        // A fractional zoom is served by the tiles of the level below it. World coordinates run
        // from 0 to 1, so scaling by 2^z gives the tile: longitude 126.9775 at zoom 16 is 0.852715
        // x 65536, column 55883.
        const int z = int(std::floor(app->map_widget->zoom()));
        const QPointF w = mercator::to_world(app->map_widget->center());
        const TileKey key{z, int(w.x() * (1 << z)), int(w.y() * (1 << z))};
        // A timeout gives a null image, which the caller has to check for.
        if (!wait_for([&] { return app->map_widget->layer().cache_contains(key); }, tile_wait_ms))
            return {};
        return app->map_widget->layer().cache_get(key);
    }

    QString jar;
    QDir fixtures;
};

TEST_F(EndToEnd, OpenRenderChangeThemeThenBaseLayerStopsTheServer)
{
    const QString map = fixtures.filePath("server/seoul.map");
    // The answer must be queued before the call that opens the dialog.
    dialogs->answer_file(map);
    QElapsedTimer clock;
    clock.start();
    app->load_mapsforge();
    const qint64 started = clock.elapsed();
    // The text after the assertion is evaluated only on failure, so last() is reached only when
    // there is a message.
    ASSERT_TRUE(dialogs->messages().empty()) << dialogs->last().text.toStdString();
    ASSERT_TRUE(wait_for([&] { return app->map_widget->layer().cache_count() > 0; }, tile_wait_ms));
    std::cout << "[ measure ] load_mapsforge to first cached tile: " << clock.elapsed() << " ms (server answered after "
              << started << " ms)" << std::endl;

    // seoul.map covers 37.55..37.58 N, 126.955..127.0 E.
    EXPECT_NEAR(app->map_widget->center().lat, 37.565, 1e-9);
    EXPECT_NEAR(app->map_widget->center().lon, 126.9775, 1e-9);
    EXPECT_DOUBLE_EQ(app->map_widget->zoom(), 16);
    EXPECT_EQ(app->status_text(), "[불러온 지도]\nseoul.map");
    const QImage day = centre_tile();
    ASSERT_FALSE(day.isNull());
    EXPECT_EQ(day.size(), QSize(256, 256));
    const TileLook day_look = look(day);
    EXPECT_GE(day_look.colours, 4) << "a rendered tile has roads, water, buildings";
    EXPECT_GT(day_look.luminance, 150);

    // A QPointer turns null when its object is deleted, so the check after the theme change
    // accepts a process that was deleted as well as one that has ended.
    QPointer<QProcess> first = app->mapsforge_process;
    dialogs->answer_file(fixtures.filePath("offline/night-theme.xml"));
    app->select_theme();
    ASSERT_TRUE(dialogs->messages().empty()) << dialogs->last().text.toStdString();
    EXPECT_EQ(app->status_text(), "[불러온 지도]\nseoul.map\n\n[적용된 테마]\nnight-theme.xml");
    EXPECT_TRUE(!first || first->state() == QProcess::NotRunning);
    // The key is the same as for the day tile, so the change of theme must have emptied the cache;
    // a leftover day tile would be too bright for the limit below.
    const QImage night = centre_tile();
    ASSERT_FALSE(night.isNull());
    const TileLook night_look = look(night);
    EXPECT_GE(night_look.colours, 4);
    EXPECT_LT(night_look.luminance, 100) << "the dark theme is in use";

    QPointer<QProcess> second = app->mapsforge_process;
    dialogs->answer_file(fixtures.filePath("offline/night-theme.zip"));
    app->select_theme();
    ASSERT_TRUE(dialogs->messages().empty()) << dialogs->last().text.toStdString();
    EXPECT_EQ(app->status_text(), "[불러온 지도]\nseoul.map\n\n[적용된 테마]\nnight-theme.zip");
    EXPECT_TRUE(!second || second->state() == QProcess::NotRunning);
    const QImage zipped = centre_tile();
    ASSERT_FALSE(zipped.isNull());
    EXPECT_NEAR(look(zipped).luminance, night_look.luminance, 3) << "the zip holds the same theme";

    // No online tiles are fetched: the view stays hidden from here on.
    window->hide();
    QPointer<QProcess> last = app->mapsforge_process;
    // The server must still exist here, or the check that it stopped would prove nothing.
    ASSERT_TRUE(last);
    app->load_osm_base();
    EXPECT_EQ(app->mapsforge_process, nullptr);
    EXPECT_TRUE(!last || last->state() == QProcess::NotRunning);
    EXPECT_FALSE(app->current_map_file);
    EXPECT_FALSE(app->current_theme);
}

// The child of the next test: a program that serves a map until it is killed.
TEST_F(EndToEnd, DISABLED_ChildServesAMapUntilKilled)
{
    const QString report = qEnvironmentVariable("QUORVIK_CHILD_REPORT");
    if (report.isEmpty())
        GTEST_SKIP() << "run by KilledProgramTakesItsServerAlong";
    app->mapsforge_port = qEnvironmentVariableIntValue("QUORVIK_CHILD_PORT");
    dialogs->answer_file(fixtures.filePath("server/seoul.map"));
    app->load_mapsforge();
    ASSERT_TRUE(app->mapsforge_process);
    // Written under another name and then renamed, so the parent, which waits for the report to
    // exist, cannot read a half-written process id.
    write_file(report + ".part", QByteArray::number(app->mapsforge_process->processId()));
    QFile::rename(report + ".part", report);
    // Keeps the event loop running beyond the parent's 60 s wait, yet ends by itself if nobody
    // kills it.
    QTest::qWait(120000);
}

// Whether the process runs: a zombie that nobody has reaped yet does not.
bool running(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads like "123 (java) S 1", and the name in brackets may itself contain spaces or
    // brackets. The last closing bracket therefore marks its end, and the state letter stands two
    // characters further on.
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && text.mid(end + 2, 1) != "Z";
}

// A program killed with SIGKILL, with no chance to end its server, still takes the server
// along: no orphan is left holding the port.
TEST_F(EndToEnd, KilledProgramTakesItsServerAlong)
{
    QTemporaryDir work;
    const QString report = work.filePath("server.pid");
    // Chosen here and not in the child, so that this test can query the port before and after the
    // kill.
    const int port = free_port();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVIK_CHILD_REPORT", report);
    env.insert("QUORVIK_CHILD_PORT", QString::number(port));
    env.insert("TMPDIR", work.path());  // the killed child cannot remove its temporary folders
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=EndToEnd.DISABLED_ChildServesAMapUntilKilled", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(wait_for([&] { return QFile::exists(report); }, 60000)) << "the child did not serve its map";
    const qint64 server_pid = read_text(report).toLongLong();
    ASSERT_GT(server_pid, 0);

    HttpRequest tile;
    tile.url = QString("http://127.0.0.1:%1/").arg(port);
    EXPECT_TRUE(http_get(tile).ok_status()) << "the map is served";

    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(5000));
    // Started once the child is confirmed dead, so the two seconds count for the server alone.
    QElapsedTimer clock;
    clock.start();
    const bool gone = wait_for([&] { return !running(server_pid); }, 2000);
    const qint64 waited = clock.elapsed();
    // Comes after the result is recorded: a server that survived fails the test but is not left
    // running.
    if (!gone)
        ::kill(pid_t(server_pid), SIGKILL);
    EXPECT_TRUE(gone) << "the server outlived the killed program";
    EXPECT_LT(waited, 2000);
    tile.connect_timeout_ms = 1000;
    EXPECT_FALSE(http_get(tile).transport_ok) << "the port is free again";
}

}  // namespace
