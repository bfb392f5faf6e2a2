/*
 * Keeps the signatures in step with the database folders. LoadFirst loads once on the caller's
 * thread and, if that works, starts a thread that sleeps until Request, the self-check time or the
 * destructor wakes it. Each load goes through the DatabaseHolder, and the folder state noted with
 * it is what later self-checks compare against. mutex_ guards the two flags but is released during
 * loads, so Request does not wait for one.
 */
#include "tools/tarvenord/database_reloader.h"

#include <algorithm>
#include <vector>

namespace tarvenor::tools {
namespace {

// Changes to a folder come in bursts (a file written, then renamed into place): a reload waits
// this long after a request so one load takes the whole burst.
constexpr auto kSettleTime = std::chrono::milliseconds(200);

}  // namespace

// Builds a text with one line of path, size and modification time per entry, so two states can be
// compared as strings. A folder that cannot be opened adds nothing.
std::string DatabaseFolderState(const ServiceSettings& settings) {
  platform::FileSystem& fs = platform::FileSystem::Default();
  std::string state;
  for (const std::string& folder : DatabaseFolders(settings)) {
    std::vector<std::string> lines;
    if (auto search = fs.OpenDirectory(folder)) {
      platform::DirEntry entry;
      while (search->Next(entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        platform::FileStatus status;
        std::error_code error;
        // An entry may vanish between listing and look; it is then left out as if already gone.
        // The name is joined without a separator, so folder must end in "/".
        if (!fs.StatFile(folder + entry.name, status, error)) continue;
        lines.push_back(folder + entry.name + " " + std::to_string(status.size) + " " +
                        std::to_string(status.modify_time_ns) + "\n");
      }
    }
    // Directory order is not fixed; without sorting, an unchanged folder could look changed.
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) state += line;
  }
  return state;
}

DatabaseReloader::DatabaseReloader(const ServiceSettings& settings, DatabaseHolder& holder,
                                   ServiceLog& log)
    : settings_(settings), holder_(holder), log_(log) {}

DatabaseReloader::~DatabaseReloader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a load in progress to finish. After a failed LoadFirst there is no thread to join.
  if (thread_.joinable()) thread_.join();
}

bool DatabaseReloader::LoadFirst() {
  // Taken before the load: a file that changes during it then differs from the noted state, and
  // the next self-check reloads.
  const std::string state = DatabaseFolderState(settings_);
  std::vector<std::string> notes;
  std::string error;
  const bool loaded = holder_.Reload(notes, error);
  for (const std::string& note : notes) log_.Warning(note);
  if (!loaded) {
    log_.Error(error);
    return false;
  }
  loaded_state_ = state;
  log_.Info("loaded " + std::to_string(holder_.Current()->Signatures()) + " signatures");
  // Started last, so loaded_state_ is set before Run reads it; from then on only that thread uses
  // it, without a lock.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DatabaseReloader::Request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  wake_.notify_all();
}

void DatabaseReloader::Reload(const char* why) {
  const std::string state = DatabaseFolderState(settings_);
  std::vector<std::string> notes;
  std::string error;
  log_.Info(std::string("reloading the signatures (") + why + ")");
  const bool loaded = holder_.Reload(notes, error);
  for (const std::string& note : notes) log_.Warning(note);
  if (!loaded) {
    log_.Error("reload failed, the previous signatures stay in use: " + error);
    // loaded_state_ keeps its old value, so self-checks try again for as long as the folders
    // differ from it.
    return;
  }
  loaded_state_ = state;
  log_.Info("reloaded: " + std::to_string(holder_.Current()->Signatures()) + " signatures");
}

void DatabaseReloader::Run() {
  const bool self_check = settings_.self_check.count() > 0;
  auto next_check = std::chrono::steady_clock::now() + settings_.self_check;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (self_check) {
      wake_.wait_until(lock, next_check, [&] { return stopping_ || requested_; });
    } else {
      wake_.wait(lock, [&] { return stopping_ || requested_; });
    }
    if (stopping_) return;
    if (requested_) {
      lock.unlock();
      std::this_thread::sleep_for(kSettleTime);
      lock.lock();
      // Cleared after the pause but before the load: requests made during the pause are served by
      // this load, while one that arrives during the load sets the flag again and causes another.
      requested_ = false;
      lock.unlock();
      Reload("requested");
      lock.lock();
      continue;
    }
    next_check = std::chrono::steady_clock::now() + settings_.self_check;
    lock.unlock();
    if (DatabaseFolderState(settings_) != loaded_state_) Reload("self-check found a change");
    lock.lock();
  }
}

}  // namespace tarvenor::tools
