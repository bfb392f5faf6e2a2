/*
 * Checks that a walk can pick files by their first bytes as well as by extension, and who gets
 * that rule. One table of samples drives both levels: it is passed straight to TellContentKind,
 * and it is written to a temporary folder for a Kernel to walk. For the walks, the expected
 * examinations are worked out from the table and compared as whole maps with what the recorder
 * heard, so a missed file, an extra one and a file examined twice all fail. The last test puts a
 * failing file system under the kernel.
 */
#include "kernel/content_types.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/archive_builder.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::ArchiveMember;
using testing::BuildArchive;
using testing::CallbackRecorder;
using testing::FaultyFileSystem;
using testing::FolderJob;
using testing::TempDir;

std::string Padded(std::string head, std::size_t size = 512) {
  // Fills up with zero bytes; a head longer than size would be cut to it.
  head.resize(size, '\0');
  return head;
}

// "MZ", e_lfanew at 0x3c pointing at pe_at, and "PE\0\0" there when signed.
std::string PeHead(std::uint32_t pe_at, bool signed_header) {
  // At 1024 bytes the head has room for a signature at 0x80, while 0x10000 points past its end.
  std::string bytes = Padded("MZ", 1024);
  // Little-endian, lowest byte first: 0x80 is stored as 80 00 00 00, and 0x10000 as 00 00 01 00.
  for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<char>((pe_at >> (8 * i)) & 0xff);
  // The bound keeps replace inside the head, since a position past the end would throw. The
  // explicit length 4 matters too: a plain literal would end at its first zero, and the head would
  // shrink by two bytes.
  if (signed_header && pe_at + 4 <= bytes.size()) bytes.replace(pe_at, 4, std::string("PE\0\0", 4));
  return bytes;
}

// What a sample should be taken for. Container stands apart because its outcome also depends on
// whether archives are looked into.
enum class Shows { Nothing, Program, Script, Container };

// The name doubles as a file name in the walks, so it must be unique and carry no extension of its
// own.
struct Sample {
  const char* name;
  std::string bytes;
  Shows shows;
};

std::vector<Sample> Samples() {
  const std::vector<ArchiveMember> member = {{"inner.txt", "hello"}};
  // The ELF literal is split after \x7f because E is a hex digit and would otherwise be read as
  // part of the escape.
  return {
      {"elf",
       Padded("\x7f"
              "ELF\x02\x01\x01"),
       Shows::Program},
      {"pe", PeHead(0x80, true), Shows::Program},
      {"pe-no-signature", PeHead(0x80, false), Shows::Nothing},
      {"pe-header-beyond-head", PeHead(0x10000, false), Shows::Nothing},
      {"macho", Padded("\xcf\xfa\xed\xfe\x07\x00\x00\x01"), Shows::Program},
      {"script", "#!/bin/sh\necho hi\n", Shows::Script},
      {"not-a-script", "#! bin/sh\necho hi\n", Shows::Nothing},
      {"zip", BuildArchive("zip", "", member), Shows::Container},
      {"tar-gz", BuildArchive("tar", "gzip", member), Shows::Container},
      {"bz2", BuildArchive("raw", "bzip2", member), Shows::Container},
      {"text", "just some words\nand more\n", Shows::Nothing},
      {"empty", "", Shows::Nothing},
  };
}

// The examinations each file of the sample folder gets: every sample under its own name (no
// extension) and as NAME.exe (on the filter), plus NAME.txt (off it).
std::map<std::string, int> Examined(const TempDir& dir, bool content_rule, bool archives) {
  std::map<std::string, int> expected;
  for (const Sample& s : Samples()) {
    expected[dir / (std::string(s.name) + ".exe")] = 1;
    // Programs and scripts count whatever the archive setting, containers only with it on. Of the
    // 12 samples, 4 are programs or scripts and 3 are containers, so with the rule on 12 + 2 * 7 =
    // 26 files are expected with archives and 12 + 2 * 4 = 20 without; with the rule off, just the
    // 12 .exe files.
    const bool taken = s.shows == Shows::Program || s.shows == Shows::Script ||
                       (s.shows == Shows::Container && archives);
    if (content_rule && taken) {
      expected[dir / s.name] = 1;
      expected[dir / (std::string(s.name) + ".txt")] = 1;
    }
  }
  return expected;
}

std::map<std::string, int> Reports(CallbackRecorder& recorder) {
  std::map<std::string, int> counts;
  for (const std::string& event : recorder.Events()) {
    if (event == "end") continue;
    // Drops the outcome word and keeps the path, so "clean P" and "unreadable P" both count as one
    // examination of P.
    ++counts[event.substr(event.find(' ') + 1)];
  }
  return counts;
}

TEST(ContentKind, FirstBytesTellProgramsScriptsAndContainers) {
  for (const Sample& s : Samples()) {
    // The second argument turns container recognition on: a zip gives kContainer with true and
    // kNone with false, while a program gives kExecutable either way.
    const ContentKind with = TellContentKind(s.bytes, true);
    const ContentKind without = TellContentKind(s.bytes, false);
    switch (s.shows) {
      case Shows::Program:
        EXPECT_EQ(with, ContentKind::kExecutable) << s.name;
        EXPECT_EQ(without, ContentKind::kExecutable) << s.name;
        break;
      case Shows::Script:
        EXPECT_EQ(with, ContentKind::kScript) << s.name;
        break;
      case Shows::Container:
        EXPECT_EQ(with, ContentKind::kContainer) << s.name;
        EXPECT_EQ(without, ContentKind::kNone) << s.name;
        break;
      case Shows::Nothing:
        EXPECT_EQ(with, ContentKind::kNone) << s.name;
        break;
    }
  }
}

// First bytes x filter x setting, through a job a person started, walked sequentially and on
// the pool; every outcome reported is counted, so the totals are what was examined.
TEST(ContentTypesWalk, UserJobExaminesWhatTheFirstBytesShow) {
  TempDir dir;
  for (const Sample& s : Samples()) {
    dir.Write(s.name, s.bytes);
    dir.Write(std::string(s.name) + ".exe", s.bytes);
    dir.Write(std::string(s.name) + ".txt", s.bytes);
  }
  for (const bool rule : {true, false}) {
    for (const bool archives : {true, false}) {
      for (const unsigned threads : {1u, 4u}) {
        // A fresh recorder and kernel for each of the eight combinations, so no count or setting
        // carries over.
        CallbackRecorder recorder;
        Kernel kernel;
        kernel.InitExtLists();
        kernel.SetKernelCallbacks(recorder.Callbacks());
        kernel.AddUserExt(".exe");
        kernel.SetContentTypes(rule);
        ContainerLimits limits;
        limits.enabled = archives;
        kernel.SetContainerLimits(limits);
        kernel.SetExaminationThreads(threads);
        TAvScanner& job = FolderJob(kernel, dir.path());
        job.UserStarted = true;
        const JobId id = job.Id();
        ASSERT_TRUE(kernel.StartJob(id));
        kernel.WaitForJob(id);
        const std::string what = std::string("rule ") + (rule ? "on" : "off") + ", archives " +
                                 (archives ? "on" : "off") + ", threads " + std::to_string(threads);
        EXPECT_EQ(Reports(recorder), Examined(dir, rule, archives)) << what;
        // Checked apart because Reports leaves "end" out of its map.
        EXPECT_EQ(recorder.Count("end"), 1u) << what;
      }
    }
  }
}

// Walks a plug-in starts (ApiScanDirInThread's ScanDir, a folder a consult hands back, a job a
// plug-in asked for) follow the filter alone, rule or not.
TEST(ContentTypesWalk, PluginWalksFollowTheFilterAlone) {
  TempDir dir;
  for (const Sample& s : Samples()) {
    dir.Write(s.name, s.bytes);
    dir.Write(std::string(s.name) + ".exe", s.bytes);
  }
  // With the rule off, the archives argument has no effect: only the .exe names are expected, and
  // no .txt files are written here.
  const auto filter_alone = Examined(dir, false, true);
  {
    CallbackRecorder recorder;
    Kernel kernel;
    kernel.InitExtLists();
    kernel.SetKernelCallbacks(recorder.Callbacks());
    kernel.AddUserExt(".exe");
    // The rule is on in both blocks, so an extra path would show that it had reached a plug-in's
    // walk.
    kernel.SetContentTypes(true);
    kernel.ScanDir(dir.path());
    EXPECT_EQ(Reports(recorder), filter_alone);
  }
  {
    CallbackRecorder recorder;
    Kernel kernel;
    kernel.InitExtLists();
    kernel.SetKernelCallbacks(recorder.Callbacks());
    kernel.AddUserExt(".exe");
    kernel.SetContentTypes(true);
    const JobId id = FolderJob(kernel, dir.path()).Id();  // UserStarted stays false
    ASSERT_TRUE(kernel.StartJob(id));
    kernel.WaitForJob(id);
    EXPECT_EQ(Reports(recorder), filter_alone);
  }
}

// A file the filter passes over whose first bytes cannot be read is neither reported nor
// counted; one the filter lists is still reported unreadable.
TEST(ContentTypesWalk, UnreadableFirstBytesPassOverSilently) {
  TempDir dir;
  const std::string elf = Padded(
      "\x7f"
      "ELF\x02\x01\x01");
  dir.Write("locked", elf);
  dir.Write("locked.exe", elf);
  dir.Write("readable", elf);
  // Opening a pipe that has no writer for plain blocking reading would hang, so the walk has to
  // pass it over; the expected events do not name it.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  FaultyFileSystem faulty;
  faulty.MakeUnreadable(dir / "locked", std::errc::resource_unavailable_try_again);
  faulty.MakeUnreadable(dir / "locked.exe", std::errc::resource_unavailable_try_again);
  for (const unsigned threads : {1u, 4u}) {
    CallbackRecorder recorder;
    Kernel kernel(faulty);
    kernel.InitExtLists();
    kernel.SetKernelCallbacks(recorder.Callbacks());
    kernel.AddUserExt(".exe");
    kernel.SetContentTypes(true);
    kernel.SetExaminationThreads(threads);
    TAvScanner& job = FolderJob(kernel, dir.path());
    job.UserStarted = true;
    const JobId id = job.Id();
    ASSERT_TRUE(kernel.StartJob(id));
    kernel.WaitForJob(id);
    std::vector<std::string> events = recorder.Events();
    // Folder order is unspecified and pool workers finish in any order, so events are compared
    // sorted; the expected list is written in that order.
    std::sort(events.begin(), events.end());
    // "readable" shows that the rule was at work in this run, so the absence of "locked" comes
    // from its failed read.
    EXPECT_EQ(events, (std::vector<std::string>{"clean " + (dir / "readable"), "end",
                                                "unreadable " + (dir / "locked.exe")}))
        << threads;
  }
}

}  // namespace
}  // namespace tarvenor
