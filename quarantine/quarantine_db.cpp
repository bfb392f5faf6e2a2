/*
 * Maps quarantine records to rows of one SQLite table and back. Each operation prepares its own
 * statement on the shared connection, binds values, steps it and drops it on return, so no
 * statement outlives a call. Both readers select the same column list and turn a row into a record
 * through one function. Failures reported through the common handler become QuarantineError, while
 * a missing row is an ordinary result, false or nullopt.
 */
#include "quarantine/quarantine_db.h"

#include <sqlite3.h>

#include <memory>

#include "storage/sqlite_statement.h"

namespace tarvenor {
namespace {

// The order is a contract with RecordOf, which reads by position: id is 0, sha256 is 8,
// modify_time_ns is 12. A column added in the middle shifts every later index there.
constexpr const char* kColumns =
    "id, state, restore_temp, original_path, owner, grp, mode, size, sha256, detection, "
    "quarantined_at, access_time_ns, modify_time_ns";

[[noreturn]] void FailQuarantineDb(const std::string& message) {
  throw QuarantineError("quarantine database: " + message);
}

// One statement of this database.
class Statement : public SqliteStatement {
 public:
  Statement(sqlite3* db, const std::string& sql) : SqliteStatement(db, sql, &FailQuarantineDb) {}
};

// The row must come from a Step that returned true, with the columns selected as kColumns lists
// them.
QuarantineRecord RecordOf(const Statement& row) {
  QuarantineRecord record;
  record.entry.id = row.Integer(0);
  record.state = static_cast<EntryState>(row.Integer(1));
  record.restore_temp = row.Bytes(2);
  record.entry.original_path = row.Bytes(3);
  record.entry.owner = static_cast<std::uint32_t>(row.Integer(4));
  record.entry.group = static_cast<std::uint32_t>(row.Integer(5));
  record.entry.mode = static_cast<mode_t>(row.Integer(6));
  record.entry.size = row.Integer(7);
  record.entry.sha256 = row.Bytes(8);
  record.entry.detection = row.Bytes(9);
  record.entry.quarantined_at = row.Integer(10);
  record.entry.access_time_ns = row.Integer(11);
  record.entry.modify_time_ns = row.Integer(12);
  return record;
}

}  // namespace

// AUTOINCREMENT: an id is never given twice, so a stale stored file can never be taken for a
// later entry's.
QuarantineDb::QuarantineDb(const std::string& file)
    : db_(OpenSqliteDb(file,
                       "CREATE TABLE IF NOT EXISTS entries ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, state INTEGER NOT NULL, "
                       "restore_temp BLOB, original_path BLOB NOT NULL, owner INTEGER, "
                       "grp INTEGER, mode INTEGER, size INTEGER, sha256 BLOB, detection BLOB, "
                       "quarantined_at INTEGER, access_time_ns INTEGER, modify_time_ns INTEGER)",
                       &FailQuarantineDb)) {}

// sqlite3_close refuses to close a connection that still has unfinalized statements, so a
// Statement must stay local to a method.
QuarantineDb::~QuarantineDb() { sqlite3_close(db_); }

std::int64_t QuarantineDb::Insert(const QuarantineEntry& entry, EntryState state) {
  Statement insert(db_,
                   "INSERT INTO entries (state, restore_temp, original_path, owner, grp, mode, "
                   "size, sha256, detection, quarantined_at, access_time_ns, modify_time_ns) "
                   "VALUES (?1, '', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  // Parameters count from 1, result columns from 0. restore_temp is a literal in the SQL, so
  // original_path is ?2 here but column 3 in RecordOf.
  insert.Bind(1, static_cast<std::int64_t>(state))
      .Bind(2, entry.original_path)
      .Bind(3, std::int64_t{entry.owner})
      .Bind(4, std::int64_t{entry.group})
      .Bind(5, static_cast<std::int64_t>(entry.mode))
      .Bind(6, entry.size)
      .Bind(7, entry.sha256)
      .Bind(8, entry.detection)
      .Bind(9, entry.quarantined_at)
      .Bind(10, entry.access_time_ns)
      .Bind(11, entry.modify_time_ns);
  insert.Step();
  // The rowid belongs to the connection's latest insert, so it is read before anything else can
  // insert through db_.
  return sqlite3_last_insert_rowid(db_);
}

// Leaving out restore_temp clears the name stored by an earlier Restoring state.
bool QuarantineDb::SetState(std::int64_t id, EntryState state, const std::string& restore_temp) {
  Statement update(db_, "UPDATE entries SET state = ?1, restore_temp = ?2 WHERE id = ?3");
  update.Bind(1, static_cast<std::int64_t>(state)).Bind(2, restore_temp).Bind(3, id);
  update.Step();
  // SQLite counts matched rows even if their values stay the same, so repeating a state still
  // gives true.
  return sqlite3_changes(db_) > 0;
}

bool QuarantineDb::Remove(std::int64_t id) {
  Statement remove(db_, "DELETE FROM entries WHERE id = ?1");
  remove.Bind(1, id);
  remove.Step();
  return sqlite3_changes(db_) > 0;
}

std::optional<QuarantineRecord> QuarantineDb::Find(std::int64_t id) {
  Statement select(db_, std::string("SELECT ") + kColumns + " FROM entries WHERE id = ?1");
  select.Bind(1, id);
  if (!select.Step()) return std::nullopt;
  return RecordOf(select);
}

std::vector<QuarantineRecord> QuarantineDb::All() {
  // The rows are all copied out first, so a caller can change or delete entries while going
  // through the result.
  Statement select(db_, std::string("SELECT ") + kColumns + " FROM entries ORDER BY id");
  std::vector<QuarantineRecord> records;
  while (select.Step()) records.push_back(RecordOf(select));
  return records;
}

}  // namespace tarvenor
