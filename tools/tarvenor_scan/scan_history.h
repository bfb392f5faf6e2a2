#pragma once
// tarvenor-scan --history and --scheduled: the run recorded in the user's scan history, the
// scheduled run's settings read from Options.ini, and its desktop notice.

#include <cstdint>
#include <optional>
#include <string>

#include "history/history_db.h"
#include "platform/file_system.h"
#include "tools/tarvenor_scan/scan_options.h"
#include "tools/tarvenor_scan/scan_report.h"

namespace tarvenor::tools {

// --scheduled: the areas (SCHEDULEPATH) and the quarantine choice (SCHEDULEQUARANTINE) of the
// settings file, read now, so that a settings change reaches the next run without touching the
// units; the run is recorded in the history. False with a message when the file cannot be read
// or names no area.
bool ApplyScheduledSettings(platform::FileSystem& fs, ScanOptions& options, std::string& error);

// The history record of a run that started at started_at and ended now: the areas, the
// report's totals, problem lines and detections (each looked at again now, see
// RecordDetection), and the summary lines.
HistoryEntry MakeHistoryEntry(platform::FileSystem& fs, const ScanOptions& options,
                              const ScanReport& report, std::int64_t started_at, ScanEnding ending,
                              const std::string& summary);

// Adds entry to the history file (its folder made when missing), then prunes it by the
// settings' HISTORYMAX and HISTORYDAYS. The new id, or nullopt with the reason in error.
std::optional<std::int64_t> RecordInHistory(platform::FileSystem& fs, const std::string& file,
                                            const HistoryEntry& entry, std::string& error);

// The end of a scheduled run that found something: runs the window program of program_folder
// in its notify-only mode (`tarvenor --notify-scan ID`, standard output and error kept) and
// waits for it, so that the notice and a window opened from it stay in the scheduled run's
// service. The window program decides whether anything is shown; a missing program, or one
// that fails, changes nothing about the run.
void NotifyDesktop(const std::string& program_folder, std::int64_t id);

// Seconds since 1970-01-01 UTC.
std::int64_t SecondsSinceEpoch();

}  // namespace tarvenor::tools
