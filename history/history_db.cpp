/*
 * Keeps each scan as one row in scans plus child rows in areas, lines and detections that carry
 * its id. Add and Prune do their work inside a Transaction, so a throw part-way undoes every step.
 * List and Find rebuild entries from the same tables, reading child rows back in seq order. SQLite
 * failures reach the caller as HistoryError through FailHistoryDb.
 */
#include "history/history_db.h"

#include <sqlite3.h>

#include "platform/user_dirs.h"
#include "storage/sqlite_statement.h"

namespace tarvenor {
namespace {

// Handed to the SQLite helpers as their failure handler; it must not return, since callers carry
// on as if the step had worked.
[[noreturn]] void FailHistoryDb(const std::string& message) {
  throw HistoryError("history database: " + message);
}

class Statement : public SqliteStatement {
 public:
  Statement(sqlite3* db, const std::string& sql) : SqliteStatement(db, sql, &FailHistoryDb) {}
};

// Areas, report lines and detections are rows of their own tables, in order (seq), so that
// no text needs a separator it might itself contain.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS scans (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "started_at INTEGER, ended_at INTEGER, scheduled INTEGER, files INTEGER, infected INTEGER, "
    "unreadable INTEGER, partly INTEGER, ending INTEGER);"
    "CREATE TABLE IF NOT EXISTS areas (scan INTEGER, seq INTEGER, path BLOB);"
    "CREATE TABLE IF NOT EXISTS lines (scan INTEGER, seq INTEGER, text BLOB);"
    "CREATE TABLE IF NOT EXISTS detections (scan INTEGER, seq INTEGER, path BLOB, name BLOB, "
    "size INTEGER, modify_time_ns INTEGER, sha256 BLOB);"
    "CREATE INDEX IF NOT EXISTS areas_scan ON areas (scan);"
    "CREATE INDEX IF NOT EXISTS lines_scan ON lines (scan);"
    "CREATE INDEX IF NOT EXISTS detections_scan ON detections (scan)";

// EntryOf reads these by position, so the order here and its indexes 0 to 8 must change together.
constexpr const char* kScanColumns =
    "id, started_at, ended_at, scheduled, files, infected, unreadable, partly, ending";

// The row must already be stepped onto a result. Areas, report lines and detections stay empty for
// the caller to fill.
HistoryEntry EntryOf(const Statement& row) {
  HistoryEntry entry;
  entry.id = row.Integer(0);
  entry.started_at = row.Integer(1);
  entry.ended_at = row.Integer(2);
  entry.scheduled = row.Integer(3) != 0;
  entry.files = row.Integer(4);
  entry.infected = row.Integer(5);
  entry.unreadable = row.Integer(6);
  entry.partly = row.Integer(7);
  entry.ending = static_cast<ScanEnding>(row.Integer(8));
  return entry;
}

// The query must select one column and take the scan id as ?1; its ORDER BY decides the order of
// the result.
std::vector<std::string> Texts(sqlite3* db, const char* sql, std::int64_t id) {
  Statement select(db, sql);
  select.Bind(1, id);
  std::vector<std::string> texts;
  while (select.Step()) texts.push_back(select.Bytes(0));
  return texts;
}

// Commits on Commit(), rolls back otherwise, so a failing step leaves no half record.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    // IMMEDIATE takes the write lock at once, so what Prune counts cannot be changed by another
    // connection before it deletes. If this throws, the destructor does not run, and there is
    // nothing to roll back.
    ExecuteSql(db_, "BEGIN IMMEDIATE", &FailHistoryDb);
  }
  ~Transaction() {
    // The result is ignored because this may run while an exception unwinds, when a second throw
    // would end the program.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    ExecuteSql(db_, "COMMIT", &FailHistoryDb);
    // Set only after COMMIT succeeded; a failed one throws and leaves the rollback to the
    // destructor.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Child rows go first because they are found through their scans row; deleting that first would
// orphan them. The condition is pasted into the SQL, so it must be fixed text with ?1 for the
// value. Callers hold the transaction.
void RemoveScans(sqlite3* db, const std::string& where, std::int64_t value) {
  for (const char* table : {"areas", "lines", "detections"}) {
    Statement remove(db, std::string("DELETE FROM ") + table +
                             " WHERE scan IN (SELECT id FROM scans WHERE " + where + ")");
    remove.Bind(1, value);
    remove.Step();
  }
  Statement remove(db, "DELETE FROM scans WHERE " + where);
  remove.Bind(1, value);
  remove.Step();
}

}  // namespace

std::string DefaultHistoryFile() { return platform::StateHome() + "/tarvenor/history.sqlite"; }

HistoryDb::HistoryDb(const std::string& file) : db_(OpenSqliteDb(file, kSchema, &FailHistoryDb)) {}

HistoryDb::~HistoryDb() { sqlite3_close(db_); }

std::int64_t HistoryDb::Add(const HistoryEntry& entry) {
  Transaction transaction(db_);
  Statement insert(db_,
                   "INSERT INTO scans (started_at, ended_at, scheduled, files, infected, "
                   "unreadable, partly, ending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  insert.Bind(1, entry.started_at)
      .Bind(2, entry.ended_at)
      .Bind(3, std::int64_t{entry.scheduled ? 1 : 0})
      .Bind(4, entry.files)
      .Bind(5, entry.infected)
      .Bind(6, entry.unreadable)
      .Bind(7, entry.partly)
      .Bind(8, static_cast<std::int64_t>(entry.ending));
  insert.Step();
  // Must be read before the child inserts below, as each of them changes the last rowid.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  // The vector index becomes seq, which lets the readers restore the original order.
  for (std::size_t i = 0; i < entry.areas.size(); ++i) {
    Statement add(db_, "INSERT INTO areas (scan, seq, path) VALUES (?1, ?2, ?3)");
    add.Bind(1, id).Bind(2, static_cast<std::int64_t>(i)).Bind(3, entry.areas[i]);
    add.Step();
  }
  for (std::size_t i = 0; i < entry.report_lines.size(); ++i) {
    Statement add(db_, "INSERT INTO lines (scan, seq, text) VALUES (?1, ?2, ?3)");
    add.Bind(1, id).Bind(2, static_cast<std::int64_t>(i)).Bind(3, entry.report_lines[i]);
    add.Step();
  }
  for (std::size_t i = 0; i < entry.detections.size(); ++i) {
    const HistoryDetection& d = entry.detections[i];
    Statement add(db_,
                  "INSERT INTO detections (scan, seq, path, name, size, modify_time_ns, sha256) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    add.Bind(1, id)
        .Bind(2, static_cast<std::int64_t>(i))
        .Bind(3, d.path)
        .Bind(4, d.name)
        .Bind(5, d.size)
        .Bind(6, d.modify_time_ns)
        .Bind(7, d.sha256);
    add.Step();
  }
  // Until this point a throw from any insert drops the scan row together with its children.
  transaction.Commit();
  return id;
}

std::vector<HistoryEntry> HistoryDb::List() {
  Statement select(db_, std::string("SELECT ") + kScanColumns + " FROM scans ORDER BY id DESC");
  std::vector<HistoryEntry> entries;
  while (select.Step()) entries.push_back(EntryOf(select));
  for (HistoryEntry& entry : entries)
    entry.areas = Texts(db_, "SELECT path FROM areas WHERE scan = ?1 ORDER BY seq", entry.id);
  return entries;
}

std::optional<HistoryEntry> HistoryDb::Find(std::int64_t id) {
  Statement select(db_, std::string("SELECT ") + kScanColumns + " FROM scans WHERE id = ?1");
  select.Bind(1, id);
  // An unknown id ends here, before any child table is queried.
  if (!select.Step()) return std::nullopt;
  HistoryEntry entry = EntryOf(select);
  entry.areas = Texts(db_, "SELECT path FROM areas WHERE scan = ?1 ORDER BY seq", id);
  entry.report_lines = Texts(db_, "SELECT text FROM lines WHERE scan = ?1 ORDER BY seq", id);
  Statement detections(db_,
                       "SELECT path, name, size, modify_time_ns, sha256 FROM detections "
                       "WHERE scan = ?1 ORDER BY seq");
  detections.Bind(1, id);
  while (detections.Step()) {
    // The braces fill HistoryDetection by position, so the selected columns must follow the order
    // of its fields.
    entry.detections.push_back({detections.Bytes(0), detections.Bytes(1), detections.Integer(2),
                                detections.Integer(3), detections.Bytes(4)});
  }
  return entry;
}

// With max_days 30 the cutoff is now - 2592000, and an entry that ended exactly then stays. The
// days are widened before multiplying, as more than 24855 of them would overflow a 32-bit int. A
// max_count of zero or less skips the count limit and leaves only the age limit.
int HistoryDb::Prune(int max_count, int max_days, std::int64_t now) {
  Transaction transaction(db_);
  Statement count(db_, "SELECT COUNT(*) FROM scans");
  count.Step();
  const std::int64_t total = count.Integer(0);
  // Old entries go first, so that the count is taken of what is left: an old entry among newer
  // ones must not push a newer one out.
  RemoveScans(db_, "ended_at < ?1", now - std::int64_t{max_days} * 86400);
  // Beyond the newest max_count: every id below the max_count-th highest (none when fewer).
  if (max_count > 0) {
    // With ids 9, 7, 5, 2 and max_count 3, OFFSET 2 gives 5, and only 2 is removed. Ids may have
    // gaps, so the cut is looked up, not computed from the highest id.
    Statement cut(db_, "SELECT id FROM scans ORDER BY id DESC LIMIT 1 OFFSET ?1");
    cut.Bind(1, std::int64_t{max_count - 1});
    if (cut.Step()) RemoveScans(db_, "id < ?1", cut.Integer(0));
  }
  // One subtraction covers both removals: 10 scans before and 7 now give 3. Child rows are not
  // counted.
  Statement after(db_, "SELECT ?1 - COUNT(*) FROM scans");
  after.Bind(1, total);
  after.Step();
  const int removed = static_cast<int>(after.Integer(0));
  transaction.Commit();
  return removed;
}

}  // namespace tarvenor
