/*
 * Turns what an import reported into lines of text and leaves the printing to the caller.
 * DescribeOutcome picks one of three shapes: a folder, a packed set with a header, or plain
 * reports. It calls itself for the files of a folder, while DescribeReport supplies the lines of a
 * single report. Nesting shows as indentation, which Indented adds one level at a time on the way
 * back up.
 */
#include "tools/trav_sigtool/compile_report.h"

namespace tarvenor::tools {
namespace {

// " (KIND: N, ...), kinds not imported" of skipped members or files; "" when there are none.
std::string ByKind(const std::map<std::string, int>& counts) {
  if (counts.empty()) return "";
  std::string text;
  // The map iterates in key order, so kinds come out sorted with the empty one first: {"": 2,
  // "txt": 1} gives " (no extension: 2, txt: 1), kinds not imported".
  for (const auto& [kind, count] : counts)
    text += (text.empty() ? "" : ", ") + (kind.empty() ? std::string("no extension") : kind) +
            ": " + std::to_string(count);
  return " (" + text + "), kinds not imported";
}

int Total(const std::map<std::string, int>& counts) {
  int total = 0;
  for (const auto& [kind, count] : counts) total += count;
  return total;
}

// Each call adds two spaces. A "  skipped" line of a member, inside a packed set, inside a folder,
// therefore ends up with six.
void Indented(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  for (const auto& line : more) lines.push_back("  " + line);
}

}  // namespace

std::vector<std::string> DescribeReport(const sigsource::SourceReport& report) {
  std::string line = report.source + ": " + std::to_string(report.records) + " record(s)";
  if (report.allowed > 0) line += ", " + std::to_string(report.allowed) + " allow-list hash(es)";
  if (report.ignore_names > 0)
    line += ", " + std::to_string(report.ignore_names) + " ignored name(s)";
  line += ", " + std::to_string(report.SkippedTotal()) + " skipped";
  std::vector<std::string> lines = {line};
  for (const auto& [reason, count] : report.skipped)
    lines.push_back("  skipped " + std::to_string(count) + ": " + reason);
  return lines;
}

std::vector<std::string> DescribeOutcome(const sigsource::SourceOutcome& outcome) {
  std::vector<std::string> lines;
  if (outcome.folder) {
    lines.push_back(outcome.source + ": folder, " + std::to_string(outcome.files.size()) +
                    " source(s) read, " + std::to_string(Total(outcome.skipped)) +
                    " file(s) skipped" + ByKind(outcome.skipped));
    for (const auto& file : outcome.files) Indented(lines, DescribeOutcome(file));
    return lines;
  }
  // The header is dereferenced only behind this test; an outcome without one falls through to the
  // unindented reports below.
  if (outcome.header) {
    const auto& header = *outcome.header;
    lines.push_back(outcome.source + ": version " + std::to_string(header.version) + " of " +
                    header.build_time + " by " + header.builder + ", " +
                    std::to_string(header.signatures) + " signature(s), " +
                    std::to_string(outcome.verified) + " member(s) checked against .info; " +
                    std::to_string(outcome.reports.size()) + " member(s) imported, " +
                    std::to_string(Total(outcome.skipped)) + " skipped" + ByKind(outcome.skipped));
    for (const auto& report : outcome.reports) Indented(lines, DescribeReport(report));
    return lines;
  }
  for (const auto& report : outcome.reports) {
    const auto more = DescribeReport(report);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

}  // namespace tarvenor::tools
