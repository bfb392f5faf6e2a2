#include "tools/tarvenor_scan/scan_report.h"

#include <cinttypes>

#include "kernel/display_text.h"
#include "platform/cp1251.h"

namespace tarvenor::tools {
namespace {

// Keeps the last max_columns characters of a UTF-8 text (a column per character), marking a
// cut with "...", so the progress line never wraps.
std::string FitTail(const std::string& text, std::size_t max_columns) {
  std::size_t columns = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++columns;
  if (columns <= max_columns) return text;
  if (max_columns <= 3) return std::string(max_columns, '.');
  std::size_t drop = columns - (max_columns - 3);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      if (drop == 0) break;
      --drop;
    }
    ++pos;
  }
  return "..." + text.substr(pos);
}

}  // namespace

ScanReport::ScanReport(std::FILE* out, std::FILE* messages, std::FILE* progress, int width,
                       bool infected_only)
    : out_(out),
      messages_(messages),
      progress_(progress),
      width_(width < 20 ? 80 : width),
      infected_only_(infected_only) {}

void ScanReport::Clean(const std::string& path, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++totals_.scanned;
  totals_.bytes += bytes;
  last_path_ = path;
  progress_stale_ = true;
  if (!infected_only_) WriteLine(out_, EscapeForLine(path) + ": OK\n");
}

void ScanReport::Infected(const std::string& path, const std::string& name, std::uint64_t bytes,
                          const std::string& note) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++totals_.scanned;
  ++totals_.infected;
  totals_.bytes += bytes;
  last_path_ = path;
  progress_stale_ = true;
  WriteLine(out_, EscapeForLine(path) + ": " + EscapeForLine(platform::Cp1251ToUtf8(name)) +
                      " FOUND" + note + "\n");
}

void ScanReport::Unreadable(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++totals_.unreadable;
  last_path_ = path;
  progress_stale_ = true;
  WriteLine(out_, EscapeForLine(path) + ": Unreadable ERROR\n");
}

void ScanReport::PartlyScanned(const std::string& path, const std::string& reason,
                               std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++totals_.scanned;
  ++totals_.partly;
  totals_.bytes += bytes;
  last_path_ = path;
  progress_stale_ = true;
  WriteLine(out_, FormatPartlyScanned(path, reason));
}

std::string FormatPartlyScanned(const std::string& path, const std::string& reason) {
  return EscapeForLine(path) + ": OK (partly scanned: " + EscapeForLine(reason) + ")\n";
}

std::string FormatMemberNote(const std::string& member) {
  return member.empty() ? std::string() : " (in " + EscapeForLine(member) + ")";
}

void ScanReport::Message(const std::string& text) {
  std::lock_guard lock(mutex_);
  WriteLine(messages_, "tarvenor-scan: " + EscapeForLine(text) + "\n");
}

void ScanReport::Log(const std::string& text) {
  std::lock_guard lock(mutex_);
  WriteLine(messages_, "plugin: " + EscapeForLine(platform::Cp1251ToUtf8(text)) + "\n");
}

void ScanReport::InterruptNotice() {
  // progress_ is fixed at construction, and only the calling thread draws the progress line.
  std::fputs(progress_ != nullptr ? "\r\033[Ktarvenor-scan: interrupted\n"
                                  : "tarvenor-scan: interrupted\n",
             messages_);
  std::fflush(messages_);
}

void ScanReport::Close() {
  std::lock_guard lock(mutex_);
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
  const std::size_t room = static_cast<std::size_t>(width_ - 1) > head.size()
                               ? static_cast<std::size_t>(width_ - 1) - head.size()
                               : 0;
  const std::string line = head + FitTail(EscapeForLine(last_path_), room);
  std::fprintf(progress_, "\r\033[K%s", line.c_str());
  std::fflush(progress_);
  progress_shown_ = true;
}

ScanTotals ScanReport::Totals() const {
  std::lock_guard lock(mutex_);
  return totals_;
}

void ScanReport::WriteLine(std::FILE* stream, const std::string& line) {
  // The progress line shares the terminal with the other lines: take it away first, the
  // next refresh draws it again below the new line.
  if (progress_shown_) {
    ClearProgress();
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
    return;
  }
  std::fputs(line.c_str(), stream);
}

void ScanReport::ClearProgress() {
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
  std::string text = buffer;
  if (totals.partly > 0) {
    std::snprintf(buffer, sizeof buffer, "Partly scanned files: %" PRId64 "\n", totals.partly);
    text += buffer;
  }
  std::snprintf(buffer, sizeof buffer, "Data scanned: %.2f MiB\nTime: %.3f sec\n",
                static_cast<double>(totals.bytes) / (1024.0 * 1024.0), seconds);
  return text + buffer;
}

}  // namespace tarvenor::tools
