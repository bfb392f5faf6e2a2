/*
 * Turns scan outcomes into text: each outcome is counted, stored if it is a problem and written as
 * a plain or JSON line, while a progress line shares the terminal. An outcome method locks the
 * mutex, updates the totals, marks the progress line stale and passes the line through
 * WriteOutcome to WriteLine, which removes the progress line before printing. RefreshProgress
 * later draws it again from the same totals and last path. Close must come after the outcomes that
 * should count, since later ones are dropped. The private helpers expect the mutex held and do not
 * lock it, as it is not recursive. The Format functions keep no state.
 */
#include "tools/tarvenor_scan/scan_report.h"

#include <cinttypes>

#include "codec/cp1251.h"
#include "codec/display_text.h"
#include "tools/tarvenor_scan/json_text.h"

namespace tarvenor::tools {
namespace {

// Keeps the last max_columns characters of a UTF-8 text (a column per character), marking a
// cut with "...", so the progress line never wraps.
std::string FitTail(const std::string& text, std::size_t max_columns) {
  std::size_t columns = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++columns;
  if (columns <= max_columns) return text;
  // With no room for text after the dots, only dots are returned, or an empty string for 0; this
  // also keeps the subtraction below from wrapping.
  if (max_columns <= 3) return std::string(max_columns, '.');
  // Three columns go to the dots. For "abcdefgh" and 6 columns, drop is 8 - 3 = 5 and the result
  // is "...fgh".
  std::size_t drop = columns - (max_columns - 3);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      // Stopping only at the first byte of a character means the continuation bytes of the last
      // dropped one are skipped too, so no character is cut in half.
      if (drop == 0) break;
      --drop;
    }
    ++pos;
  }
  return "..." + text.substr(pos);
}

}  // namespace

// A width under 20, which includes 0 and negative values, is taken as 80, so width_ - 1 stays
// positive when RefreshProgress casts it to an unsigned type.
ScanReport::ScanReport(std::FILE* out, std::FILE* messages, std::FILE* progress, int width,
                       bool infected_only, bool json, std::FILE* log)
    : out_(out),
      messages_(messages),
      progress_(progress),
      width_(width < 20 ? 80 : width),
      infected_only_(infected_only),
      json_(json),
      log_(log) {}

void ScanReport::Clean(const std::string& path, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++totals_.scanned;
  totals_.bytes += bytes;
  last_path_ = path;
  progress_stale_ = true;
  WriteOutcome(
      EscapeForLine(path) + ": OK\n",
      json_ ? FormatJsonOutcome(JsonOutcome::Clean, path, {.name_cp1251 = {}, .size = bytes}) : "",
      !infected_only_);
}

void ScanReport::Infected(const std::string& path, const std::string& name, std::uint64_t bytes,
                          std::optional<std::int64_t> quarantined_as, const std::string& member,
                          bool show_member, const std::string& quarantined_file) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++totals_.scanned;
  ++totals_.infected;
  totals_.bytes += bytes;
  last_path_ = path;
  progress_stale_ = true;
  std::string note = quarantined_as ? ", quarantined as " + std::to_string(*quarantined_as) : "";
  // The plain line mentions the linked file only together with a quarantine id; FormatJsonOutcome
  // tests the two fields separately.
  if (quarantined_as && !quarantined_file.empty()) {
    note += " (the file the link points to: " + EscapeForLine(quarantined_file) + ")";
  }
  const std::string line = EscapeForLine(path) + ": " + EscapeForLine(Cp1251ToUtf8(name)) +
                           " FOUND" + (show_member ? FormatMemberNote(member) : "") + note;
  // Stored without the newline, but with the member and quarantine notes just as they are printed.
  problem_lines_.push_back(line);
  detections_.emplace_back(path, Cp1251ToUtf8(name));
  WriteOutcome(line + "\n",
               json_ ? FormatJsonOutcome(JsonOutcome::Infected, path,
                                         {.name_cp1251 = name,
                                          .size = bytes,
                                          .quarantined_as = quarantined_as,
                                          .quarantined_file = quarantined_file,
                                          .member = member})
                     : "",
               true);
}

void ScanReport::Unreadable(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Not added to scanned or bytes, so the files handled are scanned plus unreadable.
  ++totals_.unreadable;
  last_path_ = path;
  progress_stale_ = true;
  problem_lines_.push_back(EscapeForLine(path) + ": Unreadable ERROR");
  WriteOutcome(problem_lines_.back() + "\n",
               json_ ? FormatJsonOutcome(JsonOutcome::Unreadable, path, {}) : "", true);
}

void ScanReport::PartlyScanned(const std::string& path, const std::string& reason,
                               std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++totals_.scanned;
  // A partly scanned file counts in scanned as well, so partly is a subset and must not be added
  // to it.
  ++totals_.partly;
  totals_.bytes += bytes;
  last_path_ = path;
  progress_stale_ = true;
  const std::string line = FormatPartlyScanned(path, reason);
  // FormatPartlyScanned ends its line in a newline, which is cut off here because problem lines
  // are kept without one.
  problem_lines_.push_back(line.substr(0, line.size() - 1));
  JsonOutcomeFields fields;
  fields.size = bytes;
  fields.reason = reason;
  WriteOutcome(line, json_ ? FormatJsonOutcome(JsonOutcome::Partly, path, fields) : "", true);
}

std::string FormatPartlyScanned(const std::string& path, const std::string& reason) {
  return EscapeForLine(path) + ": OK (partly scanned: " + EscapeForLine(reason) + ")\n";
}

std::string FormatMemberNote(const std::string& member) {
  return member.empty() ? std::string() : " (in " + EscapeForLine(member) + ")";
}

// Messages and plug-in log lines do not test closed_, so they are still written after Close.
void ScanReport::Message(const std::string& text) {
  std::lock_guard lock(mutex_);
  WriteLine(messages_, "tarvenor-scan: " + EscapeForLine(text) + "\n");
}

void ScanReport::Log(const std::string& text) {
  std::lock_guard lock(mutex_);
  WriteLine(messages_, "plugin: " + EscapeForLine(Cp1251ToUtf8(text)) + "\n");
}

// Takes no lock, so it leaves progress_shown_ as it is; a later ClearProgress then just clears the
// row the cursor is on.
void ScanReport::InterruptNotice() {
  // progress_ is fixed at construction, and only the calling thread draws the progress line.
  std::fputs(progress_ != nullptr ? "\r\033[Ktarvenor-scan: interrupted\n"
                                  : "tarvenor-scan: interrupted\n",
             messages_);
  std::fflush(messages_);
}

void ScanReport::Close() {
  std::lock_guard lock(mutex_);
  // Clearing before closed_ is set, under one lock, leaves no progress line behind, as
  // RefreshProgress draws nothing once closed_ is true.
  ClearProgress();
  closed_ = true;
  std::fflush(out_);
}

void ScanReport::RefreshProgress() {
  if (progress_ == nullptr) return;
  std::lock_guard lock(mutex_);
  if (closed_ || !progress_stale_) return;
  progress_stale_ = false;
  char counts[96];
  std::snprintf(counts, sizeof counts,
                "%" PRId64 " files, %" PRId64 " infected: ", totals_.scanned + totals_.unreadable,
                totals_.infected);
  const std::string head = counts;
  // One column stays free so the cursor does not reach the edge and wrap. With width 80 and "12
  // files, 3 infected: " (22 characters), the path gets 79 - 22 = 57 columns. The comparison comes
  // first because the unsigned subtraction would wrap.
  const std::size_t room = static_cast<std::size_t>(width_ - 1) > head.size()
                               ? static_cast<std::size_t>(width_ - 1) - head.size()
                               : 0;
  const std::string line = head + FitTail(EscapeForLine(last_path_), room);
  std::fprintf(progress_, "\r\033[K%s", line.c_str());
  std::fflush(progress_);
  progress_shown_ = true;
}

ScanTotals ScanReport::Totals() const {
  // Returns a copy made under the lock, so the counts belong together even while outcomes still
  // arrive.
  std::lock_guard lock(mutex_);
  return totals_;
}

std::vector<std::string> ScanReport::ProblemLines() const {
  std::lock_guard lock(mutex_);
  return problem_lines_;
}

std::vector<std::pair<std::string, std::string>> ScanReport::Detections() const {
  std::lock_guard lock(mutex_);
  return detections_;
}

void ScanReport::WriteLine(std::FILE* stream, const std::string& line) {
  // The progress line shares the terminal with the other lines: take it away first, the
  // next refresh draws it again below the new line.
  if (progress_shown_) {
    ClearProgress();
    std::fputs(line.c_str(), stream);
    // Flushed at once so the line reaches the terminal before the next progress redraw, which may
    // go through another stream. Without a progress line, normal stream buffering applies and
    // Close flushes out_.
    std::fflush(stream);
    return;
  }
  std::fputs(line.c_str(), stream);
}

void ScanReport::WriteOutcome(const std::string& plain, const std::string& json, bool shown) {
  // The JSON text comes without a newline and the plain text with one, hence the difference.
  if (shown) WriteLine(out_, json_ ? json + "\n" : plain);
  // The log follows shown too, so clean files hidden by infected_only are missing from it as well.
  if (log_ != nullptr && shown) {
    std::fputs(plain.c_str(), log_);
    std::fflush(log_);
  }
}

void ScanReport::ClearProgress() {
  // progress_shown_ is set only after a draw, so past this test progress_ is not null.
  if (!progress_shown_) return;
  std::fputs("\r\033[K", progress_);
  std::fflush(progress_);
  progress_shown_ = false;
}

std::string FormatSummary(std::int32_t known_signatures, const ScanTotals& totals, double seconds) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "----------- SCAN SUMMARY -----------\n"
                "Known signatures: %" PRId32
                "\n"
                "Scanned files: %" PRId64
                "\n"
                "Infected files: %" PRId64
                "\n"
                "Unreadable files: %" PRId64 "\n",
                known_signatures, totals.scanned, totals.infected, totals.unreadable);
  // Copied out because the buffer is used again for the following lines.
  std::string text = buffer;
  if (totals.partly > 0) {
    std::snprintf(buffer, sizeof buffer, "Partly scanned files: %" PRId64 "\n", totals.partly);
    text += buffer;
  }
  std::snprintf(buffer, sizeof buffer, "Data scanned: %.2f MiB\nTime: %.3f sec\n",
                static_cast<double>(totals.bytes) / (1024.0 * 1024.0), seconds);
  return text + buffer;
}

std::string FormatJsonOutcome(JsonOutcome outcome, const std::string& path,
                              const JsonOutcomeFields& fields) {
  std::string line = "{\"path\":" + JsonString(EscapeForLine(path));
  // Escaping can change the path text, so the raw bytes are encoded here, from path itself.
  if (!IsValidUtf8(path)) line += ",\"path_b64\":\"" + Base64(path) + "\"";
  // Indexed by the enum's value, so the order must match JsonOutcome.
  static constexpr const char* kOutcomeNames[] = {"clean", "infected", "unreadable", "partly"};
  line += ",\"outcome\":\"" + std::string(kOutcomeNames[static_cast<int>(outcome)]) + "\"";
  if (outcome == JsonOutcome::Infected)
    line += ",\"name\":" + JsonString(Cp1251ToUtf8(fields.name_cp1251));
  if (!fields.member.empty()) line += ",\"member\":" + JsonString(EscapeForLine(fields.member));
  if (outcome == JsonOutcome::Partly) line += ",\"reason\":" + JsonString(fields.reason);
  // Tests whether an id is present, not its value, so id 0 would be written too.
  if (fields.quarantined_as)
    line += ",\"quarantined_as\":" + std::to_string(*fields.quarantined_as);
  if (!fields.quarantined_file.empty())
    line += ",\"quarantined_file\":" + JsonString(EscapeForLine(fields.quarantined_file));
  // A clean 5-byte "a.txt" gives {"path":"a.txt","outcome":"clean","size":5}. The path always
  // comes first, so each later field can start with its own comma.
  if (outcome != JsonOutcome::Unreadable) line += ",\"size\":" + std::to_string(fields.size);
  return line + "}";
}

std::string FormatJsonSummary(std::int32_t known_signatures, const ScanTotals& totals,
                              double seconds, int exit_status) {
  char buffer[512];
  // All values are numbers, so nothing needs escaping. Unlike an outcome object, this one carries
  // its own newline.
  std::snprintf(buffer, sizeof buffer,
                "{\"summary\":true,\"signatures\":%" PRId32 ",\"scanned\":%" PRId64
                ",\"infected\":%" PRId64 ",\"unreadable\":%" PRId64 ",\"partly\":%" PRId64
                ",\"bytes\":%" PRIu64 ",\"seconds\":%.3f,\"status\":%d}\n",
                known_signatures, totals.scanned, totals.infected, totals.unreadable, totals.partly,
                totals.bytes, seconds, exit_status);
  return buffer;
}

}  // namespace tarvenor::tools
