// tarvenor-scan --all-files over trees made of the worst entries a file system can hold. Each
// scan must finish and report every entry as a plain find predicts: a regular file is
// examined (OK, or FOUND for the marker), a special file is unreadable, a symbolic link of any
// kind (to a file, to a folder, dangling, in a loop) is passed over without a line, folders
// behind links are not walked and other file systems are not entered.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/match/fingerprint.h"
#include "kernel/match/signature_db.h"
#include "tests/hostile/hostile_support.h"

namespace tarvenor::hostile {
namespace {

class HostileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = scratch_.root() + "/tree";
    ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    database_ = MakeMarkerDatabase(scratch_.root());
  }

  ProgramResult Scan(const std::string& target, std::optional<uid_t> uid = std::nullopt) {
    return RunAs(
        {TARVENOR_SCAN_BIN, "--all-files", "--no-summary", "--database", database_, target}, uid);
  }

  // Scans the tree and checks its outcome lines against `expected`; returns the outcomes.
  Outcomes ScanAndCompare(const Outcomes& expected, std::optional<uid_t> uid = std::nullopt) {
    const ProgramResult result = Scan(tree_, uid);
    std::vector<std::string> other;
    std::vector<std::string> repeated;
    const Outcomes outcomes = ParseScanOutput(result.out, other, repeated);
    bool any_infected = false;
    for (const auto& [path, outcome] : expected) any_infected |= outcome.ends_with("FOUND");
    EXPECT_EQ(result.exit_code, any_infected ? 1 : 0) << result.err;
    EXPECT_TRUE(other.empty()) << "not an outcome line: " << other.front();
    EXPECT_TRUE(repeated.empty()) << "reported twice: " << repeated.front();
    EXPECT_EQ(outcomes.size(), expected.size()) << Differences(expected, outcomes);
    EXPECT_TRUE(outcomes == expected) << Differences(expected, outcomes);
    return outcomes;
  }

  std::string Make(const std::string& relative, const std::string& content = "plain") {
    const std::string path = tree_ + "/" + relative;
    EXPECT_TRUE(WriteFile(path, content)) << path;
    return path;
  }
  std::string Folder(const std::string& relative, mode_t mode = 0755) {
    const std::string path = tree_ + "/" + relative;
    EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
    return path;
  }
  std::string Link(const std::string& relative, const std::string& target) {
    const std::string path = tree_ + "/" + relative;
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    return path;
  }

  Scratch scratch_;
  std::string tree_;
  std::string database_;
};

TEST_F(HostileTree, SpecialEntriesLinkLoopsAndOddNamesAreReportedAsFindPredicts) {
  const std::string infected_content = std::string("MZ..") + kMarker + "..";
  std::set<std::string> infected;

  Folder("plain");
  Make("plain/clean.txt");
  infected.insert(Make("plain/infected.exe", infected_content));

  // Link loops: a link to itself, two links to each other, links to the own parent and to /.
  Folder("loops");
  Link("loops/self", "self");
  Link("loops/ping", "pong");
  Link("loops/pong", "ping");
  Link("loops/parent", "..");
  Link("loops/root", "/");

  // Special files: none may be opened for reading, none may block the scan.
  Folder("special");
  const std::string fifo = tree_ + "/special/fifo-without-writer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = tree_ + "/special/socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(sock, 1), 0);  // a listening socket: a connect would succeed
  Link("special/zero", "/dev/zero");
  Link("special/random", "/dev/urandom");
  Link("special/dangling", "nowhere/at/all");
  if (geteuid() == 0) {
    const std::string device = tree_ + "/special/null-device";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      std::perror("mknod (device node left out)");
    }
  }

  // Links are passed over: the files they lead to are examined where they lie, once.
  Folder("links");
  Link("links/to-infected", "../plain/infected.exe");
  Link("links/to-clean", "../plain/clean.txt");
  Link("links/to-folder", "../plain");
  Link("links/to-tree", "..");

  // Names that break line-based output, option parsing or text decoding.
  Folder("names");
  infected.insert(Make("names/new\nline.exe", infected_content));
  infected.insert(Make("names/forged\nplain-clean.txt: OK", infected_content));
  Make("names/tab\tseparated.exe");
  Make("names/-rf");
  Make("names/--all-files");
  Make("names/-");
  Make("names/\xff\xfe not utf-8 \xe9\xe0.exe");
  Make("names/\xd0\xd3\xd1 cp1251 bytes");
  Make("names/back\\slash\\012");
  Make("names/\x1b[31mterminal escape");
  Make("names/carriage\rreturn");
  Make("names/ ");
  Make("names/spoof: OK");
  Make("names/spoof: Unreadable ERROR");
  Make("names/.hidden");
  Folder("names/\n");
  Make("names/\n/inside a folder named by a line break");
  Folder("names/-folder");
  Make("names/-folder/--database");

  const Outcomes expected = PredictWithFind(tree_, infected);
  // The fixture is what the test thinks it is: find sees every kind of entry but the links,
  // which a walk passes over.
  ASSERT_GE(expected.size(), 20u);
  EXPECT_EQ(expected.at(fifo), "Unreadable ERROR");
  EXPECT_EQ(expected.count(tree_ + "/loops/self"), 0u);
  EXPECT_EQ(expected.count(tree_ + "/links/to-infected"), 0u);
  ScanAndCompare(expected);
  close(sock);
}

TEST_F(HostileTree, FoldersWithoutPermissionsArePassedOverAndTheirFilesNeverLeak) {
  // As root every folder is readable, so the scan runs as "nobody" then; a plain user runs it
  // as itself.
  std::optional<uid_t> uid = NobodyWhenRoot();
  if (geteuid() == 0 && !uid) GTEST_SKIP() << "running as root without a user to drop to";
  const std::string marker_content = std::string("..") + kMarker;

  Make("readable.txt");
  const std::string unreadable_file = Make("unreadable-file.exe", marker_content);
  chmod(unreadable_file.c_str(), 0000);
  // No permission at all: the walk cannot search it; nothing inside is reported.
  Folder("closed");
  Make("closed/secret.exe", marker_content);
  Folder("closed/sub");
  Make("closed/sub/deeper.exe", marker_content);
  chmod((tree_ + "/closed").c_str(), 0000);
  // Search without read: the folder cannot be listed.
  Folder("exec-only");
  Make("exec-only/hidden.exe", marker_content);
  chmod((tree_ + "/exec-only").c_str(), 0111);
  // Read without search: the names can be listed, but no file can be opened.
  const std::string list_only = Folder("list-only");
  Make("list-only/listed.exe", marker_content);
  chmod(list_only.c_str(), 0444);

  Outcomes expected = PredictWithFind(
      tree_, {}, {tree_ + "/closed", tree_ + "/exec-only", tree_ + "/list-only"}, uid);
  // find predicts from the entry's type alone; this file's permissions refuse the open.
  ASSERT_EQ(expected.count(unreadable_file), 1u);
  expected[unreadable_file] = "Unreadable ERROR";
  expected[list_only + "/listed.exe"] = "Unreadable ERROR";
  ASSERT_EQ(expected.size(), 3u);
  ScanAndCompare(expected, uid);
}

TEST_F(HostileTree, MountPointBelowTheTreeIsNotEntered) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "mounting a file system needs root and unshare(1)";
  Make("outside.txt");
  Folder("mnt");
  // The mount lives in a private mount namespace of the scan alone, so nothing else on the
  // machine sees it and nothing is left behind.
  const std::string script =
      "mount --make-rprivate / && mount -t tmpfs tarvenor-hostile \"$1/mnt\" || exit 99\n"
      "printf 'x%s' \"$4\" > \"$1/mnt/inside.exe\" || exit 99\n"
      "exec \"$2\" --all-files --no-summary --database \"$3\" \"$1\"\n";
  const ProgramResult result = RunAs({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh",
                                      tree_, TARVENOR_SCAN_BIN, database_, kMarker});
  if (result.exit_code == 99 || (result.exit_code == 1 && result.out.empty()))
    GTEST_SKIP() << "cannot mount here: " << result.err;
  std::vector<std::string> other;
  std::vector<std::string> repeated;
  const Outcomes outcomes = ParseScanOutput(result.out, other, repeated);
  const Outcomes expected = {{tree_ + "/outside.txt", "OK"}};
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(outcomes == expected) << Differences(expected, outcomes);
}

TEST_F(HostileTree, BindMountIsNotEnteredByTheScanNorByTheLoaders) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "mounting needs root and unshare(1)";
  // One folder of the same file system is bound below the scanned tree, the database folder
  // and the plug-in folder. A bind mount keeps the device number, so only mount identity tells
  // that each is another mount, which no walk enters.
  const std::string elsewhere = scratch_.root() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(elsewhere + "/inside.exe", std::string("x") + kMarker));
  // Loaded, this record would find the tree's one file.
  const TSignatureRecord extra =
      TSignatureRecord::Make("Hostile.Extra", kSigKindHexPattern, BytesToHex("plain"));
  ASSERT_TRUE(
      WriteFile(elsewhere + "/extra.av",
                std::string(reinterpret_cast<const char*>(extra.bytes), sizeof extra.bytes)));
  ASSERT_TRUE(WriteFile(elsewhere + "/plugin.so", ReadWholeFile(TARVENOR_EXAMPLE_PLUGIN)));
  const std::string outside = Make("outside.txt");
  Folder("bound");
  const std::string plugins = scratch_.root() + "/plugins";
  for (const std::string& folder : {database_ + "bound", plugins, plugins + "/bound"}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  }
  const std::string listing = scratch_.root() + "/plugin-list";
  // The mounts live in a private mount namespace of the script alone, so nothing else on the
  // machine sees them and nothing is left behind.
  const std::string script =
      "mount --make-rprivate / || exit 99\n"
      "for target in \"$1/bound\" \"$2/bound\" \"$3/bound\"; do\n"
      "  mount --bind \"$4\" \"$target\" && test -e \"$target/inside.exe\" || exit 99\n"
      "done\n"
      "\"$5\" --list-plugins --plugins \"$3\" > \"$6\" || exit 98\n"
      "exec \"$5\" --all-files --no-summary --no-plugins --database \"$2\" \"$1\"\n";
  const ProgramResult result =
      RunAs({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", tree_, database_, plugins,
             elsewhere, TARVENOR_SCAN_BIN, listing});
  if (result.exit_code == 99) GTEST_SKIP() << "cannot bind-mount here: " << result.err;
  std::vector<std::string> other;
  std::vector<std::string> repeated;
  const Outcomes outcomes = ParseScanOutput(result.out, other, repeated);
  const Outcomes expected = {{outside, "OK"}};
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(outcomes == expected) << Differences(expected, outcomes);
  EXPECT_TRUE(other.empty()) << "not an outcome line: " << other.front();
  EXPECT_EQ(ReadWholeFile(listing), "") << "a plug-in was loaded from the bind mount";
}

TEST_F(HostileTree, TreeTwoThousandFoldersDeepIsWalkedToTheBottom) {
  // 2,000 levels of 40-byte names: paths reach 82,000 bytes, twenty times PATH_MAX, so the
  // bottom can only be reached one folder at a time (as find does).
  const std::string name(40, 'd');
  const int files =
      MakeDeepTree(tree_, 2000, name, "level.exe", 100, std::string("deep ") + kMarker);
  ASSERT_EQ(files, 20);
  Outcomes expected;
  std::string path = tree_;
  for (int level = 1; level <= 2000; ++level) {
    path += "/" + name;
    if (level % 100 == 0) expected[path + "/level.exe"] = std::string(kMarkerName) + " FOUND";
  }
  std::set<std::string> infected;
  for (const auto& entry : expected) infected.insert(entry.first);
  ASSERT_TRUE(PredictWithFind(tree_, infected) == expected) << "find does not see the fixture";
  ScanAndCompare(expected);
}

TEST_F(HostileTree, FolderOfOneHundredThousandEmptyFilesIsReportedWhole) {
  const std::string wide = Folder("wide");
  const int dir = open(wide.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  Outcomes expected;
  char name[32];
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(name, sizeof name, "empty-%06d", i);
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
    expected[wide + "/" + name] = "OK";
  }
  close(dir);
  ASSERT_TRUE(PredictWithFind(tree_, {}) == expected);
  ScanAndCompare(expected);
}

}  // namespace
}  // namespace tarvenor::hostile
