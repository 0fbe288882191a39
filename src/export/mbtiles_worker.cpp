/*
 * Exports map tiles into one MBTiles file on the calling thread: it claims the path, replaces the
 * old file, then fetches, decodes, overlays, flattens and JPEG-encodes tile after tile and hands
 * the bytes to MbtilesWriter. The tiles share one transaction, so the file holds just empty tables
 * until the final commit. A tile that fails is logged and skipped, while a full disk ends the
 * export. Process-wide bookkeeping behind a mutex keeps two exports off the same path and lets a
 * caller wait until none is left.
 */
#include "export/mbtiles_worker.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/sqlite_db.h"
#include "common/write_failure.h"
#include "export/mbtiles_writer.h"
#include "map/overlay.h"
#include "map/tile_layer.h"

namespace {

// Thrown when a single tile cannot be made; the export loop logs it and goes on with the next
// tile, unless the export was interrupted.
struct TileFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

// The overlay tile for (z, x, y), when an overlay file is set and exists now. A file that
// cannot be read throws, so the export can say so.
std::optional<QImage> overlay_for(const TileLayer& settings, int z, int x, int y, double& opacity)
{
    // The settings are read again for each tile, so a change made during an export applies to the
    // tiles that follow.
    const QString path = settings.mbtiles_overlay_path();
    opacity = settings.mbtiles_opacity();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    // An empty error with no tile means the overlay has nothing at this position, which is not a
    // failure.
    QString error;
    std::optional<QImage> tile = overlay_tile_lookup(path, z, x, y, nullptr, &error);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    return tile;
}

// Exports running in this process, and the files they write: an export to a file that an
// ended one still holds waits until that one has let go of it (and removed it, if cancelled).
struct RunningExports {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<QString> paths;
    // Counts claims that are still waiting for their path as well as those that hold it, so it can
    // be larger than paths.size().
    int count = 0;
};

RunningExports& running()
{
    static RunningExports* r = new RunningExports;  // never destroyed: workers may outlive main()
    return *r;
}

class ExportClaim {
public:
    // The absolute form makes a relative and a full spelling of the same path compare equal.
    explicit ExportClaim(const QString& path) : path_(QFileInfo(path).absoluteFilePath())
    {
        std::unique_lock lock(running().mutex);
        // Counted before the wait, so that wait_for_mbtiles_exports() also sees an export that is
        // still queued. The wait releases the mutex, which lets the current holder's destructor
        // run.
        ++running().count;
        running().changed.wait(lock, [&] { return !running().paths.count(path_); });
        running().paths.insert(path_);
    }
    ~ExportClaim()
    {
        std::lock_guard lock(running().mutex);
        running().paths.erase(path_);
        --running().count;
        // Waiters have different conditions (a certain path is free, or the count is 0), so waking
        // just one could wake the wrong one.
        running().changed.notify_all();
    }

private:
    QString path_;
};

// Buffers of the worker's thread, reused from tile to tile: a fresh 256 KB image per step
// costs more in page faults than the decoding itself.
struct TileBuffers {
    QImage decoded;
    QImage flat;
};

// One export's state that outlives a tile.
struct ExportRun {
    // Kept per export and not in the thread's buffers, so a later export on the same thread
    // reports its own overlay error.
    bool overlay_error_told = false;
};

QByteArray make_tile(const MbtilesJob& job, const MbtilesEvents& events, ExportRun& run, int z, int x, int y)
{
    thread_local TileBuffers buffers;
    const QString url = tile_url(job.tile_template, z, x, y);
    HttpRequest request = mbtiles_tile_request(url);
    // Lets a running download be cut short. The resulting failure is thrown as a TileFailure, and
    // the export loop then asks interrupted() to tell it from an ordinary error.
    request.cancelled = events.interrupted;
    HttpResponse response = http_get(request);
    if (!response.transport_ok)
        throw TileFailure(response.error.toStdString());
    // Any other status yields empty bytes, which the caller takes as "no tile here": nothing is
    // stored or logged, but the tile still counts as progress.
    if (response.status != 200)
        return {};
    QBuffer body(&response.body);
    body.open(QIODevice::ReadOnly);
    QImageReader reader(&body);
    QImage& tile = buffers.decoded;
    if (!reader.read(&tile))
        throw TileFailure("the answer is not an image");

    if (job.overlay_settings) {
        // An overlay failure is caught here and not passed on, so the tile is still saved, just
        // without its overlay.
        try {
            double opacity = 1.0;
            if (std::optional<QImage> overlay = overlay_for(*job.overlay_settings, z, x, y, opacity)) {
                // RGBA8888 is also a format that flatten_onto_white() reads directly, so no second
                // conversion follows.
                tile = tile.convertToFormat(QImage::Format_RGBA8888);
                composite_overlay(tile, *overlay, tile.size(), opacity);
            }
        } catch (const std::exception& e) {
            // A broken overlay file fails on every tile: one line per export says so.
            if (!run.overlay_error_told)
                say(std::string("Overlay save error: ") + e.what());
            run.overlay_error_told = true;
        }
    }
    // JPEG has no alpha channel, so transparency has to be resolved before encoding.
    flatten_onto_white(tile, buffers.flat);
    const QByteArray jpeg = encode_jpeg(buffers.flat, 90);
    if (jpeg.isEmpty())
        throw TileFailure("JPEG encoding failed");
    return jpeg;
}

void remove_existing(const QString& path)
{
    // exists() follows links and is false for a dangling one, so the link itself is tested too;
    // otherwise it would stay in place of the new file.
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
    // The colour must not be premultiplied. With c = 100 and a = 128: (32385 + 12800 + 127) / 255
    // = 177. With a = 0 the result is 255 whatever the colour, and the sum never exceeds 255 * 255
    // + 127, so it fits in a uchar.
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
    // Premultiplied formats take the conversion as well, because over_white() multiplies by alpha
    // itself.
    if (f != QImage::Format_ARGB32 && f != QImage::Format_RGB32 && f != QImage::Format_RGBA8888) {
        converted = tile.convertToFormat(QImage::Format_RGBA8888);
        src_image = &converted;
    }
    const QImage& src = *src_image;
    // Consecutive tiles of equal size keep the same memory; each pixel is overwritten below, so
    // nothing of the previous tile remains.
    if (out.size() != src.size() || out.format() != QImage::Format_RGB888)
        out = QImage(src.size(), QImage::Format_RGB888);
    const bool rgba = src.format() == QImage::Format_RGBA8888;
    const bool opaque = src.format() == QImage::Format_RGB32;
    for (int row = 0; row < src.height(); ++row) {
        // Fetched anew for each row, since QImage pads rows to a multiple of four bytes and width
        // * 3 need not be one.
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
            // A QRgb is one native-endian integer, so its channels are taken with qRed() and its
            // siblings and not by byte position as in the RGBA branch.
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
    // On failure the bytes written so far are dropped, so a caller never receives a truncated
    // JPEG.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", quality))
        return {};
    return bytes;
}

bool wait_for_mbtiles_exports(int ms)
{
    std::unique_lock lock(running().mutex);
    // The predicate is tested before sleeping, so with no exports this returns true at once, even
    // for ms = 0. False means the time ran out first.
    return running().changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return running().count == 0; });
}

namespace {

// Ends an abandoned export: the transaction is dropped with the connection, and a cancelled
// export takes its unfinished file (and SQLite's journal beside it) away.
void end_abandoned(const MbtilesJob& job, const MbtilesEvents& events, std::unique_ptr<MbtilesWriter>& writer)
{
    // The connection has to close before the removal, as Windows does not delete a file that
    // SQLite holds open.
    writer.reset();
    if (events.discard && events.discard()) {
        QFile::remove(job.path + QStringLiteral("-journal"));
        QFile::remove(job.path);
    }
}

}  // namespace

// The progress, success and error callbacks are called without a test and must be set; abandoned,
// interrupted and discard may be left empty.
void run_mbtiles_export(const MbtilesJob& job, const MbtilesEvents& events)
{
    // Declared before the writer and therefore destroyed after it: the path is released once the
    // database is closed, on each way out.
    const ExportClaim claim(job.path);
    // The claim may have waited a long time. Leaving here, before remove_existing(), keeps the
    // file that is already at the path.
    if (events.interrupted && events.interrupted())
        return;
    std::unique_ptr<MbtilesWriter> writer;
    ExportRun run;
    try {
        remove_existing(job.path);
    } catch (const std::exception& e) {
        events.error(QString::fromStdString(e.what()));
        return;
    }
    try {
        writer = std::make_unique<MbtilesWriter>(job.path);
        writer->write_metadata(mbtiles_metadata(job.path, job.target_zoom, job.bounds));
    } catch (const std::exception& e) {
        events.error(write_failure_text(WriteStage::Create, job.path, QString::fromUtf8(e.what())));
        return;
    }

    std::vector<TileRange> ranges;
    try {
        ranges = tile_ranges(job.target_zoom, job.extent);
    } catch (const std::exception& e) {
        // Returning destroys the writer without a commit, so the metadata rows are rolled back and
        // the empty tables stay.
        events.error(QString::fromStdString(e.what()));
        return;
    }

    long long count = 0;
    for (const TileRange& range : ranges) {
        const int z = range.z;
        for (int x = range.x_min; x <= range.x_max; ++x) {
            for (int y = range.y_min; y <= range.y_max; ++y) {
                if (events.abandoned && events.abandoned())
                    return end_abandoned(job, events, writer);
                try {
                    const QByteArray jpeg = make_tile(job, events, run, z, x, y);
                    if (!jpeg.isEmpty())
                        writer->put_tile(z, x, y, jpeg);
                } catch (const SqliteError& e) {
                    // A full disk (or one that refuses to write) fails every tile that follows:
                    // the export ends here.
                    const QString reason = QString::fromUtf8(e.what());
                    // Other SQLite errors are treated as a problem of this one tile: logged and
                    // passed over.
                    if (says_disk_full(reason) || reason.contains(QLatin1String("disk I/O error"))) {
                        // Closes the file first, so the error handler runs with the database no
                        // longer open.
                        writer.reset();
                        events.error(write_failure_text(WriteStage::Write, job.path, reason));
                        return;
                    }
                    say("Failed to download tile " + std::to_string(z) + "/" + std::to_string(x) + "/" +
                        std::to_string(y) + ": " + e.what());
                } catch (const std::exception& e) {
                    // The failure may just be the cancelled download, which must end the export
                    // quietly and not be logged as a bad tile.
                    if (events.interrupted && events.interrupted())
                        return end_abandoned(job, events, writer);
                    say("Failed to download tile " + std::to_string(z) + "/" + std::to_string(x) + "/" +
                        std::to_string(y) + ": " + e.what());
                }
                // Failed and missing tiles count too, so the count still reaches job.total. With a
                // total of 25, progress is reported at 10, 20 and 25.
                ++count;
                if (count % 10 == 0 || count == job.total)
                    events.progress(count, job.total);
            }
        }
    }

    // Catches an export abandoned during its last tile, after the loop's own check; without it
    // that export would be committed.
    if (events.abandoned && events.abandoned())
        return end_abandoned(job, events, writer);
    try {
        writer->commit();
    } catch (const std::exception& e) {
        events.error(write_failure_text(WriteStage::Write, job.path, QString::fromUtf8(e.what())));
        return;
    }
    events.success();
}
