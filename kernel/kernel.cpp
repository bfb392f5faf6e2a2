#include "kernel/kernel.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "kernel/content_types.h"
#include "kernel/match/fingerprint.h"
#include "platform/folder_walk.h"

namespace tarvenor {

namespace {

// Equal after ASCII lower-casing of both (only A to Z change).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Look-ahead of a pooled walk: entries handed to the workers and not yet reported.
constexpr std::size_t kWalkWindow = 256;

thread_local std::int64_t reported_size = -1;
thread_local const std::string* reported_member = nullptr;
thread_local bool walk_pool_active = false;

// Makes the examined file's size readable while one callback runs on this thread.
class ReportedSize {
 public:
  explicit ReportedSize(std::int64_t size) : previous_(reported_size) { reported_size = size; }
  ~ReportedSize() { reported_size = previous_; }
  ReportedSize(const ReportedSize&) = delete;
  ReportedSize& operator=(const ReportedSize&) = delete;

 private:
  std::int64_t previous_;
};

class PoolActive {
 public:
  PoolActive() { walk_pool_active = true; }
  ~PoolActive() { walk_pool_active = false; }
  PoolActive(const PoolActive&) = delete;
  PoolActive& operator=(const PoolActive&) = delete;
};

}  // namespace

Kernel::Kernel(platform::FileSystem& fs) : fs_(fs), stream_(fs) {}

Kernel::~Kernel() { jobs_.StopAll(); }

void Kernel::SetKernelCallbacks(KernelCallbacks callbacks) { callbacks_ = std::move(callbacks); }

void Kernel::LoadDataBase(const std::string& folder) {
  try {
    table_.LoadDataBase(fs_, folder);
  } catch (...) {
    // The records appended before the failure stay in the table, so they stay searchable.
    index_.Build(table_);
    throw;
  }
  index_.Build(table_);
}

bool Kernel::ReloadChangedDatabases() {
  // The index refers to the databases it was built over: they stay until it is rebuilt.
  const auto previous = table_.Compiled();
  if (!table_.ReopenChangedCompiled(fs_)) return false;
  index_.Build(table_);
  return true;
}

void Kernel::ReloadDataBases(const std::vector<std::string>& folders) {
  // The index refers to the databases it was built over: they stay until it is rebuilt.
  const auto previous = table_.Compiled();
  table_.Clear();
  try {
    for (const std::string& folder : folders) table_.LoadDataBase(fs_, folder);
  } catch (...) {
    index_.Build(table_);
    throw;
  }
  index_.Build(table_);
}

std::int32_t Kernel::GetDataBaseSize() const { return table_.SignatureCount(); }

bool Kernel::StopRequestedOnThisThread() const {
  const TAvScanner* job = JobOfThisThread();
  if (job == nullptr) return outside_jobs_stopped_.load();  // see CloseForeignWork
  return job->GetEndState() == EndState::Stopped;
}

void Kernel::BuiltInStage(const std::string& path, ExaminationResult& result, bool listed_regular) {
  if (!index_.Ready()) {
    // The ".av" patterns could not be compiled: the index still answers for the fingerprints
    // and the compiled databases (and their allow-list), the walk for the ".av" records.
    std::error_code error;
    std::unique_ptr<platform::ReadableFile> file = fs_.OpenForExamination(path, error);
    std::int32_t indexed = -1;
    if (file) indexed = index_.FirstMatch(*file);
    file.reset();
    if (indexed == kAllowListed) {
      result.outcome = Outcome::Clean;
      return;
    }
    TableWalk(path, result);
    if (result.outcome == Outcome::Clean && indexed >= table_.AvSignatureCount()) {
      result.outcome = Outcome::Infected;
      result.record = indexed;
    }
    return;
  }
  // One open and one read of the file: the index gives the lowest matching record, which is
  // the first match of the walk.
  std::error_code error;
  std::unique_ptr<platform::ReadableFile> file = listed_regular
                                                     ? fs_.OpenListedForExamination(path, error)
                                                     : fs_.OpenForExamination(path, error);
  if (!file) {
    result.outcome = Outcome::Unreadable;
    return;
  }
  result.size = file->Size();
  const std::int32_t first = index_.FirstMatch(*file);
  if (first == kExaminationFailed) {
    result.outcome = Outcome::Unreadable;
    return;
  }
  if (first == kAllowListed) {
    result.outcome = Outcome::Clean;
    return;
  }
  if (first < 0) {
    // The file's own bytes matched nothing: its members decide, the first match in member
    // order.
    const ContainerVerdict verdict = ExamineContainer(
        index_, *file, container_limits_, [this] { return StopRequestedOnThisThread(); });
    if (verdict.failed) {
      result.outcome = Outcome::Unreadable;
      return;
    }
    if (verdict.record < 0) {
      result.outcome = Outcome::Clean;
      result.partial = verdict.partial;
      return;
    }
    result.outcome = Outcome::Infected;
    result.record = verdict.record;
    result.member = verdict.member;
    result.file = std::move(file);
    return;
  }
  result.outcome = Outcome::Infected;
  result.record = first;
  result.file = std::move(file);
}

void Kernel::TableWalk(const std::string& path, ExaminationResult& result) {
  result.outcome = Outcome::Unreadable;
  const std::optional<Md5Digest> digest = GetFileMD5(fs_, path);
  if (!digest) return;
  const std::optional<std::string> size = GetFileSizeStr(fs_, path);
  if (!size) return;
  std::int64_t bytes = -1;
  if (std::from_chars(size->data(), size->data() + size->size(), bytes).ec != std::errc()) {
    bytes = -1;
  }
  result.size = bytes;
  const std::string fingerprint = DigestToHex(*digest) + ":" + *size;
  ScanStream stream(fs_);
  stream.OpenScanStream(path);

  result.outcome = Outcome::Clean;
  const std::int32_t count = table_.AvSignatureCount();
  for (std::int32_t i = 0; i < count; ++i) {
    bool match = false;
    switch (table_.SigKind(i)) {
      case kSigKindFingerprint:
        match = EqualsIgnoringAsciiCase(table_.SignatureView(i), fingerprint);
        break;
      case kSigKindHexPattern:
        match = stream.FindInFile(table_.SignatureView(i), 0, kSearchHex) != -1;
        break;
      default:
        break;
    }
    if (match) {
      result.outcome = Outcome::Infected;
      result.record = i;
      result.file = stream.ReleaseFile();
      return;
    }
  }
}

std::int64_t Kernel::ReportedFileSize() { return reported_size; }

const std::string& Kernel::ReportedMember() {
  static const std::string kNone;
  return reported_member != nullptr ? *reported_member : kNone;
}

std::string Kernel::DiscardIfDatabaseChanged(ExaminationResult& result) const {
  // The name is read first: a database rewritten in place up to the check below may have
  // given any name, or none.
  std::string name;
  if (result.outcome == Outcome::Infected) name = table_.VirName(result.record);
  if (result.outcome != Outcome::Unreadable && table_.CompiledChanged()) {
    result.outcome = Outcome::Unreadable;
    result.file.reset();
    name.clear();
  }
  return name;
}

void Kernel::Report(const std::string& path, ExaminationResult& result) {
  if (result.failure) std::rethrow_exception(result.failure);
  const std::string name = DiscardIfDatabaseChanged(result);
  switch (result.outcome) {
    case Outcome::Unreadable:
      if (callbacks_.OnReadError) callbacks_.OnReadError(path, 1);
      return;
    case Outcome::Infected:
      // The file stays open while the detection is reported and the plug-ins are told.
      if (callbacks_.OnVirFound) {
        const ReportedSize size(result.size);
        const std::string* outer_member = reported_member;
        reported_member = &result.member;
        try {
          callbacks_.OnVirFound(path, name);
        } catch (...) {
          reported_member = outer_member;
          throw;
        }
        reported_member = outer_member;
      }
      if (hooks_ != nullptr) hooks_->NotifyInfected(path);
      result.file.reset();
      return;
    case Outcome::Clean:
      result.file.reset();
      if (result.partial != PartialReason::None) {
        const ReportedSize size(result.size);
        if (callbacks_.OnPartlyScanned) {
          callbacks_.OnPartlyScanned(path, PartialReasonText(result.partial));
        } else if (callbacks_.OnReadError) {
          callbacks_.OnReadError(path, 1);
        }
        return;
      }
      if (callbacks_.OnScanFile) {
        const ReportedSize size(result.size);
        callbacks_.OnScanFile(path, 0);
      }
      return;
  }
}

void Kernel::ExamineFile(const std::string& path) { ExamineListed(path, false); }

void Kernel::ExamineListed(const std::string& path, bool listed_regular) {
  if (StopRequestedOnThisThread()) return;
  if (hooks_ != nullptr && !hooks_->ConsultPlugins(path)) return;
  // The result holds the file while a detection is reported; it is closed on every way out,
  // including a failure raised by a host routine.
  ExaminationResult result;
  BuiltInStage(path, result, listed_regular);
  Report(path, result);
}

std::string Kernel::GetFileVirName(const std::string& path) {
  ExaminationResult result;
  BuiltInStage(path, result);
  const std::string name = DiscardIfDatabaseChanged(result);
  switch (result.outcome) {
    case Outcome::Unreadable:
      if (callbacks_.OnReadError) callbacks_.OnReadError(path, 1);
      return "NONE";
    case Outcome::Infected:
      return name;
    case Outcome::Clean:
      // Not looked into fully: never answered as clean without a word.
      if (result.partial != PartialReason::None && callbacks_.OnReadError) {
        callbacks_.OnReadError(path, 1);
      }
      break;
  }
  return "NONE";
}

unsigned Kernel::PoolThreads() const {
  if (examination_threads_ != 0) return examination_threads_;
  return std::max(2u, std::thread::hardware_concurrency());
}

bool Kernel::ScanExcluded(const std::string& path) const {
  if (!exclusion_) return false;
  // Decided on where the target really is, so that neither a ".." nor a link on the way
  // leads into an excluded folder; a target that cannot be resolved is taken as given.
  std::string bare;
  std::error_code error;
  if (!fs_.ResolvePath(path, bare, error)) bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  return exclusion_(bare);
}

void Kernel::ScanDir(const std::string& dir) { Walk(dir, false); }

void Kernel::WalkJobTarget(const TAvScanner& job) {
  Walk(job.TargetDir, content_types_ && job.UserStarted && !examine_all_files_);
}

int Kernel::ExaminationsOf(const std::string& path, bool listed_regular, bool by_content) {
  if (examine_all_files_) return 1;
  const int listed = exts_.MatchCount(path);
  if (listed > 0 || !by_content) return listed;
  return TellFileContentKind(fs_, path, listed_regular, container_limits_.enabled) ==
                 ContentKind::kNone
             ? 0
             : 1;
}

void Kernel::Walk(const std::string& dir, bool by_content) {
  if (ScanExcluded(dir)) return;  // an excluded folder is not entered at all
  TAvScanner* job = JobOfThisThread();
  // The pool serves only a job's own walk: a consulting plug-in must see each file before
  // it is examined, and a walk started from inside a pooled walk's report (a plug-in's
  // request during a detection notice) runs sequentially.
  if (job == nullptr || walk_pool_active || PoolThreads() <= 1 ||
      (hooks_ != nullptr && hooks_->HasConsultingPlugins())) {
    WalkSequentially(dir, by_content);
    return;
  }
  const PoolActive active;
  ExaminationPool pool(
      [this](const WalkEntry& entry, ExaminationResult& result) {
        if (entry.by_content &&
            TellFileContentKind(fs_, entry.path, entry.listed_regular, container_limits_.enabled) ==
                ContentKind::kNone) {
          result.passed_over = true;
          return;
        }
        BuiltInStage(entry.path, result, entry.listed_regular);
      },
      [job] { return job->GetEndState() == EndState::Stopped; }, PoolThreads(), kWalkWindow,
      *threads_);
  if (!WalkInto(dir, pool, by_content)) return;
  while (!pool.Empty()) {
    if (!ReportOldest(pool)) return;
  }
}

void Kernel::WalkSequentially(const std::string& dir, bool by_content) {
  platform::FolderWalk walk(
      fs_, dir, [this] { return StopRequestedOnThisThread(); }, exclusion_);
  while (walk.Next()) {
    const std::string path = walk.Path();
    const bool regular = walk.Entry().is_regular_file;
    // The count is taken before the examinations, so an entry that a plug-in adds while
    // this file is examined applies from the next file on.
    const int examinations = ExaminationsOf(path, regular, by_content);
    for (int i = 0; i < examinations; ++i) ExamineListed(path, regular);
  }
}

bool Kernel::WalkInto(const std::string& dir, ExaminationPool& pool, bool by_content) {
  platform::FolderWalk walk(
      fs_, dir, [this] { return StopRequestedOnThisThread(); }, exclusion_);
  while (walk.Next()) {
    while (pool.OldestReady()) {
      if (!ReportOldest(pool)) return false;
    }
    while (pool.Full()) {
      if (!ReportOldest(pool)) return false;
    }
    std::string path = walk.Path();
    const bool regular = walk.Entry().is_regular_file;
    // The count and the lists' version are taken together (one lock), after the reports above.
    std::uint64_t lists_version = 0;
    const int listed = examine_all_files_ ? 1 : exts_.MatchCount(path, &lists_version);
    // A file off the filter goes to a worker, which reads its first bytes there: the walk
    // itself opens nothing.
    const bool by_content_candidate = listed == 0 && by_content;
    const int examinations = by_content_candidate ? 1 : listed;
    // With nothing pending, no report can change the lists before a sequential walk would
    // have taken this count; otherwise the entry keeps its place so the count can be taken
    // again when it comes up.
    if (examinations == 0 && pool.Empty()) continue;
    WalkEntry walk_entry;
    walk_entry.path = std::move(path);
    walk_entry.count = examinations;
    walk_entry.by_content = by_content_candidate;
    walk_entry.lists_version = lists_version;
    walk_entry.listed_regular = regular;
    pool.Submit(std::move(walk_entry));
  }
  return !walk.Stopped();
}

bool Kernel::ReportOldest(ExaminationPool& pool) {
  WalkEntry entry = pool.TakeOldest();
  int examinations = entry.count;
  // A plug-in added a filter entry while earlier files were reported: the count a
  // sequential walk would take now.
  // What the first bytes showed stands: a file they show is examined once, one they do not
  // is not, unless the filter lists it by now.
  const bool passed_over =
      entry.by_content && !entry.results.empty() && entry.results.front().passed_over;
  if (passed_over) {
    entry.results.clear();
    examinations = 0;
  }
  if (!examine_all_files_ && exts_.Version() != entry.lists_version) {
    const int listed = exts_.MatchCount(entry.path);
    examinations = listed > 0 || !entry.by_content || passed_over ? listed : 1;
  }
  for (int i = 0; i < examinations; ++i) {
    // The examination's own stop test: a stopped job reports nothing more.
    if (StopRequestedOnThisThread()) return false;
    if (static_cast<std::size_t>(i) < entry.results.size()) {
      Report(entry.path, entry.results[static_cast<std::size_t>(i)]);
    } else {
      ExamineListed(entry.path, entry.listed_regular);
    }
  }
  return true;
}

TAvScanner& Kernel::CreateJob() { return jobs_.Create(*this); }
TAvScanner* Kernel::CurrentJob() { return jobs_.Current(); }
JobId Kernel::CurrentJobId() { return jobs_.CurrentId(); }
bool Kernel::StartJob(JobId id) { return jobs_.Start(id); }
bool Kernel::RequestStop(JobId id) { return jobs_.RequestStop(id); }
bool Kernel::JobRunning(JobId id) { return jobs_.Running(id); }
void Kernel::WaitForJob(JobId id) { jobs_.WaitFor(id); }
std::optional<JobFailure> Kernel::FailureOfJob(JobId id) { return jobs_.FailureOf(id); }
std::size_t Kernel::HeldJobs() { return jobs_.Held(); }
TAvScanner* Kernel::PreparedJob(JobId id) { return jobs_.Prepared(id); }

}  // namespace tarvenor
