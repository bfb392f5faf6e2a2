#include "tools/trav_sigtool/compile_report.h"

namespace tarvenor::tools {
namespace {

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "(KIND: N, ...)" of skipped members or files, a name without extension shown as such.
template <typename Map>
std::string ByKind(const Map& counts) {
  std::string text;
  for (const auto& [kind, count] : counts)
    text += (text.empty() ? "" : ", ") + (kind.empty() ? std::string("no extension") : kind) +
            ": " + std::to_string(count);
  return " (" + text + ")";
}

template <typename Map>
std::size_t Total(const Map& counts) {
  std::size_t total = 0;
  for (const auto& [kind, count] : counts) total += static_cast<std::size_t>(count);
  return total;
}

}  // namespace

std::string DescribeReport(const sigsource::SourceReport& report) {
  std::string line = report.source + ": " + Counted(report.records, "record", "records") + ", " +
                     std::to_string(report.allowed) + " allow-listed, " +
                     Counted(report.ignore_names, "ignore name", "ignore names") + ", " +
                     std::to_string(report.SkippedTotal()) + " skipped";
  if (!report.skipped.empty()) line += ByKind(report.skipped);
  return line;
}

std::vector<std::string> DescribeOutcome(const sigsource::SourceOutcome& outcome) {
  std::vector<std::string> lines;
  if (outcome.header) {
    const auto& header = *outcome.header;
    std::string line = outcome.source + ": version " + std::to_string(header.version) + " of " +
                       header.build_time + " by " + header.builder + ", " +
                       Counted(header.signatures, "signature", "signatures") + ", " +
                       Counted(static_cast<std::size_t>(outcome.verified), "member", "members") +
                       " checked against .info; " +
                       Counted(outcome.reports.size(), "member", "members") + " imported, " +
                       std::to_string(Total(outcome.skipped)) + " skipped";
    if (!outcome.skipped.empty()) line += ByKind(outcome.skipped) + ", kinds not imported";
    lines.push_back(line);
    for (const auto& report : outcome.reports) lines.push_back("  " + DescribeReport(report));
    return lines;
  }
  if (outcome.folder) {
    std::string line = outcome.source + ": folder, " +
                       Counted(outcome.files.size(), "source", "sources") + " read, " +
                       Counted(Total(outcome.skipped), "file", "files") + " skipped";
    if (!outcome.skipped.empty()) line += ByKind(outcome.skipped) + ", kinds not imported";
    lines.push_back(line);
    for (const auto& file : outcome.files)
      for (const auto& file_line : DescribeOutcome(file)) lines.push_back("  " + file_line);
    return lines;
  }
  for (const auto& report : outcome.reports) lines.push_back(DescribeReport(report));
  return lines;
}

}  // namespace tarvenor::tools
