/*
 * Checks the chain from coordinates to pixels with real processes. Each test builds its points or
 * tracks in memory, saves them as DXF, runs tessel on that file and serves the resulting .map
 * through a Java map server on a free local port. The fixture's render() then fetches a block of
 * tiles over HTTP and returns it with the pixel where the asked coordinate must lie, and the tests
 * search around that pixel by colour. start_server() has to succeed before render() is called,
 * because it stores the port and starts the process render() talks to. The tests skip when tessel,
 * the server jar or java is absent.
 */
#include "support/free_port.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "common/http_client.h"
#include "export/dxf_export.h"
#include "map/mercator.h"
#include "offline/map_server_config.h"
#include "tessel_support.h"

using namespace tessel_test;

namespace {

// Strict enough to drop washed-out edge pixels: full red blended half and half with white is about
// (255, 128, 128), whose green and blue exceed the limit of 110. White fails for the same reason.
bool reddish(QRgb c)
{
    return qRed(c) > 170 && qGreen(c) < 110 && qBlue(c) < 110;
}

// White passes the green bound but fails on red and blue, so empty background does not count as
// line. A solid (0, 160, 0) passes.
bool greenish(QRgb c)
{
    return qGreen(c) > 120 && qRed(c) < 110 && qBlue(c) < 120;
}

// A 3 by 3 block of server tiles around the one holding the point, and the point's pixel in it.
struct Mosaic {
    QImage image;
    // Lies in the middle tile, so both coordinates are between 256 and 511, and a search may reach
    // 256 pixels to any side without leaving the 768 pixel picture.
    QPoint at;
};

}  // namespace

// The program's own DXF export, Tessel, the map server and the theme, end to end: what was at
// a latitude and longitude is drawn at that pixel of the rendered tile.
class TesselRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QDir bin(program_dir());
        if (!QFileInfo(tessel_program()).isExecutable() || !bin.exists(QStringLiteral("quorvik-mapsforge-server.jar")))
            GTEST_SKIP() << "tessel or the map server is not built";
        if (QStandardPaths::findExecutable(QStringLiteral("java")).isEmpty())
            GTEST_SKIP() << "no java on the search path";
        ASSERT_TRUE(temp.isValid());
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when the server was not started. Killing it
        // here ends the process before temp, which holds its configuration, is deleted.
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    // A second map is drawn over the first; `extra_task` names a task with the first map alone.
    bool start_server(const QString& map, const QString& over_map = {}, const QString& extra_task = {})
    {
        port = free_port();
        const QString theme = QDir(program_dir()).filePath(QStringLiteral("QUORVIK.xml"));
        const QString config = map_server::write_configuration(temp.path(), QStringLiteral("roundtrip"), map, theme,
                                                               QStringLiteral("127.0.0.1"), port, over_map);
        // Written before the server starts, next to the task made by write_configuration(). The
        // base name is what render() asks for: "base" becomes tasks/base.properties and is
        // requested with ?task=base.
        if (!extra_task.isEmpty()) {
            QFile f(QDir(config).filePath(QStringLiteral("tasks/") + extra_task + QStringLiteral(".properties")));
            if (!f.open(QIODevice::WriteOnly) || f.write(map_server::task_file_text(map, theme).toUtf8()) < 0)
                return false;
        }
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral("java"),
                     {QStringLiteral("-jar"), QDir(program_dir()).filePath(QStringLiteral("quorvik-mapsforge-server.jar")),
                      QStringLiteral("-c"), config});
        // Any HTTP answer counts as ready, whatever its status. A refused connection comes back
        // quickly, so it is the 200 ms pauses that give the Java process at least 20 seconds to
        // start listening.
        for (int i = 0; i < 100; ++i) {
            HttpRequest probe;
            probe.url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
            probe.connect_timeout_ms = 500;
            if (http_get(probe).transport_ok)
                return true;
            QThread::msleep(200);
        }
        return false;
    }

    Mosaic render(const LatLon& p, int z, const QString& task = QStringLiteral("roundtrip"))
    {
        // to_world() gives a fraction of the world's width and height, so times 2^z it counts
        // tiles: the whole part names the tile and the rest is the place inside it.
        const QPointF w = mercator::to_world(p) * double(1 << z);
        const int tx = int(w.x()), ty = int(w.y());
        Mosaic m;
        m.image = QImage(3 * 256, 3 * 256, QImage::Format_RGB32);
        m.image.fill(Qt::white);
        QPainter painter(&m.image);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                HttpRequest r;
                r.url = QStringLiteral("http://127.0.0.1:%1/%2/%3/%4.png?task=%5")
                            .arg(port)
                            .arg(z)
                            .arg(tx + dx)
                            .arg(ty + dy)
                            .arg(task);
                r.data_timeout_ms = 60000;
                const HttpResponse response = http_get(r);
                // ASSERT_EQ cannot be used in a function that returns a value. After a failed
                // request the loop goes on, and a body that is no image leaves its square white.
                EXPECT_EQ(response.status, 200) << r.url.toStdString();
                painter.drawImage((dx + 1) * 256, (dy + 1) * 256, QImage::fromData(response.body));
            }
        }
        // The added 1 skips the left column or top row of the block. With w.x() = 100.25 the tile
        // is 100 and the pixel is (0.25 + 1) * 256 = 320.
        m.at = QPoint(int(std::floor((w.x() - tx + 1) * 256)), int(std::floor((w.y() - ty + 1) * 256)));
        return m;
    }

    QTemporaryDir temp;
    QProcess server;
    int port = 0;
};

TEST_F(TesselRoundTrip, ExportConvertServeAndFindTheTrackAndTheLabel)
{
    DxfExportData data;
    const LatLon mark{37.56650, 126.97800};
    data.waypoints.push_back({mark, QStringLiteral("측량 기준점")});
    const std::vector<LatLon> track = {{37.56600, 126.97700}, {37.56610, 126.97760}, {37.56625, 126.97830}};
    data.tracks.push_back(track);
    const QString dxf = temp.filePath(QStringLiteral("현장.dxf"));
    make_dxf_drawing(data, QStringLiteral("EPSG:5186"), 2.0).save(dxf);

    const QString map = temp.filePath(QStringLiteral("현장.map"));
    QProcess tessel;
    tessel.start(tessel_program(), {QStringLiteral("--in"), dxf, QStringLiteral("--crs"), QStringLiteral("EPSG:5186"),
                                    QStringLiteral("--out"), map});
    // Also false when tessel could not be started, so the exit code read next belongs to a run
    // that really ended.
    ASSERT_TRUE(tessel.waitForFinished(120000));
    ASSERT_EQ(tessel.exitCode(), 0) << tessel.readAllStandardError().toStdString();
    ASSERT_TRUE(start_server(map)) << "the map server did not answer";

    // At zoom 18 a pixel covers about 0.47 m at this latitude, so the 2 pixel tolerance below
    // allows an error of roughly one metre.
    constexpr int z = 18;
    // The track (green layer of the export) passes through each of its vertices.
    for (const LatLon& v : track) {
        const Mosaic m = render(v, z);
        bool found = false;
        for (int dy = -2; dy <= 2 && !found; ++dy)
            for (int dx = -2; dx <= 2 && !found; ++dx)
                found = greenish(m.image.pixel(m.at + QPoint(dx, dy)));
        EXPECT_TRUE(found) << "no track line within 2 px of " << v.lat << ", " << v.lon;
    }

    // The waypoint: its point under the label, and the label's red text centred on it.
    const Mosaic m = render(mark, z);
    bool dot = false;
    for (int dy = -2; dy <= 2 && !dot; ++dy)
        for (int dx = -2; dx <= 2 && !dot; ++dx)
            dot = reddish(m.image.pixel(m.at + QPoint(dx, dy)));
    EXPECT_TRUE(dot) << "no waypoint within 2 px";
    // Inverted start values: if no red pixel is found, right - left is -10001 and the width check
    // fails instead of passing by accident.
    int left = 10000, right = -1, top = 10000, bottom = -1;
    // The window is 121 by 31 pixels around the point. The dot's own pixels fall into it too, so
    // it takes the width check, more than 40 pixels, to show that text is there.
    for (int y = m.at.y() - 15; y <= m.at.y() + 15; ++y) {
        for (int x = m.at.x() - 60; x <= m.at.x() + 60; ++x) {
            if (reddish(m.image.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_GT(right - left, 40) << "the label is missing";
    EXPECT_NEAR((left + right) / 2.0, m.at.x(), 2.5) << "the label is not centred on its point";
    EXPECT_LE(top, m.at.y());
    EXPECT_GE(bottom, m.at.y());
    m.image.save(temp.filePath(QStringLiteral("roundtrip.png")));
    // temp is deleted with the fixture, so the variable gives a path outside it where the picture
    // survives for a look by eye.
    if (qEnvironmentVariableIsSet("TESSEL_KEEP_RENDER"))
        m.image.save(qEnvironmentVariable("TESSEL_KEEP_RENDER"));
}

// A converted drawing over the base map: one task with both files, the drawing's line over the
// city hall and the square, and the base map's features untouched beside it.
TEST_F(TesselRoundTrip, DrawingOverTheBaseMapShowsBothWithTheLineOnTop)
{
    DxfExportData data;
    const std::vector<LatLon> track = {{37.56600, 126.97680}, {37.56620, 126.97780}, {37.56670, 126.97880}};
    data.tracks.push_back(track);
    const QString dxf = temp.filePath(QStringLiteral("시청.dxf"));
    make_dxf_drawing(data, QStringLiteral("EPSG:5186"), 2.0).save(dxf);
    const QString drawing = temp.filePath(QStringLiteral("시청.map"));
    QProcess tessel;
    tessel.start(tessel_program(), {QStringLiteral("--in"), dxf, QStringLiteral("--crs"), QStringLiteral("EPSG:5186"),
                                    QStringLiteral("--out"), drawing});
    ASSERT_TRUE(tessel.waitForFinished(120000));
    ASSERT_EQ(tessel.exitCode(), 0) << tessel.readAllStandardError().toStdString();
    const QString base = QDir(qEnvironmentVariable("QUORVIK_FIXTURES")).filePath(QStringLiteral("server/seoul.map"));
    // One server offers both views: the default task draws the base with the drawing over it, the
    // task "base" draws the base alone. Fetching the same tiles from each allows a comparison
    // pixel by pixel.
    ASSERT_TRUE(start_server(base, drawing, QStringLiteral("base"))) << "the map server did not answer";

    constexpr int z = 18;
    const LatLon middle = track[1];  // inside the city hall's outline
    const Mosaic both = render(middle, z);
    const Mosaic alone = render(middle, z, QStringLiteral("base"));
    both.image.save(temp.filePath(QStringLiteral("over.png")));

    // World pixel position of the picture's top left corner. Subtracting it turns any world pixel
    // into a picture pixel, and the middle vertex lands exactly on both.at. As both.at was rounded
    // down, the whole line is shifted by less than one pixel.
    const QPointF origin = mercator::to_world(middle) * double(1 << z) * 256.0 - QPointF(both.at);
    std::vector<QPointF> line;
    for (const LatLon& v : track)
        line.push_back(mercator::to_world(v) * double(1 << z) * 256.0 - origin);
    const auto distance_to_line = [&](QPointF p) {
        double best = 1e9;
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            const QPointF a = line[i], d = line[i + 1] - a;
            // t is how far along the segment the nearest point lies, held to 0..1 so that places
            // past an end measure to that end. With a = (0, 0), d = (10, 0) and p = (13, 4), t is
            // 1.3, cut to 1, and the distance is 5. Two equal neighbouring vertices would divide
            // zero by zero.
            const double t = std::clamp(QPointF::dotProduct(p - a, d) / QPointF::dotProduct(d, d), 0.0, 1.0);
            const QPointF f = a + t * d - p;
            best = std::min(best, std::hypot(f.x(), f.y()));
        }
        return best;
    };

    for (const QPointF& v : line) {
        bool drawn = false, green_before = false;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const QPoint p = v.toPoint() + QPoint(dx, dy);
                if (!both.image.rect().contains(p))
                    continue;
                drawn = drawn || greenish(both.image.pixel(p));
                // The same spot in the base alone must not be green, or the green found in the
                // combined picture would prove nothing about the drawing.
                green_before = green_before || greenish(alone.image.pixel(p));
            }
        EXPECT_TRUE(drawn) << "the drawing's line is not on top at " << v.x() << ", " << v.y();
        EXPECT_FALSE(green_before);
    }

    QSet<QRgb> base_colours;
    int changed = 0, changed_away = 0;
    for (int y = 0; y < both.image.height(); ++y)
        for (int x = 0; x < both.image.width(); ++x) {
            base_colours.insert(alone.image.pixel(x, y));
            if (both.image.pixel(x, y) != alone.image.pixel(x, y)) {
                ++changed;
                // The margin of 8 pixels leaves room for the stroke's width and its blended edges.
                // Beyond it a single differing pixel fails the test.
                if (distance_to_line(QPointF(x, y)) > 8)
                    ++changed_away;
            }
        }
    EXPECT_GE(base_colours.size(), 4) << "the base map's square, building and roads are in the tiles";
    EXPECT_GT(changed, 200) << "the line changed the picture";
    EXPECT_EQ(changed_away, 0) << "the base map's features away from the line look as without the drawing";
}
