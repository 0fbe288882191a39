#include "map/overlay.h"

#include <QFileInfo>

#include "common/sqlite_db.h"
#include "map/image_ops.h"
#include "map/png_decode.h"

namespace {

// Reads the blob, closing the database before anything else is done with it.
QByteArray read_tile_blob(const QString& path, int zoom, int x, int y)
{
    // An absolute path is never taken for a "file:" URI, so the name always means the file
    // itself; read-only also means a missing file is never created.
    SqliteDb db(QFileInfo(path).absoluteFilePath(), SqliteDb::Mode::ReadOnly, true);
    SqliteStatement statement = db.prepare("SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?");
    const long long tms_row = (1LL << zoom) - 1 - y;
    statement.bind(1, zoom).bind(2, x).bind(3, tms_row);
    if (!statement.step() || statement.column_type(0) == SQLITE_NULL)
        return {};
    return statement.column_blob(0);
}

}  // namespace

std::optional<QImage> overlay_tile_lookup(const QString& path, int zoom, int x, int y, QString* error)
{
    if (path.isEmpty() || zoom < 0 || zoom > 30)
        return std::nullopt;
    QByteArray blob;
    try {
        blob = read_tile_blob(path, zoom, x, y);
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
    if (blob.isEmpty())
        return std::nullopt;
    QImage image = decode_image_rgba(blob);
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("overlay tile %1/%2/%3 is not an image").arg(zoom).arg(x).arg(y);
        return std::nullopt;
    }
    return image;
}

void composite_overlay(QImage& base, const QImage& overlay, QSize target_size, double opacity)
{
    paste_resampled(base, overlay, target_size, opacity);
}
