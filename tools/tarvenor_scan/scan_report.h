#pragma once
// What tarvenor-scan prints: one line per outcome, the progress line and the summary.
// Threads: outcomes arrive on scan-job threads (and on plug-in threads), so every member that
// they touch is guarded by one mutex; the lines keep the order in which the outcomes arrived.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvenor::tools {

struct ScanTotals {
  std::int64_t scanned = 0;  // outcomes clean or infected
  std::int64_t infected = 0;
  std::int64_t unreadable = 0;
  std::int64_t partly = 0;  // among scanned: containers not looked into fully
  std::uint64_t bytes = 0;  // size of the files counted in scanned
};

class ScanReport {
 public:
  // out receives the outcome lines, messages the diagnostics. progress is the terminal for
  // the progress line, or nullptr for none; width is that terminal's width in columns. With
  // infected_only, clean files are counted but not printed. With json, out receives one JSON
  // object per outcome instead of the plain line (FormatJsonOutcome). log, when given, receives
  // the plain lines as well (whatever json says), flushed line by line.
  ScanReport(std::FILE* out, std::FILE* messages, std::FILE* progress, int width,
             bool infected_only, bool json = false, std::FILE* log = nullptr);

  void Clean(const std::string& path, std::uint64_t bytes);
  // name is the malware name in code page 1251; quarantined_as is the quarantine id when the
  // file was moved there (", quarantined as ID" ends the plain line). member is the container
  // member the detection was made in ("" for the file's own bytes): the JSON object always
  // carries it, the plain line names it (FormatMemberNote) only with show_member.
  // quarantined_file is the file moved when path is a symbolic link (the file it points to),
  // said after the id: ", quarantined as ID (the file the link points to: FILE)".
  void Infected(const std::string& path, const std::string& name, std::uint64_t bytes,
                std::optional<std::int64_t> quarantined_as = std::nullopt,
                const std::string& member = {}, bool show_member = false,
                const std::string& quarantined_file = {});
  void Unreadable(const std::string& path);
  // A file clean as far as it was looked into; printed also with infected_only.
  void PartlyScanned(const std::string& path, const std::string& reason, std::uint64_t bytes);

  // A diagnostic line (UTF-8) on messages, after "tarvenor-scan: ".
  void Message(const std::string& text);
  // A log line that a plug-in sends (code page 1251), on messages after "plugin: ".
  void Log(const std::string& text);

  // Tells the user that the scan is being stopped. Written at once, without waiting for the
  // outcome line under way (which may be held up by a slow reader of the output), so the
  // notice shows as soon as the stop is taken.
  void InterruptNotice();

  // Ends the report: the progress line is cleared and every later outcome (one that a stopped
  // job still reports about the file it had in hand) is dropped.
  void Close();

  // Redraws the progress line when an outcome arrived since the last redraw. The caller
  // calls it at most ten times a second.
  void RefreshProgress();

  ScanTotals Totals() const;

  // For the scan history: the plain lines of the infected and unreadable files (UTF-8, without
  // "\n"), and each infected file's path with its detection name (UTF-8), in arrival order.
  std::vector<std::string> ProblemLines() const;
  std::vector<std::pair<std::string, std::string>> Detections() const;

 private:
  void WriteLine(std::FILE* stream, const std::string& line);  // mutex held
  // The outcome's plain line (to out unless json, and to the log) and JSON line. Mutex held.
  void WriteOutcome(const std::string& plain, const std::string& json, bool shown);
  void ClearProgress();  // mutex held

  mutable std::mutex mutex_;
  std::FILE* out_;
  std::FILE* messages_;
  std::FILE* progress_;
  int width_;
  bool infected_only_;
  bool json_;
  std::FILE* log_;
  bool closed_ = false;
  ScanTotals totals_;
  std::vector<std::string> problem_lines_;
  std::vector<std::pair<std::string, std::string>> detections_;
  std::string last_path_;
  bool progress_stale_ = false;
  bool progress_shown_ = false;
};

// The summary block, each line ending in "\n":
// ----------- SCAN SUMMARY ----------- / Known signatures / Scanned files / Infected files /
// Unreadable files / Partly scanned files (only when some were) / Data scanned (MiB, two decimals)
// / Time (seconds, three decimals). The line of a partly scanned file: "PATH: OK (partly scanned:
// REASON)\n", control characters escaped.
std::string FormatPartlyScanned(const std::string& path, const std::string& reason);
// The note after "FOUND" that names the member of a container: " (in MEMBER)", escaped; ""
// for a detection in the file's own bytes.
std::string FormatMemberNote(const std::string& member);

std::string FormatSummary(std::int32_t known_signatures, const ScanTotals& totals, double seconds);

// The outcomes of --json. One outcome as one JSON object on one line (no "\n"):
//   {"path":P,["path_b64":B,]"outcome":"clean"|"infected"|"unreadable"|"partly",["name":N,]
//    ["member":M,]["reason":R,]["quarantined_as":ID,]["quarantined_file":F,]["size":S]}
// P is the plain line's escaped path (EscapeForLine) as a JSON string; when the path's bytes are
// not valid UTF-8, P holds U+FFFD for the bad bytes and path_b64 the Base64 of the raw bytes.
// name (converted from code page 1251) only for infected, member only for a detection inside a
// container (its member path, levels joined by "//", escaped as P), reason only for partly, size
// for every outcome but unreadable; quarantined_file (escaped as P) only when the file moved into
// the quarantine was the one the link at P points to.
enum class JsonOutcome { Clean, Infected, Unreadable, Partly };
struct JsonOutcomeFields {
  std::string name_cp1251;
  std::uint64_t size = 0;
  std::optional<std::int64_t> quarantined_as;
  std::string quarantined_file;
  std::string member;
  std::string reason;
};
std::string FormatJsonOutcome(JsonOutcome outcome, const std::string& path,
                              const JsonOutcomeFields& fields);

// The summary object of --json, one line ending in "\n":
//   {"summary":true,"signatures":N,"scanned":N,"infected":N,"unreadable":N,"partly":N,
//    "bytes":N,"seconds":X,"status":S}   where status is the program's exit status.
std::string FormatJsonSummary(std::int32_t known_signatures, const ScanTotals& totals,
                              double seconds, int exit_status);

}  // namespace tarvenor::tools
