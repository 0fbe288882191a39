#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

// A small RAII layer over the SQLite C API: exact statements, bound parameters, errors as
// exceptions carrying SQLite's own message.
class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqliteStatement;

class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWriteCreate };
    SqliteDb(const QString& path, Mode mode, bool uri_names = true);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    void exec(const char* sql);
    SqliteStatement prepare(const char* sql);
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    SqliteStatement(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, long long value);
    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind_blob(int index, const QByteArray& blob);
    // True while a row is available.
    bool step();
    void reset();
    int column_type(int index) const { return sqlite3_column_type(stmt_, index); }
    long long column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
    QString column_text(int index) const;
    // The size of a column's value in bytes, read without copying it.
    long long column_bytes(int index) const { return sqlite3_column_bytes(stmt_, index); }
    QByteArray column_blob(int index) const;

private:
    [[noreturn]] void fail() const;
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};
