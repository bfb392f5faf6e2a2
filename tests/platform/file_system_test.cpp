/*
 * Runs the default FileSystem against real files, links, pipes, sockets and mounts. Most tests
 * build their own scratch folder, prepare it with plain system calls or the standard library, then
 * compare what FileSystem reports with that known state. The listing tests go through ListAll,
 * which gathers a whole search into a map, while Names reads a folder without the code under test.
 * Refusals are checked as well as successes: an open that fails gives a null pointer, and where an
 * error code is passed, it must be set.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace tarvenor::platform {
namespace {

using tarvenor::testing::TempDir;
namespace fs = std::filesystem;

FileSystem& Fs() { return FileSystem::Default(); }

// Uses EXPECT and an early return because GoogleTest's ASSERT macros work only in functions
// returning void. A folder that cannot be opened therefore records a failure and gives an empty
// map.
std::map<std::string, DirEntry> ListAll(const std::string& folder) {
  std::map<std::string, DirEntry> entries;
  auto search = Fs().OpenDirectory(folder);
  EXPECT_NE(search, nullptr) << folder;
  if (!search) return entries;
  DirEntry entry;
  while (search->Next(entry)) {
    // Must come before the store below, which would silently overwrite a repeated name and hide
    // the duplicate from the callers' size checks.
    EXPECT_EQ(entries.count(entry.name), 0u) << "entry listed twice: " << entry.name;
    entries[entry.name] = entry;
  }
  return entries;
}

// A Unix socket bound at path; closed (the file stays) when the holder goes.
struct BoundSocket {
  explicit BoundSocket(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the name stays NUL-terminated. The
    // path must fit in what remains of sun_path, which is short (108 bytes on Linux).
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // A constructor cannot use ASSERT, so the outcome is kept here and each test asserts it before
    // relying on the socket file.
    bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (fd >= 0) close(fd);
  }
  int fd;
  bool bound;
};

TEST(DirectorySearch, ListsEveryEntryWithItsOwnType) {
  TempDir dir;
  dir.Write("plain.txt", "x");
  dir.Write(".hidden", "x");
  dir.MakeDir("sub");
  fs::create_directory_symlink(dir / "sub", dir / "link-to-folder");
  fs::create_symlink(dir / "plain.txt", dir / "link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

  const auto entries = ListAll(dir.path());
  // The entry's own type counts, not its target's: a link to a folder is no directory here, so a
  // walk that descends into directories does not follow links.
  const std::map<std::string, bool> expected = {
      {".", true},
      {"..", true},
      {"plain.txt", false},
      {".hidden", false},
      {"sub", true},
      {"link-to-folder", false},
      {"link-to-file", false},
      {"dangling", false},
      {"pipe", false},
  };
  // Equal sizes together with the lookups below show that nothing unexpected was listed.
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& [name, is_directory] : expected) {
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_EQ(entries.at(name).is_directory, is_directory) << name;
    EXPECT_FALSE(entries.at(name).is_mount_point) << name;
  }
}

TEST(DirectorySearch, FolderWithOrWithoutSlashAndMissingFolder) {
  TempDir dir;
  dir.Write("a", "");
  std::string without_slash = dir.path();
  // TempDir's path ends in a slash; this drops it.
  without_slash.pop_back();
  // ".", ".." and "a".
  EXPECT_EQ(ListAll(without_slash).size(), 3u);
  EXPECT_EQ(Fs().OpenDirectory(dir / "missing/"), nullptr);
  EXPECT_EQ(Fs().OpenDirectory(dir / "a"), nullptr);  // a file is no folder
}

TEST(DirectorySearch, EmptyPathIsTheCurrentFolder) {
  // The standard directory iterator leaves out these two names, while OpenDirectory lists them.
  std::set<std::string> expected = {".", ".."};
  for (const auto& item : fs::directory_iterator(fs::current_path())) {
    expected.insert(item.path().filename().string());
  }
  std::set<std::string> found;
  for (const auto& [name, entry] : ListAll("")) found.insert(name);
  EXPECT_EQ(found, expected);
}

// The mount id of path itself (not following a link), or nullopt.
std::optional<std::uint64_t> MountId(const std::string& path) {
  struct statx info {};
  // A kernel that does not know STATX_MNT_ID can still succeed and just leave the bit out of
  // stx_mask, so the return value alone is not enough. AT_NO_AUTOMOUNT keeps the query from
  // mounting anything itself.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &info) !=
          0 ||
      (info.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  return info.stx_mnt_id;
}

TEST(DirectorySearch, MountPointsAreMarked) {
  // Whatever is mounted below "/" here: each folder entry is a mount point exactly when it
  // belongs to another mount than "/" itself (a btrfs subvolume, on a device of its own, does
  // not).
  const std::optional<std::uint64_t> root = MountId("/");
  if (!root) GTEST_SKIP() << "this kernel gives no mount ids";
  int mount_points = 0;
  for (const auto& [name, entry] : ListAll("/")) {
    // In "/" both "." and ".." are the root itself, so neither may be marked, though both are
    // directories.
    if (!entry.is_directory || name == "." || name == "..") {
      EXPECT_FALSE(entry.is_mount_point) << name;
      continue;
    }
    const std::optional<std::uint64_t> mount = MountId("/" + name);
    if (!mount) continue;
    EXPECT_EQ(entry.is_mount_point, *mount != *root) << name;
    mount_points += entry.is_mount_point ? 1 : 0;
  }
  // Keeps the loop from passing without having met a mount point: where /proc is a mount of its
  // own, at least one entry must have been marked.
  const std::optional<std::uint64_t> proc = MountId("/proc");
  if (proc && *proc != *root) EXPECT_GT(mount_points, 0);
}

TEST(DirectorySearch, SubfoldersOpenWithoutFollowingLinksAndTheParentIsTheHolder) {
  TempDir dir;
  dir.Write("sub/inner/file", "x");
  fs::create_directory_symlink(dir / "sub", dir / "link-to-folder");
  dir.Write("file", "x");
  auto top = Fs().OpenDirectory(dir.path());
  ASSERT_NE(top, nullptr);
  auto sub = top->OpenSubfolder("sub");
  ASSERT_NE(sub, nullptr);
  // The same folder reached by two routes, through its holder and by full path, must give equal
  // identities; the checks on parents below depend on this.
  EXPECT_EQ(sub->Identity(), Fs().OpenDirectory(dir / "sub")->Identity());
  EXPECT_NE(sub->Identity(), top->Identity());
  // "sub/inner" is a real folder, so its refusal shows that a name with a slash in it is not
  // accepted: a subfolder is opened one level at a time.
  for (const char* refused : {"link-to-folder", "file", "missing", "sub/inner"}) {
    EXPECT_EQ(top->OpenSubfolder(refused), nullptr) << refused;
  }
  auto inner = sub->OpenSubfolder("inner");
  ASSERT_NE(inner, nullptr);
  auto up = inner->OpenParent();
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->Identity(), sub->Identity());
  // A folder moved away has a new holder.
  ASSERT_EQ(rename((dir / "sub/inner").c_str(), (dir / "moved").c_str()), 0);
  // inner was opened before the move and is still usable. Its parent is now the scratch folder, so
  // the answer comes from where the folder lies at the time of the call, not from the path it was
  // opened by.
  EXPECT_EQ(inner->OpenParent()->Identity(), top->Identity());
}

TEST(OpenForExamination, RefusesAnythingButARegularFileWithoutBlocking) {
  TempDir dir;
  const std::string folder = dir.MakeDir("folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);  // no writer: a blocking open would hang
  BoundSocket socket_file(dir / "sock");
  ASSERT_TRUE(socket_file.bound);
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Two links that point at each other, so resolving either one never reaches a file.
  fs::create_symlink(dir / "loop2", dir / "loop1");
  fs::create_symlink(dir / "loop1", dir / "loop2");
  fs::create_directory_symlink(folder, dir / "folder-link");
  // MakeDir returns its path with a trailing slash, so the folder is tried both with and without
  // one.
  const std::string cases[] = {
      dir / "missing", folder,           dir / "folder", dir / "pipe",        dir / "sock",
      "/dev/null",     dir / "dangling", dir / "loop1",  dir / "folder-link",
  };
  for (const std::string& path : cases) {
    // Declared afresh for each path, so an error left by the previous one cannot satisfy the check
    // below.
    std::error_code error;
    EXPECT_EQ(Fs().OpenForExamination(path, error), nullptr) << path;
    EXPECT_TRUE(error) << path;
  }
}

TEST(OpenForExamination, ReadsARegularFileAndOneBehindALink) {
  TempDir dir;
  dir.Write("file.bin", "hello world");
  fs::create_symlink(dir / "file.bin", dir / "link.bin");
  for (const std::string name : {"file.bin", "link.bin"}) {
    std::error_code error;
    auto file = Fs().OpenForExamination(dir / name, error);
    ASSERT_NE(file, nullptr) << name << ": " << error.message();
    EXPECT_EQ(file->Size(), 11);
    char buffer[32] = {};
    EXPECT_EQ(file->Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(file->Position(), 5);
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 6);  // only what is left
    EXPECT_EQ(std::string(buffer, 6), " world");
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);  // end of file
    // Seeking back after the end was reached must make reading work again; offset 6 is the "w".
    ASSERT_TRUE(file->Seek(6));
    EXPECT_EQ(file->Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_FALSE(file->Seek(-1));
  }
}

TEST(OpenForExamination, RefusedWhileAnotherHolderHasAnExclusiveLock) {
  TempDir dir;
  const std::string path = dir.Write("locked.bin", "data");
  // flock locks belong to the open file description, so a second open conflicts with it
  // even within one process.
  const int holder = open(path.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::error_code error;
  EXPECT_EQ(Fs().OpenForExamination(path, error), nullptr);
  // The refusal has to come at once: the holder is this same thread, so waiting for the lock would
  // never end.
  EXPECT_EQ(error.value(), EWOULDBLOCK);
  // Opening for records (shared) still works.
  EXPECT_NE(Fs().OpenShared(path, error), nullptr);

  // A shared lock of another holder does not refuse the examination.
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  // The call above turned the holder's exclusive lock into a shared one on the same descriptor.
  EXPECT_NE(Fs().OpenForExamination(path, error), nullptr) << error.message();
  close(holder);
}

TEST(OpenForExamination, SizesAndOffsetsBeyondFourGiB) {
  TempDir dir;
  const std::string path = dir / "sparse.bin";
  const std::int64_t size = 5LL << 30;
  // Both numbers exceed 32 bits. Cut to 32 bits, the size would read as 1 GiB and this offset as
  // 123, where the file holds zeros instead of the mark.
  const std::int64_t mark = (4LL << 30) + 123;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so on a file system with sparse files the 5 GiB take
    // almost no space.
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, "MARK", 4, mark), 4);
    close(fd);
  }
  std::error_code error;
  auto file = Fs().OpenForExamination(path, error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), size);
  ASSERT_TRUE(file->Seek(mark));
  char buffer[4];
  EXPECT_EQ(file->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "MARK");
  EXPECT_EQ(file->Position(), mark + 4);
}

TEST(OpenShared, OpensRegularFilesOnlyAndNeverBlocks) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.av").c_str(), 0600), 0);  // no writer: a blocking open would hang
  BoundSocket socket_file(dir / "sock.av");
  ASSERT_TRUE(socket_file.bound);
  fs::create_symlink("/dev/null", dir / "device.av");
  // MakeDir runs while this list is built, and the folder it creates is opened again after the
  // loop, where the exact error is checked.
  const std::string cases[] = {dir / "pipe.av", dir / "sock.av", dir / "device.av",
                               dir.MakeDir("folder.av"), dir / "missing"};
  for (const std::string& path : cases) {
    std::error_code error;
    EXPECT_EQ(Fs().OpenShared(path, error), nullptr) << path;
    EXPECT_TRUE(error) << path;
  }
  std::error_code error;
  EXPECT_EQ(Fs().OpenShared(dir / "folder.av", error), nullptr);
  EXPECT_EQ(error, std::errc::is_a_directory);
  const std::string records = dir.Write("records.av", "0123456789");
  fs::create_symlink(records, dir / "link.av");
  // The link is followed to a regular file and accepted, whereas device.av above was refused for
  // what its target is.
  for (const std::string& path : {records, dir / "link.av"}) {
    auto file = Fs().OpenShared(path, error);
    ASSERT_NE(file, nullptr) << path << ": " << error.message();
    EXPECT_EQ(file->Size(), 10);
  }
}

TEST(ReadWholeFile, ReadsToTheEndEvenWhenTheSizeSaysZero) {
  TempDir dir;
  std::string content;
  std::error_code error;
  // Five bytes with a NUL and a CR LF inside: the content must come back unchanged, neither cut at
  // the NUL nor with its line end converted.
  const std::string data("a\0b\r\n", 5);
  ASSERT_TRUE(Fs().ReadWholeFile(dir.Write("f", data), content, error));
  EXPECT_EQ(content, data);
  // Files under /proc report a size of 0 although they have content, so a reader that trusted the
  // size would return nothing.
  ASSERT_TRUE(Fs().ReadWholeFile("/proc/self/status", content, error));
  EXPECT_NE(content.find("Name:"), std::string::npos);
  EXPECT_FALSE(Fs().ReadWholeFile(dir.path(), content, error));
  EXPECT_FALSE(Fs().ReadWholeFile(dir / "missing", content, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Unlike ListAll, this gives no "." or "..", so a test can compare against just the names it
// expects.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

TEST(WriteFileAtomically, CreatesAndReplacesKeepingTheMode) {
  // The longest name a folder entry can have leaves no room for a suffix on the temporary.
  for (const std::string name : {std::string("Options.ini"), std::string(255, 'n')}) {
    SCOPED_TRACE(name.size());
    TempDir dir;
    const std::string path = dir / name;
    std::error_code error;
    ASSERT_TRUE(Fs().WriteFileAtomically(path, "first", error)) << error.message();
    // Set between the two writes: the first creates the file and the second replaces it, so a
    // replacement that took a default mode would show below.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(Fs().WriteFileAtomically(path, "second\r\n", error)) << error.message();
    std::string content;
    ASSERT_TRUE(Fs().ReadWholeFile(path, content, error));
    EXPECT_EQ(content, "second\r\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{name});  // no temporary left
  }
}

TEST(WriteFileAtomically, FailureLeavesTheOldStateAndNoTemporary) {
  TempDir dir;
  std::error_code error;
  // A folder in the file's place is refused: nothing replaces it, nothing is left beside it.
  const std::string folder = dir.MakeDir("target");
  dir.Write("target/keep", "kept");
  // Without the slash the path names the entry itself, as a caller's file path would.
  std::string without_slash = folder;
  without_slash.pop_back();
  EXPECT_FALSE(Fs().WriteFileAtomically(without_slash, "data", error));
  EXPECT_TRUE(error);
  EXPECT_TRUE(fs::is_directory(without_slash));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"target"});
  // The file inside shows that the folder was left untouched, not removed and made again.
  EXPECT_EQ(Names(folder), std::set<std::string>{"keep"});
  // A missing folder: nothing can be created.
  EXPECT_FALSE(Fs().WriteFileAtomically(dir / "missing/file", "data", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(RemoveFile, RemovesTheLinkNotItsTarget) {
  TempDir dir;
  const std::string target = dir.Write("target", "x");
  fs::create_symlink(target, dir / "link");
  std::error_code error;
  ASSERT_TRUE(Fs().RemoveFile(dir / "link", error));
  EXPECT_TRUE(fs::exists(target));
  // fs::exists follows links, so is_symlink is what tells whether the link itself is gone.
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  ASSERT_TRUE(Fs().RemoveFile(target, error));
  EXPECT_FALSE(fs::exists(target));
  // Removing a file that is already gone is a failure with its own error, not a quiet success.
  EXPECT_FALSE(Fs().RemoveFile(target, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(Existence, LinksCountAsWhatTheyPointTo) {
  TempDir dir;
  dir.Write("file", "");
  dir.MakeDir("folder");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* name;
    bool file;
    bool folder;
  } const cases[] = {
      {"file", true, false},        {"folder", false, true},    {"file-link", true, false},
      {"folder-link", false, true}, {"dangling", false, false}, {"missing", false, false},
  };
  // Both questions are put to each name, so a file must also be denied as a folder and the
  // reverse; a dangling link is neither, like a missing name.
  for (const auto& c : cases) {
    EXPECT_EQ(Fs().FileExists(dir / c.name), c.file) << c.name;
    EXPECT_EQ(Fs().DirectoryExists(dir / c.name), c.folder) << c.name;
  }
}

}  // namespace
}  // namespace tarvenor::platform
