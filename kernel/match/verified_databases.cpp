/*
 * Each database checked becomes one text line: five decimal identity numbers, then its stored
 * checksum in hexadecimal. Known and Remember both build that line through Line and compare it as
 * text, so nothing is parsed back into numbers. No entries are held in memory: a lookup reads the
 * memo anew, and Remember rewrites it whole.
 */
#include "kernel/match/verified_databases.h"

#include <chrono>
#include <vector>

#include "codec/hex.h"

namespace tarvenor {
namespace {

// Entries kept, the newest last; older ones fall out.
constexpr std::size_t kMaxEntries = 64;
// How long after its last change a file may be noted.
constexpr std::int64_t kSettleNs = 2'000'000'000;

}  // namespace

VerifiedDatabases::VerifiedDatabases(platform::FileSystem& fs, std::string folder)
    : fs_(fs), folder_(std::move(folder)) {}

std::string VerifiedDatabases::Line(const platform::FileIdentity& identity,
                                    const Trailer& trailer) {
  std::string line = std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
                     std::to_string(identity.size) + " " + std::to_string(identity.modified_ns) +
                     " " + std::to_string(identity.changed_ns) + " ";
  AppendHex(line, trailer.data(), trailer.size());
  return line + "\n";
}

bool VerifiedDatabases::Known(const platform::FileIdentity& identity,
                              const Trailer& trailer) const {
  if (folder_.empty()) return false;
  std::string content;
  std::error_code error;
  if (!fs_.ReadWholeFile(Path(), content, error)) return false;
  const std::string line = Line(identity, trailer);
  // A match must begin at a line start; otherwise an entry for device 15 would also answer for
  // device 5. The newline that ends the line bounds the other side.
  return content.starts_with(line) || content.find("\n" + line) != std::string::npos;
}

void VerifiedDatabases::Remember(const platform::FileIdentity& identity, const Trailer& trailer) {
  if (folder_.empty()) return;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A time ahead of the clock gives a negative difference, so such a file is not noted either.
  if (now - identity.changed_ns < kSettleNs || now - identity.modified_ns < kSettleNs) return;
  std::string content;
  std::error_code error;
  fs_.ReadWholeFile(Path(), content, error);
  const std::string line = Line(identity, trailer);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // a cut last line is dropped
    std::string kept = content.substr(start, end + 1 - start);
    // Another state of the same file is out of date.
    const platform::FileIdentity same{identity.device, identity.inode};
    // The space after the inode keeps inode 12 from also dropping the entry of inode 123.
    const std::string prefix = std::to_string(same.device) + " " + std::to_string(same.inode) + " ";
    if (kept != line && !kept.starts_with(prefix)) lines.push_back(std::move(kept));
    start = end + 1;
  }
  // An equal line was dropped above, so noting a file again moves it to the newest place.
  lines.push_back(line);
  // With 65 lines, the first one goes.
  if (lines.size() > kMaxEntries) lines.erase(lines.begin(), lines.end() - kMaxEntries);
  std::string out;
  for (const std::string& l : lines) out += l;
  if (!fs_.CreateFolders(folder_, error)) return;
  fs_.WriteFileAtomically(Path(), out, error);  // a failure only costs a check next time
}

}  // namespace tarvenor
