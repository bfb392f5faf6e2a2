#pragma once
// The scan history: one record per scan with its areas, counts, report lines and detections,
// in an SQLite database ($XDG_STATE_HOME/tarvenor/history.sqlite). Every statement takes its
// values as bound parameters; each call is one transaction.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace tarvenor {

// A failure of the history database; what() says why.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a scan ended.
enum class ScanEnding : int {
  Finished = 0,     // every area was scanned
  Interrupted = 1,  // stopped by the user (Ctrl-C, the stop button)
  Failed = 2,       // some area could not be scanned (missing, a job that could not run)
};

// A file found infected, with what identified it when it was found, so that a later delete or
// quarantine can tell whether it is still the same file.
struct HistoryDetection {
  std::string path;                 // file-system bytes
  std::string name;                 // the detection name, UTF-8
  std::int64_t size = -1;           // -1: unknown
  std::int64_t modify_time_ns = 0;  // nanoseconds since 1970-01-01 UTC
  std::string sha256;               // 64 hexadecimal digits, or empty when none was taken
  bool operator==(const HistoryDetection&) const = default;
};

struct HistoryEntry {
  std::int64_t id = 0;          // given by the database, never reused
  std::int64_t started_at = 0;  // seconds since 1970-01-01 UTC
  std::int64_t ended_at = 0;
  bool scheduled = false;  // started by the schedule
  std::vector<std::string> areas;
  std::int64_t files = 0;  // files examined (clean or infected)
  std::int64_t infected = 0;
  std::int64_t unreadable = 0;
  std::int64_t partly = 0;  // containers not looked into fully
  ScanEnding ending = ScanEnding::Finished;
  std::vector<std::string> report_lines;  // UTF-8
  std::vector<HistoryDetection> detections;
  bool operator==(const HistoryEntry&) const = default;
};

// The history database file of the user: $XDG_STATE_HOME/tarvenor/history.sqlite.
std::string DefaultHistoryFile();

// Threads: one thread at a time per object. Two objects on one file, in one process or in two
// (the window and a scheduled tarvenor-scan), exclude each other through SQLite's locks: a call
// waits up to 10 s for the other's transaction.
class HistoryDb {
 public:
  // Opens the database file, creating it and its tables when missing (not its folder).
  // Throws HistoryError.
  explicit HistoryDb(const std::string& file);
  ~HistoryDb();
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  // Adds entry (its id ignored) with its areas, lines and detections; returns the new id.
  std::int64_t Add(const HistoryEntry& entry);
  // Every entry without its report lines and detections, newest (highest id) first.
  std::vector<HistoryEntry> List();
  // One entry whole, or nullopt.
  std::optional<HistoryEntry> Find(std::int64_t id);
  // Removes the entries beyond the newest max_count (max_count >= 1) and those that ended more
  // than max_days days before now (seconds since 1970-01-01 UTC). Returns how many were removed.
  int Prune(int max_count, int max_days, std::int64_t now);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tarvenor
