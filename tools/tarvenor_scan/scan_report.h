#pragma once
// What tarvenor-scan prints: one line per outcome, the progress line and the summary.
// Outcomes arrive on scan-job threads (and on plug-in threads), so every member that they
// touch is guarded by one mutex; the lines keep the order in which the outcomes arrived.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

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
  // infected_only, clean files are counted but not printed.
  ScanReport(std::FILE* out, std::FILE* messages, std::FILE* progress, int width,
             bool infected_only);

  void Clean(const std::string& path, std::uint64_t bytes);
  // name is the malware name in code page 1251; note (UTF-8) ends the line after "FOUND".
  void Infected(const std::string& path, const std::string& name, std::uint64_t bytes,
                const std::string& note = {});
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

 private:
  void WriteLine(std::FILE* stream, const std::string& line);  // mutex held
  void ClearProgress();                                        // mutex held

  mutable std::mutex mutex_;
  std::FILE* out_;
  std::FILE* messages_;
  std::FILE* progress_;
  int width_;
  bool infected_only_;
  bool closed_ = false;
  ScanTotals totals_;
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

}  // namespace tarvenor::tools
