#pragma once
// The quarantine's records, one row per entry, in an SQLite database. Every statement takes
// its values as bound parameters; no SQL is ever built from data. Each call is one
// transaction, committed (and synced to the disk) before it returns, so the store can order
// its file steps around the commits.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"  // mode_t

struct sqlite3;

namespace tarvenor {

// A failure of the quarantine store: the database or a file step; what() says which and why.
class QuarantineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the store records about one quarantined file.
struct QuarantineEntry {
  std::int64_t id = 0;        // given by the database, never reused
  std::string original_path;  // file-system bytes
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  mode_t mode = 0;  // permission and set-id bits
  std::int64_t size = 0;
  std::string sha256;               // 64 lower-case hexadecimal digits, of the original bytes
  std::string detection;            // the detection name, UTF-8
  std::int64_t quarantined_at = 0;  // seconds since 1970-01-01 UTC
  std::int64_t access_time_ns = 0;
  std::int64_t modify_time_ns = 0;
  bool operator==(const QuarantineEntry&) const = default;
};

// Where an entry's move stands; the store's recovery reads it after an interrupted run.
enum class EntryState : int {
  Moving = 0,     // the stored copy is being written; the original is untouched
  Stored = 1,     // the stored copy is whole; the original may still be there
  Kept = 2,       // the move is done
  Restoring = 3,  // a restore writes restore_temp and renames it to the target
};

struct QuarantineRecord {
  QuarantineEntry entry;
  EntryState state = EntryState::Kept;
  std::string restore_temp;  // Restoring only: the temporary file beside the target
};

class QuarantineDb {
 public:
  // Opens the database file, creating it and its table when missing. Throws QuarantineError.
  explicit QuarantineDb(const std::string& file);
  ~QuarantineDb();
  QuarantineDb(const QuarantineDb&) = delete;
  QuarantineDb& operator=(const QuarantineDb&) = delete;

  // Adds a row for entry (its id ignored) in state; returns the new id.
  std::int64_t Insert(const QuarantineEntry& entry, EntryState state);
  // Both answer whether a row was there to change: false when the entry is gone.
  bool SetState(std::int64_t id, EntryState state, const std::string& restore_temp = {});
  bool Remove(std::int64_t id);
  std::optional<QuarantineRecord> Find(std::int64_t id);
  // Every row, oldest id first.
  std::vector<QuarantineRecord> All();

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tarvenor
