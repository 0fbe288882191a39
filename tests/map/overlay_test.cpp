/*
 * Checks tile lookup in MBTiles overlay files, the mixing of an overlay into a base tile, and the
 * Lanczos resampler. The lookup tests write a small SQLite file into a temporary directory, ask
 * overlay_tile_lookup for a tile by zoom, x and y, and look at the image or at its absence. The
 * compositing and resampling tests build images in memory and compare pixels with values worked
 * out by hand. Where one test runs several files under the same name, the old file has to be
 * removed first, because the table or view can be created only once.
 */
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "common/sqlite_db.h"
#include "raster/image_ops.h"
#include "map/overlay.h"
#include "support/local_http_server.h"

namespace {

// Uniform images let a test read a single pixel, or compare every pixel with one colour, without
// working out positions.
QImage solid(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}


// Converting first makes the reading independent of the format the image under test ended up in.
QColor at(const QImage& image, int x, int y)
{
    return image.convertToFormat(QImage::Format_RGBA8888).pixelColor(x, y);
}

// The row is stored as given, counted from the south as in TMS. Tile y at zoom z therefore belongs
// in tms_row 2^z - 1 - y: at zoom 3, y = 1 is row 6.
struct Row {
    int z, column, tms_row;
    std::optional<QByteArray> data;  // nullopt: NULL
};

// Expects a path without a tiles table, since CREATE TABLE fails on a second call for the same
// file.
void write_mbtiles(const QString& path, const std::vector<Row>& rows)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
    db.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
    for (const Row& r : rows) {
        auto st = db.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)");
        st.bind(1, r.z).bind(2, r.column).bind(3, r.tms_row);
        // A parameter that is not bound stays NULL in SQLite, which is how nullopt reaches the
        // file. An empty QByteArray is still bound, so the two cases remain distinct.
        if (r.data)
            st.bind_blob(4, *r.data);
        st.step();
    }
}

// The figure is the high-water mark of the whole process and never falls, so the difference of two
// readings shows only growth past the earlier peak. Linux reports it in kilobytes, hence the
// division.
long peak_rss_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QByteArray file_hash(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// GoogleTest builds a new fixture object for each test, so each gets its own empty directory,
// deleted together with the object.
class OverlayFile : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(OverlayFile, RowsAreAddressedInTmsAndTheFileIsLeftAlone)
{
    const QString file = path("o.mbtiles");
    write_mbtiles(file, {{0, 0, 0, encoded(solid(256, 256, Qt::red))},
                         {1, 0, 1, encoded(solid(256, 256, Qt::blue))},     // the north row
                         {1, 0, 0, encoded(solid(256, 256, Qt::green))}});  // the south row
    // Both the hash and the directory listing must be taken after the file is written and before
    // the first lookup, as they are what the lookups are measured against.
    const QByteArray before = file_hash(file);
    const QStringList files_before = QDir(dir.path()).entryList(QDir::Files);

    struct Case {
        int z, x, y;
        QColor expected;
    };
    // At zoom 1 the row is flipped: y = 0 must find tms_row 1 (blue) and y = 1 must find tms_row 0
    // (green). Without the flip these two would come back swapped, while zoom 0, with its single
    // row, could not show it.
    for (const Case& c : {Case{0, 0, 0, Qt::red}, Case{1, 0, 0, Qt::blue}, Case{1, 0, 1, Qt::green}}) {
        SCOPED_TRACE(testing::Message() << c.z << "/" << c.x << "/" << c.y);
        const std::optional<QImage> tile = overlay_tile_lookup(file, c.z, c.x, c.y);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->format(), QImage::Format_RGBA8888);
        EXPECT_EQ(tile->pixelColor(10, 10), c.expected);
    }
    // Zoom 1 has rows for column 0 only, and zoom 2 has none: a missing tile gives an empty
    // result, not a neighbour or a parent tile.
    EXPECT_FALSE(overlay_tile_lookup(file, 1, 1, 0));
    EXPECT_FALSE(overlay_tile_lookup(file, 2, 0, 0));

    EXPECT_EQ(file_hash(file), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), files_before);  // no journal or other side file left
}

TEST_F(OverlayFile, UnusableContentsGiveNoTile)
{
    const QString blobs = path("blobs.mbtiles");
    // All three rows sit at tms_row 6, which is y = 1 at zoom 3 (7 - 6), so each lookup below does
    // reach its row and fails on the contents.
    write_mbtiles(blobs, {{3, 1, 6, std::nullopt}, {3, 2, 6, QByteArray()}, {3, 3, 6, QByteArray("not an image")}});
    EXPECT_FALSE(overlay_tile_lookup(blobs, 3, 1, 1)) << "NULL blob";
    EXPECT_FALSE(overlay_tile_lookup(blobs, 3, 2, 1)) << "empty blob";
    EXPECT_FALSE(overlay_tile_lookup(blobs, 3, 3, 1)) << "undecodable blob";

    const QString no_table = path("meta.mbtiles");
    // A valid database that lacks the tiles table, so the query itself cannot be prepared.
    SqliteDb(no_table, SqliteDb::Mode::ReadWriteCreate).exec("CREATE TABLE metadata (name text, value text)");
    EXPECT_FALSE(overlay_tile_lookup(no_table, 0, 0, 0));

    const QString text = path("text.mbtiles");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Plain text has no SQLite header, so the failure comes from reading the file as a database.
    f.write(QByteArray(4096, 'x'));
    f.close();
    EXPECT_FALSE(overlay_tile_lookup(text, 0, 0, 0));
}

TEST_F(OverlayFile, DeletedFileIsNotCreatedAgain)
{
    const QString file = path("gone.mbtiles");
    write_mbtiles(file, {{0, 0, 0, encoded(solid(256, 256, Qt::red))}});
    // SQLite creates a missing database when it is opened with the create flag. The lookup must
    // open without it, or a deleted overlay would return as an empty file.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_FALSE(overlay_tile_lookup(file, 0, 0, 0));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(OverlayFile, FileLockedByAWriterGivesNoTileAtOnce)
{
    const QString file = path("locked.mbtiles");
    write_mbtiles(file, {{0, 0, 0, encoded(solid(256, 256, Qt::red))}});
    SqliteDb writer(file, SqliteDb::Mode::ReadWriteCreate);
    // An exclusive transaction keeps other connections from reading a database in SQLite's default
    // journal mode.
    writer.exec("BEGIN EXCLUSIVE");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(overlay_tile_lookup(file, 0, 0, 0));
    EXPECT_LT(timer.elapsed(), 2000);  // no waiting on the lock: a tile worker must not stall
    // Once the lock is gone the same lookup succeeds, which shows that the lock caused the refusal
    // and that the refusal is not remembered.
    writer.exec("COMMIT");
    EXPECT_TRUE(overlay_tile_lookup(file, 0, 0, 0));
}

// Overlay files are outside input: a view that never ends, or one that makes a huge blob,
// must cost one lookup half a second and a few MB at most.
TEST_F(OverlayFile, HostileViewsAreCutOffByTimeAndSize)
{
    // too_slow is the value expected in the lookup's last argument: true when time ran out, false
    // when the size was the reason.
    struct Case {
        const char* name;
        const char* view;
        bool too_slow;
    };
    // max(n) needs every row of the recursion before it can give one, so the first query never
    // yields a result that could be cut short. The blobs of 900,000,000 bytes stay under SQLite's
    // default limit of one billion, so SQLite alone would let them through.
    const Case cases[] = {
        {"endless recursive query",
         "CREATE VIEW tiles AS WITH RECURSIVE q(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM q) "
         "SELECT m % 23 AS zoom_level, m % 1000003 AS tile_column, m % 999983 AS tile_row, x'00' AS tile_data "
         "FROM (SELECT max(n) AS m FROM q)",
         true},
        {"900 MB zeroblob", "CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, zeroblob(900000000) AS tile_data",
         false},
        {"900 MB random blob",
         "CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, randomblob(900000000) AS tile_data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("hostile.mbtiles");
        QFile::remove(file);
        SqliteDb(file, SqliteDb::Mode::ReadWriteCreate).exec(c.view);

        // Before the limits such a lookup never ended: it runs on a thread of its own, left
        // behind if it hangs, so the test fails instead of hanging.
        auto done = std::make_shared<std::promise<std::pair<bool, bool>>>();
        // The promise is shared with the thread, so it stays alive even when the test returns
        // first and the abandoned thread sets it later.
        std::future<std::pair<bool, bool>> result = done->get_future();
        const long peak_before = peak_rss_mb();
        // Captures by value, because a thread left behind may outlive the locals of this loop.
        std::thread([done, file] {
            bool too_slow = false;
            const bool tile = overlay_tile_lookup(file, 0, 0, 0, &too_slow).has_value();
            done->set_value({tile, too_slow});
        }).detach();
        // A timeout has to leave the test here: get() would block for as long as the lookup hangs.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        const auto [tile, too_slow] = result.get();
        EXPECT_FALSE(tile);
        EXPECT_EQ(too_slow, c.too_slow);
        // 100 MB leaves room for noise from the process, yet lies far below the 900 MB that a blob
        // held in memory would add.
        EXPECT_LT(peak_rss_mb() - peak_before, 100);
    }
}

TEST_F(OverlayFile, OversizedTilesAreRefused)
{
    QByteArray big_blob(9 << 20, 'x');
    struct Case {
        const char* name;
        QByteArray data;
        bool accepted;
    };
    // 2048 and 2049 pixels stand on either side of the size limit, and the JPEG tests it on the
    // height and in another format. The 8192 px image takes 8 MB at one bit per pixel but would
    // need 256 MB as RGBA, so a small file does not mean a small image.
    const Case cases[] = {
        {"2048 px square PNG", encoded(solid(2048, 2048, Qt::red)), true},
        {"8192 px square PNG", encoded(QImage(8192, 8192, QImage::Format_Mono)), false},
        {"2049 px wide PNG", encoded(solid(2049, 16, Qt::red)), false},
        {"4000 px tall JPEG", encoded(solid(16, 4000, Qt::red), "JPG"), false},
        {"9 MB blob", big_blob, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("big.mbtiles");
        QFile::remove(file);
        write_mbtiles(file, {{0, 0, 0, c.data}});
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(overlay_tile_lookup(file, 0, 0, 0).has_value(), c.accepted);
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

TEST(Compositing, MixTable)
{
    struct Case {
        const char* name;
        QColor base, overlay;
        double opacity;
        QColor expected;
    };
    // The overlay's alpha times the opacity is cut to a whole number a, and each channel, alpha
    // included, becomes (overlay × a + base × (255 - a)) / 255, rounded, with a itself as the
    // overlay's alpha. In the last row 255 × 0.29 = 73.95 gives a = 73, so colour is 73 and alpha
    // 73 × 73 / 255 = 20.9, hence 21.
    const Case cases[] = {
        {"opacity 0 leaves the base", QColor(10, 20, 30, 255), QColor(0, 0, 255, 255), 0.0, QColor(10, 20, 30, 255)},
        // 255 × 0.5 truncates to 127, so the base keeps weight 128/255; the alpha channel is
        // mixed too, so the result is translucent.
        {"opacity 0.5 over opaque", QColor(255, 0, 0, 255), QColor(0, 0, 255, 255), 0.5, QColor(128, 0, 127, 191)},
        {"alpha 128 at full opacity", QColor(255, 255, 255, 255), QColor(0, 0, 0, 128), 1.0, QColor(127, 127, 127, 191)},
        {"opaque overlay replaces", QColor(1, 2, 3, 4), QColor(200, 100, 50, 255), 1.0, QColor(200, 100, 50, 255)},
        {"transparent overlay keeps", QColor(1, 2, 3, 4), QColor(200, 100, 50, 0), 1.0, QColor(1, 2, 3, 4)},
        {"translucent over transparent", QColor(0, 0, 0, 0), QColor(255, 255, 255, 255), 0.29, QColor(73, 73, 73, 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage base = solid(256, 256, c.base);
        composite_overlay(base, solid(256, 256, c.overlay), QSize(256, 256), c.opacity);
        EXPECT_EQ(at(base, 100, 100), c.expected);
    }
}

TEST(Compositing, EqualSizesPasteUnchangedAndOnlyTheCoveredPart)
{
    // A one-pixel checkerboard would be smeared by any resampling.
    QImage checker(256, 256, QImage::Format_RGBA8888);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            checker.setPixelColor(x, y, (x + y) % 2 ? QColor(0, 0, 0, 255) : QColor(255, 255, 255, 255));
    QImage base = solid(256, 256, Qt::red);
    composite_overlay(base, checker, QSize(256, 256), 1.0);
    EXPECT_EQ(base.convertToFormat(QImage::Format_RGBA8888), checker);

    // A bigger base (the export passes the downloaded tile's size; a 512 base with a 256
    // target keeps its other three quarters).
    QImage big = solid(512, 512, Qt::red);
    composite_overlay(big, solid(512, 512, Qt::blue), QSize(256, 256), 1.0);
    // Pixel 255 is the last one covered and 256 the first one outside, tested along each axis so
    // that an error of one shows up.
    EXPECT_EQ(at(big, 255, 255), QColor(Qt::blue));
    EXPECT_EQ(at(big, 256, 10), QColor(Qt::red));
    EXPECT_EQ(at(big, 10, 256), QColor(Qt::red));
}

TEST(Compositing, LargerOverlayIsScaledToTheTarget)
{
    // Left half blue, right half transparent, at 512: after scaling to 256 the boundary lies
    // at x = 128.
    QImage overlay = solid(512, 512, QColor(0, 0, 0, 0));
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 256; ++x)
            overlay.setPixelColor(x, y, Qt::blue);
    QImage base = solid(256, 256, Qt::red);
    composite_overlay(base, overlay, QSize(256, 256), 1.0);
    // Columns 64 and 200 lie far from the boundary, beyond the filter's reach, so they must be
    // exact.
    EXPECT_EQ(at(base, 64, 128), QColor(Qt::blue));
    EXPECT_EQ(at(base, 200, 128), QColor(Qt::red));
    // Column 127 touches the boundary and takes in some of the transparent half, so only a lower
    // bound on the blue is asked for.
    const QColor edge = at(base, 127, 128);
    EXPECT_GT(edge.blue(), 200);
}

TEST(Lanczos, ConstantImageStaysConstant)
{
    // The weights must add up to one at every position, borders included, or the flat colour would
    // ripple. The translucent alpha also tests the way through premultiplied values: 10 × 180 /
    // 255 = 7.06, and even a rounded 7 leads back to 9.9, thus 10.
    const QColor c(10, 200, 30, 180);
    // The pairs cover halving, enlarging on both axes, and a change of width alone.
    for (const auto& [from, to] : {std::pair{QSize(512, 512), QSize(256, 256)}, std::pair{QSize(100, 70), QSize(256, 256)},
                                   std::pair{QSize(300, 256), QSize(256, 256)}}) {
        const QImage out = resample_lanczos3(solid(from.width(), from.height(), c), to);
        ASSERT_EQ(out.size(), to);
        for (int y = 0; y < to.height(); ++y)
            for (int x = 0; x < to.width(); ++x)
                ASSERT_EQ(out.pixelColor(x, y), c) << from.width() << "x" << from.height() << " at " << x << "," << y;
    }
}

TEST(Lanczos, HalvingAGradientKeepsItsValues)
{
    // Red rises by one level every two columns, green every two rows; a 2:1 reduction then
    // gives level i at output i (up to the quarter-pixel phase), within one level.
    QImage in(512, 512, QImage::Format_RGBA8888);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            in.setPixelColor(x, y, QColor(x / 2, y / 2, 77, 255));
    const QImage out = resample_lanczos3(in, QSize(256, 256));
    int worst = 0;
    // Three pixels are left out on each side because the kernel reaches 3 output pixels, or 6
    // input pixels, and would cross the border, where the gradient stops. Output 3 is centred at
    // input 7 and reaches 1 to 13, while output 2, centred at 5, would reach -1.
    for (int y = 3; y < 253; ++y)
        for (int x = 3; x < 253; ++x) {
            const QColor c = out.pixelColor(x, y);
            worst = std::max({worst, std::abs(c.red() - x), std::abs(c.green() - y), std::abs(c.blue() - 77),
                              255 - c.alpha()});
        }
    EXPECT_LE(worst, 1);
}

TEST(Lanczos, TransparentSurroundingsLendNoColour)
{
    // An opaque red square on fully transparent black: resampling in straight alpha would
    // darken the soft edge; in premultiplied alpha every visible pixel stays pure red.
    QImage in = solid(512, 512, QColor(0, 0, 0, 0));
    for (int y = 128; y < 384; ++y)
        for (int x = 128; x < 384; ++x)
            in.setPixelColor(x, y, Qt::red);
    const QImage out = resample_lanczos3(in, QSize(256, 256));
    // Counts partly transparent pixels, so the test cannot pass on a result that has no soft edge
    // to judge.
    int soft = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const QColor c = out.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            if (c.alpha() < 255)
                ++soft;
            // QColor::rgb() leaves the alpha out, so this compares the colour alone.
            ASSERT_EQ(c.rgb(), QColor(Qt::red).rgb()) << x << "," << y << " alpha " << c.alpha();
        }
    EXPECT_GT(soft, 0);
}
