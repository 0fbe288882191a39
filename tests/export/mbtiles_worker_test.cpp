/*
 * Runs the export routine directly on the test's thread, against a local tile server, and checks
 * the requests it makes, the rows it stores, the events it reports and the lines it prints. A test
 * sets the server's answers and perhaps an overlay, builds a job with job_for, passes it to run
 * and reads the file back with read_tiles or scalar. The failure cases fall into two groups:
 * trouble with a single tile or with the overlay is printed and the export goes on, while trouble
 * with the file itself ends it with one error event.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "common/sqlite_db.h"
#include "export/mbtiles_worker.h"
#include "export/tile_ranges.h"
#include "map/mercator.h"
#include "map/tile_layer.h"
#include "support/file_size_limit.h"
#include "support/local_http_server.h"

namespace {

using Tile = std::tuple<int, int, int>;  // z, x, y (XYZ)

// The inside of one level-5 tile over Korea: one tile per level up to 5, 2 x 2 at level 6
// and 4 x 4 at level 7, 25 tiles in all.
TileExtent korea_25()
{
    // World coordinates run from 0 to 1 and level 5 has 32 tiles a side, so this is tile x 27, y
    // 12. Each edge is drawn in by 0.01 degrees to keep it off the neighbouring tiles. Level 6
    // then has columns 54 to 55 and rows 24 to 25, level 7 columns 108 to 111 and rows 48 to 51: 5
    // + 4 + 16 = 25.
    const LatLon north_west = mercator::from_world(QPointF(27.0 / 32, 12.0 / 32));
    const LatLon south_east = mercator::from_world(QPointF(28.0 / 32, 13.0 / 32));
    return TileExtent{north_west.lat - 0.01, south_east.lat + 0.01, north_west.lon + 0.01, south_east.lon - 0.01};
}

// The left half is transparent and the right half opaque blue, so the stored tile shows whether
// transparency became white.
QByteArray png_half_transparent(int size)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    for (int y = 0; y < size; ++y)
        for (int x = size / 2; x < size; ++x)
            image.setPixelColor(x, y, QColor(0, 0, 255));
    return encoded(image);
}

// Reads z, x and y from the path that job_for's template produces; nullopt if the three numbers
// are not there.
std::optional<Tile> parse_target(const std::string& target)
{
    int z, x, y;
    if (std::sscanf(target.c_str(), "/t/%d/%d/%d.png", &z, &x, &y) != 3)
        return std::nullopt;
    return Tile{z, x, y};
}

// Stored tiles are JPEG, which does not keep colours exactly, so each channel may differ by a few
// steps.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

struct StoredTile {
    QByteArray data;
    QImage image() const { return QImage::fromData(data).convertToFormat(QImage::Format_RGB888); }
};

// Every row of the tiles table, keyed by (z, x, XYZ row), with the TMS row turned back.
std::map<Tile, StoredTile> read_tiles(const QString& path)
{
    std::map<Tile, StoredTile> out;
    SqliteDb db(path, SqliteDb::Mode::ReadOnly, false);
    auto st = db.prepare("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles");
    while (st.step()) {
        const int z = int(st.column_int(0));
        // Rows count from the bottom in the file, so they are turned over within the level: at
        // level 3, stored row 5 becomes 8 - 1 - 5 = 2.
        out[{z, int(st.column_int(1)), int((1LL << z) - 1 - st.column_int(2))}] = {st.column_blob(3)};
    }
    return out;
}

// The first column of the first row, or -1 if the query gives no row, a value that no count can
// have.
long long scalar(const QString& path, const char* sql)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly, false);
    auto st = db.prepare(sql);
    return st.step() ? st.column_int(0) : -1;
}

class MbtilesWorker : public testing::Test {
protected:
    // What the events reported. It is not cleared between runs, so tests that run several exports
    // compare the accumulated numbers.
    struct Record {
        std::mutex mutex;
        std::vector<long long> progress;
        int successes = 0;
        std::vector<QString> errors;
    };

    // A job for the given file, level and area. The bounds are a constant text that does not
    // follow from the extent, because the worker receives them ready made; the total comes from
    // the same count the export plans with.
    MbtilesJob job_for(const QString& file, int zoom, const TileExtent& extent)
    {
        MbtilesJob job;
        job.path = dir.filePath(file);
        job.tile_template = server.base_url() + QStringLiteral("/t/{z}/{x}/{y}.png");
        job.target_zoom = zoom;
        job.extent = extent;
        job.bounds = QStringLiteral("1.0,2.0,3.0,4.0");
        job.total = total_tiles(zoom, extent);
        // The layer is shared, not copied, and a test that wants an overlay sets it there before
        // it starts the run.
        job.overlay_settings = layer;
        return job;
    }

    // Runs the export on this thread, keeping what it reports and what it prints.
    std::string run(const MbtilesJob& job, std::function<bool()> abandoned = nullptr,
                    std::function<bool()> interrupted = nullptr, std::function<bool()> discard = nullptr)
    {
        MbtilesEvents events;
        events.progress = [this](long long count, long long) {
            std::lock_guard lock(record.mutex);
            record.progress.push_back(count);
        };
        events.success = [this] { ++record.successes; };
        events.error = [this](const QString& e) { record.errors.push_back(e); };
        // These three are empty unless a test passes them, so the plain runs also show that the
        // export copes without them.
        events.abandoned = std::move(abandoned);
        events.interrupted = std::move(interrupted);
        events.discard = std::move(discard);
        // The capture covers just the export, so the returned text is exactly what it printed.
        testing::internal::CaptureStdout();
        run_mbtiles_export(job, events);
        return testing::internal::GetCapturedStdout();
    }

    QTemporaryDir dir;
    std::shared_ptr<TileLayer> layer = std::make_shared<TileLayer>();
    Record record;
    LocalHttpServer server{[](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.content_type = "image/png";
        r.body = encoded_image(256, 256, 0x808080ff);
        return r;
    }};
};

TEST_F(MbtilesWorker, ExportsEveryTileWithHeadersTmsRowsAndWhiteFlattening)
{
    const QByteArray half = png_half_transparent(256);
    const QByteArray jpeg = encoded_image(256, 256, 0x00ff00ff, "JPG");
    // Both lie within level 7 of the area and the third within level 6, so each kind of failure
    // meets a planned tile.
    const std::set<Tile> missing{{7, 108, 48}, {7, 110, 50}};
    const Tile not_an_image{6, 54, 25};
    server.set_handler([&](const LocalHttpServer::Request& req) {
        LocalHttpServer::Response r;
        const auto tile = parse_target(req.target);
        if (!tile || missing.count(*tile)) {
            r.status = 404;
            r.body = "not here";
        } else if (*tile == not_an_image) {
            r.content_type = "text/html";
            r.body = "<html>busy</html>";
        } else if (std::get<0>(*tile) == 6) {
            r.content_type = "image/jpeg";
            r.body = jpeg;
        } else {
            r.content_type = "image/png";
            r.body = half;
        }
        return r;
    });

    const MbtilesJob job = job_for(QStringLiteral("korea.mbtiles"), 7, korea_25());
    ASSERT_EQ(job.total, 25);
    const std::string out = run(job);

    // Failed tiles count as progress too: the last step is 25 although three tiles were not
    // stored.
    EXPECT_EQ(record.progress, (std::vector<long long>{10, 20, 25}));
    EXPECT_EQ(record.successes, 1);
    EXPECT_TRUE(record.errors.empty());
    // The two 404 answers pass without a word; only the answer that is no image is printed.
    // Neither kind turns into an error event.
    EXPECT_EQ(out, "Failed to download tile 6/54/25: the answer is not an image\n");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 25u);
    std::set<Tile> asked;
    for (const auto& req : requests) {
        asked.insert(*parse_target(req.target));
        std::set<std::string> names;
        for (const auto& [name, value] : req.headers)
            names.insert(name);
        // The set of names must match exactly, so an extra header added by the network library
        // would fail here as well.
        EXPECT_EQ(names, (std::set<std::string>{"host", "user-agent", "accept", "accept-language"}));
        EXPECT_EQ(req.headers.at("user-agent"),
                  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "Chrome/120.0.0.0 Safari/537.36");
        EXPECT_EQ(req.headers.at("accept"),
                  "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8");
        EXPECT_EQ(req.headers.at("accept-language"), "ko-KR,ko;q=0.9,en-US;q=0.8,en;q=0.7");
    }

    // The plan is worked out again from the tile ranges. With 25 requests and 25 different tiles
    // asked for, each was fetched exactly once.
    std::set<Tile> planned;
    for (const TileRange& r : tile_ranges(7, job.extent))
        for (int x = r.x_min; x <= r.x_max; ++x)
            for (int y = r.y_min; y <= r.y_max; ++y)
                planned.insert({r.z, x, y});
    EXPECT_EQ(asked, planned);

    const auto tiles = read_tiles(job.path);
    // 25 planned, less two not found and one that is no image.
    EXPECT_EQ(tiles.size(), 22u);
    for (const Tile& t : planned) {
        const bool expected = !missing.count(t) && t != not_an_image;
        ASSERT_EQ(tiles.count(t) == 1, expected) << std::get<0>(t) << "/" << std::get<1>(t) << "/" << std::get<2>(t);
    }
    for (const auto& [t, stored] : tiles) {
        // FF D8 opens every JPEG, so the PNG answers were converted as well.
        ASSERT_TRUE(stored.data.startsWith("\xff\xd8")) << "JPEG";
        const QImage image = stored.image();
        EXPECT_EQ(image.size(), QSize(256, 256));
        if (std::get<0>(t) == 6) {
            EXPECT_TRUE(near(image.pixelColor(128, 128), QColor(0, 255, 0)));
        } else {
            // Both sample points lie well away from column 128, where JPEG blurs the border
            // between white and blue.
            EXPECT_TRUE(near(image.pixelColor(40, 128), Qt::white)) << image.pixelColor(40, 128).name().toStdString();
            EXPECT_TRUE(near(image.pixelColor(220, 128), QColor(0, 0, 255)));
        }
    }
}

TEST_F(MbtilesWorker, SavingOverAFileRemovesEverythingItHeld)
{
    const QString path = dir.filePath(QStringLiteral("again.mbtiles"));
    {
        // The old file has a tile at a level that the new export does not reach and a table it
        // does not know. Either would survive if the export merely wrote into the existing file.
        SqliteDb old(path, SqliteDb::Mode::ReadWriteCreate, false);
        old.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
        old.exec("INSERT INTO tiles VALUES (9, 1, 1, x'00')");
        old.exec("CREATE TABLE notes (t text)");
    }
    run(job_for(QStringLiteral("again.mbtiles"), 2, TileExtent{10, -10, -10, 10}));
    EXPECT_EQ(record.successes, 1);
    // The metadata table, the tiles table and its index; the notes table is gone.
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM sqlite_master"), 3);
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM tiles WHERE zoom_level = 9"), 0);
    // The area lies across the equator and the zero meridian, so it touches 2 x 2 tiles at level 1
    // and again at level 2.
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM tiles"), 4 + 4);
}

TEST_F(MbtilesWorker, FileThatCannotBeReplacedOrCreatedReportsAndDownloadsNothing)
{
    // A folder with something in it stands at the chosen name: it cannot be deleted.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("taken.mbtiles/inside")));
    run(job_for(QStringLiteral("taken.mbtiles"), 3, TileExtent{10, -10, -10, 10}));
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_TRUE(record.errors[0].contains(QStringLiteral("taken.mbtiles"))) << record.errors[0].toStdString();
    // The failed attempt must leave the folder and its content as they were.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("taken.mbtiles/inside"))).isDir());

    run(job_for(QStringLiteral("no-such-folder/x.mbtiles"), 3, TileExtent{10, -10, -10, 10}));
    ASSERT_EQ(record.errors.size(), 2u);
    // Our own explanation with the path comes first, and SQLite's text follows on a line of its
    // own.
    EXPECT_EQ(record.errors[1], QStringLiteral("폴더에 파일을 쓸 수 없습니다 (폴더가 없거나 쓰기 권한이 없습니다): ") +
                                    dir.filePath(QStringLiteral("no-such-folder/x.mbtiles")) +
                                    QStringLiteral("\nunable to open database file"));

    EXPECT_EQ(record.successes, 0);
    // Both runs failed while the file was being prepared, so there was no progress and no request.
    EXPECT_TRUE(record.progress.empty());
    EXPECT_TRUE(server.requests().empty());
}

// Writes an overlay file with a single tile. The row is given in XYZ and turned into the TMS row
// on the way in. The database is closed on return, so the caller can pass the returned path
// straight on.
QString write_overlay(const QString& path, int z, int x, int y, const QImage& tile)
{
    const QByteArray png = encoded(tile);
    SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate, false);
    db.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
    auto st = db.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)");
    st.bind(1, z).bind(2, x).bind(3, (1LL << z) - 1 - y).bind_blob(4, png);
    st.step();
    return path;
}

TEST_F(MbtilesWorker, OverlayIsScaledToTheDownloadedTileAndBurntIn)
{
    // Level 1 tile (1, 0): a 512 tile of blue under a 256 overlay whose left half is red.
    QImage overlay(256, 256, QImage::Format_RGBA8888);
    overlay.fill(Qt::transparent);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 128; ++x)
            overlay.setPixelColor(x, y, QColor(255, 0, 0));
    layer->set_mbtiles_overlay_path(write_overlay(dir.filePath(QStringLiteral("over.mbtiles")), 1, 1, 0, overlay));
    server.set_handler([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.body = encoded_image(512, 512, 0x0000ffff);
        return r;
    });
    // The area lies north of the equator and east of the zero meridian, so level 1 has just the
    // tile (1, 0), the one the overlay covers.
    const MbtilesJob job = job_for(QStringLiteral("burnt.mbtiles"), 1, TileExtent{60, 10, 10, 60});
    ASSERT_EQ(job.total, 1);
    const std::string out = run(job);
    EXPECT_EQ(out, "");
    const auto tiles = read_tiles(job.path);
    ASSERT_EQ(tiles.count({1, 1, 0}), 1u);
    const QImage image = tiles.at({1, 1, 0}).image();
    ASSERT_EQ(image.size(), QSize(512, 512));
    EXPECT_TRUE(near(image.pixelColor(100, 256), QColor(255, 0, 0))) << image.pixelColor(100, 256).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(240, 256), QColor(255, 0, 0)));  // scaled up: red reaches x = 255
    // Beyond column 255 the overlay is transparent, and the downloaded blue has to show through.
    EXPECT_TRUE(near(image.pixelColor(300, 256), QColor(0, 0, 255)));
}

TEST_F(MbtilesWorker, OverlayDeletedAfterChoosingLeavesTilesPlainAndSilent)
{
    QImage red(256, 256, QImage::Format_RGBA8888);
    red.fill(QColor(255, 0, 0));
    const QString overlay = write_overlay(dir.filePath(QStringLiteral("gone.mbtiles")), 1, 1, 0, red);
    layer->set_mbtiles_overlay_path(overlay);
    // The path was still valid when it was set; the file is gone only by the time the export wants
    // to read it.
    ASSERT_TRUE(QFile::remove(overlay));
    const MbtilesJob job = job_for(QStringLiteral("plain.mbtiles"), 1, TileExtent{60, 10, 10, 60});
    EXPECT_EQ(run(job), "");
    EXPECT_EQ(record.successes, 1);
    // The grey of the fixture's own server answer, without any red from the overlay.
    EXPECT_TRUE(near(read_tiles(job.path).at({1, 1, 0}).image().pixelColor(10, 10), QColor(128, 128, 128)));
    // Opening a database for writing could create it anew, so this shows that looking for the
    // overlay left no empty file behind.
    EXPECT_FALSE(QFileInfo::exists(overlay));
}

TEST_F(MbtilesWorker, AbandonedExportStopsAtOnceAndCommitsNothing)
{
    int asked = 0;
    const MbtilesJob job = job_for(QStringLiteral("cut.mbtiles"), 7, korea_25());
    // The question is asked once before each tile. The first 12 calls say no and the 13th says
    // yes, so 12 tiles are fetched and only the step at 10 is reported.
    run(job, [&] { return ++asked > 12; });
    EXPECT_EQ(server.requests().size(), 12u);
    EXPECT_EQ(record.progress, (std::vector<long long>{10}));
    EXPECT_EQ(record.successes, 0);
    EXPECT_TRUE(record.errors.empty());
    // The tables and the index are there from the start; only the rows depend on the commit.
    EXPECT_EQ(scalar(job.path, "SELECT count(*) FROM sqlite_master"), 3);
    EXPECT_EQ(scalar(job.path, "SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM tiles)"), 0);
}

TEST_F(MbtilesWorker, ServerThatNeverAnswersCostsOneTileAfterTheWaitLimit)
{
    server.set_handler([](const LocalHttpServer::Request& req) {
        LocalHttpServer::Response r;
        r.never_answer = req.target == "/t/1/0/0.png";
        r.body = encoded_image(256, 256, 0x808080ff);
        return r;
    });
    // Nearly the whole world at level 1, so four tiles, of which one gets no answer.
    const MbtilesJob job = job_for(QStringLiteral("slow.mbtiles"), 1, TileExtent{60, -60, -170, 170});
    ASSERT_EQ(job.total, 4);
    const std::string out = run(job);
    EXPECT_EQ(out.rfind("Failed to download tile 1/0/0: ", 0), 0u) << out;
    // The silent tile costs a printed line and its row, not the export: three tiles are stored and
    // success is reported.
    EXPECT_EQ(record.successes, 1);
    EXPECT_EQ(read_tiles(job.path).size(), 3u);
}

// A broken overlay file fails for every tile: the export says so once and stores every tile
// without the overlay.
TEST_F(MbtilesWorker, BrokenOverlayIsToldOncePerExport)
{
    const QString not_a_database = dir.filePath(QStringLiteral("text.mbtiles"));
    {
        // The block closes the file, so its bytes are on disk before the export opens it as an
        // overlay.
        QFile f(not_a_database);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString no_tiles_table = dir.filePath(QStringLiteral("empty.mbtiles"));
    // A proper database without a tiles table, so this time the query fails rather than the file
    // format. The temporary object closes the file at the end of the statement.
    SqliteDb(no_tiles_table, SqliteDb::Mode::ReadWriteCreate, false).exec("CREATE TABLE metadata (name text, value text)");
    int n = 0;
    for (const QString& overlay : {not_a_database, no_tiles_table}) {
        SCOPED_TRACE(overlay.toStdString());
        layer->set_mbtiles_overlay_path(overlay);
        const MbtilesJob job = job_for(QStringLiteral("out%1.mbtiles").arg(++n), 7, korea_25());
        const QString out = QString::fromStdString(run(job));
        // All 25 tiles run into the same broken overlay, yet a single line is printed.
        EXPECT_EQ(out.count(QStringLiteral("Overlay save error: ")), 1) << out.toStdString();
        EXPECT_TRUE(out.startsWith(QStringLiteral("Overlay save error: ")));
        // The prefix is 20 characters long; what follows it on the line has to be the reason and
        // may not be empty.
        EXPECT_FALSE(out.section(QLatin1Char('\n'), 0, 0).mid(20).trimmed().isEmpty()) << "the error's text";
        EXPECT_EQ(out.count(QLatin1Char('\n')), 1);
        EXPECT_EQ(read_tiles(job.path).size(), 25u);
    }
    EXPECT_EQ(record.successes, 2);
}

// A cancel ends a download that waits on a silent server at once, and takes the unfinished
// file and its journal away; an abandon without discard leaves the file as the close does.
TEST_F(MbtilesWorker, CancelCutsADownloadShortAndRemovesTheFile)
{
    server.set_handler([](const LocalHttpServer::Request& req) {
        LocalHttpServer::Response r;
        r.never_answer = req.target == "/t/3/3/3.png";
        r.body = encoded_image(256, 256, 0x808080ff);
        return r;
    });
    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard);
        std::atomic<bool> stop{false};
        const MbtilesJob job = job_for(discard ? QStringLiteral("cancelled.mbtiles") : QStringLiteral("left.mbtiles"),
                                       3, TileExtent{80, -80, -170, 170});
        QElapsedTimer timer;
        // The server keeps the requests of the first pass. Searching from this index keeps the
        // second pass from finding the old request for 3/3/3 and stopping too early.
        const size_t before = server.requests().size();
        std::thread canceller([&] {
            auto silent_tile_asked = [&] {
                const auto requests = server.requests();
                for (size_t i = before; i < requests.size(); ++i)
                    if (requests[i].target == "/t/3/3/3.png")
                        return true;
                return false;
            };
            while (!silent_tile_asked())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Started before the flag is set, so the timer is already running whenever the export
            // returns because of the flag.
            timer.start();
            stop = true;
        });
        // Both stop questions read the same flag; discard alone decides whether the file is
        // removed.
        run(job, [&] { return stop.load(); }, [&] { return stop.load(); }, [discard] { return discard; });
        const qint64 after_stop = timer.elapsed();
        canceller.join();
        // Well below the time limit for a silent server, so the wait was broken off and did not
        // simply run out.
        EXPECT_LT(after_stop, 2500) << "the 5 s wait for data was not cut short";
        EXPECT_EQ(record.successes, 0);
        EXPECT_TRUE(record.errors.empty());
        EXPECT_EQ(QFileInfo::exists(job.path), !discard);
        // The journal goes in both cases, also when the file itself stays.
        EXPECT_FALSE(QFileInfo::exists(job.path + QStringLiteral("-journal")));
        if (!discard)
            EXPECT_EQ(scalar(job.path, "SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM tiles)"), 0);
    }
}

// A disk that fills up during the export: the export ends with a Korean message and SQLite's
// own text after it, without downloading the rest.
TEST_F(MbtilesWorker, FullDiskEndsTheExportWithAKoreanMessage)
{
    // Noise does not compress: every tile takes tens of kilobytes.
    QImage noise(256, 256, QImage::Format_RGB32);
    quint32 seed = 1;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Unsigned arithmetic wraps at 2^32, and the start value is constant, so the noise is
            // the same in every run. The shift drops the lowest bits, which repeat quickly in such
            // a generator, and leaves 24 bits for the colour.
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    const QByteArray body = encoded(noise);
    server.set_handler([&](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.body = body;
        return r;
    });
    std::string printed;
    // More tiles than SQLite keeps in memory, so the disk is needed before the commit.
    const MbtilesJob job = job_for(QStringLiteral("full.mbtiles"), 8, korea_25());
    {
        // The limit stands in for a full disk: at tens of kilobytes a tile, 256 KiB are used up
        // after a few. It applies only inside the block, so the checks afterwards run without it.
        const FileSizeLimit full(256 * 1024);
        ASSERT_TRUE(full.ok());
        printed = run(job);
    }
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_EQ(record.successes, 0);
    const QString error = record.errors[0];
    // Either message is accepted, as the failing write can be reported as a full disk or as a more
    // general write error. Both go on with the path and a line end.
    EXPECT_TRUE(error.startsWith(QStringLiteral("디스크 공간이 부족하여 파일을 저장할 수 없습니다: ") + job.path + QStringLiteral("\n")) ||
                error.startsWith(QStringLiteral("파일을 저장할 수 없습니다 (디스크가 가득 찼거나 폴더에 쓸 수 없습니다): ") + job.path +
                                 QStringLiteral("\n")))
        << error.toStdString();
    EXPECT_FALSE(error.section(QLatin1Char('\n'), 1).isEmpty()) << "SQLite's own text";
    // Level 8 adds 8 x 8 tiles to the 25, so 89 are planned; the export has to stop before it has
    // asked for all of them.
    EXPECT_LT(server.requests().size(), size_t(job.total)) << "the rest was not downloaded\n" << printed << error.toStdString();
}

}  // namespace
