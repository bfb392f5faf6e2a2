#pragma once
// tarvenor-scan --list-history and --show-history ID: the user's scan history (the one the
// window's "История" dialog shows) as lines to read or as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_db.h"
#include "platform/file_system.h"

namespace tarvenor::tools {

// The entries of the history file, newest first, without report lines and detections; a file
// that does not exist yet is an empty history (nothing is created). nullopt with the reason in
// error when it cannot be read.
std::optional<std::vector<HistoryEntry>> ReadHistoryList(platform::FileSystem& fs,
                                                         const std::string& file,
                                                         std::string& error);

// One entry whole. found is false (and the result nullopt) when the history has no entry id;
// nullopt with found true and the reason in error when the history cannot be read.
std::optional<HistoryEntry> ReadHistoryEntry(platform::FileSystem& fs, const std::string& file,
                                             std::int64_t id, bool& found, std::string& error);

// --list-history: one line per entry, fields separated by tabs: ID, start (UTC,
// "YYYY-MM-DD HH:MM:SS"), "user" or "schedule", "finished", "interrupted" or "failed", files
// examined, infected files, then each area; control characters escaped (EscapeForLine).
// With json, one object per line:
//   {"id":N,"started_at":S,"ended_at":S,"scheduled":B,"ending":E,"areas":[A...],"files":N,
//    "infected":N,"unreadable":N,"partly":N}
// times in seconds since 1970-01-01 UTC, areas escaped as the plain lines.
std::string FormatHistoryList(const std::vector<HistoryEntry>& entries, bool json);

// --show-history ID: the entry's fields as "Name: value" lines, each detection as
// "Detected: PATH: NAME FOUND (SIZE bytes, SHA-256 HEX)" (the parts not known left out), then
// (when there are any) an empty line and the scan's report lines as they were recorded, control
// characters escaped. With json, the list's object with "report_lines":[L...] and
// "detections":[{"path":P,["path_b64":B,]"name":N[,"size":S][,"sha256":H]}...] on one line;
// P as in the scan's --json outcomes (escaped, with path_b64 when the bytes are not UTF-8).
std::string FormatHistoryEntry(const HistoryEntry& entry, bool json);


}  // namespace tarvenor::tools
