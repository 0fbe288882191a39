/*
 * Walks through what a user does with the main program and Tessel together. The fixture copies the
 * built programs, jars and theme into the test's own program folder and installs the tile
 * provider, so that maps loaded by the app are fetched from a real local server. The first test
 * launches Tessel, converts a drawing in its window and opens the result; the second converts on
 * the command line and lays the drawing over a base map through the menu. File dialogs are
 * answered from a queue that must be filled before the action that opens them, and waiting is done
 * by running the event loop, on which conversion and tile loading report back.
 */
#include "support/free_port.h"
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include "export/dxf_export.h"
#include "map/map_view.h"
#include "map/mercator.h"
#include "map/tile_provider.h"
#include "offline/map_server_config.h"
#include "support/app_fixture.h"
#include "tessel/converter.h"
#include "tessel/tessel_window.h"
#include "tessel_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

namespace {

}  // namespace

// The program folder as it ships: the main program, tessel, its writer, the map server and the
// theme side by side. The user starts Tessel from the File menu, converts in its window and
// opens the result with "map파일열기".
class TesselThroughApp : public AppTest {
protected:
    void SetUp() override
    {
        const QDir built(tessel_test::program_dir());
        for (const char* name : {"tessel", "quorvik-tessel-writer.jar", "quorvik-mapsforge-server.jar", "QUORVIK.xml"})
            if (!built.exists(QString::fromLatin1(name)))
                GTEST_SKIP() << name << " is not built";
        if (QStandardPaths::findExecutable(QStringLiteral("java")).isEmpty())
            GTEST_SKIP() << "no java on the search path";
        // Installed before the base SetUp and removed after the base TearDown, so the provider is
        // in place for as long as the app and its window are in use.
        MapView::install_tile_provider(custom_request_image);
        AppTest::SetUp();
        // This program_dir is the fixture's own folder, where the app looks for its companions;
        // tessel_test::program_dir() is the build's folder that the files are copied from.
        const QDir dir(program_dir.path());
        for (const char* name : {"tessel", "quorvik-tessel-writer.jar", "quorvik-mapsforge-server.jar", "QUORVIK.xml"})
            ASSERT_TRUE(QFile::copy(built.filePath(QString::fromLatin1(name)), dir.filePath(QString::fromLatin1(name))));
        QFile::setPermissions(dir.filePath(QStringLiteral("tessel")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set before a map is loaded, so that the server the app starts gets a port that was free
        // a moment ago and not a fixed one.
        app->mapsforge_port = free_port();
        window->show();
    }

    void TearDown() override
    {
        if (app) {
            window->hide();
            // Ends the Java process while app still exists, ahead of the base TearDown.
            app->stop_mapsforge_server();
        }
        AppTest::TearDown();
        MapView::install_tile_provider(nullptr);
    }
};

TEST_F(TesselThroughApp, StartFromTheMenuConvertAndOpenTheMap)
{
    app->run_tessel();
    // The launch is recorded by the test desktop. The recorded program, arguments and folder are
    // then used for a real start below, which shows that the command works.
    ASSERT_EQ(desktop->starts.size(), 1u) << (dialogs->messages().empty() ? "" : dialogs->last().text.toStdString());
    const auto& start = desktop->starts.front();
    EXPECT_EQ(start.program, QDir(program_dir.path()).filePath(QStringLiteral("tessel")));
    EXPECT_TRUE(start.arguments.isEmpty());
    // Started as the menu starts it, with no arguments, the converter opens its window and waits.
    QProcess tessel;
    tessel.setWorkingDirectory(start.working_dir);
    tessel.start(start.program, start.arguments);
    ASSERT_TRUE(tessel.waitForStarted(10000));
    // False is the wanted answer: after 1.5 seconds the process is still running, so it did not
    // quit for lack of arguments.
    EXPECT_FALSE(tessel.waitForFinished(1500)) << "tessel ended at once: " << tessel.readAllStandardError().toStdString();
    tessel.kill();
    tessel.waitForFinished(5000);

    // The same window, in this process, converts a drawing beside the user's files.
    QTemporaryDir work;
    const QString dxf = work.filePath(QStringLiteral("현장 도면.dxf"));
    ASSERT_TRUE(QFile::copy(tessel_test::fixture(QStringLiteral("all_entities_r2010.dxf")), dxf));
    tessel::TesselWindow converter(program_dir.path());
    QString title, text;
    // Catches the window's message in place of a box that would wait for a click. The text also
    // explains a failure in the assertion on ok.
    converter.notify = [&](const QString& t, const QString& m, bool) { title = t, text = m; };
    converter.add_inputs({dxf});
    const QString map = work.filePath(QStringLiteral("현장 도면.map"));
    EXPECT_EQ(converter.output_edit->text(), map) << "the map goes beside the drawing, with its name";
    bool finished = false, ok = false;
    // Connected before the conversion starts, so the signal cannot be missed. The lambda writes to
    // locals of this test, which stay alive because the loop below waits for it.
    QObject::connect(&converter, &tessel::TesselWindow::conversion_finished, [&](bool success, const QString&) {
        finished = true;
        ok = success;
    });
    ASSERT_TRUE(converter.start_conversion());
    EXPECT_FALSE(converter.convert_button->isEnabled());
    EXPECT_TRUE(converter.cancel_button->isEnabled());
    // Sleeping without qWait() would leave the window's events unhandled, and finished might not
    // be set. The limit is 2400 turns of 50 ms, two minutes.
    for (int waited = 0; !finished && waited < 120000; waited += 50)
        QTest::qWait(50);
    ASSERT_TRUE(ok) << text.toStdString();
    EXPECT_EQ(title, "성공");
    EXPECT_TRUE(text.contains(map));
    EXPECT_TRUE(text.contains(QStringLiteral("'map파일열기'")));
    EXPECT_EQ(converter.progress_bar->value(), 100);

    // Queued first, because load_mapsforge() asks for the file while it runs and a dialog without
    // an answer fails the test.
    dialogs->answer_file(map);
    app->load_mapsforge();
    ASSERT_TRUE(dialogs->messages().empty()) << dialogs->last().text.toStdString();
    EXPECT_EQ(app->status_text(), "[불러온 지도]\n현장 도면.map");
    // Centred on the drawing: (200120, 550054) in EPSG:5186 is about 37.55000 N, 127.00136 E.
    EXPECT_NEAR(app->map_widget->center().lat, 37.5500, 0.0002);
    EXPECT_NEAR(app->map_widget->center().lon, 127.00136, 0.0002);
    bool loaded = false;
    for (int waited = 0; !loaded && waited < 20000; waited += 50) {
        QTest::qWait(50);
        // Any tile will do here, since this is the only map opened in the test.
        loaded = app->map_widget->layer().cache_count() > 0;
    }
    EXPECT_TRUE(loaded) << "no tile of the converted map arrived";
}

// What the user does from the Map menu: the base map with "map파일열기", then a drawing
// converted over it with "map파일 겹쳐열기"; the tiles show the base map and the drawing's line.
TEST_F(TesselThroughApp, DrawingOverTheBaseMapFromTheMapMenu)
{
    QTemporaryDir work;
    DxfExportData data;
    data.tracks.push_back({{37.56600, 126.97680}, {37.56620, 126.97780}, {37.56670, 126.97880}});
    const QString dxf = work.filePath(QStringLiteral("시청 앞.dxf"));
    make_dxf_drawing(data, QStringLiteral("EPSG:5186"), 2.0).save(dxf);
    const QString drawing = work.filePath(QStringLiteral("시청 앞.map"));
    QProcess tessel;
    tessel.start(QDir(program_dir.path()).filePath(QStringLiteral("tessel")),
                 {QStringLiteral("--in"), dxf, QStringLiteral("--crs"), QStringLiteral("EPSG:5186"),
                  QStringLiteral("--out"), drawing});
    ASSERT_TRUE(tessel.waitForFinished(120000));
    ASSERT_EQ(tessel.exitCode(), 0) << tessel.readAllStandardError().toStdString();

    QMenu* map_menu = nullptr;
    for (QAction* a : window->menuBar()->actions())
        if (a->text() == QStringLiteral("  지도  "))
            map_menu = a->menu();
    ASSERT_NE(map_menu, nullptr);
    // Triggers the entry and then returns true through the comma operator. trigger() runs the
    // connected handler before it returns, so the dialog has been answered by then. An unknown
    // label gives false and fails the assertion at the call.
    const auto choose = [&](const QString& label) {
        for (QAction* a : map_menu->actions())
            if (a->text() == label)
                return a->trigger(), true;
        return false;
    };

    // The base has to be opened first, as the second entry lays its file over the map already
    // loaded. Each answer is queued right before the choice that uses it.
    dialogs->answer_file(QDir(qEnvironmentVariable("QUORVIK_FIXTURES")).filePath(QStringLiteral("server/seoul.map")));
    ASSERT_TRUE(choose(QStringLiteral("map파일열기")));
    dialogs->answer_file(drawing);
    ASSERT_TRUE(choose(QStringLiteral("map파일 겹쳐열기")));
    ASSERT_TRUE(dialogs->messages().empty()) << dialogs->last().text.toStdString();
    EXPECT_EQ(dialogs->last().title, QStringLiteral("겹쳐 열 지도 파일(.map) 선택"));
    EXPECT_EQ(app->status_text(), "[불러온 지도]\nseoul.map\n\n[겹친 지도]\n시청 앞.map");
    // The middle of the track's extent: (37.56600 + 37.56670) / 2 = 37.56635 and (126.97680 +
    // 126.97880) / 2 = 126.97780.
    EXPECT_NEAR(app->map_widget->center().lat, 37.56635, 0.0003) << "the view shows the whole drawing";
    EXPECT_NEAR(app->map_widget->center().lon, 126.9778, 0.0003);

    app->map_widget->set_zoom(18);
    app->map_widget->set_position(37.56620, 126.97780);
    // Taken from the view's own centre after the move, so the key names a tile the view really
    // asks for. At zoom 18 the world is 262144 tiles wide, and the whole part of each product is
    // the tile number.
    const QPointF w = mercator::to_world(app->map_widget->center()) * double(1 << 18);
    const TileKey key{18, int(w.x()), int(w.y())};
    bool loaded = false;
    for (int waited = 0; !loaded && waited < 20000; waited += 50) {
        QTest::qWait(50);
        // Waits for this very tile, because the cache may already hold others from the views shown
        // before the move.
        loaded = app->map_widget->layer().cache_contains(key);
    }
    ASSERT_TRUE(loaded) << "the tile under the drawing did not arrive";
    const QImage tile = app->map_widget->layer().cache_get(key);
    int line = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) {
            const QRgb c = tile.pixel(x, y);
            colours.insert(c);
            // Adds 1 for each clearly green pixel. White is bright in green too but fails the
            // limits on red and blue.
            line += qGreen(c) > 120 && qRed(c) < 110 && qBlue(c) < 120;
        }
    EXPECT_GT(line, 100) << "the drawing's green line";
    EXPECT_GE(colours.size(), 4) << "the base map's square, building and roads";
}
