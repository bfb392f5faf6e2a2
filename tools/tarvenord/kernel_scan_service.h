#pragma once
// The scanning the protocol asks for, done with the kernel: path commands walk and examine
// with the client's rights (see platform/file_identity.h), FILDES and INSTREAM examine what the
// client handed over, and every scan holds the database it started on to its end.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/client_session.h"
#include "tools/tarvenord/loaded_database.h"
#include "tools/tarvenord/service_log.h"
#include "tools/tarvenord/service_settings.h"

namespace tarvenor::tools {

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
  std::atomic<std::uint64_t> files_scanned_{0};
  std::atomic<std::uint64_t> found_{0};
  std::atomic<std::uint64_t> errors_{0};
  std::atomic<std::uint64_t> limits_exceeded_{0};
};

// The name a detection gets for a file the limits stopped short of, as AlertExceedsMax reports
// it ("Heuristics.Limits.Exceeded.MaxScanSize", ...); "" for a reason that is no limit.
std::string ExceededLimitName(const std::string& partial_reason);

}  // namespace tarvenor::tools
