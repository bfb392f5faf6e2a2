#pragma once
// The scanning the protocol asks for, done with the kernel: path commands walk and examine
// with the client's rights (see platform/file_identity.h), FILDES and INSTREAM examine what the
// client handed over, and every scan holds the database it started on to its end.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/client_session.h"
#include "tools/tarvenord/loaded_database.h"
#include "tools/tarvenord/service_log.h"
#include "tools/tarvenord/service_settings.h"

namespace tarvenor::tools {

// An INSTREAM is held in memory up to this many bytes and examined from there; a longer one
// goes on into a nameless file. All the streams held in memory at once, whichever connections
// they belong to, are bounded by this much per worker thread (MaxThreads); a stream that finds
// no room goes to a nameless file too.
inline constexpr std::size_t kStreamMemoryBound = 2u << 20;

// The pool's figures for STATS.
struct PoolFigures {
  unsigned live = 0;
  unsigned idle = 0;
  unsigned max = 0;
  std::size_t queued = 0;
};

// Threads: any number of sessions call it at once, each from its own thread.
class KernelScanService : public daemon::ScanService {
 public:
  KernelScanService(const ServiceSettings& settings, DatabaseHolder& databases, ServiceLog& log,
                    std::function<PoolFigures()> pool_figures);

  std::vector<std::string> ScanPath(const std::string& path, const daemon::ClientIdentity& client,
                                    daemon::ScanMode mode) override;
  std::string ScanDescriptor(int fd, bool all_match) override;
  std::unique_ptr<daemon::StreamScan> BeginStream(bool all_match) override;
  std::string VersionReply() override;
  std::string StatsReply() override;
  void ReleaseDescriptor(int fd) override;

  // The verdict text of a handed-over descriptor (the nameless file of a stream too).
  std::string ExamineHanded(int fd, const std::string& what);
  // The verdict text of a stream held in memory, examined as the same bytes in a file would be.
  std::string ExamineBytes(const char* data, std::size_t size, const std::string& what);

  // Room for count more bytes of streams in memory; false (nothing taken) when the total bound
  // would be passed. Every byte taken is given back with ReleaseStreamMemory.
  bool ReserveStreamMemory(std::size_t count);
  void ReleaseStreamMemory(std::size_t count);

 private:
  struct Walk;
  // The verdict text of one examined file ("OK", "NAME FOUND", "... ERROR"), counted and logged.
  std::string VerdictText(const FileVerdict& verdict, const std::string& what);
  bool Excluded(const std::string& path) const;

  const ServiceSettings& settings_;
  DatabaseHolder& databases_;
  ServiceLog& log_;
  std::function<PoolFigures()> pool_figures_;
  const bool can_switch_identity_;
  const std::size_t stream_memory_budget_;
  std::atomic<std::size_t> stream_memory_in_use_{0};
  std::atomic<std::uint64_t> files_scanned_{0};
  std::atomic<std::uint64_t> found_{0};
  std::atomic<std::uint64_t> errors_{0};
  std::atomic<std::uint64_t> limits_exceeded_{0};
};

// The name a detection gets for a file the limits stopped short of, as AlertExceedsMax reports
// it ("Heuristics.Limits.Exceeded.MaxScanSize", ...); "" for a reason that is no limit.
std::string ExceededLimitName(const std::string& partial_reason);

}  // namespace tarvenor::tools
