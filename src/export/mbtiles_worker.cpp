#include "export/mbtiles_worker.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <iostream>
#include <stdexcept>

#include "export/mbtiles_writer.h"
#include "map/overlay.h"
#include "map/tile_layer.h"

namespace {

struct TileFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

void burn_overlay(QImage& tile, const TileLayer& settings, int z, int x, int y)
{
    try {
        const QString path = settings.mbtiles_overlay_path();
        const double opacity = settings.mbtiles_opacity();
        if (path.isEmpty() || !QFileInfo::exists(path))
            return;
        if (std::optional<QImage> overlay = overlay_tile_lookup(path, z, x, y))
            composite_overlay(tile, *overlay, tile.size(), opacity);
    } catch (const std::exception& e) {
        say(std::string("Overlay save error: ") + e.what());
    }
}

QByteArray make_tile(const MbtilesJob& job, int z, int x, int y)
{
    const QString url = tile_url(job.tile_template, z, x, y);
    const HttpResponse response = http_get(mbtiles_tile_request(url));
    if (!response.transport_ok)
        throw TileFailure(response.error.toStdString());
    if (response.status != 200)
        return {};
    QImage tile;
    if (!tile.loadFromData(response.body))
        throw TileFailure("the answer is not an image");
    tile = tile.convertToFormat(QImage::Format_RGBA8888);
    if (job.overlay_settings)
        burn_overlay(tile, *job.overlay_settings, z, x, y);
    const QByteArray jpeg = encode_jpeg(flatten_onto_white(tile), 90);
    if (jpeg.isEmpty())
        throw TileFailure("JPEG encoding failed");
    return jpeg;
}

void remove_existing(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(path);
    if (!file.remove())
        throw std::runtime_error(QStringLiteral("기존 파일을 지울 수 없습니다: %1 (%2)")
                                     .arg(path, file.errorString())
                                     .toStdString());
}

}  // namespace

HttpRequest mbtiles_tile_request(const QString& url)
{
    HttpRequest request;
    request.url = url;
    request.user_agent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    request.headers = {
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8",
        "Accept-Language: ko-KR,ko;q=0.9,en-US;q=0.8,en;q=0.7",
    };
    request.connect_timeout_ms = 5000;
    request.data_timeout_ms = 5000;
    return request;
}

QImage flatten_onto_white(const QImage& tile)
{
    const QImage rgba = tile.format() == QImage::Format_RGBA8888 ? tile : tile.convertToFormat(QImage::Format_RGBA8888);
    QImage out(rgba.size(), QImage::Format_RGB888);
    for (int row = 0; row < rgba.height(); ++row) {
        const uchar* src = rgba.constScanLine(row);
        uchar* dst = out.scanLine(row);
        for (int col = 0; col < rgba.width(); ++col, src += 4, dst += 3) {
            const unsigned a = src[3];
            if (a == 255) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                continue;
            }
            // 255 * (255 - a) / 255 + c * a / 255, rounded to the nearest integer.
            for (int ch = 0; ch < 3; ++ch)
                dst[ch] = uchar((255u * (255u - a) + src[ch] * a + 127u) / 255u);
        }
    }
    return out;
}

QByteArray encode_jpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", quality))
        return {};
    return bytes;
}

void run_mbtiles_export(const MbtilesJob& job, const MbtilesEvents& events)
{
    std::unique_ptr<MbtilesWriter> writer;
    try {
        remove_existing(job.path);
        writer = std::make_unique<MbtilesWriter>(job.path);
        writer->write_metadata(mbtiles_metadata(job.path, job.target_zoom, job.bounds));
    } catch (const std::exception& e) {
        events.error(QString::fromStdString(e.what()));
        return;
    }

    std::vector<TileRange> ranges;
    try {
        ranges = tile_ranges(job.target_zoom, job.extent);
    } catch (const std::exception& e) {
        events.error(QString::fromStdString(e.what()));
        return;
    }

    long long count = 0;
    for (const TileRange& range : ranges) {
        const int z = range.z;
        for (int x = range.x_min; x <= range.x_max; ++x) {
            for (int y = range.y_min; y <= range.y_max; ++y) {
                if (events.abandoned && events.abandoned())
                    return;
                try {
                    const QByteArray jpeg = make_tile(job, z, x, y);
                    if (!jpeg.isEmpty())
                        writer->put_tile(z, x, y, jpeg);
                } catch (const std::exception& e) {
                    say("Failed to download tile " + std::to_string(z) + "/" + std::to_string(x) + "/" +
                        std::to_string(y) + ": " + e.what());
                }
                ++count;
                if (count % 10 == 0 || count == job.total)
                    events.progress(count, job.total);
            }
        }
    }

    if (events.abandoned && events.abandoned())
        return;
    try {
        writer->commit();
    } catch (const std::exception& e) {
        events.error(QString::fromStdString(e.what()));
        return;
    }
    events.success();
}
