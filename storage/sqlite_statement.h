#pragma once
// The SQLite steps the quarantine and the scan history share: opening a database file and one
// prepared statement with bound parameters. No SQL is ever built from data. Failures go to a
// thrower of the caller's own, so each store keeps its own error type.

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvenor {

// Throws the store's error with message; never returns.
using SqliteFailure = void (*)(const std::string& message);

// Opens (creating when missing) the database file, not following a link, safe to share
// between threads, waiting up to 10 s for another process's lock, synchronous = FULL, then
// runs schema (statements separated by ";"). On failure calls fail with a message naming file.
sqlite3* OpenSqliteDb(const std::string& file, const std::string& schema, SqliteFailure fail);

// One prepared statement; finalised on every way out. Texts are bound as blobs: paths are
// file-system bytes, not necessarily UTF-8.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const std::string& sql, SqliteFailure fail);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int index, std::int64_t value);
  SqliteStatement& Bind(int index, const std::string& value);
  // True while a row is there to read; false once the statement is done.
  bool Step();
  std::int64_t Integer(int column) const;
  std::string Bytes(int column) const;

 private:
  [[noreturn]] void Fail() const;
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  SqliteFailure fail_;
};

// Runs sql, which returns no rows of interest.
void ExecuteSql(sqlite3* db, const std::string& sql, SqliteFailure fail);

}  // namespace tarvenor
