#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

#include "common/sqlite_db.h"

// The file name without its folder and its last extension: "a.b.mbtiles" gives "a.b";
// a name that only starts with a dot (".mbtiles") has no extension.
QString mbtiles_name_for(const QString& path);

// The eight metadata rows of an exported file, in the order they are written.
std::vector<std::pair<QString, QString>> mbtiles_metadata(const QString& path, int target_zoom,
                                                          const QString& bounds);

// Writes one MBTiles file. The constructor creates the database and its tables (these take
// effect at once); the metadata rows open the single transaction that every tile joins,
// and commit() ends it and closes the file. Destroying the writer without commit() leaves
// the empty tables and index. Errors are SqliteError with SQLite's own message.
class MbtilesWriter {
public:
    explicit MbtilesWriter(const QString& path);

    void write_metadata(const std::vector<std::pair<QString, QString>>& rows);
    // y is the XYZ row; the file stores the TMS row 2^z - 1 - y.
    void put_tile(int z, int x, int y, const QByteArray& data);
    void commit();

private:
    std::unique_ptr<SqliteDb> db_;
    std::unique_ptr<SqliteStatement> insert_tile_;
};
