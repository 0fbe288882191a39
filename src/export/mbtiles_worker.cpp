#include "export/mbtiles_worker.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <iostream>
#include <optional>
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

// The overlay tile for (z, x, y), when an overlay file is set and exists now.
std::optional<QImage> overlay_for(const TileLayer& settings, int z, int x, int y, double& opacity)
{
    const QString path = settings.mbtiles_overlay_path();
    opacity = settings.mbtiles_opacity();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return overlay_tile_lookup(path, z, x, y);
}

// Buffers of the worker's thread, reused from tile to tile: a fresh 256 KB image per step
// costs more in page faults than the decoding itself.
struct TileBuffers {
    QImage decoded;
    QImage flat;
};

QByteArray make_tile(const MbtilesJob& job, int z, int x, int y)
{
    thread_local TileBuffers buffers;
    const QString url = tile_url(job.tile_template, z, x, y);
    HttpResponse response = http_get(mbtiles_tile_request(url));
    if (!response.transport_ok)
        throw TileFailure(response.error.toStdString());
    if (response.status != 200)
        return {};
    QBuffer body(&response.body);
    body.open(QIODevice::ReadOnly);
    QImageReader reader(&body);
    QImage& tile = buffers.decoded;
    if (!reader.read(&tile))
        throw TileFailure("the answer is not an image");

    if (job.overlay_settings) {
        try {
            double opacity = 1.0;
            if (std::optional<QImage> overlay = overlay_for(*job.overlay_settings, z, x, y, opacity)) {
                tile = tile.convertToFormat(QImage::Format_RGBA8888);
                composite_overlay(tile, *overlay, tile.size(), opacity);
            }
        } catch (const std::exception& e) {
            say(std::string("Overlay save error: ") + e.what());
        }
    }
    flatten_onto_white(tile, buffers.flat);
    const QByteArray jpeg = encode_jpeg(buffers.flat, 90);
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

namespace {

// Each colour channel becomes 255 * (255 - a) / 255 + c * a / 255, rounded to nearest.
inline uchar over_white(unsigned c, unsigned a)
{
    return uchar((255u * (255u - a) + c * a + 127u) / 255u);
}

}  // namespace

void flatten_onto_white(const QImage& tile, QImage& out)
{
    // Decoders give ARGB32 (alpha) or RGB32 (opaque); both are read as they are, anything
    // else as RGBA first.
    QImage converted;
    const QImage* src_image = &tile;
    const QImage::Format f = tile.format();
    if (f != QImage::Format_ARGB32 && f != QImage::Format_RGB32 && f != QImage::Format_RGBA8888) {
        converted = tile.convertToFormat(QImage::Format_RGBA8888);
        src_image = &converted;
    }
    const QImage& src = *src_image;
    if (out.size() != src.size() || out.format() != QImage::Format_RGB888)
        out = QImage(src.size(), QImage::Format_RGB888);
    const bool rgba = src.format() == QImage::Format_RGBA8888;
    const bool opaque = src.format() == QImage::Format_RGB32;
    for (int row = 0; row < src.height(); ++row) {
        uchar* dst = out.scanLine(row);
        if (rgba) {
            const uchar* p = src.constScanLine(row);
            for (int col = 0; col < src.width(); ++col, p += 4, dst += 3) {
                const unsigned a = p[3];
                dst[0] = a == 255 ? p[0] : over_white(p[0], a);
                dst[1] = a == 255 ? p[1] : over_white(p[1], a);
                dst[2] = a == 255 ? p[2] : over_white(p[2], a);
            }
        } else {
            const QRgb* p = reinterpret_cast<const QRgb*>(src.constScanLine(row));
            for (int col = 0; col < src.width(); ++col, ++p, dst += 3) {
                const unsigned a = opaque ? 255u : unsigned(qAlpha(*p));
                dst[0] = a == 255 ? uchar(qRed(*p)) : over_white(unsigned(qRed(*p)), a);
                dst[1] = a == 255 ? uchar(qGreen(*p)) : over_white(unsigned(qGreen(*p)), a);
                dst[2] = a == 255 ? uchar(qBlue(*p)) : over_white(unsigned(qBlue(*p)), a);
            }
        }
    }
}

QImage flatten_onto_white(const QImage& tile)
{
    QImage out;
    flatten_onto_white(tile, out);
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
