/*
 * Builds an MBTiles database through SqliteDb. The calls have a fixed order: the constructor
 * creates the tables, write_metadata() opens the transaction and leaves it open, put_tile() adds
 * to it, and commit() ends it and closes the connection, after which the writer is finished.
 */
#include "export/mbtiles_writer.h"

#include <QFileInfo>

QString mbtiles_name_for(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    // True for a name without a dot (-1 < 0) and for one whose last dot belongs to the leading
    // run: ".mbtiles" has dot = 0 and first = 1.
    if (dot < first)
        return name;
    return name.left(dot);
}

std::vector<std::pair<QString, QString>> mbtiles_metadata(const QString& path, int target_zoom,
                                                          const QString& bounds)
{
    return {
        {QStringLiteral("name"), mbtiles_name_for(path)},
        {QStringLiteral("type"), QStringLiteral("baselayer")},
        {QStringLiteral("version"), QStringLiteral("1.3")},
        {QStringLiteral("description"), QStringLiteral("QUORVIK Export")},
        {QStringLiteral("format"), QStringLiteral("jpg")},
        {QStringLiteral("bounds"), bounds},
        {QStringLiteral("minzoom"), QStringLiteral("1")},
        {QStringLiteral("maxzoom"), QString::number(target_zoom)},
    };
}

MbtilesWriter::MbtilesWriter(const QString& path)
{
    // The chosen name is a plain file name, never a "file:" URI with options: SQLite may be
    // built to read URIs whatever the flags say, and an absolute path is never taken for one.
    db_ = std::make_unique<SqliteDb>(QFileInfo(path).absoluteFilePath(), SqliteDb::Mode::ReadWriteCreate, false);
    db_->exec("CREATE TABLE metadata (name text, value text)");
    db_->exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
    db_->exec("CREATE UNIQUE INDEX tile_index on tiles (zoom_level, tile_column, tile_row)");
}

void MbtilesWriter::write_metadata(const std::vector<std::pair<QString, QString>>& rows)
{
    // Stays open on return. Without it each tile would be a transaction of its own and COMMIT
    // would fail.
    db_->exec("BEGIN");
    SqliteStatement insert = db_->prepare("INSERT INTO metadata VALUES (?, ?)");
    for (const auto& [name, value] : rows) {
        insert.reset();
        insert.bind(1, name).bind(2, value);
        insert.step();
    }
}

void MbtilesWriter::put_tile(int z, int x, int y, const QByteArray& data)
{
    // Prepared at the first tile and reused for the rest, which saves parsing the SQL each time.
    if (!insert_tile_)
        insert_tile_ = std::make_unique<SqliteStatement>(db_->prepare("INSERT OR REPLACE INTO tiles VALUES (?, ?, ?, ?)"));
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert_tile_->reset();
    // TMS counts rows from the south: z = 3 and y = 2 store row 8 - 1 - 2 = 5.
    insert_tile_->bind(1, z).bind(2, x).bind(3, (1LL << z) - 1 - y).bind_blob(4, data);
    insert_tile_->step();
}

void MbtilesWriter::commit()
{
    // The prepared statement belongs to the connection, so it goes before the connection is
    // closed.
    insert_tile_.reset();
    db_->exec("COMMIT");
    db_.reset();
}
