#include "tools/tarvenord/loaded_database.h"

#include <utility>

#include "codec/cp1251.h"
#include "codec/display_text.h"
#include "platform/program_path.h"
#include "platform/user_dirs.h"
#include "settings/program_files.h"
#include "tools/tarvenord/service_file_system.h"

namespace tarvenor::tools {
namespace {

thread_local FileVerdict* verdict_of_thread = nullptr;

// The kernel reports through callbacks on the examining thread; they fill that thread's verdict.
KernelCallbacks VerdictCallbacks() {
  KernelCallbacks callbacks;
  callbacks.OnScanFile = [](const std::string&, int) {
    if (verdict_of_thread != nullptr) verdict_of_thread->kind = FileVerdict::Kind::Clean;
  };
  callbacks.OnVirFound = [](const std::string&, const std::string& name) {
    if (verdict_of_thread == nullptr) return;
    verdict_of_thread->kind = FileVerdict::Kind::Infected;
    verdict_of_thread->name = Cp1251ToUtf8(name);
  };
  callbacks.OnReadError = [](const std::string&, int) {
    if (verdict_of_thread != nullptr) verdict_of_thread->kind = FileVerdict::Kind::Unreadable;
  };
  callbacks.OnPartlyScanned = [](const std::string&, const std::string& reason) {
    if (verdict_of_thread == nullptr) return;
    verdict_of_thread->kind = FileVerdict::Kind::Clean;
    verdict_of_thread->partial = reason;
  };
  return callbacks;
}

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

LoadedDatabase::LoadedDatabase() : kernel_(ServiceFileSystem::Instance()) {
  // Never on a pool: each client's scan runs on the thread that serves it.
  kernel_.SetExaminationThreads(1);
  kernel_.SetKernelCallbacks(VerdictCallbacks());
}

FileVerdict LoadedDatabase::Examine(const std::string& path) {
  FileVerdict verdict;
  FileVerdict* outer = verdict_of_thread;
  verdict_of_thread = &verdict;
  try {
    kernel_.ExamineFile(path);
  } catch (...) {
    verdict_of_thread = outer;
    throw;
  }
  verdict_of_thread = outer;
  return verdict;
}

std::vector<std::string> DatabaseFolders(const ServiceSettings& settings) {
  if (!settings.database_directory.empty()) return {WithTrailingSlash(settings.database_directory)};
  return LocateProgramFiles(platform::FileSystem::Default(), platform::ProgramFolder())
      .database_folders;
}

std::shared_ptr<LoadedDatabase> LoadDatabase(const ServiceSettings& settings,
                                             std::vector<std::string>& notes, std::string& error) {
  auto database = std::make_shared<LoadedDatabase>();
  Kernel& kernel = database->kernel();
  const std::vector<std::string> folders = DatabaseFolders(settings);
  if (!settings.database_directory.empty() && !kernel.FileSystem().DirectoryExists(folders[0])) {
    error = settings.database_directory + ": no such folder";
    return nullptr;
  }
  // The cache remembers compiled databases already checked whole and keeps parsed .av
  // indexes, so a start or a reload of an unchanged set reads a few bytes instead of every
  // page of the mapped files (which would also hold two sets resident during a reload).
  kernel.SetIndexCacheFolder(platform::ServiceCacheFolder() + "/");
  try {
    for (const std::string& folder : folders) kernel.LoadDataBase(folder);
  } catch (const DatabaseLoadError& e) {
    error = std::string("cannot load signature database ") + e.what();
    return nullptr;
  }
  for (const std::string& refused : kernel.Signatures().RefusedDatabases()) {
    notes.push_back("compiled database passed over: " + EscapeForLine(refused));
  }
  database->signatures_ = kernel.GetDataBaseSize();
  if (database->signatures_ == 0) {
    std::string names;
    for (const std::string& folder : folders) names += (names.empty() ? "" : ", ") + folder;
    error = "no signatures loaded from " + names;
    return nullptr;
  }
  kernel.SetContainerLimits(settings.limits);
  kernel.SetDetectUnwanted(settings.detect_unwanted);
  kernel.SetExamineAllFiles(true);
  return database;
}

std::shared_ptr<LoadedDatabase> DatabaseHolder::Current() {
  std::lock_guard lock(pointer_mutex_);
  return current_;
}

bool DatabaseHolder::Reload(std::vector<std::string>& notes, std::string& error) {
  std::lock_guard reload(reload_mutex_);
  std::shared_ptr<LoadedDatabase> fresh = LoadDatabase(settings_, notes, error);
  if (!fresh) return false;
  std::shared_ptr<LoadedDatabase> old;
  {
    std::lock_guard lock(pointer_mutex_);
    old = std::exchange(current_, std::move(fresh));
  }
  // old is released here, outside the lock; scans still holding it keep it alive.
  return true;
}

}  // namespace tarvenor::tools
