#pragma once
// Runs the real command-line programs for the tests, on fixtures made at run time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/standard_test_file.h"

namespace tarvenor::testing {

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal number when a signal ended it
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the program's largest resident set (getrusage's ru_maxrss)
};

// Runs argv[0] with the arguments argv[1...], standard input from /dev/null, and waits for it.
RunResult RunProgram(const std::vector<std::string>& argv);

// A temporary folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // path() / relative as a string; folders on the way are created.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);

// The lines of text, without their "\n".
std::vector<std::string> Lines(const std::string& text);

// Files a scanner's output reports infected, by file name, from lines "PATH: NAME FOUND"; the
// peer's ".UNOFFICIAL" suffix (its mark for sets it did not sign) is taken off.
std::map<std::string, std::string> FoundByFileName(const std::string& output);

}  // namespace tarvenor::testing
