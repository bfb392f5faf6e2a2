#pragma once
// Whether a file found infected by an earlier scan is still the file that was found: a delete
// or quarantine from the history acts only on that very file.

#include <string>

#include "history/history_db.h"
#include "platform/file_system.h"

namespace tarvenor {

// Files up to this size get their SHA-256 recorded at detection; larger ones are told by size
// and modification time alone, so a scan never reads a huge file twice.
inline constexpr std::int64_t kMaxDigestedDetectionSize = 64 * 1024 * 1024;

// The record of the file at path found as name (UTF-8): its size and modification time as
// they are now, and its SHA-256 when it is a regular file of at most
// kMaxDigestedDetectionSize bytes that could be read. A file that cannot be looked at gets
// size -1, which never matches.
HistoryDetection RecordDetection(platform::FileSystem& fs, const std::string& path,
                                 const std::string& name);

enum class DetectionState {
  Unchanged,  // same size and modification time, and same SHA-256 when one was recorded
  Changed,    // some of those differ
  Missing,    // nothing (or no regular file) at the path
};

DetectionState CheckDetection(platform::FileSystem& fs, const HistoryDetection& detection);

}  // namespace tarvenor
