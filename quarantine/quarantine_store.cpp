#include "quarantine/quarantine_store.h"

#include <chrono>
#include <set>
#include <utility>

#include "codec/digest.h"
#include "platform/user_dirs.h"
#include "quarantine/content_transform.h"

namespace tarvenor {
namespace {

constexpr const char* kDatabaseName = "quarantine.db";
constexpr const char* kStoredSuffix = ".qtn";
constexpr const char* kPartSuffix = ".part";
constexpr const char* kLockSuffix = ".lock";
constexpr std::int64_t kSecondsPerDay = 86400;

[[noreturn]] void Fail(const std::string& what, const std::string& path,
                       const std::error_code& error) {
  throw QuarantineError(what + " " + path + ": " + error.message());
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The id in the name of an entry's file ("12.qtn", "12.part", "12.lock"), with the file's
// suffix; nullopt for any other name.
std::optional<std::pair<std::int64_t, std::string>> IdOfEntryFile(const std::string& name) {
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits > 18) return std::nullopt;
  std::string rest = name.substr(digits);
  if (rest != kStoredSuffix && rest != kPartSuffix && rest != kLockSuffix) return std::nullopt;
  return std::pair(std::stoll(name.substr(0, digits)), std::move(rest));
}

}  // namespace

std::string DefaultQuarantineFolder() { return platform::DataHome() + "/tarvenor/quarantine/"; }

std::int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QuarantineStore::QuarantineStore(platform::FileSystem& fs, std::string folder,
                                 std::function<std::int64_t()> clock)
    : fs_(fs), folder_(std::move(folder)), clock_(std::move(clock)) {
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
  std::error_code error;
  // An existing folder keeps no wider rights than a new one: nobody else reads the store.
  if (!fs_.CreateFolders(folder_, error) || !fs_.SetFileMode(folder_, 0700, error)) {
    Fail("cannot create the quarantine folder", folder_, error);
  }
  db_.emplace(folder_ + kDatabaseName);
  if (!fs_.SetFileMode(folder_ + kDatabaseName, 0600, error)) {
    Fail("cannot protect the quarantine database", folder_ + kDatabaseName, error);
  }
  Recover();
}

std::string QuarantineStore::StoredFile(std::int64_t id) const {
  return folder_ + std::to_string(id) + kStoredSuffix;
}

std::string QuarantineStore::PartFile(std::int64_t id) const {
  return folder_ + std::to_string(id) + kPartSuffix;
}

std::string QuarantineStore::LockFile(std::int64_t id) const {
  return folder_ + std::to_string(id) + kLockSuffix;
}

platform::FileLock QuarantineStore::LockFolder(platform::FileLock::Mode mode) {
  std::error_code error;
  platform::FileLock lock =
      platform::FileLock::OnFolder(folder_, mode, platform::FileLock::Wait::Block, error);
  if (!lock.Held()) Fail("cannot lock", folder_, error);
  return lock;
}

platform::FileLock QuarantineStore::LockEntry(std::int64_t id, platform::FileLock::Wait wait) {
  std::error_code error;
  platform::FileLock lock =
      platform::FileLock::OnFile(LockFile(id), platform::FileLock::Mode::Exclusive, wait, error);
  if (!lock.Held() && error != std::errc::resource_unavailable_try_again) {
    Fail("cannot lock", LockFile(id), error);
  }
  return lock;
}

void QuarantineStore::RemoveIfPresent(const std::string& path) {
  platform::FileStatus status;
  std::error_code error;
  if (!fs_.StatFile(path, status, error)) {
    if (error == std::errc::no_such_file_or_directory) return;
    Fail("cannot look at", path, error);
  }
  // Another process's recovery may remove the same leftover at the same time.
  if (!fs_.RemoveFile(path, error) && error != std::errc::no_such_file_or_directory) {
    Fail("cannot remove", path, error);
  }
}

bool QuarantineStore::HoldsRecordedBytes(const std::string& path, const QuarantineEntry& entry) {
  platform::FileStatus status;
  std::error_code error;
  if (!fs_.StatFile(path, status, error) || !status.is_regular || status.size != entry.size) {
    return false;
  }
  std::string content;
  return fs_.ReadWholeFile(path, content, error) && Sha256Hex(content) == entry.sha256;
}

void QuarantineStore::Recover() {
  // What is abandoned is decided while no move stands between adding its record and taking its
  // lock (a move holds the folder's lock shared for that moment): every entry not Kept, every
  // entry file without a record (a delete or restore ended between its two steps) and every
  // lock file left by a process that ended is a candidate, and only those whose lock is free
  // now are taken. The rest is somebody's work in progress and is left alone.
  std::vector<std::pair<std::int64_t, platform::FileLock>> abandoned;
  {
    platform::FileLock deciding = LockFolder(platform::FileLock::Mode::Exclusive);
    std::set<std::int64_t> recorded;
    std::set<std::int64_t> candidates;
    for (const QuarantineRecord& record : db_->All()) {
      recorded.insert(record.entry.id);
      if (record.state != EntryState::Kept) candidates.insert(record.entry.id);
    }
    if (auto search = fs_.OpenDirectory(folder_)) {
      platform::DirEntry entry;
      while (search->Next(entry)) {
        const auto file = IdOfEntryFile(entry.name);
        if (file && (file->second == kLockSuffix || !recorded.contains(file->first))) {
          candidates.insert(file->first);
        }
      }
    }
    for (const std::int64_t id : candidates) {
      platform::FileLock lock = LockEntry(id, platform::FileLock::Wait::DontBlock);
      if (lock.Held()) abandoned.emplace_back(id, std::move(lock));
    }
  }
  for (auto& [id, lock] : abandoned) {
    RecoverEntry(id);
    lock.Release();
  }
}

void QuarantineStore::RecoverEntry(std::int64_t id) {
  // Read again under the lock: the work may have ended between the look and the lock.
  const auto record = db_->Find(id);
  if (!record) {
    RemoveIfPresent(PartFile(id));
    RemoveIfPresent(StoredFile(id));
    return;
  }
  switch (record->state) {
    case EntryState::Moving:
      // The original was never touched: the copy goes, the file stays where it was.
      RemoveIfPresent(PartFile(id));
      RemoveIfPresent(StoredFile(id));
      db_->Remove(id);
      break;
    case EntryState::Stored: {
      // The copy is whole; the move only lacks the removal of the original. A file that now
      // holds other bytes at that path is someone else's and stays.
      std::error_code error;
      if (HoldsRecordedBytes(record->entry.original_path, record->entry) &&
          !fs_.RemoveFile(record->entry.original_path, error)) {
        Fail("cannot remove", record->entry.original_path, error);
      }
      db_->SetState(id, EntryState::Kept);
      break;
    }
    case EntryState::Restoring:
      // Whether or not the rename happened, the stored copy is whole: the entry stays.
      if (!record->restore_temp.empty()) RemoveIfPresent(record->restore_temp);
      db_->SetState(id, EntryState::Kept);
      break;
    case EntryState::Kept:
      break;
  }
}

std::int64_t QuarantineStore::Quarantine(const std::string& path, const std::string& detection) {
  platform::FileStatus status;
  std::error_code error;
  if (!fs_.StatFile(path, status, error)) Fail("cannot look at", path, error);
  if (!status.is_regular) {
    throw QuarantineError(path + ": only a regular file can be quarantined");
  }
  std::string content;
  if (!fs_.ReadWholeFile(path, content, error)) Fail("cannot read", path, error);

  QuarantineEntry entry;
  entry.original_path = path;
  entry.owner = status.owner;
  entry.group = status.group;
  entry.mode = status.mode;
  entry.size = static_cast<std::int64_t>(content.size());
  entry.sha256 = Sha256Hex(content);
  entry.detection = detection;
  entry.quarantined_at = clock_();
  entry.access_time_ns = status.access_time_ns;
  entry.modify_time_ns = status.modify_time_ns;
  // The entry's lock is held to the end of the move, whatever its length: the recovery of
  // another process opening the store meanwhile leaves the entry alone.
  std::int64_t id = 0;
  platform::FileLock moving;
  {
    const platform::FileLock recording = LockFolder(platform::FileLock::Mode::Shared);
    id = db_->Insert(entry, EntryState::Moving);
    try {
      moving = LockEntry(id, platform::FileLock::Wait::Block);
    } catch (const QuarantineError&) {
      db_->Remove(id);
      throw;
    }
  }

  // Until the record says Stored, any failure undoes the copy; the original is untouched.
  const auto undo_copy = [&] {
    RemoveIfPresent(PartFile(id));
    RemoveIfPresent(StoredFile(id));
    db_->Remove(id);
  };
  if (!fs_.WriteNewFile(PartFile(id), ToStoredForm(content), 0600, error) ||
      !fs_.RenameFile(PartFile(id), StoredFile(id), false, error) ||
      !fs_.SyncFolder(folder_, error)) {
    const std::error_code reason = error;
    undo_copy();
    Fail("cannot store a copy of", path, reason);
  }
  // A file written to (or replaced) since it was read would lose its new bytes with the
  // removal: it stays, and so does nothing of the entry.
  platform::FileStatus now;
  const bool looked = fs_.StatFile(path, now, error);
  if (!looked || !now.is_regular || now.size != status.size ||
      now.modify_time_ns != status.modify_time_ns) {
    const std::error_code reason = error;
    undo_copy();
    if (looked) throw QuarantineError(path + ": the file changed while it was quarantined");
    Fail("cannot look at", path, reason);
  }
  if (!db_->SetState(id, EntryState::Stored)) {
    // The record is gone (an older program's recovery took the move for abandoned): without
    // it the copy is no quarantine, so the original must stay.
    RemoveIfPresent(PartFile(id));
    RemoveIfPresent(StoredFile(id));
    throw QuarantineError(path + ": its quarantine entry was removed while the file was moved");
  }
  if (!fs_.RemoveFile(path, error)) {
    // The original stays (a folder the user may not change, ...): so does nothing of the
    // entry. Moving comes first, so an interruption from here on undoes the copy too.
    const std::error_code reason = error;
    db_->SetState(id, EntryState::Moving);
    undo_copy();
    Fail("cannot remove", path, reason);
  }
  // The removal is done; its flush to the disk is best effort, the entry stands either way.
  fs_.SyncFolder(FolderOf(path), error);
  db_->SetState(id, EntryState::Kept);
  return id;
}

std::vector<QuarantineEntry> QuarantineStore::List() {
  std::vector<QuarantineEntry> entries;
  for (QuarantineRecord& record : db_->All()) entries.push_back(std::move(record.entry));
  return entries;
}

std::optional<QuarantineEntry> QuarantineStore::Find(std::int64_t id) {
  auto record = db_->Find(id);
  if (!record) return std::nullopt;
  return record->entry;
}

QuarantineStore::RestoreResult QuarantineStore::Restore(std::int64_t id, const std::string& target,
                                                        bool overwrite) {
  RestoreResult result;
  if (!db_->Find(id)) return result;
  // Held to the end: a second restore or a delete of the same entry waits, then finds it gone.
  const platform::FileLock restoring = LockEntry(id, platform::FileLock::Wait::Block);
  const auto record = db_->Find(id);
  if (!record || record->state != EntryState::Kept) return result;
  const QuarantineEntry& entry = record->entry;
  result.target = target.empty() ? entry.original_path : target;

  std::string stored;
  std::error_code error;
  if (!fs_.ReadWholeFile(StoredFile(id), stored, error)) Fail("cannot read", StoredFile(id), error);
  const auto original = FromStoredForm(stored);
  if (!original || static_cast<std::int64_t>(original->size()) != entry.size ||
      Sha256Hex(*original) != entry.sha256) {
    result.outcome = RestoreOutcome::Altered;
    return result;
  }
  platform::FileStatus status;
  const bool target_taken = fs_.StatFile(result.target, status, error);
  if (!target_taken && error != std::errc::no_such_file_or_directory) {
    Fail("cannot look at", result.target, error);
  }
  if (target_taken && !overwrite) {
    result.outcome = RestoreOutcome::TargetExists;
    return result;
  }
  if (target_taken && !status.is_regular) {
    throw QuarantineError(result.target + ": only a regular file is replaced by a restore");
  }
  const std::string folder = FolderOf(result.target);
  if (!fs_.DirectoryExists(folder) && !fs_.CreateFolders(folder, error)) {
    Fail("cannot create the folder", folder, error);
  }

  const std::string temp = result.target + ".tarvenor-restore-" + std::to_string(id);
  if (!db_->SetState(id, EntryState::Restoring, temp)) return result;
  const auto give_up = [&](const std::string& what, const std::string& path) {
    const std::error_code reason = error;
    RemoveIfPresent(temp);
    db_->SetState(id, EntryState::Kept);
    Fail(what, path, reason);
  };
  if (!fs_.WriteNewFile(temp, *original, 0600, error)) give_up("cannot write", temp);
  // Owner before mode: a change of owner clears the set-id bits.
  result.owner_restored = fs_.SetFileOwner(temp, entry.owner, entry.group, error);
  if (!result.owner_restored && error != std::errc::operation_not_permitted) {
    give_up("cannot set the owner of", temp);
  }
  if (!fs_.SetFileMode(temp, entry.mode, error)) give_up("cannot set the mode of", temp);
  if (!fs_.SetFileTimes(temp, entry.access_time_ns, entry.modify_time_ns, error)) {
    give_up("cannot set the times of", temp);
  }
  if (!fs_.RenameFile(temp, result.target, overwrite, error)) {
    // Something appeared at the target since it was looked at: never replaced unasked.
    if (error == std::errc::file_exists) {
      RemoveIfPresent(temp);
      db_->SetState(id, EntryState::Kept);
      result.outcome = RestoreOutcome::TargetExists;
      return result;
    }
    give_up("cannot rename to", result.target);
  }
  db_->Remove(id);
  // A failure here leaves a stored file without a record, which the next opening removes.
  fs_.RemoveFile(StoredFile(id), error);
  result.outcome = RestoreOutcome::Restored;
  return result;
}

bool QuarantineStore::Delete(std::int64_t id) {
  if (!db_->Find(id)) return false;
  const platform::FileLock deleting = LockEntry(id, platform::FileLock::Wait::Block);
  const auto record = db_->Find(id);
  // The record goes first: a stored file without one is removed at the next opening.
  if (!record || record->state != EntryState::Kept || !db_->Remove(id)) return false;
  RemoveIfPresent(StoredFile(id));
  return true;
}

int QuarantineStore::Purge(int days) {
  const std::int64_t cutoff = clock_() - std::int64_t{days} * kSecondsPerDay;
  int purged = 0;
  for (const QuarantineEntry& entry : List()) {
    if (entry.quarantined_at <= cutoff && Delete(entry.id)) ++purged;
  }
  return purged;
}

}  // namespace tarvenor
