/*
 * Reads the scan history for the listing options and turns its entries into text. The two Read
 * functions check that the history file exists before a HistoryDb is opened on it, so a missing
 * file is told apart from an unreadable one. The two Format functions work on entries alone and
 * build either plain lines or JSON, sharing EndingWord and, for JSON, JsonEntryStart. Errors
 * travel through the error string, which callers must pass in empty because the Read functions
 * test it to learn what the existence check found.
 */
#include "tools/tarvenor_scan/history_listing.h"

#include <cstdio>
#include <system_error>

#include "codec/display_text.h"
#include "tools/tarvenor_scan/json_text.h"

namespace tarvenor::tools {
namespace {

// Whether the history file exists; false with error set when that cannot be told.
bool HistoryFileExists(platform::FileSystem& fs, const std::string& file, std::string& error) {
  platform::FileStatus status;
  std::error_code stat_error;
  if (fs.StatFile(file, status, stat_error)) return true;
  // A missing file leaves error untouched; any other failure, such as a folder that may not be
  // entered, fills it. Callers rely on this difference.
  if (stat_error != std::errc::no_such_file_or_directory)
    error = file + ": " + stat_error.message();
  return false;
}

const char* EndingWord(ScanEnding ending) {
  switch (ending) {
    case ScanEnding::Finished:
      return "finished";
    case ScanEnding::Interrupted:
      return "interrupted";
    case ScanEnding::Failed:
      return "failed";
  }
  // Reached only by a value outside the three enumerators. The switch has no default, so a
  // compiler can warn when a new ending is left out.
  return "unknown";
}

// A recorded report line is display text already (paths in it escaped when it was written):
// only control characters are escaped, so that a line can never drive the terminal or forge
// another line, and its backslashes stay as recorded.
std::string ControlsEscaped(const std::string& line) {
  std::string text;
  for (const char c : line) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would compare as -61, fall below 0x20 and be
    // escaped. The cast keeps bytes from 0x80 up as they are.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char octal[8];
      // Three octal digits give a fixed width: ESC (0x1B) becomes \033, four characters and the
      // terminator, which fit the buffer.
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      text += octal;
    } else {
      text += c;
    }
  }
  return text;
}

// The key goes into the text unescaped, so it must need no JSON escaping. The readable form can
// lose bytes that are not UTF-8, hence the check on the raw path and the second field, which
// carries the exact bytes.
std::string JsonPath(const std::string& key, const std::string& path) {
  std::string text = "\"" + key + "\":" + JsonString(EscapeForLine(path));
  if (!IsValidUtf8(path)) text += ",\"" + key + "_b64\":\"" + Base64(path) + "\"";
  return text;
}

// The fields the list and the whole entry share, without the closing brace.
std::string JsonEntryStart(const HistoryEntry& entry) {
  std::string text = "{\"id\":" + std::to_string(entry.id) +
                     ",\"started_at\":" + std::to_string(entry.started_at) +
                     ",\"ended_at\":" + std::to_string(entry.ended_at) +
                     ",\"scheduled\":" + (entry.scheduled ? "true" : "false") + ",\"ending\":\"" +
                     EndingWord(entry.ending) + "\",\"areas\":[";
  for (std::size_t i = 0; i < entry.areas.size(); ++i)
    text += (i > 0 ? "," : "") + JsonString(EscapeForLine(entry.areas[i]));
  text += "],\"files\":" + std::to_string(entry.files) +
          ",\"infected\":" + std::to_string(entry.infected) +
          ",\"unreadable\":" + std::to_string(entry.unreadable) +
          ",\"partly\":" + std::to_string(entry.partly);
  return text;
}

}  // namespace

std::optional<std::vector<HistoryEntry>> ReadHistoryList(platform::FileSystem& fs,
                                                         const std::string& file,
                                                         std::string& error) {
  if (!HistoryFileExists(fs, file, error)) {
    // An empty error here means the file is missing, which counts as a history without entries,
    // not as a failure.
    if (!error.empty()) return std::nullopt;
    return std::vector<HistoryEntry>{};
  }
  try {
    HistoryDb db(file);
    return db.List();
  } catch (const HistoryError& e) {
    error = e.what();
    return std::nullopt;
  }
}

std::optional<HistoryEntry> ReadHistoryEntry(platform::FileSystem& fs, const std::string& file,
                                             std::int64_t id, bool& found, std::string& error) {
  found = false;
  if (!HistoryFileExists(fs, file, error)) {
    // With no file there is no such entry, so found stays false; if the check itself failed, found
    // turns true to mark the result as an error instead of an unknown id.
    found = !error.empty();
    return std::nullopt;
  }
  try {
    HistoryDb db(file);
    auto entry = db.Find(id);
    found = entry.has_value();
    return entry;
  } catch (const HistoryError& e) {
    // Set although nothing was found, so that the caller reports error and not an unknown id.
    found = true;
    error = e.what();
    return std::nullopt;
  }
}

std::string FormatHistoryList(const std::vector<HistoryEntry>& entries, bool json) {
  std::string text;
  for (const HistoryEntry& entry : entries) {
    if (json) {
      text += JsonEntryStart(entry) + "}\n";
      continue;
    }
    text += std::to_string(entry.id) + "\t" + UtcDateText(entry.started_at) + "\t" +
            (entry.scheduled ? "schedule" : "user") + "\t" + EndingWord(entry.ending) + "\t" +
            std::to_string(entry.files) + "\t" + std::to_string(entry.infected);
    for (const std::string& area : entry.areas) text += "\t" + EscapeForLine(area);
    text += "\n";
  }
  return text;
}

std::string FormatHistoryEntry(const HistoryEntry& entry, bool json) {
  if (json) {
    // Report lines skip EscapeForLine, unlike paths and areas: they were escaped when recorded,
    // and a second pass would change them.
    std::string text = JsonEntryStart(entry) + ",\"report_lines\":[";
    for (std::size_t i = 0; i < entry.report_lines.size(); ++i)
      text += (i > 0 ? "," : "") + JsonString(entry.report_lines[i]);
    text += "],\"detections\":[";
    for (std::size_t i = 0; i < entry.detections.size(); ++i) {
      const HistoryDetection& detection = entry.detections[i];
      text += (i > 0 ? ",{" : "{") + JsonPath("path", detection.path) +
              ",\"name\":" + JsonString(detection.name);
      // A negative size means unknown and is left out, while 0 is a real size and is printed.
      if (detection.size >= 0) text += ",\"size\":" + std::to_string(detection.size);
      if (!detection.sha256.empty()) text += ",\"sha256\":\"" + detection.sha256 + "\"";
      text += "}";
    }
    return text + "]}\n";
  }
  std::string text = "Scan: " + std::to_string(entry.id) + "\n";
  text += "Started: " + UtcDateText(entry.started_at) + " UTC\n";
  text += "Ended: " + UtcDateText(entry.ended_at) + " UTC\n";
  text += std::string("Started by: ") + (entry.scheduled ? "schedule" : "user") + "\n";
  text += std::string("Ending: ") + EndingWord(entry.ending) + "\n";
  for (const std::string& area : entry.areas) text += "Area: " + EscapeForLine(area) + "\n";
  text += "Scanned files: " + std::to_string(entry.files) + "\n";
  text += "Infected files: " + std::to_string(entry.infected) + "\n";
  text += "Unreadable files: " + std::to_string(entry.unreadable) + "\n";
  text += "Partly scanned files: " + std::to_string(entry.partly) + "\n";
  for (const HistoryDetection& detection : entry.detections) {
    text += "Detected: " + EscapeForLine(detection.path) + ": " + EscapeForLine(detection.name) +
            " FOUND";
    // Collects the known parts: size 68 with a hash gives "68 bytes, SHA-256 ...", a hash alone
    // gives no leading comma, and with neither the parentheses are dropped.
    std::string known;
    if (detection.size >= 0) known = std::to_string(detection.size) + " bytes";
    if (!detection.sha256.empty())
      known += (known.empty() ? "" : ", ") + ("SHA-256 " + detection.sha256);
    text += known.empty() ? "\n" : " (" + known + ")\n";
  }
  if (!entry.report_lines.empty()) text += "\n";
  for (const std::string& line : entry.report_lines) text += ControlsEscaped(line) + "\n";
  return text;
}

}  // namespace tarvenor::tools
