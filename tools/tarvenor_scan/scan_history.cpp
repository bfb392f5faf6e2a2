/*
 * Connects a scan run with the settings file and the history database. Before a scheduled scan,
 * ApplyScheduledSettings puts the stored areas into the options; after the scan, MakeHistoryEntry
 * gathers the report into an entry, RecordInHistory stores it, and the id it returns is what
 * NotifyDesktop hands on. The settings are read anew by each step that needs them.
 */
#include "tools/tarvenor_scan/scan_history.h"

#include <chrono>

#include "history/detection_state.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "settings/options_ini.h"
#include "settings/program_files.h"

namespace tarvenor::tools {
namespace {

bool ReadSettings(platform::FileSystem& fs, OptionsIni& settings, std::string& error) {
  return ReadProgramOptions(fs, LocateProgramFiles(fs, platform::ProgramFolder()), settings, error);
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::int64_t SecondsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool ApplyScheduledSettings(platform::FileSystem& fs, ScanOptions& options, std::string& error) {
  OptionsIni settings;
  if (!ReadSettings(fs, settings, error)) return false;
  if (settings.schedule_paths.empty()) {
    error = "the settings name no area for the scheduled scan (SCHEDULEPATH)";
    return false;
  }
  options.paths = settings.schedule_paths;
  // The settings can switch the quarantine on but not off, so --quarantine on the command line
  // holds whatever they say.
  options.quarantine = options.quarantine || settings.schedule_quarantine;
  options.history = true;
  return true;
}

HistoryEntry MakeHistoryEntry(platform::FileSystem& fs, const ScanOptions& options,
                              const ScanReport& report, std::int64_t started_at, ScanEnding ending,
                              const std::string& summary) {
  HistoryEntry entry;
  entry.started_at = started_at;
  entry.ended_at = SecondsSinceEpoch();
  entry.scheduled = options.scheduled;
  entry.areas = options.paths;
  const ScanTotals totals = report.Totals();
  entry.files = totals.scanned;
  entry.infected = totals.infected;
  entry.unreadable = totals.unreadable;
  entry.partly = totals.partly;
  entry.ending = ending;
  entry.report_lines = report.ProblemLines();
  for (const std::string& line : LinesOf(summary)) entry.report_lines.push_back(line);
  for (const auto& [path, name] : report.Detections())
    entry.detections.push_back(RecordDetection(fs, path, name));
  return entry;
}

std::optional<std::int64_t> RecordInHistory(platform::FileSystem& fs, const std::string& file,
                                            const HistoryEntry& entry, std::string& error) {
  OptionsIni settings;
  // Read before the database is opened, because pruning needs the limits: with unreadable settings
  // nothing is recorded.
  if (!ReadSettings(fs, settings, error)) return std::nullopt;
  std::error_code folder_error;
  // Keeps the trailing slash. For a bare file name rfind gives npos, npos + 1 wraps to 0, and the
  // empty folder skips the creation step.
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  if (!folder.empty() && !fs.CreateFolders(folder, folder_error)) {
    error = folder + ": " + folder_error.message();
    return std::nullopt;
  }
  try {
    HistoryDb db(file);
    const std::int64_t id = db.Add(entry);
    db.Prune(settings.history_max, settings.history_days, SecondsSinceEpoch());
    return id;
  } catch (const HistoryError& e) {
    error = e.what();
    return std::nullopt;
  }
}

void NotifyDesktop(const std::string& program_folder, std::int64_t id) {
  // The program name is appended directly, so program_folder must end with a slash.
  platform::RunAndWait(program_folder + "tarvenor", {"--notify-scan", std::to_string(id)}, true);
}

}  // namespace tarvenor::tools
