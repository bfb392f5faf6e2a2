#include "quarantine/quarantine_db.h"

#include <sqlite3.h>

#include <memory>

namespace tarvenor {
namespace {

constexpr const char* kColumns =
    "id, state, restore_temp, original_path, owner, grp, mode, size, sha256, detection, "
    "quarantined_at, access_time_ns, modify_time_ns";

// One prepared statement; finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) Fail();
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) Fail();
    return *this;
  }
  // Texts are bound as blobs: paths are file-system bytes, not necessarily UTF-8.
  Statement& Bind(int index, const std::string& value) {
    if (sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
      Fail();
    }
    return *this;
  }
  // True while a row is there to read; false once the statement is done.
  bool Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) Fail();
    return false;
  }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string Bytes(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }

 private:
  [[noreturn]] void Fail() const {
    throw QuarantineError(std::string("quarantine database: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql) {
  Statement statement(db, sql);
  while (statement.Step()) {
  }
}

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

QuarantineDb::QuarantineDb(const std::string& file) {
  const int opened = sqlite3_open_v2(
      file.c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  if (opened != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw QuarantineError("cannot open the quarantine database " + file + ": " + why);
  }
  try {
    // The window and the command-line program may use the store at the same time.
    sqlite3_busy_timeout(db_, 10000);
    Execute(db_, "PRAGMA synchronous = FULL");
    // AUTOINCREMENT: an id is never given twice, so a stale stored file can never be taken
    // for a later entry's.
    Execute(db_,
            "CREATE TABLE IF NOT EXISTS entries ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, state INTEGER NOT NULL, restore_temp BLOB, "
            "original_path BLOB NOT NULL, owner INTEGER, grp INTEGER, mode INTEGER, "
            "size INTEGER, sha256 BLOB, detection BLOB, quarantined_at INTEGER, "
            "access_time_ns INTEGER, modify_time_ns INTEGER)");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

QuarantineDb::~QuarantineDb() { sqlite3_close(db_); }

std::int64_t QuarantineDb::Insert(const QuarantineEntry& entry, EntryState state) {
  Statement insert(db_,
                   "INSERT INTO entries (state, restore_temp, original_path, owner, grp, mode, "
                   "size, sha256, detection, quarantined_at, access_time_ns, modify_time_ns) "
                   "VALUES (?1, '', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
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
  return sqlite3_last_insert_rowid(db_);
}

void QuarantineDb::SetState(std::int64_t id, EntryState state, const std::string& restore_temp) {
  Statement update(db_, "UPDATE entries SET state = ?1, restore_temp = ?2 WHERE id = ?3");
  update.Bind(1, static_cast<std::int64_t>(state)).Bind(2, restore_temp).Bind(3, id);
  update.Step();
}

void QuarantineDb::Remove(std::int64_t id) {
  Statement remove(db_, "DELETE FROM entries WHERE id = ?1");
  remove.Bind(1, id);
  remove.Step();
}

std::optional<QuarantineRecord> QuarantineDb::Find(std::int64_t id) {
  Statement select(db_, std::string("SELECT ") + kColumns + " FROM entries WHERE id = ?1");
  select.Bind(1, id);
  if (!select.Step()) return std::nullopt;
  return RecordOf(select);
}

std::vector<QuarantineRecord> QuarantineDb::All() {
  Statement select(db_, std::string("SELECT ") + kColumns + " FROM entries ORDER BY id");
  std::vector<QuarantineRecord> records;
  while (select.Step()) records.push_back(RecordOf(select));
  return records;
}

}  // namespace tarvenor
