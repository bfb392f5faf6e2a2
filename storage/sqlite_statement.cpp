/*
 * Opens a database, applies its settings and schema, and wraps prepared statements. A statement is
 * prepared on construction, bound, stepped, and read while Step returns true. SQLite errors go
 * through the caller's fail function, whose exception unwinds through the cleanup here.
 */
#include "storage/sqlite_statement.h"

#include <sqlite3.h>

#include <cstdlib>

namespace tarvenor {

sqlite3* OpenSqliteDb(const std::string& file, const std::string& schema, SqliteFailure fail) {
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(
      file.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  if (opened != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    // SQLite can hand back a handle even when opening fails, so it is closed here; the message is
    // copied first because it belongs to the handle.
    sqlite3_close(db);
    fail("cannot open " + file + ": " + why);
    std::abort();  // fail never returns
  }
  try {
    // The window and the command-line programs may use one database at the same time.
    sqlite3_busy_timeout(db, 10000);
    ExecuteSql(db, "PRAGMA synchronous = FULL", fail);
    std::size_t start = 0;
    // Cuts at every ";", even one inside a literal or trigger body, so the schema must have
    // neither. Empty pieces, as in "a;;b", are passed over.
    while (start < schema.size()) {
      std::size_t end = schema.find(';', start);
      if (end == std::string::npos) end = schema.size();
      if (end > start) ExecuteSql(db, schema.substr(start, end - start), fail);
      start = end + 1;
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql, SqliteFailure fail)
    : db_(db), fail_(fail) {
  // A throwing constructor skips the destructor, but a failed prepare leaves statement_ null, so
  // nothing leaks.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail();
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) Fail();
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may be gone before Step. Parameter
  // indexes start at 1, columns at 0.
  if (sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    Fail();
  }
  return *this;
}

bool SqliteStatement::Step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE) Fail();
  return false;
}

std::int64_t SqliteStatement::Integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::Bytes(int column) const {
  // The pointer is null for NULL and for a zero-length blob; both become an empty string.
  const void* data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

void SqliteStatement::Fail() const {
  fail_(sqlite3_errmsg(db_));
  std::abort();  // fail never returns
}

void ExecuteSql(sqlite3* db, const std::string& sql, SqliteFailure fail) {
  SqliteStatement statement(db, sql, fail);
  while (statement.Step()) {
  }
}

}  // namespace tarvenor
