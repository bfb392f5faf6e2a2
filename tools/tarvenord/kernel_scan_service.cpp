/*
 * Turns scan requests into clamd-style reply lines. Path commands go through ScanPath, which takes
 * on the client's rights and lets a Walk list folders and examine files, while descriptors and
 * streams reach ExamineHanded or ExamineBytes without a walk. Every verdict reached passes through
 * VerdictText, which counts it, logs it as the settings ask and words it. Each request takes its
 * own shared_ptr to the database and keeps it until the examination is over, so a reload can't
 * pull the signatures away. Sessions share the counters and the stream memory total, which are
 * atomics, so no lock is taken here.
 */
#include "tools/tarvenord/kernel_scan_service.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/descriptor_file.h"
#include "platform/file_identity.h"
#include "platform/nameless_file.h"
#include "platform/socket_io.h"
#include "settings/program_version.h"
#include "tools/tarvenord/service_file_system.h"

namespace tarvenor::tools {
namespace {

using daemon::ScanMode;

// Counts the walking thread too, so one MULTISCAN starts at most three threads of its own.
constexpr unsigned kMultiScanThreads = 4;

// Both refusals, EACCES and EPERM, get the short "Access denied" wording; any other error carries
// the system's message.
std::string ErrorLine(const std::string& path, const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return path + ": Access denied. ERROR";
  }
  return path + ": File path check failure: " + error.message() + ". ERROR";
}

// The reason a file larger than MaxFileSize was not examined.
constexpr const char* kFileSizeLimit = "file size limit";

// Clean with a reason, not Unreadable: VerdictText then treats it like any other limit, so
// AlertExceedsMax decides whether the client sees OK or a detection.
FileVerdict FileTooLarge() {
  FileVerdict verdict;
  verdict.kind = FileVerdict::Kind::Clean;
  verdict.partial = kFileSizeLimit;
  return verdict;
}

// An INSTREAM kept in memory while it fits kStreamMemoryBound and the service's total room
// for streams; past that, what came so far and the rest go into a nameless file.
class HeldStream : public daemon::StreamScan {
 public:
  // The service must outlive the stream, whose destructor still gives memory back to it.
  explicit HeldStream(KernelScanService& service) : service_(service) {}
  ~HeldStream() override {
    // Covers a stream dropped before Finish as well. After a spill reserved_ is 0, so nothing is
    // given back twice.
    service_.ReleaseStreamMemory(reserved_);
    platform::CloseDescriptor(fd_);
  }
  HeldStream(const HeldStream&) = delete;
  HeldStream& operator=(const HeldStream&) = delete;

  void Append(const char* data, std::size_t size) override {
    // The first error sticks: later data is dropped and Finish reports the error instead of a
    // verdict on half a stream.
    if (error_) return;
    // Once a file is open the memory path is closed for good; otherwise later bytes would land in
    // bytes_ and be missing from the file.
    if (fd_ < 0 && KeepInMemory(size)) {
      bytes_.append(data, size);
      return;
    }
    // Spill writes the earlier bytes first, so the piece that found no room follows them in stream
    // order.
    if (fd_ < 0 && !Spill()) return;
    platform::AppendToFile(fd_, data, size, error_);
  }
  std::string Finish() override {
    if (error_) return "Error writing the stream: " + error_.message() + ". ERROR";
    if (fd_ < 0) return service_.ExamineBytes(bytes_.data(), bytes_.size(), "stream");
    return service_.ExamineHanded(fd_, "stream");
  }

 private:
  // Room for size more bytes in memory, taken from the service's total as the buffer grows.
  bool KeepInMemory(std::size_t size) {
    // The reservation at least doubles, to keep trips to the shared total few. A first piece of 10
    // bytes reserves 65536; when 70000 are needed, max(70000, 131072, 65536) gives 131072, and
    // only the 65536 more are asked for. The cap keeps the last step at kStreamMemoryBound.
    const std::size_t needed = bytes_.size() + size;
    if (needed > kStreamMemoryBound) return false;
    if (needed <= reserved_) return true;
    constexpr std::size_t kFirstReservation = 64 * 1024;
    const std::size_t grown =
        std::min(kStreamMemoryBound, std::max({needed, 2 * reserved_, kFirstReservation}));
    // On refusal nothing has changed here, so the caller can spill exactly what was held.
    if (!service_.ReserveStreamMemory(grown - reserved_)) return false;
    reserved_ = grown;
    bytes_.reserve(grown);
    return true;
  }
  // Moves what is held in memory into a nameless file, which takes the rest of the stream.
  bool Spill() {
    fd_ = platform::OpenNamelessFile(error_);
    if (fd_ >= 0 && !bytes_.empty()) {
      platform::AppendToFile(fd_, bytes_.data(), bytes_.size(), error_);
    }
    // Swapping with an empty string frees the buffer, which clear() need not do. The bytes go
    // before the reservation is returned, so the shared total doesn't promise room that is still
    // occupied.
    std::string().swap(bytes_);
    service_.ReleaseStreamMemory(std::exchange(reserved_, 0));
    return fd_ >= 0 && !error_;
  }

  KernelScanService& service_;
  std::string bytes_;
  std::size_t reserved_ = 0;
  std::error_code error_;
  int fd_ = -1;
};

}  // namespace

// One path command: its lines, the mode, and how far it went.
struct KernelScanService::Walk {
  // Walk is filled by position in ScanPath and in ExamineCollected, so a field added or moved here
  // must be matched in both lists.
  KernelScanService& service;
  LoadedDatabase& database;
  ScanMode mode;
  // Set when the client's rights come from the permission bits (no identity switch possible).
  bool check_bits = false;
  uid_t uid = 0;
  std::vector<gid_t> groups;

  std::vector<std::string> lines;
  std::vector<std::string> files;  // MULTISCAN: examined after the walk, in parallel
  bool stop = false;

  // Only Single and AllMatch stop at the first problem, and an error line counts as one just as a
  // detection does. Continue and Multi go on to the end.
  void Add(std::string line, bool problem) {
    lines.push_back(std::move(line));
    // ALLMATCHSCAN ends its walk at the first file found, as SCAN does (clamd 1.4.6 does so).
    if (problem && (mode == ScanMode::Single || mode == ScanMode::AllMatch)) stop = true;
  }

  // Without check_bits nothing is tested here: the thread either has the client's identity
  // already, so the system refuses the open itself, or serves with the daemon's own rights.
  bool MayRead(const std::string& path) {
    return !check_bits || platform::ClientMayRead(path, uid, groups);
  }

  void ExamineOne(const std::string& path) {
    if (!MayRead(path)) {
      Add(path + ": Access denied. ERROR", true);
      return;
    }
    // Opening first gives a line with the actual reason; the examination itself could only answer
    // with the general Unreadable text.
    if (const std::error_code error = platform::TryOpenForReading(path)) {
      Add(ErrorLine(path, error), true);
      return;
    }
    platform::FileStatus status;
    std::error_code error;
    // The limit is inclusive: a file of exactly max_file_size bytes is examined. If the size can't
    // be read, the file goes on to Examine, which decides.
    const bool too_large = platform::FileSystem::Default().StatFile(path, status, error) &&
                           static_cast<std::uint64_t>(status.size) > service.settings_.max_file_size;
    const std::string text = service.VerdictText(
        too_large ? FileTooLarge() : database.Examine(path), path);
    // Files that are OK leave no line. ScanPath relies on this: no lines at the end means one OK
    // for the whole path.
    if (text != "OK") Add(path + ": " + text, true);
  }

  void File(const std::string& path) {
    if (mode == ScanMode::Multi) {
      files.push_back(path);
    } else {
      ExamineOne(path);
    }
  }

  // The named folder has depth 0, so a limit of 2 lists it and two levels below; anything deeper
  // is passed over without a line. No record is kept of folders visited, so this limit is also
  // what ends a walk through a link that leads back up.
  void Folder(const std::string& path, int depth) {
    if (stop) return;
    if (depth > service.settings_.max_directory_recursion) return;
    if (!MayRead(path)) {
      Add(path + ": Access denied. ERROR", true);
      return;
    }
    platform::FileSystem& fs = platform::FileSystem::Default();
    std::unique_ptr<platform::DirectorySearch> search = fs.OpenDirectory(path);
    if (!search) {
      // OpenDirectory gives no reason, so a trial open looks for one. Should that succeed, the
      // refusal is reported as access denied.
      const std::error_code open_error = platform::TryOpenForReading(path);
      Add(ErrorLine(path, open_error ? open_error
                                     : std::make_error_code(std::errc::permission_denied)),
          true);
      return;
    }
    std::vector<platform::DirEntry> entries;
    platform::DirEntry entry;
    while (search->Next(entry)) {
      if (entry.name != "." && entry.name != "..") entries.push_back(entry);
    }
    // Closed before descending, so a deep tree doesn't hold one open search per level.
    search.reset();
    // As clamd walks: the folder's files in name order, then its sub-folders in name order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    // Keeps the root from giving "//etc": "/" stays "/", while "/srv" becomes "/srv/".
    const std::string prefix = path.back() == '/' ? path : path + "/";
    std::vector<std::string> folders;
    for (const platform::DirEntry& listed : entries) {
      if (stop) return;
      const std::string child = prefix + listed.name;
      // Skipping a folder here skips everything below it. No line is written, unlike for an
      // excluded path named by the command itself.
      if (service.Excluded(child)) continue;
      if (listed.is_symbolic_link) {
        // A link is sorted by what it leads to, and each kind has its own setting. One that leads
        // to neither a folder nor a file is dropped silently.
        const bool folder = fs.DirectoryExists(child);
        if (folder && service.settings_.follow_directory_symlinks) folders.push_back(child);
        if (!folder && service.settings_.follow_file_symlinks && fs.FileExists(child)) File(child);
        continue;
      }
      if (listed.is_directory) {
        if (!listed.is_mount_point || service.settings_.cross_filesystems) {
          folders.push_back(child);
        }
        continue;
      }
      platform::FileStatus status;
      std::error_code error;
      // An entry the listing doesn't mark as regular gets a second look through StatFile before it
      // is passed over.
      if (!listed.is_regular_file && (!fs.StatFile(child, status, error) || !status.is_regular)) {
        continue;  // FIFOs, sockets and devices in a folder are passed over, as clamd does
      }
      File(child);
    }
    // With folders a and c and files b and d, the order is b, d, then all of a, then all of c.
    for (const std::string& folder : folders) {
      if (stop) return;
      Folder(folder, depth + 1);
    }
  }

  // MULTISCAN: the files found, examined on a few threads, which inherit the walking thread's
  // file identity; the lines keep the walk's order.
  void ExamineCollected() {
    if (files.empty()) return;
    // One slot per file, sized before the threads start. Each index is claimed by a single thread,
    // so the slots need no lock, and joining them by index restores the walk's order.
    std::vector<std::vector<std::string>> found(files.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      // Each thread has its own Walk, since Add changes lines. Continue mode keeps a detection
      // from setting stop.
      Walk own{service, database, ScanMode::Continue, check_bits, uid, groups, {}, {}, false};
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        own.lines.clear();
        own.ExamineOne(files[i]);
        found[i] = own.lines;
      }
    };
    // Three files give a count of 3: two new threads and this one.
    const unsigned count = std::min<std::size_t>(kMultiScanThreads, files.size());
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(work);
    work();
    // The threads use locals of this function and the caller's database by reference, so they must
    // end before it returns.
    for (std::thread& thread : threads) thread.join();
    for (auto& lines_of_file : found)
      for (auto& line : lines_of_file) lines.push_back(std::move(line));
  }
};

// Whether identities can be switched is asked once, here, so the process must have settled on its
// user before the service is made. The stream budget is one bound per worker: 10 threads give 20
// MiB, and a setting of 0 counts as 1.
KernelScanService::KernelScanService(const ServiceSettings& settings, DatabaseHolder& databases,
                                     ServiceLog& log, std::function<PoolFigures()> pool_figures)
    : settings_(settings),
      databases_(databases),
      log_(log),
      pool_figures_(std::move(pool_figures)),
      can_switch_identity_(platform::CanSwitchFileIdentity()),
      stream_memory_budget_(std::max(1u, settings.max_threads) * kStreamMemoryBound) {}

bool KernelScanService::ReserveStreamMemory(std::size_t count) {
  // Adding first and checking the sum makes the test and the taking one step, so two streams can't
  // both get the last room. The brief excess may turn another stream away, which merely sends it
  // to a file.
  if (stream_memory_in_use_.fetch_add(count) + count <= stream_memory_budget_) return true;
  stream_memory_in_use_.fetch_sub(count);
  return false;
}

void KernelScanService::ReleaseStreamMemory(std::size_t count) {
  stream_memory_in_use_.fetch_sub(count);
}

bool KernelScanService::Excluded(const std::string& path) const {
  // regex_search matches anywhere in the path: "tmp" also excludes /srv/tmpfiles unless the
  // pattern is anchored.
  return std::any_of(settings_.exclude_paths.begin(), settings_.exclude_paths.end(),
                     [&](const std::regex& pattern) { return std::regex_search(path, pattern); });
}

std::string ExceededLimitName(const std::string& partial_reason) {
  if (partial_reason == kFileSizeLimit) return "Heuristics.Limits.Exceeded.MaxFileSize";
  // Three different reasons share one name; the log line in VerdictText still tells them apart.
  if (partial_reason == PartialReasonText(PartialReason::SizeLimit) ||
      partial_reason == PartialReasonText(PartialReason::MemoryLimit) ||
      partial_reason == PartialReasonText(PartialReason::MemberTooLarge)) {
    return "Heuristics.Limits.Exceeded.MaxScanSize";
  }
  if (partial_reason == PartialReasonText(PartialReason::DepthLimit)) {
    return "Heuristics.Limits.Exceeded.MaxRecursion";
  }
  if (partial_reason == PartialReasonText(PartialReason::MemberLimit)) {
    return "Heuristics.Limits.Exceeded.MaxFiles";
  }
  if (partial_reason == PartialReasonText(PartialReason::TimeLimit)) {
    return "Heuristics.Limits.Exceeded.MaxScanTime";
  }
  return "";
}

// The text comes back without the path, which ExamineOne puts in front; what serves only the log.
// Files refused before an examination, such as those with denied access, never get here and aren't
// counted.
std::string KernelScanService::VerdictText(const FileVerdict& verdict, const std::string& what) {
  ++files_scanned_;
  switch (verdict.kind) {
    case FileVerdict::Kind::Infected:
      ++found_;
      log_.Info(what + ": " + verdict.name + " FOUND");
      return verdict.name + " FOUND";
    case FileVerdict::Kind::Unreadable:
      ++errors_;
      return "Can't open file or directory ERROR";
    case FileVerdict::Kind::Clean:
      break;
  }
  if (verdict.partial.empty()) {
    if (settings_.log_clean) log_.Info(what + ": OK");
    return "OK";
  }
  const std::string limit = ExceededLimitName(verdict.partial);
  if (!limit.empty()) {
    ++limits_exceeded_;
    log_.Info(what + ": not examined fully (" + verdict.partial + ")" +
              (settings_.alert_exceeds_max ? ", reported as " + limit : ", answered OK"));
    // Such a file counts under both FOUND and LIMITS EXCEEDED in STATS.
    if (settings_.alert_exceeds_max) {
      ++found_;
      return limit + " FOUND";
    }
  } else {
    log_.Info(what + ": not examined fully (" + verdict.partial + "), answered OK");
  }
  return "OK";
}

std::vector<std::string> KernelScanService::ScanPath(const std::string& path,
                                                     const daemon::ClientIdentity& client,
                                                     ScanMode mode) {
  // Walk holds only a plain reference, so this pointer must stay in scope until the walk and its
  // threads are done.
  std::shared_ptr<LoadedDatabase> database = databases_.Current();
  Walk walk{*this, *database, mode, false, 0, {}, {}, {}, false};
  if (path.empty() || path.front() != '/') {
    return {path + ": File path check failure: " +
            std::make_error_code(std::errc::no_such_file_or_directory).message() + ". ERROR"};
  }
  if (Excluded(path)) return {path + ": Excluded"};
  // The client's rights: a thread switched to its identity, or its permission bits checked.
  std::optional<platform::FileIdentitySwitch> identity;
  // An unknown client, or one with the daemon's own user id, is served with the daemon's rights.
  if (client.known && client.uid != platform::EffectiveUserId()) {
    walk.uid = client.uid;
    walk.groups = platform::GroupsOfUser(client.uid, client.gid);
    if (can_switch_identity_) {
      identity.emplace(client.uid, client.gid, walk.groups);
      // A failed switch ends the command; going on would read files with the daemon's rights
      // instead of the client's.
      if (!identity->Ok()) return {path + ": Access denied. ERROR"};
    } else {
      walk.check_bits = true;
    }
  }
  platform::FileStatus status;
  std::error_code error;
  platform::FileSystem& fs = platform::FileSystem::Default();
  if (!fs.StatFile(path, status, error)) return {ErrorLine(path, error)};
  // A link named by the command is followed whatever the symlink settings say; those apply to
  // entries met in folders. The walk keeps the original path, so replies show the name the client
  // used.
  if (status.is_symbolic_link) {
    std::string resolved;
    if (!fs.ResolvePath(path, resolved, error) || !fs.StatFile(resolved, status, error)) {
      return {ErrorLine(path, error)};
    }
  }
  if (status.is_directory) {
    // Only MULTISCAN collects files, so ExamineCollected does nothing in the other modes.
    walk.Folder(path, 0);
    walk.ExamineCollected();
  } else if (status.is_regular) {
    // Examined directly, not through File, which in Multi mode would only queue it.
    walk.ExamineOne(path);
  } else {
    // clamd's two lines for a FIFO, socket or device named by the command.
    return {path + ": Not supported file type ERROR", path + ": OK"};
  }
  if (walk.lines.empty()) walk.lines.push_back(path + ": OK");
  return walk.lines;
}

// The descriptor stays open: HeldStream closes its own in its destructor, and ReleaseDescriptor
// serves for the others.
std::string KernelScanService::ExamineHanded(int fd, const std::string& what) {
  std::shared_ptr<LoadedDatabase> database = databases_.Current();
  std::error_code error;
  const std::unique_ptr<platform::ReadableFile> file =
      platform::OpenDescriptorForExamination(fd, error);
  if (file && static_cast<std::uint64_t>(file->Size()) > settings_.max_file_size) {
    return VerdictText(FileTooLarge(), what);
  }
  // Examine is given only kHandedFileName, so handed must live until it returns.
  HandedDescriptor handed(fd);
  return VerdictText(database->Examine(kHandedFileName), what);
}

std::string KernelScanService::ExamineBytes(const char* data, std::size_t size,
                                            const std::string& what) {
  // Checked here too, since MaxFileSize may be set below what a stream can hold in memory.
  if (static_cast<std::uint64_t>(size) > settings_.max_file_size) {
    return VerdictText(FileTooLarge(), what);
  }
  std::shared_ptr<LoadedDatabase> database = databases_.Current();
  HandedBytes handed(data, size);
  return VerdictText(database->Examine(kHandedFileName), what);
}

// The all-match flag makes no difference here. The "fd[12]" form appears only in the log, not in
// the returned text.
std::string KernelScanService::ScanDescriptor(int fd, bool) {
  return ExamineHanded(fd, "fd[" + std::to_string(fd) + "]");
}

std::unique_ptr<daemon::StreamScan> KernelScanService::BeginStream(bool) {
  return std::make_unique<HeldStream>(*this);
}

std::string KernelScanService::VersionReply() {
  return std::string("Tarvenor AV ") + kProgramVersion;
}

std::string KernelScanService::StatsReply() {
  // The figures and counters are read one after another while scans go on, so they needn't agree
  // to the last file. An idle timeout count of 30000 is printed as 30.
  const PoolFigures pool = pool_figures_ ? pool_figures_() : PoolFigures{};
  const std::shared_ptr<LoadedDatabase> database = databases_.Current();
  return "POOLS: 1\n\nSTATE: VALID PRIMARY\nTHREADS: live " + std::to_string(pool.live) +
         "  idle " + std::to_string(pool.idle) + " max " + std::to_string(pool.max) +
         " idle-timeout " + std::to_string(settings_.idle_timeout.count() / 1000) +
         "\nQUEUE: " + std::to_string(pool.queued) + " items\n\nSIGNATURES: " +
         std::to_string(database ? database->Signatures() : 0) +
         "\nFILES: " + std::to_string(files_scanned_.load()) +
         "\nFOUND: " + std::to_string(found_.load()) +
         "\nERRORS: " + std::to_string(errors_.load()) +
         "\nLIMITS EXCEEDED: " + std::to_string(limits_exceeded_.load()) + "\nEND";
}

void KernelScanService::ReleaseDescriptor(int fd) { platform::CloseDescriptor(fd); }

}  // namespace tarvenor::tools
