/*
 * Starts a program with its standard output and error sent to temporary files, waits for it to
 * end, then reads both files back beside the exit code and peak memory. Since files take the
 * output instead of pipes, a child that prints a lot cannot block while the parent is still
 * waiting. The other helpers lay out input folders before a run and split the captured text after
 * it.
 */
#include "tests/tools/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tarvenor::testing {
namespace {

std::string ReadFd(int fd) {
  std::string text;
  // The child writes through a duplicate of this descriptor and shares its offset, so without the
  // seek the read would start at the end and find nothing.
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

int TempFd() {
  char name[] = "/tmp/tarvenor-run-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The open descriptor keeps the nameless file alive, and its storage is freed once the last copy
  // is closed, even if the test dies early.
  unlink(name);
  return fd;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv) {
  const int out_fd = TempFd();
  const int err_fd = TempFd();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  RunResult result;
  if (rc == 0) {
    int status = 0;
    struct rusage usage {};
    // A signal may interrupt the wait while the child still runs, so EINTR alone is retried.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peak_rss_kib = usage.ru_maxrss;
    // An exit with status 2 gives 2, a death by signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadFd(out_fd);
  result.err = ReadFd(err_fd);
  close(out_fd);
  close(err_fd);
  // Thrown only now, so that a failed start also closes both descriptors.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/tarvenor-tools-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, std::string> FoundByFileName(const std::string& output) {
  std::map<std::string, std::string> found;
  for (const std::string& line : Lines(output)) {
    const auto colon = line.rfind(": ");
    if (colon == std::string::npos || !line.ends_with(" FOUND")) continue;
    // Skips the two characters of ": " and drops the six of " FOUND". For "/tmp/x.com:
    // AV-Test-File FOUND", colon is 10 and the size 30, which leaves 12 characters,
    // "AV-Test-File".
    std::string name = line.substr(colon + 2, line.size() - colon - 2 - 6);
    if (name.ends_with(".UNOFFICIAL")) name.resize(name.size() - 11);
    // Only the last path component is the key, so of two files with the same name in different
    // folders the later line wins.
    found[std::filesystem::path(line.substr(0, colon)).filename().string()] = name;
  }
  return found;
}

}  // namespace tarvenor::testing
