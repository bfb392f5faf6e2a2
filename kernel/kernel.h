#pragma once
// The scanning kernel: signature table, extension lists, the program-wide search stream, the
// scan jobs and the host callbacks, held in one object. No Qt, no POSIX (see platform/).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ext_lists.h"
#include "kernel/kernel_callbacks.h"
#include "kernel/parallel_walk.h"
#include "kernel/plugin_hooks.h"
#include "kernel/scan_job.h"
#include "kernel/scan_stream.h"
#include "kernel/signature_db.h"
#include "kernel/signature_index.h"
#include "platform/file_system.h"

namespace tarvenor {

inline constexpr const char* kKernelVersion = "v0.01";
inline constexpr const char* kKernelBuildDate = "1 June 2008";

class Kernel {
 public:
  explicit Kernel(platform::FileSystem& fs = platform::FileSystem::Default());
  // Asks every running job to stop and waits for its thread (the file in hand is finished).
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  static std::string GetKernelVersion() { return kKernelVersion; }
  static std::string GetKernelBuildDate() { return kKernelBuildDate; }

  platform::FileSystem& FileSystem() { return fs_; }

  // --- host set-up
  void SetKernelCallbacks(KernelCallbacks callbacks);
  const KernelCallbacks& Callbacks() const { return callbacks_; }
  // Installs the plug-in steps (nullptr: the no-plug-in case). Not owned.
  void SetPluginHooks(PluginHooks* hooks) { hooks_ = hooks; }
  PluginHooks* Hooks() const { return hooks_; }

  // --- signature database
  // Appends the ".av" files under folder (ending with "/"); throws DatabaseLoadError.
  void LoadDataBase(const std::string& folder);
  std::int32_t GetDataBaseSize() const;
  const SignatureTable& Signatures() const { return table_; }
  // Keeps the index's compiled patterns in folder between runs (see SignatureIndex); call
  // before LoadDataBase. Empty: no caching (the default).
  void SetIndexCacheFolder(const std::string& folder) { index_.SetCacheFolder(fs_, folder); }
  // The index over Signatures(), rebuilt by every LoadDataBase (also one that failed).
  const SignatureIndex& Index() const { return index_; }

  // --- the program-wide search stream (callers other than the examination)
  void OpenScanStream(const std::string& path) { stream_.OpenScanStream(path); }
  void CloseScanStream() { stream_.CloseScanStream(); }
  std::int64_t FindInFile(const std::string& pattern, std::int64_t start, int mode) {
    return stream_.FindInFile(pattern, start, mode);
  }

  // --- examination. Each examination uses a search stream of its own, so an examination
  // nested inside another (a plug-in's hand-over or detection notice) never reads the
  // other's file.
  // Stop test, consult stage, built-in stage; the outcome goes to the callbacks.
  void ExamineFile(const std::string& path);
  // Built-in stage alone: the VirName of the first matching record, or "NONE".
  std::string GetFileVirName(const std::string& path);

  // --- extension lists and the walk
  void InitExtLists() { exts_.InitExtLists(); }
  void AddUserExt(const std::string& ext) { exts_.AddUserExt(ext); }
  void ClearUserExts() { exts_.ClearUserExts(); }
  void AddPluginExt(const std::string& ext) { exts_.AddPluginExt(ext); }
  const ExtLists& Extensions() const { return exts_; }
  // Walks dir (ending with "/") as FolderWalk walks (depth first in directory order, folder
  // links not followed, other mounts not entered), examining each file once per equal filter
  // entry.
  // On a job's thread with no consulting plug-in the built-in stages run on a pool of worker
  // threads ahead of the walk (see SetExaminationThreads); the outcomes still reach the
  // callbacks in walk order on the job's thread, and a stop drops every one not yet reported.
  void ScanDir(const std::string& dir);
  // When set, a walk examines every file whatever its extension (command-line --all-files).
  void SetExamineAllFiles(bool all) { examine_all_files_ = all; }
  // Worker threads that examine the files of a walk on a job's thread while the walk goes on:
  // 0 (the default) takes one per hardware thread, at least 2; 1 walks sequentially. With a
  // consulting plug-in loaded, walks are always sequential. The outcomes reach the callbacks
  // in walk order on the job's thread either way.
  void SetExaminationThreads(unsigned threads) { examination_threads_ = threads; }

  // The size in bytes of the file whose outcome is being reported, as the examination opened
  // it; set only while the kernel calls OnScanFile or OnVirFound on this thread for its own
  // examination (-1 otherwise, for instance for a plug-in's report). Lets the host count the
  // bytes scanned without opening the file again.
  static std::int64_t ReportedFileSize();

  // --- scan jobs
  // A new job, thread not started, defaults set; it becomes CurrentJob. The kernel owns it
  // and releases a replaced job only once its thread has ended.
  TAvScanner& CreateJob();
  TAvScanner* CurrentJob();
  // True while some job of this kernel has been started and its thread has not yet ended.
  // The plug-in host refuses examining services called from a plug-in's own thread then.
  bool AnyJobRunning();
  // Work a plug-in runs on a thread of its own that reads or changes the tables, the lists or
  // a walk. BeginForeignWork admits it only while no job runs (false: refused, nothing to
  // end); a job started meanwhile waits on its thread until every admitted piece has called
  // EndForeignWork, so the two never run side by side.
  bool BeginForeignWork();
  void EndForeignWork();

 private:
  friend class TAvScanner;
  using Outcome = ExaminationResult::Outcome;
  // The built-in stage: fingerprint and signature pass. Fills the outcome, the size and, when
  // infected, the index of the first matching record and the file, which stays open while the
  // detection is reported. Thread-safe: the pool's workers run it.
  // listed_regular: a directory search has just listed path as a regular file.
  void BuiltInStage(const std::string& path, ExaminationResult& result,
                    bool listed_regular = false);
  // ExamineFile for a file entry of a walk.
  void ExamineListed(const std::string& path, bool listed_regular);
  // The same outcome by visiting the table in order with FindInFile; used when the index could
  // not be built.
  void TableWalk(const std::string& path, ExaminationResult& result);
  // Reports one examination's result through the callbacks (and the detection notice).
  void Report(const std::string& path, ExaminationResult& result);
  bool StopRequestedOnThisThread() const;
  // The sequential walk.
  void WalkSequentially(const std::string& dir);
  // The walk with the examinations on a pool; returns false once the job was stopped.
  bool WalkInto(const std::string& dir, ExaminationPool& pool);
  // Reports the oldest entry of the pool; false when the job was stopped first.
  bool ReportOldest(ExaminationPool& pool);
  unsigned PoolThreads() const;

  platform::FileSystem& fs_;
  KernelCallbacks callbacks_;
  PluginHooks* hooks_ = nullptr;
  SignatureTable table_;
  SignatureIndex index_;
  ExtLists exts_;
  ScanStream stream_;
  bool examine_all_files_ = false;
  unsigned examination_threads_ = 0;

  std::mutex jobs_mutex_;
  std::vector<std::unique_ptr<TAvScanner>> jobs_;  // CurrentJob is the last

  // Called on a job's thread before its work: returns once no foreign work is under way.
  void WaitForForeignWork();
  std::mutex foreign_mutex_;  // taken before jobs_mutex_ when both are held
  std::condition_variable foreign_done_;
  int foreign_work_ = 0;
};

}  // namespace tarvenor
