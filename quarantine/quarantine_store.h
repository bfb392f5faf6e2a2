#pragma once
// The quarantine store: a folder of the user's own (0700) holding each quarantined file in
// its stored form (quarantine/content_transform.h; 0600, never executable), named by its
// entry's id, and the database of entries (quarantine/quarantine_db.h).
//
// Crash safety. Every file step goes through platform::FileSystem, in an order that keeps the
// file whole in at least one place at every moment:
//   quarantine: record (Moving) -> write "<id>.part" -> rename to "<id>.qtn" -> sync folder
//               -> look at the original again (unchanged since it was read?) -> record (Stored)
//               -> remove the original -> record (Kept)
//   restore:    read and check the stored copy -> record (Restoring, with the temporary name)
//               -> write the temporary file beside the target -> owner, mode, times
//               -> rename it onto the target -> remove the record -> remove the stored copy
// Opening the store finishes or undoes what an interrupted run left: a Moving entry is undone
// (its stored copy removed; the original was never touched), a Stored entry is finished (the
// original removed when it still holds the recorded bytes), a Restoring entry is kept (its
// temporary file removed), and a stored file without a record is removed.
//
// Processes. Any number of processes (windows, scans, the command-line tool, scheduled runs)
// may use one store at once; the database waits for the other's transaction. An entry that is
// not Kept may be another process's move or restore in progress, so each move and restore
// holds a lock of its own ("<id>.lock" in the folder, platform/file_lock.h) from its record to
// its end, and the recovery touches only entries whose lock it can take: their process is
// gone. The recovery decides while holding the folder's lock exclusively, and a move holds it
// shared from adding its record until it holds its entry's lock, so the recovery never sees a
// new record without its lock. Restore and Delete take the entry's lock too (waiting for an
// operation on the same entry to end) and act on Kept entries only.
//
// Threads: one store object is used by one thread at a time; two store objects in one process
// exclude each other like two processes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "quarantine/quarantine_db.h"

namespace tarvenor {

// $XDG_DATA_HOME/tarvenor/quarantine/ (ends with "/").
std::string DefaultQuarantineFolder();

// Seconds since 1970-01-01 UTC, now.
std::int64_t SecondsNow();

class QuarantineStore {
 public:
  // Opens the store in folder (ends with "/"), creating it (0700) when missing, and recovers
  // from an interrupted run (see above). clock gives the time of new entries and of purges.
  // Throws QuarantineError when the folder or the database cannot be used.
  QuarantineStore(platform::FileSystem& fs, std::string folder,
                  std::function<std::int64_t()> clock = SecondsNow);

  // Moves the regular file at path (a symbolic link is refused) into the store, recording
  // detection (UTF-8); returns the new entry's id. Throws QuarantineError when it cannot: the
  // file is then at its place as it was and nothing is recorded.
  std::int64_t Quarantine(const std::string& path, const std::string& detection);

  // Every entry, oldest first.
  std::vector<QuarantineEntry> List();
  std::optional<QuarantineEntry> Find(std::int64_t id);

  enum class RestoreOutcome {
    Restored,
    NoSuchEntry,
    TargetExists,  // something is at the target and overwriting was not allowed
    Altered,       // the stored copy no longer gives the recorded SHA-256 or size
  };
  struct RestoreResult {
    RestoreOutcome outcome = RestoreOutcome::NoSuchEntry;
    std::string target;           // the path restored to (or refused)
    bool owner_restored = false;  // false when the process may not give the file away
  };
  // Puts entry id's file back at target (empty: its original path) with its recorded mode and
  // times, and owner when permitted, after checking its SHA-256 and size; missing folders of
  // the target are created. An existing target is replaced only with overwrite. Once restored
  // the entry is gone from the store. An entry still being moved (or restored by another)
  // is NoSuchEntry. Throws QuarantineError when a file step fails: the entry then stays in
  // the store.
  RestoreResult Restore(std::int64_t id, const std::string& target = {}, bool overwrite = false);

  // Removes entry id and its stored copy for good; false when there is no such entry (or it is
  // still being moved or restored).
  bool Delete(std::int64_t id);
  // Deletes every entry quarantined at least days days ago (0: every entry); returns how many.
  int Purge(int days);

  const std::string& Folder() const { return folder_; }

 private:
  std::string StoredFile(std::int64_t id) const;
  std::string PartFile(std::int64_t id) const;
  std::string LockFile(std::int64_t id) const;
  // The folder's lock (waiting for it) and an entry's; an entry lock not Held() means another
  // holds it (only with DontBlock). Throw QuarantineError when a lock cannot be used at all.
  platform::FileLock LockFolder(platform::FileLock::Mode mode);
  platform::FileLock LockEntry(std::int64_t id, platform::FileLock::Wait wait);
  void Recover();
  // Finishes or undoes entry id's interrupted work; its lock is held.
  void RecoverEntry(std::int64_t id);
  // Removes path when something is there; a missing file is no failure.
  void RemoveIfPresent(const std::string& path);
  // True when the file at path is a regular file holding bytes with the recorded SHA-256.
  bool HoldsRecordedBytes(const std::string& path, const QuarantineEntry& entry);

  platform::FileSystem& fs_;
  std::string folder_;
  std::function<std::int64_t()> clock_;
  std::optional<QuarantineDb> db_;
};

}  // namespace tarvenor
