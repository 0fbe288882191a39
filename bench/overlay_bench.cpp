// Cost of one tile through the provider from a loopback server, with and without an
// overlay tile to resample, and the time for a map view to fill 1200 × 800.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cmath>
#include <string>
#include <thread>

#include "common/sqlite_db.h"
#include "map/map_view.h"
#include "map/overlay.h"
#include "map/tile_layer.h"
#include "map/tile_provider.h"

namespace {

QByteArray png_of(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// A map-like tile: smooth colour with some detail, so PNG does real work.
QImage sample_tile(int size, bool translucent)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int v = int(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
            const int a = translucent ? ((x / 32 + y / 32) % 2 ? 255 : 0) : 255;
            image.setPixelColor(x, y, QColor(v, (x * 7) & 255, (y * 3) & 255, a));
        }
    return image;
}

// Answers every GET with the same PNG, keeping connections alive like a tile server.
class TileServer {
public:
    explicit TileServer(QByteArray body) : body_(std::move(body))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                std::thread([this, c] { serve(c); }).detach();
            }
        }).detach();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(port_); }

private:
    void serve(int c)
    {
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\n\r\n";
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, size_t(n));
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                std::string out = head;
                out.append(body_.constData(), size_t(body_.size()));
                ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            }
        }
        ::close(c);
    }
    QByteArray body_;
    int fd_ = -1;
    int port_ = 0;
};

TileServer& server()
{
    static TileServer s(png_of(sample_tile(256, false)));
    return s;
}

QString overlay_file(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("overlay.mbtiles"));
    SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
    db.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
    const QByteArray tile = png_of(sample_tile(512, true));
    db.exec("BEGIN");
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            db.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)").bind(1, 12).bind(2, x).bind(3, 4095 - y).bind_blob(4, tile).step();
    db.exec("COMMIT");
    return path;
}

void run_provider(benchmark::State& state, bool with_overlay)
{
    QTemporaryDir dir;
    TileLayer layer;
    layer.set_source(server().url(), 19);
    if (with_overlay) {
        layer.set_mbtiles_overlay_path(overlay_file(dir));
        layer.set_mbtiles_opacity(0.5);
    }
    int i = 0;
    for (auto _ : state) {
        const QImage tile = custom_request_image(layer, 12, i % 8, (i / 8) % 8);
        benchmark::DoNotOptimize(tile);
        ++i;
    }
}

void BM_ProviderTile(benchmark::State& state)
{
    run_provider(state, false);
}
BENCHMARK(BM_ProviderTile)->Unit(benchmark::kMillisecond);

void BM_ProviderTileWithOverlay512(benchmark::State& state)
{
    run_provider(state, true);
}
BENCHMARK(BM_ProviderTileWithOverlay512)->Unit(benchmark::kMillisecond);

// The overlay step's parts on their own.
void BM_OverlayLookup512(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = overlay_file(dir);
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_tile_lookup(path, 12, 5, 5));
}
BENCHMARK(BM_OverlayLookup512)->Unit(benchmark::kMillisecond);

void BM_DecodeOverlayPng512(benchmark::State& state)
{
    const QByteArray png = png_of(sample_tile(512, true));
    state.counters["png_bytes"] = double(png.size());
    for (auto _ : state) {
        QImage image;
        image.loadFromData(png);
        benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_RGBA8888));
    }
}
BENCHMARK(BM_DecodeOverlayPng512)->Unit(benchmark::kMillisecond);

void BM_Composite512To256(benchmark::State& state)
{
    const QImage overlay = sample_tile(512, true);
    const QImage base = sample_tile(256, false);
    for (auto _ : state) {
        QImage b = base;
        composite_overlay(b, overlay, QSize(256, 256), 0.5);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_Composite512To256)->Unit(benchmark::kMillisecond);

// From setting the source to every visible tile in the cache, on the view's own workers.
void BM_ViewFill1200x800(benchmark::State& state)
{
    MapView::install_tile_provider(custom_request_image);
    MapView view;
    view.resize(1200, 800);
    view.set_position(37.5665, 126.978);
    view.set_zoom(12);
    view.show();
    for (auto _ : state) {
        view.set_tile_server(server().url(), 19);
        QElapsedTimer timer;
        timer.start();
        view.repaint();
        const int n = 1 << 12;
        const double cx = (126.978 + 180) / 360 * n;
        const double lat = 37.5665 * M_PI / 180;
        const double cy = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / M_PI) / 2 * n;
        auto filled = [&] {
            for (int x = int(std::floor(cx - 600.0 / 256)); x <= int(std::floor(cx + 600.0 / 256)); ++x)
                for (int y = int(std::floor(cy - 400.0 / 256)); y <= int(std::floor(cy + 400.0 / 256)); ++y)
                    if (!view.layer().cache_contains({12, x, y}))
                        return false;
            return true;
        };
        while (!filled() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_ViewFill1200x800)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
