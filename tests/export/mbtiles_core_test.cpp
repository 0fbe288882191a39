/*
 * Checks the parts of the export that need neither server nor main window: which tiles an area
 * covers per level, how numbers and bounds are written as text, the MBTiles file itself, the
 * flattening of transparent tiles and the progress figures. The writer tests write through one
 * object and read back through a separate SQLite connection, before or after the writer has gone,
 * because what another connection can see depends on the commit. Tile rows are handed in counted
 * from the top (XYZ) and stored counted from the bottom (TMS).
 */
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/sqlite_db.h"
#include "export/bounds_text.h"
#include "export/mbtiles_worker.h"
#include "export/mbtiles_writer.h"
#include "export/progress_window.h"
#include "export/tile_ranges.h"

namespace {

TEST(MbtilesTileRanges, SeoulAreaToLevel12)
{
    // The order is top, bottom, left, right.
    const TileExtent seoul{37.6, 37.5, 126.9, 127.1};
    const std::vector<TileRange> ranges = tile_ranges(12, seoul);
    ASSERT_EQ(ranges.size(), 12u);
    for (int z = 1; z <= 9; ++z)
        EXPECT_EQ(ranges[z - 1].count(), 1) << "level " << z;
    // The area first crosses a tile border at level 10. Longitude 126.9 is column 872.96 there and
    // 127.1 is column 873.5, hence two tiles. Level 11 has 3 x 2 and level 12 has 4 x 3, so the
    // total is 9 + 2 + 6 + 12 = 29.
    EXPECT_EQ(ranges[9].count(), 2);
    EXPECT_EQ(ranges[10].count(), 6);
    const TileRange& last = ranges[11];
    EXPECT_EQ(last.z, 12);
    EXPECT_EQ(last.x_min, 3491);
    EXPECT_EQ(last.x_max, 3494);
    EXPECT_EQ(last.y_min, 1585);
    EXPECT_EQ(last.y_max, 1587);
    EXPECT_EQ(total_tiles(12, seoul), 29);
}

TEST(MbtilesTileRanges, WorldAndBeyondAreClamped)
{
    EXPECT_EQ(total_tiles(3, TileExtent{85.0511, -85.0511, -180, 180}), 4 + 16 + 64);
    // Wider than the world and past the poles: each level holds at most 4^z tiles.
    const TileExtent beyond{89.9, -89.9, -400, 400};
    for (int z = 1; z <= 6; ++z) {
        const TileRange r = tile_range(z, beyond);
        EXPECT_EQ(r.x_min, 0);
        EXPECT_EQ(r.y_min, 0);
        EXPECT_EQ(r.x_max, (1 << z) - 1);
        EXPECT_EQ(r.y_max, (1 << z) - 1);
    }
    EXPECT_EQ(total_tiles(3, beyond), 84);
    // Exactly on the right edge of the world the column is clamped, not one past it.
    EXPECT_EQ(tile_range(4, TileExtent{10, -10, 170, 180}).x_max, 15);
    // NaN compares false with every limit, so clamping would not catch it; it has to be refused
    // explicitly.
    EXPECT_THROW(tile_range(2, TileExtent{std::nan(""), 0, 0, 1}), std::invalid_argument);
}

struct NumberCase {
    double value;
    const char* text;
};

class ShortestNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ShortestNumber, ReadsBackInTheShortForm)
{
    const std::string text = shortest_number_text(GetParam().value);
    EXPECT_EQ(text, GetParam().text);
    // The short text must read back as the very same double. -0.0 and 0.0 compare equal here, so
    // the sign of zero is covered only by the text comparison above.
    if (std::isfinite(GetParam().value))
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), GetParam().value);
}

// The table pins the places where the form changes: 0.0001 is written out but 1e-05 is not, and
// 1234567890123456.0 is written out but 1e+16 is not. Whole numbers keep their ".0", and an
// exponent has at least two digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortestNumber,
    testing::Values(NumberCase{126.978, "126.978"}, NumberCase{127.0, "127.0"}, NumberCase{1e-05, "1e-05"},
                    NumberCase{-180.0, "-180.0"}, NumberCase{0.0, "0.0"}, NumberCase{-0.0, "-0.0"},
                    NumberCase{0.0001, "0.0001"}, NumberCase{0.00012345, "0.00012345"},
                    NumberCase{-1.5e-07, "-1.5e-07"}, NumberCase{37.56650000000001, "37.56650000000001"},
                    NumberCase{0.1 + 0.2, "0.30000000000000004"}, NumberCase{85.05112877980659, "85.05112877980659"},
                    NumberCase{1234567890123456.0, "1234567890123456.0"}, NumberCase{1e16, "1e+16"},
                    NumberCase{2.5e100, "2.5e+100"}, NumberCase{5e-324, "5e-324"},
                    NumberCase{std::numeric_limits<double>::infinity(), "inf"}));

TEST(MbtilesBoundsText, LeftBottomRightTopWithoutBlanks)
{
    // The extent lists top, bottom, left, right; the text lists left, bottom, right, top. Four
    // different values would show any mix-up.
    EXPECT_EQ(bounds_text(TileExtent{37.6, 37.5, 126.978, 127.0}), QStringLiteral("126.978,37.5,127.0,37.6"));
}

TEST(MbtilesMetadata, NameDropsOnlyTheLastExtension)
{
    EXPECT_EQ(mbtiles_name_for(QStringLiteral("/tmp/x/a.b.mbtiles")), QStringLiteral("a.b"));
    EXPECT_EQ(mbtiles_name_for(QStringLiteral("/tmp/x/서울.mbtiles")), QStringLiteral("서울"));
    EXPECT_EQ(mbtiles_name_for(QStringLiteral("/tmp/x/plain")), QStringLiteral("plain"));
    // A name that consists only of a dot and letters has no extension to drop, so it stays whole
    // instead of becoming empty.
    EXPECT_EQ(mbtiles_name_for(QStringLiteral("/tmp/x/.mbtiles")), QStringLiteral(".mbtiles"));
}

TEST(MbtilesWriter, SchemaMetadataAndTmsRowsInOneTransaction)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.b.mbtiles"));
    {
        MbtilesWriter writer(path);
        writer.write_metadata(mbtiles_metadata(path, 3, QStringLiteral("1.0,2.0,3.0,4.0")));
        writer.put_tile(1, 0, 0, QByteArray("first"));
        writer.put_tile(3, 5, 2, QByteArray("old"));
        // The same tile a second time: the unique index allows one row per tile, so the later data
        // must replace the earlier.
        writer.put_tile(3, 5, 2, QByteArray("new"));
        {
            // Before the commit another connection sees the tables but no rows.
            SqliteDb reader(path, SqliteDb::Mode::ReadOnly, false);
            auto count = reader.prepare("SELECT count(*) FROM metadata");
            ASSERT_TRUE(count.step());
            EXPECT_EQ(count.column_int(0), 0);
        }
        // The writer is committed and then destroyed at the end of its block, so the checks below
        // read a finished file.
        writer.commit();
    }
    SqliteDb db(path, SqliteDb::Mode::ReadOnly, false);
    auto schema = db.prepare("SELECT sql FROM sqlite_master ORDER BY rowid");
    QStringList statements;
    while (schema.step())
        statements << schema.column_text(0);
    // The exact text of the statements in order of creation, so a change in blanks or letter case
    // shows up here too.
    EXPECT_EQ(statements,
              QStringList({"CREATE TABLE metadata (name text, value text)",
                           "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)",
                           "CREATE UNIQUE INDEX tile_index on tiles (zoom_level, tile_column, tile_row)"}));

    // The value column is checked for its stored type: the zoom levels must be text as well, not
    // integers.
    auto meta = db.prepare("SELECT name, value, typeof(value) FROM metadata ORDER BY rowid");
    QStringList rows;
    while (meta.step()) {
        rows << meta.column_text(0) + "=" + meta.column_text(1);
        EXPECT_EQ(meta.column_text(2), QStringLiteral("text"));
    }
    EXPECT_EQ(rows, QStringList({"name=a.b", "type=baselayer", "version=1.3", "description=QUORVIK Export",
                                 "format=jpg", "bounds=1.0,2.0,3.0,4.0", "minzoom=1", "maxzoom=3"}));

    auto tiles = db.prepare("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles ORDER BY zoom_level");
    ASSERT_TRUE(tiles.step());
    EXPECT_EQ(tiles.column_int(2), 1);  // XYZ row 0 at level 1 is TMS row 1
    ASSERT_TRUE(tiles.step());
    EXPECT_EQ(tiles.column_int(1), 5);
    EXPECT_EQ(tiles.column_int(2), 5);  // 2^3 - 1 - 2
    EXPECT_EQ(tiles.column_blob(3), QByteArray("new"));
    EXPECT_FALSE(tiles.step());
}

TEST(MbtilesWriter, WithoutCommitLeavesEmptyTables)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.mbtiles"));
    {
        MbtilesWriter writer(path);
        writer.write_metadata(mbtiles_metadata(path, 2, QStringLiteral("0.0,0.0,1.0,1.0")));
        writer.put_tile(1, 0, 0, QByteArray("x"));
    }
    // The writer went out of scope without a commit, so its rows are rolled back. The tables
    // remain, as they were created before the transaction with the rows.
    SqliteDb db(path, SqliteDb::Mode::ReadOnly, false);
    auto count = db.prepare("SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM tiles)");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int(0), 0);
}

TEST(MbtilesWriter, FileUriNameIsTakenAsAPlainFileName)
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    // The name is relative, so the process's current folder is moved for the test and put back
    // before the result is checked.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // A name that looks like a URI with options still names a file in the current folder.
    const QString name = QStringLiteral("file:x.mbtiles?mode=memory");
    {
        MbtilesWriter writer(name);
        writer.write_metadata(mbtiles_metadata(name, 1, QStringLiteral("0.0,0.0,1.0,1.0")));
        writer.commit();
    }
    QDir::setCurrent(before);
    // With mode=memory taken as an option there would be no file at all; its existence under the
    // full name proves the plain reading.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(name)));
}

TEST(MbtilesImage, FlattensOntoWhiteByAlpha)
{
    QImage tile(4, 1, QImage::Format_RGBA8888);
    // One pixel for each case: opaque, fully transparent, about half, and a fifth (51 / 255 = 0.2)
    // with three different channels.
    tile.setPixelColor(0, 0, QColor(10, 20, 30, 255));
    tile.setPixelColor(1, 0, QColor(0, 0, 0, 0));
    tile.setPixelColor(2, 0, QColor(0, 0, 0, 128));
    tile.setPixelColor(3, 0, QColor(200, 100, 0, 51));
    const QImage flat = flatten_onto_white(tile);
    EXPECT_EQ(flat.format(), QImage::Format_RGB888);
    EXPECT_EQ(flat.pixelColor(0, 0), QColor(10, 20, 30));
    EXPECT_EQ(flat.pixelColor(1, 0), QColor(255, 255, 255));
    EXPECT_EQ(flat.pixelColor(2, 0), QColor(127, 127, 127));   // 255 * 127 / 255
    // The last pixel in full: white contributes 255 * 0.8 = 204, and 200, 100 and 0 add 40, 20 and
    // 0, which makes 244, 224, 204.
    EXPECT_EQ(flat.pixelColor(3, 0), QColor(244, 224, 204));   // 204 + c * 0.2
    // Decoders hand over ARGB32 or RGB32: the same mix, read straight from those formats.
    EXPECT_EQ(flatten_onto_white(tile.convertToFormat(QImage::Format_ARGB32)), flat);
    EXPECT_EQ(flatten_onto_white(tile.convertToFormat(QImage::Format_ARGB32_Premultiplied)), flat);
    // RGB32 has no alpha, so the conversion already turns the transparent black pixel into opaque
    // black. Nothing is left to mix with white.
    EXPECT_EQ(flatten_onto_white(tile.convertToFormat(QImage::Format_RGB32)).pixelColor(1, 0), QColor(0, 0, 0));
}

TEST(MbtilesProgressText, PercentageIsTruncated)
{
    EXPECT_EQ(ExportProgressWindow::progress_text(290, 1000), QStringLiteral("290 / 1000 타일 처리 완료 (28%)"));
    EXPECT_EQ(ExportProgressWindow::progress_text(0, 29), QStringLiteral("0 / 29 타일 처리 완료 (0%)"));
    EXPECT_EQ(ExportProgressWindow::progress_text(29, 29), QStringLiteral("29 / 29 타일 처리 완료 (100%)"));
    EXPECT_EQ(ExportProgressWindow::bar_value(5, 10), 5);
    // Counts beyond the range of int are scaled to the bar's range: 2^40 of 2^41 is half, so the
    // bar stands at half of INT_MAX. Small counts, as above, pass unchanged.
    EXPECT_EQ(ExportProgressWindow::bar_value(1LL << 40, 1LL << 41), INT_MAX / 2);
}

}  // namespace
