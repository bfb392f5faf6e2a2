#include "kernel/kernel.h"

#include "kernel/fingerprint.h"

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

}  // namespace

Kernel::Kernel(platform::FileSystem& fs) : fs_(fs), stream_(fs) {}

Kernel::~Kernel() {
  // A job's thread may create further jobs while it ends (a plug-in starting a scan), so
  // take the list in rounds until no job is left; the lock is never held while joining.
  for (;;) {
    std::vector<std::unique_ptr<TAvScanner>> jobs;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex_);
      if (jobs_.empty()) break;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job->RequestStop();
    for (auto& job : jobs) job->Wait();
  }
}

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

std::int32_t Kernel::GetDataBaseSize() const { return table_.SignatureCount(); }

bool Kernel::StopRequestedOnThisThread() const {
  const TAvScanner* job = JobOfThisThread();
  return job != nullptr && job->GetEndState() == EndState::Stopped;
}

Kernel::Outcome Kernel::BuiltInStage(const std::string& path, ScanStream& stream,
                                     std::int32_t& record_index) {
  if (!index_.Ready()) return TableWalk(path, stream, record_index);
  // One open and one read of the file: the index gives the lowest matching record, which is
  // the first match of the walk.
  std::error_code error;
  std::unique_ptr<platform::ReadableFile> file = fs_.OpenForExamination(path, error);
  if (!file) return Outcome::Unreadable;
  const std::int32_t first = index_.FirstMatch(*file);
  if (first < 0) return Outcome::Clean;
  record_index = first;
  // The file stays open on the stream while the detection is reported.
  stream.AdoptFile(std::move(file));
  return Outcome::Infected;
}

Kernel::Outcome Kernel::TableWalk(const std::string& path, ScanStream& stream,
                                  std::int32_t& record_index) {
  const std::optional<Md5Digest> digest = GetFileMD5(fs_, path);
  if (!digest) return Outcome::Unreadable;
  const std::optional<std::string> size = GetFileSizeStr(fs_, path);
  if (!size) return Outcome::Unreadable;
  const std::string fingerprint = DigestToHex(*digest) + ":" + *size;
  stream.OpenScanStream(path);

  const std::int32_t count = table_.SignatureCount();
  for (std::int32_t i = 0; i < count; ++i) {
    bool match = false;
    switch (table_.SigKind(i)) {
      case 0:
        match = EqualsIgnoringAsciiCase(table_.SignatureView(i), fingerprint);
        break;
      case 1:
        match = stream.FindInFile(table_.SignatureView(i), 0, 1) != -1;
        break;
      default:
        break;
    }
    if (match) {
      record_index = i;
      return Outcome::Infected;
    }
  }
  return Outcome::Clean;
}

void Kernel::ExamineFile(const std::string& path) {
  if (StopRequestedOnThisThread()) return;
  if (hooks_ != nullptr && !hooks_->ConsultPlugins(path)) return;

  // The stream is this examination's own; it is closed on every way out, including a
  // failure raised by a host routine.
  ScanStream stream(fs_);
  std::int32_t record = -1;
  switch (BuiltInStage(path, stream, record)) {
    case Outcome::Unreadable:
      stream.CloseScanStream();
      if (callbacks_.OnReadError) callbacks_.OnReadError(path, 1);
      return;
    case Outcome::Infected:
      // The file stays open on the stream while the detection is reported.
      if (callbacks_.OnVirFound) callbacks_.OnVirFound(path, table_.VirName(record));
      if (hooks_ != nullptr) hooks_->NotifyInfected(path);
      stream.CloseScanStream();
      return;
    case Outcome::Clean:
      stream.CloseScanStream();
      if (callbacks_.OnScanFile) callbacks_.OnScanFile(path, 0);
      return;
  }
}

std::string Kernel::GetFileVirName(const std::string& path) {
  ScanStream stream(fs_);
  std::int32_t record = -1;
  switch (BuiltInStage(path, stream, record)) {
    case Outcome::Unreadable:
      stream.CloseScanStream();
      if (callbacks_.OnReadError) callbacks_.OnReadError(path, 1);
      return "NONE";
    case Outcome::Infected:
      stream.CloseScanStream();
      return table_.VirName(record);
    case Outcome::Clean:
      break;
  }
  return "NONE";
}

void Kernel::ScanDir(const std::string& dir) {
  const auto search = fs_.OpenDirectory(dir);
  if (!search) return;  // missing or unreadable: passed over silently
  platform::DirEntry entry;
  while (search->Next(entry)) {
    if (StopRequestedOnThisThread()) return;
    if (entry.is_directory) {
      // A symbolic link is never a folder entry here, so a link cannot lead the walk back up
      // the tree; another mounted file system is its own drive and is passed over.
      if (entry.name == "." || entry.name == ".." || entry.is_mount_point) continue;
      ScanDir(dir + entry.name + "/");
      continue;
    }
    const std::string path = dir + entry.name;
    // The count is taken before the examinations, so an entry that a plug-in adds while
    // this file is examined applies from the next file on.
    const int examinations = examine_all_files_ ? 1 : exts_.MatchCount(path);
    for (int i = 0; i < examinations; ++i) ExamineFile(path);
  }
}

TAvScanner& Kernel::CreateJob() {
  std::vector<std::unique_ptr<TAvScanner>> finished;
  TAvScanner* job = nullptr;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    // Release replaced jobs whose thread has ended. A replaced job never started is kept:
    // its holder may still start it.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if ((*it)->Started() && (*it)->Finished()) {
        finished.push_back(std::move(*it));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
    jobs_.push_back(std::unique_ptr<TAvScanner>(new TAvScanner(*this)));
    job = jobs_.back().get();
  }
  // `finished` is destroyed here, outside the lock; joining an ended thread does not wait.
  return *job;
}

TAvScanner* Kernel::CurrentJob() {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return jobs_.empty() ? nullptr : jobs_.back().get();
}

}  // namespace tarvenor
