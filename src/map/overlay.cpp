#include "map/overlay.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <chrono>

#include "common/sqlite_db.h"
#include "raster/image_ops.h"
#include "raster/png_decode.h"

namespace {

using Clock = std::chrono::steady_clock;

int stop_after_deadline(void* deadline)
{
    return Clock::now() > *static_cast<Clock::time_point*>(deadline) ? 1 : 0;
}

// Reads the blob, closing the database before anything else is done with it.
QByteArray read_tile_blob(const QString& path, int zoom, int x, int y, bool& too_slow)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(overlay_limits::lookup_ms);
    // An absolute path is never taken for a "file:" URI, so the name always means the file
    // itself; read-only also means a missing file is never created.
    SqliteDb db(QFileInfo(path).absoluteFilePath(), SqliteDb::Mode::ReadOnly, true);
    // Every few hundred steps of the query the deadline is checked; past it the query ends
    // with SQLITE_INTERRUPT. Blobs or strings over the cap fail as they are made, so a view
    // of zeroblob(900000000) never allocates.
    sqlite3_progress_handler(db.handle(), 200, stop_after_deadline, &deadline);
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, overlay_limits::blob_bytes);
    try {
        SqliteStatement statement = db.prepare("SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?");
        const long long tms_row = (1LL << zoom) - 1 - y;
        statement.bind(1, zoom).bind(2, x).bind(3, tms_row);
        if (!statement.step() || statement.column_type(0) == SQLITE_NULL)
            return {};
        if (statement.column_bytes(0) > overlay_limits::blob_bytes)
            return {};
        return statement.column_blob(0);
    } catch (const SqliteError&) {
        too_slow = Clock::now() > deadline;
        throw;
    }
}

// PNG keeps its size in the first chunk; other formats are asked through Qt's reader,
// which reads only the header.
QSize encoded_size(const QByteArray& data)
{
    static const QByteArray png_start("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    if (data.size() >= 24 && data.startsWith(png_start)) {
        const auto* p = reinterpret_cast<const uchar*>(data.constData()) + 16;
        const auto be32 = [](const uchar* b) { return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3]; };
        const quint32 w = be32(p), h = be32(p + 4);
        if (w > quint32(INT_MAX) || h > quint32(INT_MAX))
            return {};
        return QSize(int(w), int(h));
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

}  // namespace

std::optional<QImage> overlay_tile_lookup(const QString& path, int zoom, int x, int y, bool* too_slow, QString* error)
{
    if (too_slow)
        *too_slow = false;
    if (path.isEmpty() || zoom < 0 || zoom > 30)
        return std::nullopt;
    QByteArray blob;
    bool slow = false;
    try {
        blob = read_tile_blob(path, zoom, x, y, slow);
    } catch (const std::exception& e) {
        if (too_slow)
            *too_slow = slow;
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
    std::optional<QImage> image = decode_overlay_tile(blob);
    if (!image && !blob.isEmpty() && error)
        *error = QStringLiteral("overlay tile %1/%2/%3 is not an image within %4 px a side")
                     .arg(zoom).arg(x).arg(y).arg(overlay_limits::tile_side);
    return image;
}

std::optional<QImage> decode_overlay_tile(const QByteArray& blob)
{
    if (blob.isEmpty() || blob.size() > overlay_limits::blob_bytes)
        return std::nullopt;
    const QSize size = encoded_size(blob);
    if (!size.isValid() || size.width() > overlay_limits::tile_side || size.height() > overlay_limits::tile_side)
        return std::nullopt;
    QImage image = decode_image_rgba(blob);
    if (image.isNull() || image.width() > overlay_limits::tile_side || image.height() > overlay_limits::tile_side)
        return std::nullopt;
    return image;
}

void composite_overlay(QImage& base, const QImage& overlay, QSize target_size, double opacity)
{
    paste_resampled(base, overlay, target_size, opacity);
}
