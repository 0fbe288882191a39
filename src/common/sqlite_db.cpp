/*
 * Opens SQLite connections and runs SQL on them, turning failed opens, prepares, binds and steps
 * into SqliteError. A connection hands out statements through prepare(); the caller binds values,
 * calls step() until it returns false and reads columns while it returns true. A statement can run
 * again after reset(), with its values bound anew.
 */
#include "common/sqlite_db.h"

SqliteDb::SqliteDb(const QString& path, Mode mode, bool uri_names)
{
    int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (uri_names)
        flags |= SQLITE_OPEN_URI;
    // SQLite takes no lock of its own for this connection, so it and its statements must not be
    // used by two threads at once.
    flags |= SQLITE_OPEN_NOMUTEX;
    const QByteArray name = path.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The text is copied before the close because it belongs to the handle. A failed open
        // usually still yields a handle, and it must be closed here, since the destructor does not
        // run when the constructor throws.
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(message);
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb()
{
    // The v2 close puts off the real close while statements remain, so a statement may be
    // destroyed after its database.
    sqlite3_close_v2(db_);
}

void SqliteDb::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw SqliteError(message);
    }
}

SqliteStatement SqliteDb::prepare(const char* sql)
{
    return SqliteStatement(db_, sql);
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db)
{
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        fail();
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

void SqliteStatement::fail() const
{
    throw SqliteError(sqlite3_errmsg(db_));
}

SqliteStatement& SqliteStatement::bind(int index, long long value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail();
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone once this returns. Parameter
    // indexes start at 1.
    if (sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail();
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, const QByteArray& blob)
{
    if (sqlite3_bind_blob(stmt_, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail();
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail();
}

void SqliteStatement::reset()
{
    // A reset keeps the old bindings, so they are cleared separately: a parameter not bound again
    // is then NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

QString SqliteStatement::column_text(int index) const
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index)),
                             sqlite3_column_bytes(stmt_, index));
}

QByteArray SqliteStatement::column_blob(int index) const
{
    // The value is fetched before its size, as fetching may convert it. The copy outlives the next
    // step(), and NULL gives an empty array.
    const void* data = sqlite3_column_blob(stmt_, index);
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, index));
}
