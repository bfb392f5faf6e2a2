/*
 * Exercises the examination of single files, from the MD5 and size that form a fingerprint to the
 * event the host receives. The first two tests call the fingerprint functions directly. The others
 * go through a fixture that writes a signature database, loads it into a Kernel over a
 * fault-injecting file system and gathers each outcome as a line of text in one recorder. That
 * recorder is never cleared, so a test that examines several files compares the last event or the
 * growth of the list. File locks serve as the probe for whether the kernel still holds a file
 * open.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/match/fingerprint.h"
#include "kernel/kernel.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::AvFile;
using testing::CallbackRecorder;
using testing::FaultyFileSystem;
using testing::TempDir;
using Events = std::vector<std::string>;

// A fingerprint is the MD5 in hex, a colon and the file's size in decimal; this one is for the
// three bytes "abc".
constexpr const char* kAbcFingerprint = "900150983CD24FB0D6963F7D28E17F72:3";
constexpr const char* kEmptyFingerprint = "D41D8CD98F00B204E9800998ECF8427E:0";

// Byte i is 7 * i modulo 256, so index 36 gives 252 and index 37 wraps to 3. As 7 and 256 share no
// factor, all 256 byte values appear before the data repeats, and a lost or shifted piece changes
// the digest.
std::string Cycle(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * 7) % 256));
  return data;
}

// True when the test can take an exclusive lock on path right now, that is, no examination
// holds the file open.
bool ExclusivelyLockable(const std::string& path) {
  // flock locks belong to the open file description, so this separate open conflicts with a lock
  // the kernel holds even though both are in one process. A file that cannot be opened also gives
  // false.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Closing also drops the lock just taken, so the probe leaves nothing behind that could disturb
  // a later examination.
  close(fd);
  return locked;
}

TEST(Fingerprint, DigestAndSize) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string fingerprint;
  } const cases[] = {
      {"", kEmptyFingerprint},
      {"abc", kAbcFingerprint},
      {std::string(5000, 'a'), "7AAA7DEC709FA4FA82F3746ABFD80BDB:5000"},  // beyond one buffer
      {Cycle(10000), "06A474D076D55FE5BDAAFBB83017FFCA:10000"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("f", c.content);
    const auto digest = GetFileMD5(platform::FileSystem::Default(), path);
    const auto size = GetFileSizeStr(platform::FileSystem::Default(), path);
    ASSERT_TRUE(digest && size);
    EXPECT_EQ(DigestToHex(*digest) + ":" + *size, c.fingerprint);
  }
  EXPECT_FALSE(GetFileMD5(platform::FileSystem::Default(), dir / "missing"));
  // A folder exists but has no size to give, so it yields an empty result just as a missing file
  // does for the digest.
  EXPECT_FALSE(GetFileSizeStr(platform::FileSystem::Default(), dir.path()));
  Md5Digest digest{};
  // The first and last bytes fix the format: 0x0A must keep its leading zero, letters are upper
  // case, and byte 0 is written first.
  digest[0] = 0x0A;
  digest[15] = 0xF0;
  EXPECT_EQ(DigestToHex(digest), "0A0000000000000000000000000000F0");
}

TEST(Fingerprint, ReadFailurePartWayDigestsWhatWasRead) {
  TempDir dir;
  const std::string path = dir.Write("f", Cycle(10000));
  FaultyFileSystem faulty;
  // Only 4106 of the 10000 bytes can be read. The digest must still be returned, and must cover
  // exactly those bytes.
  faulty.ShortReadAfter(path, 4106);
  const auto digest = GetFileMD5(faulty, path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(DigestToHex(*digest), "A800D4AC2399671127E31505D56EE646");  // the first 4106 bytes
}

// A kernel over dir/db/ built from the records given, reporting to a recorder.
class ExamineTest : public ::testing::Test {
 protected:
  // The callbacks are set after the load, so the recorder holds only what happens from the first
  // examination on.
  void Load(std::initializer_list<TSignatureRecord> records) {
    dir_.Write("db/main.av", AvFile(records));
    kernel_.LoadDataBase(dir_ / "db/");
    kernel_.SetKernelCallbacks(recorder_.Callbacks());
  }
  // Returns every event since Load, not just those of this examination.
  Events Examine(const std::string& path) {
    kernel_.ExamineFile(path);
    return recorder_.Events();
  }

  // The order of these members matters: kernel_ is built from faulty_, and being last it is
  // destroyed first, while the folder, the recorder and the file system still exist.
  TempDir dir_;
  CallbackRecorder recorder_;
  FaultyFileSystem faulty_;
  Kernel kernel_{faulty_};
};

// The earliest matching record in the table wins, whatever its kind. "abc" fits both AbcLower and
// the later AbcAgain, and AbcLower is reported. "ab" contains the bytes 61 62 of Kind2 and is
// still clean, which shows that records of that kind are passed over. The records also mix digit
// case and spacing, neither of which may affect matching.
TEST_F(ExamineTest, FirstMatchInTableOrderAcrossKinds) {
  // The MD5 of "hello", which is 5 bytes long. HelloWrongSize pairs it with size 6, so it must be
  // skipped and the later pattern HelloRight reported.
  const std::string hello_digest = "5D41402ABC4B2A76B9719D911017C592";
  Load({
      TSignatureRecord::Make("Kind7", 7, kAbcFingerprint),  // never matches
      TSignatureRecord::Make("Kind2", 2, "6162"),           // never matches
      TSignatureRecord::Make("AbcLower", kSigKindFingerprint, "900150983cd24fb0d6963f7d28e17f72:3"),
      TSignatureRecord::Make("HelloWrongSize", kSigKindFingerprint, hello_digest + ":6"),
      TSignatureRecord::Make("PatternMZ", kSigKindHexPattern, "4D 5A"),
      TSignatureRecord::Make("EmptyUpper", kSigKindFingerprint, kEmptyFingerprint),
      TSignatureRecord::Make("AbcAgain", kSigKindHexPattern, "616263"),  // comes after AbcLower
      TSignatureRecord::Make("HelloRight", kSigKindHexPattern, "68656C6C6F"),
  });
  struct Case {
    const char* name;
    std::string content;
    const char* expected;  // the event after the examination
  } const cases[] = {
      {"abc.bin", "abc", "found %s AbcLower"},
      {"mz.exe", "MZ\x90\x00", "found %s PatternMZ"},
      {"empty", "", "found %s EmptyUpper"},
      {"hello", "hello", "found %s HelloRight"},  // the size part decides the fingerprint
      {"clean", "nothing to see", "clean %s"},
      {"ab", "ab", "clean %s"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_.Write(c.name, c.content);
    const Events before = recorder_.Events();
    const Events after = Examine(path);
    ASSERT_EQ(after.size(), before.size() + 1) << c.name;
    char expected[512];
    // The path replaces the %s of the expected event. One too long for the buffer would be cut and
    // fail the comparison, not overflow.
    std::snprintf(expected, sizeof expected, c.expected, path.c_str());
    EXPECT_EQ(after.back(), expected);
  }
}

TEST_F(ExamineTest, FingerprintBeforePatternWhenItComesFirst) {
  Load({
      TSignatureRecord::Make("AbcUpper", kSigKindFingerprint, kAbcFingerprint),
      TSignatureRecord::Make("AbcPattern", kSigKindHexPattern, "616263"),
  });
  const std::string path = dir_.Write("abc", "abc");
  EXPECT_EQ(Examine(path), (Events{"found " + path + " AbcUpper"}));
  // The query by name must pick the same record as the examination that reports.
  EXPECT_EQ(kernel_.GetFileVirName(path), "AbcUpper");
}

TEST_F(ExamineTest, EmptyTableFindsNothing) {
  Load({});
  const std::string path = dir_.Write("x.exe", "MZ");
  EXPECT_EQ(Examine(path), (Events{"clean " + path}));
}

// A Unix socket file bound at path while the holder lives.
struct BoundSocket {
  // A failed socket() leaves fd at -1, which bind refuses, so the single check below covers both
  // calls.
  explicit BoundSocket(const std::string& path) : fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds, so the zero from the initialization above
    // still ends the path.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind");
    }
  }
  ~BoundSocket() { close(fd); }
  int fd;
};

TEST_F(ExamineTest, UnreadableFilesAreReportedOnce) {
  Load({TSignatureRecord::Make("Any", kSigKindHexPattern, "00")});
  const std::string folder = dir_.MakeDir("folder.exe");
  // Opening a pipe that has no writer normally blocks, so an examination that opened it like a
  // regular file would hang here.
  mkfifo((dir_ / "pipe.exe").c_str(), 0600);
  BoundSocket socket_file(dir_ / "sock.exe");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling.exe");
  const std::string locked = dir_.Write("locked.exe", "data");
  const std::string refused = dir_.Write("refused.exe", "data");
  faulty_.MakeUnreadable(refused);
  // The exclusive lock stays on this descriptor until the close at the end, so the kernel's own
  // attempt to lock the file conflicts with it.
  const int holder = open(locked.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  // The folder is listed twice, as MakeDir's path ends in a slash and the second spelling does
  // not.
  const std::string paths[] = {dir_ / "missing.exe",
                               folder,
                               dir_ / "folder.exe",
                               dir_ / "pipe.exe",
                               dir_ / "sock.exe",
                               dir_ / "dangling.exe",
                               "/dev/null",
                               locked,
                               refused};
  for (const std::string& path : paths) {
    // Counted afresh for each path, because GetFileVirName below adds an "unreadable" event of its
    // own.
    const std::size_t before = recorder_.Events().size();
    const Events after = Examine(path);
    ASSERT_EQ(after.size(), before + 1) << path;
    EXPECT_EQ(after.back(), "unreadable " + path);
    EXPECT_EQ(kernel_.GetFileVirName(path), "NONE");
    EXPECT_EQ(recorder_.Events().back(), "unreadable " + path);
  }
  close(holder);
}

TEST_F(ExamineTest, ShortReadInTheSearchFindsNoPattern) {
  Load({TSignatureRecord::Make("MZ", kSigKindHexPattern, "4D5A")});
  const std::string path = dir_.Write("mz.exe", "MZ" + std::string(100, '\0'));
  faulty_.ShortReadAfter(path, 50);
  // The digest covers what could be read and the pattern search ends with "not found".
  EXPECT_EQ(Examine(path), (Events{"clean " + path}));
}

TEST_F(ExamineTest, GetFileVirNameReportsNothingButUnreadable) {
  Load({TSignatureRecord::Make("MZ", kSigKindHexPattern, "4D5A")});
  const std::string infected = dir_.Write("a", "xxMZ");
  const std::string clean = dir_.Write("b", "xx");
  EXPECT_EQ(kernel_.GetFileVirName(infected), "MZ");
  EXPECT_EQ(kernel_.GetFileVirName(clean), "NONE");
  EXPECT_TRUE(recorder_.Events().empty());
  EXPECT_EQ(kernel_.GetFileVirName(dir_ / "missing"), "NONE");
  EXPECT_EQ(recorder_.Events(), (Events{"unreadable " + dir_ / "missing"}));
  // The query must have closed the file after finding the match.
  EXPECT_TRUE(ExclusivelyLockable(infected));
}

// Plug-in steps that record what the kernel asks of them.
class RecordingHooks : public PluginHooks {
 public:
  // Shares the recorder with the kernel callbacks, so plug-in steps and outcomes land in one list
  // and their relative order can be checked.
  explicit RecordingHooks(CallbackRecorder& recorder) : recorder_(recorder) {}
  bool ConsultPlugins(const std::string& path) override {
    recorder_.Add("consult " + path);
    // False means the plug-in takes the file over, which ends the examination; here that is any
    // path containing "takeover".
    return path.find("takeover") == std::string::npos;
  }
  void NotifyInfected(const std::string& path) override {
    recorder_.Add("notify " + path);
    if (on_notify) on_notify(path);
  }
  void NotifyScanStart() override { recorder_.Add("scan start"); }
  bool HasConsultingPlugins() const override { return true; }
  std::function<void(const std::string&)> on_notify;

 private:
  CallbackRecorder& recorder_;
};

TEST_F(ExamineTest, PluginStepsAndTheStreamHeldWhileReporting) {
  Load({TSignatureRecord::Make("MZ", kSigKindHexPattern, "4D5A")});
  RecordingHooks hooks(recorder_);
  kernel_.SetPluginHooks(&hooks);
  const std::string infected = dir_.Write("infected.exe", "MZ");
  const std::string other = dir_.Write("other.exe", "MZ!");
  const std::string clean = dir_.Write("clean.exe", "--");
  // Its content would match the MZ record, so ending on "consult" shows that the takeover came
  // before any outcome.
  const std::string takeover = dir_.Write("takeover.exe", "MZ");

  // The file stays open for the search while the detection is reported; it is closed
  // before a clean outcome is reported.
  std::vector<bool> lockable;
  // Both callbacks are wrapped to probe the lock before passing the event on. The probe has to run
  // inside the callback, since after ExamineFile returns the file is closed either way.
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto found = callbacks.OnVirFound;
  callbacks.OnVirFound = [&](const std::string& path, const std::string& name) {
    lockable.push_back(ExclusivelyLockable(path));
    found(path, name);
  };
  auto scanned = callbacks.OnScanFile;
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    lockable.push_back(ExclusivelyLockable(path));
    scanned(path, code);
  };
  kernel_.SetKernelCallbacks(callbacks);
  // A plug-in that examines another file from inside the detection notice.
  hooks.on_notify = [&](const std::string& path) {
    // Examining other sends its own notice through this same function; without the comparison it
    // would examine other again without end.
    if (path == infected) kernel_.ExamineFile(other);
  };

  EXPECT_EQ(Examine(infected),
            (Events{"consult " + infected, "found " + infected + " MZ", "notify " + infected,
                    "consult " + other, "found " + other + " MZ", "notify " + other}));
  // One probe per detection, first for infected and then for the nested other: each file was still
  // held while it was reported.
  EXPECT_EQ(lockable, (std::vector<bool>{false, false}));
  EXPECT_TRUE(ExclusivelyLockable(infected));
  EXPECT_TRUE(ExclusivelyLockable(other));

  // The list already holds the six events above, so only those from this index on belong to the
  // clean file.
  const std::size_t before = recorder_.Events().size();
  const Events after = Examine(clean);
  EXPECT_EQ(Events(after.begin() + before, after.end()),
            (Events{"consult " + clean, "clean " + clean}));
  EXPECT_EQ(lockable.back(), true);

  // The consult stage takes the file over: nothing is reported.
  EXPECT_EQ(Examine(takeover).back(), "consult " + takeover);
}

TEST_F(ExamineTest, HostRoutineFailurePassesToTheCallerWithTheStreamClosed) {
  Load({TSignatureRecord::Make("MZ", kSigKindHexPattern, "4D5A")});
  const std::string path = dir_.Write("mz", "MZ");
  // This set replaces the recorder's callbacks from Load, so the exception is the only sign of the
  // detection.
  KernelCallbacks callbacks;
  callbacks.OnVirFound = [](const std::string&, const std::string&) {
    throw std::runtime_error("host failed");
  };
  kernel_.SetKernelCallbacks(callbacks);
  EXPECT_THROW(kernel_.ExamineFile(path), std::runtime_error);
  // The file is held during the detection callback, so the exception must release it on its way
  // out; otherwise the lock would be refused here.
  EXPECT_TRUE(ExclusivelyLockable(path));
}

}  // namespace
}  // namespace tarvenor
