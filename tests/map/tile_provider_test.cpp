/*
 * Checks how map tiles are fetched over HTTP, decoded, blended with an MBTiles overlay and cached,
 * using small servers on this machine. Most tests give a TileLayer a URL template, call
 * custom_request_image() for one tile and compare the returned image with the layer's cache; the
 * MapView tests reach the same path by painting. A failed load ends as the layer's empty tile and
 * is cached, so it is not asked for again until the source is set anew, whereas a load cut off by
 * stop() leaves nothing in the cache. The source has to be set before the first request.
 */
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "common/settings.h"
#include "common/sqlite_db.h"
#include "map/map_view.h"
#include "map/tile_layer.h"
#include "map/tile_provider.h"
#include "support/local_http_server.h"
#include "support/wait_for.h"

namespace {

// Colours for encoded_image() are written as RRGGBBAA. Read as a QRgb, which is AARRGGBB, the same
// number would be opaque blue.
constexpr unsigned red = 0xff0000ff;

LocalHttpServer::Response tile_response(QByteArray body, const char* type = "image/png")
{
    LocalHttpServer::Response r;
    r.content_type = type;
    r.body = std::move(body);
    return r;
}

LocalHttpServer::Response status_response(int status)
{
    LocalHttpServer::Response r;
    r.status = status;
    r.body = "no";
    return r;
}

// The program's provider on every map view of the test; whatever was installed before
// comes back afterwards.
class Provider : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before the test's provider is installed, or TearDown() would put that one back.
        previous_ = MapView::tile_provider();
        MapView::install_tile_provider(custom_request_image);
    }
    void TearDown() override { MapView::install_tile_provider(previous_); }

private:
    TileProvider previous_;
};

QString write_overlay(const QString& dir, const QImage& tile, int z, int x, int y)
{
    const QString path = dir + QStringLiteral("/overlay.mbtiles");
    const QByteArray png = encoded(tile);
    SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
    // The directory must not hold an overlay yet: a second call for it would fail here because the
    // table exists.
    db.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
    // MBTiles counts rows from the south and the tile addresses count from the north, hence the
    // flipped row: zoom 6, y 20 is stored as 64 - 1 - 20 = 43.
    db.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)").bind(1, z).bind(2, x).bind(3, (1 << z) - 1 - y).bind_blob(4, png).step();
    return path;
}

}  // namespace

TEST_F(Provider, DecodesPngAndJpegIntoTheCache)
{
    LocalHttpServer server([](const LocalHttpServer::Request& req) {
        // Both addresses end in .png but the second tile is sent as JPEG, so decoding cannot go by
        // the address.
        if (req.target == "/5/3/7.png")
            return tile_response(encoded_image(256, 256, red, "PNG"));
        return tile_response(encoded_image(256, 256, 0x00ff00ff, "JPG"), "image/jpeg");
    });
    TileLayer layer;
    layer.set_source(server.base_url() + QStringLiteral("/{z}/{x}/{y}.png"), 19);

    const QImage png = custom_request_image(layer, 5, 3, 7);
    EXPECT_EQ(png.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(png.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(layer.cache_get({5, 3, 7}), png);

    const QImage jpeg = custom_request_image(layer, 5, 4, 7);
    const QColor c = jpeg.pixelColor(100, 100);
    // JPEG is lossy, so the green is checked within a margin. Alpha can be exact, because JPEG
    // stores none and the decoded image is opaque.
    EXPECT_LT(c.red(), 10);
    EXPECT_GT(c.green(), 245);
    EXPECT_EQ(c.alpha(), 255);
    EXPECT_TRUE(layer.cache_contains({5, 4, 7}));

    const auto requests = server.requests();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/5/3/7.png");
    int agents = 0;
    // Counted in the raw header lines, since a lookup by name gives one value and would not show a
    // header that was sent twice.
    for (const std::string& line : requests[0].header_lines)
        agents += line.rfind("User-Agent:", 0) == 0;
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(requests[0].headers.at("user-agent"), settings::map_view_user_agent);
}

TEST_F(Provider, FailuresCacheTheEmptyTile)
{
    struct Case {
        const char* name;
        LocalHttpServer::Response response;
    };
    const Case cases[] = {
        {"404", status_response(404)},
        {"500", status_response(500)},
        {"599", status_response(599)},
        {"not an image", tile_response("<html>hello</html>", "text/html")},
        {"an image with an error status", [] {
             // The body is a valid picture, so the empty tile can come only from looking at the
             // status.
             auto r = tile_response(encoded_image(256, 256, red));
             r.status = 404;
             return r;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and layer for each case: the tile key is the same throughout, and a shared
        // cache would let one case pass on the result of the one before.
        LocalHttpServer server([&](const LocalHttpServer::Request&) { return c.response; });
        TileLayer layer;
        layer.set_source(server.base_url() + QStringLiteral("/{z}/{x}/{y}"), 19);
        const QImage tile = custom_request_image(layer, 3, 1, 2);
        EXPECT_EQ(tile, layer.empty_tile());
        EXPECT_EQ(layer.cache_get({3, 1, 2}), layer.empty_tile());
    }

    TileLayer layer;
    // The connection itself fails here, so there is no HTTP status to judge; the result must still
    // be cached like the other failures.
    layer.set_source(QStringLiteral("http://127.0.0.1:1/{z}/{x}/{y}"), 19);  // nobody listens
    EXPECT_EQ(custom_request_image(layer, 1, 0, 0), layer.empty_tile());
    EXPECT_TRUE(layer.cache_contains({1, 0, 0}));
}

TEST_F(Provider, MissingTileIsNotAskedAgainUntilTheSourceIsSetAgain)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) { return status_response(404); });
    MapView view;
    view.resize(300, 300);
    // At zoom 0 the whole world is the single tile 0/0/0, so one counter covers what the view asks
    // for.
    view.set_zoom(0);
    const QString source = server.base_url() + QStringLiteral("/{z}/{x}/{y}.png");
    view.set_tile_server(source, 19);
    view.show();
    ASSERT_TRUE(wait_for([&] { return view.layer().cache_contains({0, 0, 0}); }));
    // The waits run the event loop between paints, giving a repeated request the time to reach the
    // server and be counted.
    for (int i = 0; i < 5; ++i) {
        view.repaint();
        QTest::qWait(20);
    }
    EXPECT_EQ(server.count("/0/0/0.png"), 1);
    EXPECT_EQ(view.layer().cache_get({0, 0, 0}), view.layer().empty_tile());

    // The same address again: setting it must drop the remembered failure even though nothing in
    // it changed. The server then counts 1 + 1 = 2 requests.
    view.set_tile_server(source, 19);
    view.repaint();
    EXPECT_TRUE(wait_for([&] { return server.count("/0/0/0.png") == 2; }));
}

TEST_F(Provider, ServerThatNeverAnswersNeitherBlocksTheWindowNorTheWorkerForever)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.never_answer = true;
        return r;
    });
    const QString source = server.base_url() + QStringLiteral("/{z}/{x}/{y}.png");

    // A direct call gives up after the 10 s wait for data.
    TileLayer layer;
    layer.set_source(source, 19);
    QElapsedTimer direct;
    // Started before the call is launched, so the measured time covers all of its waiting.
    direct.start();
    // Declared after the layer on purpose. The future of std::async waits for its call when
    // destroyed, so an early return from a failed assertion cannot destroy the layer under the
    // running call.
    auto pending = std::async(std::launch::async, [&] { return custom_request_image(layer, 2, 1, 1); });

    // Meanwhile a window on the same server stays responsive, and closing it does not wait.
    auto view = std::make_unique<MapView>();
    view->resize(400, 300);
    view->set_zoom(1);
    view->set_tile_server(source, 19);
    view->show();
    // The direct call asks for one tile, so three requests mean that loads of the view are hanging
    // as well before responsiveness is measured.
    ASSERT_TRUE(wait_for([&] { return server.requests().size() >= 3; }));
    QElapsedTimer ui;
    ui.start();
    for (int i = 0; i < 10; ++i) {
        view->repaint();
        QTest::qWait(10);
    }
    // The pauses alone take 10 x 10 ms = 100 ms, which leaves about 900 ms for ten repaints. One
    // paint that waited for the network would go far beyond that.
    EXPECT_LT(ui.elapsed(), 1000);
    QElapsedTimer closing;
    closing.start();
    view.reset();
    EXPECT_LT(closing.elapsed(), 500);

    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(pending.get(), layer.empty_tile());
    // The lower bound shows that the call really waited for data and did not fail at once; it
    // stays a second under the nominal 10 s.
    EXPECT_GE(direct.elapsed(), 9000);
    EXPECT_TRUE(layer.cache_contains({2, 1, 1}));
}

TEST_F(Provider, ViewThatStoppedWhileLoadingGetsNothingCached)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) {
        auto r = tile_response(encoded_image(256, 256, red));
        r.delay_ms = 300;
        return r;
    });
    TileLayer layer;
    layer.set_source(server.base_url() + QStringLiteral("/{z}/{x}/{y}.png"), 19);
    auto pending = std::async(std::launch::async, [&] { return custom_request_image(layer, 4, 2, 2); });
    // Stopping has to hit a load that is under way. Once the server has seen the request, its 300
    // ms delay leaves time to call stop() before the answer arrives.
    ASSERT_TRUE(wait_for([&] { return !server.requests().empty(); }));
    layer.stop();
    EXPECT_EQ(pending.get(), layer.empty_tile());
    // Unlike a failed download, an abandoned one says nothing about the tile, so not even the
    // empty tile may be stored.
    EXPECT_EQ(layer.cache_count(), 0);
}

TEST_F(Provider, OverlayIsCompositedWithTheCurrentOpacity)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) { return tile_response(encoded_image(256, 256, red)); });
    QTemporaryDir dir;
    // A 512-pixel overlay: blue on the left half, transparent on the right.
    QImage overlay(512, 512, QImage::Format_RGBA8888);
    overlay.fill(Qt::transparent);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 256; ++x)
            overlay.setPixelColor(x, y, Qt::blue);
    const QString path = write_overlay(dir.path(), overlay, 6, 10, 20);

    TileLayer layer;
    layer.set_source(server.base_url() + QStringLiteral("/{z}/{x}/{y}.png"), 19);
    layer.set_mbtiles_overlay_path(path);

    struct Case {
        double opacity;
        QColor left;
    };
    // At opacity 0.5 the red is 255 x 0.5, about 128, and the blue about 127. The alpha of 191 is
    // about 0.75 x 255, which matches 0.5 x 0.5 from the overlay plus 0.5 x 1 from the base tile.
    for (const Case& c : {Case{1.0, QColor(0, 0, 255)}, Case{0.5, QColor(128, 0, 127, 191)}, Case{0.0, QColor(Qt::red)}}) {
        SCOPED_TRACE(c.opacity);
        // The same tile is requested for each opacity, so an answer taken from the cache would
        // show the blend of the round before.
        layer.set_mbtiles_opacity(c.opacity);
        const QImage tile = custom_request_image(layer, 6, 10, 20).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(tile.size(), QSize(256, 256));
        // The overlay is twice the tile's size: x 40 falls on overlay column 80, in the blue half,
        // and x 200 on column 400, in the transparent half, where the base must show unchanged.
        const QColor left = tile.pixelColor(40, 40);
        EXPECT_NEAR(left.red(), c.left.red(), 1);
        EXPECT_NEAR(left.blue(), c.left.blue(), 1);
        EXPECT_EQ(left.alpha(), c.left.alpha());
        EXPECT_EQ(tile.pixelColor(200, 40), QColor(Qt::red));
    }

    // Other tiles of the file are absent, and a file that went away costs nothing.
    layer.set_mbtiles_opacity(1.0);
    EXPECT_EQ(custom_request_image(layer, 6, 11, 20).pixelColor(40, 40), QColor(Qt::red));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(custom_request_image(layer, 6, 10, 20).pixelColor(40, 40), QColor(Qt::red));
    // Opening the missing overlay in a mode that creates files would leave an empty database
    // behind.
    EXPECT_FALSE(QFile::exists(path));
}

namespace {

// The given function writes the whole answer to the socket itself, status line included, which
// allows answers that break the protocol. Its flag tells a long-running writer to stop.
LocalHttpServer::Response raw_response(std::function<void(int, const std::atomic<bool>&)> write)
{
    LocalHttpServer::Response r;
    r.raw = std::move(write);
    return r;
}

void send_text(int fd, const std::string& text)
{
    send_all(fd, text.data(), text.size());
}

// Sends `chunk` again and again, `pause_ms` apart, until the client leaves or `limit_ms` passes.
void keep_sending(int fd, const std::atomic<bool>& stopping, const std::string& chunk, int pause_ms, int limit_ms)
{
    QElapsedTimer timer;
    timer.start();
    // The flag is looked at between sends, so stopping can take up to one pause to be noticed.
    while (!stopping && timer.elapsed() < limit_ms) {
        if (!send_all(fd, chunk.data(), chunk.size()))
            return;
        if (pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

QByteArray gzip(const QByteArray& data)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    // Sized for the worst case, because libdeflate returns 0 when the output does not fit; the
    // next line cuts the array down to the bytes written.
    QByteArray out(qsizetype(libdeflate_gzip_compress_bound(c, size_t(data.size()))), Qt::Uninitialized);
    out.resize(qsizetype(libdeflate_gzip_compress(c, data.constData(), size_t(data.size()), out.data(), size_t(out.size()))));
    libdeflate_free_compressor(c);
    return out;
}

}  // namespace

// Every answer here must end as the empty tile, and none may hold the tile longer than the
// overall deadline of 30 s (the cases run side by side).
TEST_F(Provider, HostileServersGiveTheEmptyTileInTime)
{
    QTemporaryDir dir;
    // A valid picture, so a client that followed the redirect to it would return a red tile and
    // fail the comparison with the empty one.
    const QString local_png = dir.filePath(QStringLiteral("local.png"));
    {
        QFile f(local_png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(encoded_image(256, 256, red));
    }
    const std::string png = encoded_image(256, 256, red).toStdString();
    // 64 MiB of zero bytes shrink to roughly a thousandth, so a small download unpacks to
    // something huge.
    const std::string bomb = gzip(QByteArray(64 << 20, '\0')).toStdString();

    struct Case {
        const char* name;
        LocalHttpServer::Handler handler;
        int max_seconds;
    };
    const std::vector<Case> cases = {
        {"trickling 2 bytes a second for 100 s",
         [](const LocalHttpServer::Request&) {
             return raw_response([](int fd, const std::atomic<bool>& stopping) {
                 send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n\r\n");
                 // Data arrives each second, so the 10 s wait for data never runs out and the
                 // overall deadline has to end the load. In 100 s about 200 of the promised 1000
                 // bytes would be sent.
                 keep_sending(fd, stopping, "xx", 1000, 100000);
             });
         },
         40},
        {"endless chunked body",
         [](const LocalHttpServer::Request&) {
             return raw_response([](int fd, const std::atomic<bool>& stopping) {
                 send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n");
                 // Chunk sizes are hexadecimal: 10000 is 65536 bytes, the length of the string.
                 // The closing chunk of size 0 is never sent, so the body has no end.
                 keep_sending(fd, stopping, "10000\r\n" + std::string(0x10000, 'x') + "\r\n", 0, 100000);
             });
         },
         35},
        {"10 GB Content-Length",
         [](const LocalHttpServer::Request&) {
             return raw_response([](int fd, const std::atomic<bool>& stopping) {
                 send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 10737418240\r\n\r\n");
                 keep_sending(fd, stopping, std::string(0x10000, 'x'), 0, 100000);
             });
         },
         5},
        {"redirect to a local file",
         [&](const LocalHttpServer::Request&) {
             return raw_response([url = QUrl::fromLocalFile(local_png).toString().toStdString()](int fd, const std::atomic<bool>&) {
                 send_text(fd, "HTTP/1.1 302 Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\n\r\n");
             });
         },
         5},
        {"redirect loop",
         [](const LocalHttpServer::Request& req) {
             // The target is copied because this function runs after the handler has returned,
             // when the request may be gone.
             return raw_response([target = req.target](int fd, const std::atomic<bool>&) {
                 send_text(fd, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
             });
         },
         5},
        {"body shorter than its Content-Length",
         [&](const LocalHttpServer::Request&) {
             return raw_response([&](int fd, const std::atomic<bool>&) {
                 // The picture itself is complete and would decode; only the 100 promised bytes
                 // that never come mark the answer as broken.
                 send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                   std::to_string(png.size() + 100) + "\r\n\r\n" + png);
             });
         },
         5},
        {"gzip bomb",
         [&](const LocalHttpServer::Request&) {
             return raw_response([&](int fd, const std::atomic<bool>&) {
                 send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                   std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
             });
         },
         5},
    };

    // Destroyed in reverse order: the futures go first and wait for their calls, while the layers
    // and servers those calls use still exist.
    std::vector<std::unique_ptr<LocalHttpServer>> servers;
    std::vector<std::unique_ptr<TileLayer>> layers;
    std::vector<std::future<std::pair<QImage, qint64>>> results;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<LocalHttpServer>(c.handler));
        layers.push_back(std::make_unique<TileLayer>());
        layers.back()->set_source(servers.back()->base_url() + QStringLiteral("/{z}/{x}/{y}.png"), 19);
        // The pointer is captured by value and stays valid as the vector grows, because growing
        // moves the unique_ptr and not the layer. The timer runs inside the call, so waiting for
        // earlier cases is not counted.
        results.push_back(std::async(std::launch::async, [layer = layers.back().get()] {
            QElapsedTimer timer;
            timer.start();
            QImage tile = custom_request_image(*layer, 3, 2, 1);
            return std::make_pair(tile, timer.elapsed());
        }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto [tile, ms] = results[i].get();
        EXPECT_EQ(tile, layers[i]->empty_tile());
        EXPECT_EQ(layers[i]->cache_get({3, 2, 1}), layers[i]->empty_tile());
        EXPECT_LT(ms, cases[i].max_seconds * 1000);
    }
    // Index 4 is the redirect loop and has to follow the order of the cases. The first request
    // plus five followed redirects make six.
    EXPECT_LE(servers[4]->requests().size(), 6u) << "the redirect loop is followed at most five times";
    for (auto& server : servers)
        server->stop();
}

// When every tile of the view failed, the map says so in a small notice instead of showing
// a plain grey map; one tile that loads is enough to leave the notice out.
TEST_F(Provider, MapSaysSoWhenNoTileOfTheViewLoads)
{
    std::atomic<bool> one_tile_loads{false};
    LocalHttpServer server([&](const LocalHttpServer::Request& req) {
        // The tile under the view's centre at zoom 3: longitude 126.978 gives 306.978 / 360 x 8 =
        // 6.8, column 6, and the latitude gives 3.1, row 3.
        if (one_tile_loads && req.target == "/3/6/3.png")
            return tile_response(encoded_image(256, 256, red, "PNG"));
        return status_response(503);
    });
    MapView view;
    view.resize(600, 400);
    view.set_tile_server(server.base_url() + QStringLiteral("/{z}/{x}/{y}.png"), 19);
    view.set_position(37.5665, 126.978);
    view.set_zoom(3);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(wait_for([&] {
        view.repaint();
        return view.tile_notice_shown();
    })) << "all tiles failed, and the map shows no notice";
    // The notice is drawn near the top of the map, dark text on a light box.
    const QImage shot = view.grab().toImage();
    int dark = 0;
    // The area is the middle 200 of the 600 columns, where the text is expected; a plain grey map
    // has no pixels this dark.
    for (int y = 12; y < 50; ++y)
        for (int x = 200; x < 400; ++x)
            dark += qGray(shot.pixel(x, y)) < 120;
    EXPECT_GT(dark, 30);

    one_tile_loads = true;
    // Setting the same source again drops the remembered failures; without it the centre tile
    // would not be requested a second time.
    view.set_tile_server(view.tile_template(), 19);
    ASSERT_TRUE(wait_for([&] { return view.layer().cache_contains({3, 6, 3}) && !view.layer().cache_get({3, 6, 3}).isNull(); }));
    // Gives the other tiles, which still get 503, time to fail too, so that the single loaded one
    // is what keeps the notice away.
    QTest::qWait(200);
    view.repaint();
    EXPECT_FALSE(view.tile_notice_shown());
}
