#pragma once
// Reloads the signatures on request (RELOAD, SIGUSR2, a change in the signature folders) and,
// every SelfCheck seconds, when the folders' files have changed since the last load; on a
// thread of its own, so serving never waits for a load. Requests that come while one load runs
// are taken together by the next. The outcome is logged: a failed load names its reason and
// leaves the old database serving.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tools/tarvenord/loaded_database.h"
#include "tools/tarvenord/service_log.h"

namespace tarvenor::tools {

class DatabaseReloader {
 public:
  DatabaseReloader(const ServiceSettings& settings, DatabaseHolder& holder, ServiceLog& log);
  ~DatabaseReloader();
  DatabaseReloader(const DatabaseReloader&) = delete;
  DatabaseReloader& operator=(const DatabaseReloader&) = delete;

  // The first load, on the calling thread; false when it failed (logged).
  bool LoadFirst();
  // Any thread: asks for a reload soon.
  void Request();

 private:
  void Run();
  void Reload(const char* why);

  const ServiceSettings& settings_;
  DatabaseHolder& holder_;
  ServiceLog& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::string loaded_state_;  // the folders' listing at the last load
  std::thread thread_;
};

// The names, sizes and modification times of the database folders' files, as one text: equal
// texts mean nothing was changed.
std::string DatabaseFolderState(const ServiceSettings& settings);

}  // namespace tarvenor::tools
