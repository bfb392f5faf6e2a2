#pragma once
// The scanning kernel: signature table, extension lists, the program-wide search stream, the
// scan jobs and the host callbacks, held in one object. No Qt, no POSIX (see platform/).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/containers/container_walk.h"
#include "kernel/examination_pool.h"
#include "kernel/ext_lists.h"
#include "kernel/job_registry.h"
#include "kernel/kernel_callbacks.h"
#include "kernel/plugin_hooks.h"
#include "kernel/scan_job.h"
#include "kernel/scan_stream.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"
#include "kernel/thread_starter.h"
#include "platform/file_system.h"

namespace tarvenor {

inline constexpr const char* kKernelVersion = "v0.01";
inline constexpr const char* kKernelBuildDate = "1 June 2008";

// Threads: the tables, the index, the callbacks, the hooks and the settings are not locked;
// instead the members fall into these groups:
// - Any thread, any time: the job calls (CreateJob, CurrentJob, CurrentJobId and the calls by
//   id), AnyJobRunning, WaitUntilNoJobRuns (never on a job's thread), Begin/End/
//   CloseForeignWork, ChangeWhileIdle, the extension-list calls (ExtLists has its own lock),
//   ReportedFileSize (a value of the calling thread) and the version texts.
// - Only while no job runs and no foreign work is admitted (the host's set-up, the program's
//   end, or inside ChangeWhileIdle): SetKernelCallbacks, SetPluginHooks, SetThreadStarter,
//   LoadDataBase, ReloadDataBases, SetIndexCacheFolder, SetVectorscanSteps, SetExamineAllFiles,
//   SetDetectUnwanted, SetContentTypes, SetExaminationThreads, SetScanExclusion.
// - Examinations (ExamineFile, ScanDir, GetFileVirName): on a job's thread, in work nested in
//   a job's own (a host routine or plug-in entry the job called), or else only while no job
//   runs; from a plug-in's own thread as admitted foreign work (BeginForeignWork).
// - The readers of what set-up wrote (Signatures, Index, GetDataBaseSize, Callbacks, Hooks,
//   Threads): any thread, while no set-up call of the second group can run beside them.
// - The program-wide search stream (OpenScanStream, CloseScanStream, FindInFile): one caller
//   at a time; no examination uses it.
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
  // Starts every thread of the kernel (jobs, examination workers). Not owned; set before the
  // first job starts.
  void SetThreadStarter(ThreadStarter& starter) { threads_ = &starter; }
  ThreadStarter& Threads() const { return *threads_; }

  // --- signature database
  // Appends the ".av" and ".avc" files under folder (ending with "/"); throws
  // DatabaseLoadError. Refused ".avc" files are in Signatures().RefusedDatabases().
  void LoadDataBase(const std::string& folder);
  // Opens again each compiled database rewritten in place since it was loaded (whose
  // examinations are answered unreadable meanwhile) and rebuilds the index; one now refused
  // is dropped and added to Signatures().RefusedDatabases(). True when any had changed.
  bool ReloadChangedDatabases();
  // Loads the set afresh from folders (each ending with "/"), as LoadDataBase does one after
  // another: what the folders hold now, databases that were not there before included (which
  // ReloadChangedDatabases cannot see) and removed ones left out. Throws DatabaseLoadError as
  // LoadDataBase does, the records loaded before the failure kept.
  void ReloadDataBases(const std::vector<std::string>& folders);
  std::int32_t GetDataBaseSize() const;
  const SignatureTable& Signatures() const { return table_; }
  // Keeps the index's compiled patterns in folder between runs (see SignatureIndex); call
  // before LoadDataBase. Empty: no caching (the default).
  void SetIndexCacheFolder(const std::string& folder) {
    index_.SetCacheFolder(fs_, folder);
    table_.SetCompiledCacheFolder(folder);
  }
  // The index over Signatures(), rebuilt by every LoadDataBase (also one that failed).
  const SignatureIndex& Index() const { return index_; }
  // Replaces the Vectorscan steps of the examinations (nullptr: the library's own); see
  // SignatureIndex::SetVectorscanSteps.
  void SetVectorscanSteps(const VectorscanSteps* steps) { index_.SetVectorscanSteps(steps); }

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
  // Walks dir (ending with "/") as FolderWalk walks (depth first in directory order, symbolic
  // links passed over, other mounts not entered), examining each file once per equal filter
  // entry.
  // On a job's thread with no consulting plug-in the built-in stages run on a pool of worker
  // threads ahead of the walk (see SetExaminationThreads); the outcomes still reach the
  // callbacks in walk order on the job's thread, and a stop drops every one not yet reported.
  void ScanDir(const std::string& dir);
  // The scans' exclusions: asked about every entry of a scan walk (path without a final "/",
  // below the walk's resolved starting folder) and about a job's own target (resolved); an
  // excluded folder is not entered, an excluded file not examined, and neither is reported or
  // counted. Empty (the default): nothing excluded.
  // Loading signatures and plug-ins walks without it.
  using ScanExclusion = std::function<bool(const std::string& path)>;
  void SetScanExclusion(ScanExclusion exclusion) { exclusion_ = std::move(exclusion); }
  // True when the exclusions cover path, resolved (FileSystem::ResolvePath: links, "." and
  // ".." followed) when it can be; a final "/" is ignored.
  bool ScanExcluded(const std::string& path) const;
  // When set, a walk examines every file whatever its extension (command-line --all-files).
  void SetExamineAllFiles(bool all) { examine_all_files_ = all; }
  // When set (Options.ini CONTENTTYPES, off here until the host sets it), the walk of a job
  // that a person started (TAvScanner::UserStarted) also examines a file the filter passes
  // over when its first bytes show an executable, a script or, while containers are looked
  // into, a container (see TellContentKind); once, like a file the filter lists once. A file
  // whose first bytes cannot be read is then passed over without a report. Other walks (a
  // plug-in's, a folder a consult hands back) follow the filter alone.
  void SetContentTypes(bool on) { content_types_ = on; }
  // When set, the records of compiled databases that name potentially unwanted programs are
  // reported too (Options.ini DETECTPUA, command-line --detect-pua); off at first.
  void SetDetectUnwanted(bool on) { index_.SetDetectUnwanted(on); }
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
  // The path inside the container of the member that matched, levels joined by "//", while
  // the kernel calls OnVirFound for a detection in a member on this thread ("" otherwise:
  // the file's own bytes matched). The callbacks keep the container's path, the file that
  // exists on disk.
  static const std::string& ReportedMember();

  // Whether and how far the examination looks into containers (see ContainerLimits). Set
  // while no job runs.
  void SetContainerLimits(const ContainerLimits& limits) { container_limits_ = limits; }
  const ContainerLimits& GetContainerLimits() const { return container_limits_; }

  // --- scan jobs (kept in a JobRegistry; these calls pass to it)
  // A new job, thread not started, defaults set, with the next id; it becomes CurrentJob.
  // The kernel owns its jobs and releases a replaced one once it is settled: its thread has
  // ended (or could not be created), or it was stopped before it started. The reference
  // stays valid until then; a holder that keeps a job across time keeps its id.
  TAvScanner& CreateJob();
  TAvScanner* CurrentJob();
  // The id of CurrentJob, 0 before the first job.
  JobId CurrentJobId();
  // The operations by id below treat an id whose job has been released as a job that has
  // ended: it is not running and cannot be started.
  // Starts the job (TAvScanner::Start); false when there is no such job, it was started
  // before, or its thread could not be created.
  bool StartJob(JobId id);
  // TAvScanner::RequestStop on the job. For a released job it answers as the job would: true
  // once for a job that ended on a failure without being stopped, false otherwise.
  bool RequestStop(JobId id);
  // True while the job has been started and its thread has not yet ended.
  bool JobRunning(JobId id);
  // Waits for the job's thread to end (returns at once for a released or unstarted job).
  void WaitForJob(JobId id);
  // Why the job ended early (TAvScanner::Failure); kept for a released job until its stop is
  // taken.
  std::optional<JobFailure> FailureOfJob(JobId id);
  // The job while it is prepared (neither started nor stopped), else nullptr. A prepared job
  // is never released, so the pointer stays valid until its holder starts or stops it.
  TAvScanner* PreparedJob(JobId id);
  // The jobs the kernel holds now: prepared, running, or ended and not yet released.
  std::size_t HeldJobs();
  // True while some job of this kernel has been started and its thread has not yet ended.
  // The plug-in host refuses examining services called from a plug-in's own thread then.
  bool AnyJobRunning();
  // Blocks until no job of this kernel runs (AnyJobRunning() is false); never call it on a job's
  // thread. The bounded form gives up after bound and returns whether no job runs.
  void WaitUntilNoJobRuns();
  bool WaitUntilNoJobRuns(std::chrono::milliseconds bound);
  // Work a plug-in runs on a thread of its own that reads or changes the tables or a walk.
  // BeginForeignWork admits it only while no job runs and foreign work is not closed (false:
  // refused, nothing to end); a job started meanwhile waits on its thread until every admitted
  // piece has called EndForeignWork, so the two never run side by side.
  bool BeginForeignWork();
  void EndForeignWork();
  // For the program's end: from now on no foreign work is admitted, and the walks and
  // examinations that run outside any job (a plug-in's own thread) stop at their next entry as
  // a stopped job's do. Then waits up to bound for the admitted work to end; true when none is
  // left. The kernel and the plug-in host may only go once this returned true.
  bool CloseForeignWork(std::chrono::milliseconds bound);
  // For the host's own changes of what jobs and foreign work read (the filter lists): runs
  // change only while no job runs and no foreign work is admitted, and holds both out until it
  // returns. False, with change not run, while either is under way.
  bool ChangeWhileIdle(const std::function<void()>& change);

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
  // A compiled database rewritten in place since it was loaded (see CompiledDatabase::Changed)
  // makes any outcome but unreadable worthless: the result becomes unreadable. Returns the
  // detection's name otherwise.
  std::string DiscardIfDatabaseChanged(ExaminationResult& result) const;
  bool StopRequestedOnThisThread() const;
  // The walk of ScanDir; by_content: the content rule applies (see SetContentTypes).
  void Walk(const std::string& dir, bool by_content);
  // The job's own walk of its target (TAvScanner::Execute).
  void WalkJobTarget(const TAvScanner& job);
  // The examinations the sequential walk makes of a file entry: one per equal filter entry,
  // or, with none and by_content, one when its first bytes show a kind the content rule takes.
  // (The pooled walk leaves the first bytes to its workers.)
  int ExaminationsOf(const std::string& path, bool listed_regular, bool by_content);
  // The sequential walk.
  void WalkSequentially(const std::string& dir, bool by_content);
  // The walk with the examinations on a pool; returns false once the job was stopped.
  bool WalkInto(const std::string& dir, ExaminationPool& pool, bool by_content);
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
  bool content_types_ = false;
  unsigned examination_threads_ = 0;
  ScanExclusion exclusion_;
  ContainerLimits container_limits_;

  ThreadStarter* threads_ = &ThreadStarter::Default();

  JobRegistry jobs_;

  // Called on a job's thread before its work: returns once no foreign work is under way.
  void WaitForForeignWork();
  // Called on a job's thread as its last step: marks it finished and wakes WaitUntilNoJobRuns.
  void JobThreadEnded(TAvScanner& job);
  std::mutex foreign_mutex_;  // taken before the job registry's lock when both are held
  std::condition_variable foreign_done_;
  int foreign_work_ = 0;
  bool foreign_closed_ = false;                    // under foreign_mutex_
  std::atomic<bool> outside_jobs_stopped_{false};  // read by the stop test
};

}  // namespace tarvenor
