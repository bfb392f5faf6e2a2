/*
 * Builds hostile file trees, runs programs on them and compares what was reported with what was
 * expected. RunAs captures a program's output; ParseScanOutput turns a scan's lines into a map
 * from path to outcome, PredictWithFind builds such a map from find's listing, and Differences
 * describes where two maps disagree. Trees may be deeper than a path can be long, so they are
 * built, written to and removed through folder descriptors, one level at a time. Scratch owns the
 * folder the trees live in and empties it at the end.
 */
#include "tests/hostile/hostile_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "codec/hex.h"
#include "kernel/match/signature_db.h"

namespace tarvenor::hostile {
namespace {

// The names in the folder open as dir_fd, without "." and ".."; sub-folders are opened up
// (mode 0700) so that they can be entered and emptied.
std::vector<std::string> TakeNames(int dir_fd, std::vector<std::string>& folders) {
  std::vector<std::string> files;
  // A second descriptor for the same folder, because fdopendir takes it over and closedir closes
  // it; the caller's dir_fd stays open. If this fails, the folder is treated as having no names.
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    return files;
  }
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    // Links are not followed: a link to a folder is listed with the files, so it is unlinked and
    // its target is left alone.
    if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      fchmodat(dir_fd, entry->d_name, 0700, 0);
      folders.emplace_back(entry->d_name);
    } else {
      files.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return files;
}

// Removes the entry name inside the folder open as parent_fd, whatever it holds. One folder
// descriptor at a time and no recursion, so any depth goes: the removal steps down into the
// first sub-folder left, and once a folder is empty steps back up through ".." to remove it.
void RemoveAt(int parent_fd, const char* name) {
  struct stat info {};
  if (fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlinkat(parent_fd, name, 0);
    return;
  }
  fchmodat(parent_fd, name, 0700, 0);
  std::vector<std::string> path = {name};  // the folder names from parent_fd down
  // Folders that could not be removed are not entered again.
  std::set<std::pair<dev_t, ino_t>> stuck;
  int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd >= 0) {
    std::vector<std::string> folders;
    for (const std::string& file : TakeNames(fd, folders)) unlinkat(fd, file.c_str(), 0);
    int next = -1;
    for (const std::string& folder : folders) {
      struct stat sub {};
      if (fstatat(fd, folder.c_str(), &sub, AT_SYMLINK_NOFOLLOW) != 0 ||
          stuck.count({sub.st_dev, sub.st_ino}) != 0) {
        continue;
      }
      next = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        path.push_back(folder);
        break;
      }
    }
    // No sub-folder is left that can be entered. For a/b the path grows to {a, b}; b is removed
    // through "..", a is listed again and found empty, then removed through parent_fd, and next =
    // -1 ends the loop.
    if (next < 0) {
      // Empty as far as it can be emptied: remove it from the folder above.
      struct stat self {};
      fstat(fd, &self);
      const bool top = path.size() == 1;
      next = top ? -1 : openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (unlinkat(top ? parent_fd : next, path.back().c_str(), AT_REMOVEDIR) != 0) {
        // Without this the folder above would list it again and step back into it forever.
        stuck.insert({self.st_dev, self.st_ino});
      }
      path.pop_back();
    }
    close(fd);
    fd = next;
  }
}

// Gives -1 for anything but an octal digit; 0 is a valid digit, so callers test for >= 0.
int Unescape(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// Undoes tarvenor-scan's escaping: "\\" is a backslash, "\ooo" one byte in octal.
std::string UnescapeLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The pair is tried first, so an escaped backslash followed by digits stays a backslash and
    // digits. "\012" gives 0 * 64 + 1 * 8 + 2 = 10, a line break. A backslash that starts neither
    // form is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && Unescape(text[i + 1]) >= 0 &&
               Unescape(text[i + 2]) >= 0 && Unescape(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(Unescape(text[i + 1]) * 64 + Unescape(text[i + 2]) * 8 +
                                      Unescape(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size is compared first, as the subtraction below would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output goes to temporary files and not to pipes, so a child that writes a lot never waits for a
// reader. The child's own failures come back as exit codes: 125 for the working folder, 126 for
// the change of user, 127 for a program that cannot be started.
ProgramResult RunAs(const std::vector<std::string>& argv, std::optional<uid_t> uid,
                    const std::string& cwd) {
  char out_name[] = "/tmp/tarvenor-hostile-out-XXXXXX";
  char err_name[] = "/tmp/tarvenor-hostile-err-XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    // The descriptors are in place before the user changes, so the child can write to files that
    // its new user could not open.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
    if (uid) {
      const passwd* user = getpwuid(*uid);
      const gid_t gid = user != nullptr ? user->pw_gid : *uid;
      // The order matters: once setuid has given up root, the groups could no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*uid) != 0) _exit(126);
    }
    // execv does not search PATH, so argv[0] must be a path. It returns only on failure, and _exit
    // then ends the child without running the parent's exit handlers or flushing its copied
    // buffers.
    execv(args[0], args.data());
    _exit(127);
  }
  ProgramResult result;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal becomes 128 plus its number, so signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(out_fd);
  close(err_fd);
  result.out = ReadWholeFile(out_name);
  result.err = ReadWholeFile(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

std::optional<uid_t> NobodyWhenRoot() {
  // Only a root process can count on switching to another user, so without root there is nobody to
  // offer.
  if (geteuid() != 0) return std::nullopt;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return nobody->pw_uid;
}

Scratch::Scratch(const std::string& base) {
  std::string pattern = base + "/tarvenor-hostile-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  root_ = pattern;
  // mkdtemp makes the folder with mode 0700; a program run as another user must be able to enter
  // it.
  chmod(root_.c_str(), 0755);
}

Scratch::~Scratch() {
  const std::size_t slash = root_.rfind('/');
  // An entry is removed through the folder above it, so the path is split at its last slash:
  // "/tmp" is opened and the name behind it goes to RemoveAt.
  const int parent = open(root_.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  RemoveAt(parent, root_.c_str() + slash + 1);
  close(parent);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed before the state is tested, so a failure while flushing the last bytes counts too.
  out.close();
  return static_cast<bool>(out);
}

// The returned path ends in a slash, so a file name can be appended directly.
std::string MakeMarkerDatabase(const std::string& parent) {
  const std::string folder = parent + "/db/";
  mkdir(folder.c_str(), 0755);
  // The record holds the marker as hex text: a byte 'E' becomes "45".
  const std::string hex = ToHex(kMarker, HexCase::kUpper);
  const TSignatureRecord record = TSignatureRecord::Make(kMarkerName, kSigKindHexPattern, hex);
  WriteFile(folder + "hostile.av",
            std::string(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes));
  return folder;
}

// Returns the number of files made, or -1 on failure. A file goes into the levels that file_every
// divides: depth 10 with 3 gives levels 3, 6 and 9, so 3 files. file_every must not be 0. The
// sub-folders must not exist yet, as mkdirat fails on a name already taken.
int MakeDeepTree(const std::string& folder, int depth, const std::string& name,
                 const std::string& file_name, int file_every, const std::string& content) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int files = 0;
  for (int level = 1; level <= depth; ++level) {
    if (mkdirat(fd, name.c_str(), 0755) != 0) {
      close(fd);
      return -1;
    }
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The upper folder is closed as soon as the lower one is open, so depth does not use up
    // descriptors.
    close(fd);
    if (next < 0) return -1;
    fd = next;
    if (level % file_every == 0) {
      const int file = openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (file < 0 ||
          write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        close(fd);
        return -1;
      }
      close(file);
      ++files;
    }
  }
  close(fd);
  return files;
}

// Goes down folders that already exist, so name and depth must fit a tree made before; depth 0
// writes into folder itself. A step that fails leaves fd at -1, which ends the loop and gives
// false. An existing file is overwritten.
bool WriteDeep(const std::string& folder, int depth, const std::string& name,
               const std::string& file_name, const std::string& content) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; fd >= 0 && level <= depth; ++level) {
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  const int file = openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  close(fd);
  if (file < 0) return false;
  const bool written =
      write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(file);
  return written;
}

Outcomes ParseScanOutput(const std::string& out, std::vector<std::string>& other,
                         std::vector<std::string>& repeated) {
  // Matched at the end of the line, because a path may contain such text itself: "a: OK: OK" is
  // the path "a: OK" with outcome "OK".
  static const std::vector<std::string> kTails = {": OK", ": Unreadable ERROR",
                                                  std::string(": ") + kMarkerName + " FOUND"};
  Outcomes outcomes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    bool matched = false;
    for (const auto& tail : kTails) {
      if (!EndsWith(line, tail)) continue;
      // The tail is cut off before unescaping, so bytes restored in the path cannot be taken for
      // part of it.
      const std::string path = UnescapeLine(line.substr(0, line.size() - tail.size()));
      // substr(2) drops the ": ". For a path seen twice the first outcome is kept and the path
      // goes to repeated.
      if (!outcomes.emplace(path, tail.substr(2)).second) repeated.push_back(path);
      matched = true;
      break;
    }
    if (!matched) other.push_back(line);
  }
  return outcomes;
}

Outcomes PredictWithFind(const std::string& root, const std::set<std::string>& infected,
                         const std::vector<std::string>& prune, std::optional<uid_t> uid) {
  std::vector<std::string> argv = {"/usr/bin/find", root, "-xdev"};
  // Two paths give "( -path A -o -path B ) -prune -o", so find skips them and prints the rest. No
  // shell is involved, so the parentheses need no quoting; -path takes patterns, so a * in a path
  // would act as a wildcard.
  if (!prune.empty()) {
    argv.push_back("(");
    for (std::size_t i = 0; i < prune.size(); ++i) {
      if (i > 0) argv.push_back("-o");
      argv.push_back("-path");
      argv.push_back(prune[i]);
    }
    argv.insert(argv.end(), {")", "-prune", "-o"});
  }
  // A record is the entry's own type, its type with links followed, and its path. It ends in a
  // zero byte, as a path can contain line breaks but no zero.
  argv.insert(argv.end(), {"-printf", "%y %Y %p\\0"});
  const ProgramResult found = RunAs(argv, uid);
  Outcomes outcomes;
  std::size_t begin = 0;
  while (begin < found.out.size()) {
    std::size_t end = found.out.find('\0', begin);
    if (end == std::string::npos) end = found.out.size();
    const std::string record = found.out.substr(begin, end - begin);
    begin = end + 1;
    // Folders report nothing, and a walk passes symbolic links over, whatever they lead to.
    if (record.size() < 5 || record[0] == 'd' || record[0] == 'l') continue;
    const std::string path = record.substr(4);
    // Links are gone by now, so this is an entry such as a FIFO, socket or device, which a scan is
    // expected to report as unreadable.
    if (record[2] != 'f') {
      outcomes[path] = "Unreadable ERROR";
    } else {
      outcomes[path] = infected.count(path) != 0 ? std::string(kMarkerName) + " FOUND" : "OK";
    }
  }
  return outcomes;
}

// An empty result means the maps are equal. With 5 differences and a limit of 3 the text has three
// lines and then "... 2 more".
std::string Differences(const Outcomes& expected, const Outcomes& actual, std::size_t limit) {
  std::ostringstream text;
  std::size_t shown = 0;
  std::size_t total = 0;
  auto note = [&](const std::string& line) {
    ++total;
    if (shown < limit) {
      text << line << "\n";
      ++shown;
    }
  };
  auto brief = [](const std::string& path) {
    // Keeps the last 150 bytes and the length, as paths in deep trees can be hundreds of thousands
    // of bytes long and differ at the end.
    return path.size() > 160 ? "..." + path.substr(path.size() - 150) + " (" +
                                   std::to_string(path.size()) + " bytes)"
                             : path;
  };
  for (const auto& [path, outcome] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      note("missing: " + brief(path) + " (expected " + outcome + ")");
    } else if (it->second != outcome) {
      note("wrong: " + brief(path) + " got " + it->second + ", expected " + outcome);
    }
  }
  // Paths in both maps were compared above, so only those that were not expected remain.
  for (const auto& [path, outcome] : actual) {
    if (expected.count(path) == 0) note("unexpected: " + brief(path) + " " + outcome);
  }
  if (total > shown) text << "... " << total - shown << " more\n";
  return text.str();
}

}  // namespace tarvenor::hostile
