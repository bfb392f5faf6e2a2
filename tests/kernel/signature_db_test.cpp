/*
 * Checks the 312-byte signature record and how records are loaded from a folder tree into a
 * Kernel's table, plus two small helpers for file extensions and letter case. The load tests build
 * record images in memory, write them below a fresh TempDir, call LoadDataBase and read the table
 * back through Signatures(). Where a read failure, a refused folder or a mount point is needed, a
 * FaultyFileSystem is set up first and handed to the Kernel. Records land in the order the
 * directory yields its entries, so tests that depend on order ask DirectoryOrder instead of
 * assuming sorted names.
 */
#include "kernel/match/signature_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::AvFile;
using testing::FaultyFileSystem;
using testing::RecordBytes;
using testing::TempDir;

// Pins the byte offsets, because database files hold these bytes directly: name length at 0, name
// from 1, kind at 52 to 55, signature length at 56, signature from 57.
TEST(TSignatureRecord, LayoutAsStored) {
  const auto record = TSignatureRecord::Make("Trojan.Test", 0x01020304, "4D5A90");
  const std::string bytes = RecordBytes(record);
  EXPECT_EQ(bytes[0], 11);
  EXPECT_EQ(bytes.substr(1, 11), "Trojan.Test");
  EXPECT_EQ(bytes.substr(52, 4), std::string("\x04\x03\x02\x01", 4));  // little-endian
  EXPECT_EQ(bytes[56], 6);
  EXPECT_EQ(bytes.substr(57, 6), "4D5A90");
  EXPECT_EQ(record.SigKind(), 0x01020304);
  // The kind is signed, so a negative value must survive the trip through its four bytes.
  EXPECT_EQ(TSignatureRecord::Make("x", -2, "").SigKind(), -2);
}

// The name field holds 51 characters, but its length byte can say up to 255, so reading must cap
// it.
TEST(TSignatureRecord, TextsFollowTheirLengthBytes) {
  struct Case {
    int name_length;       // the stored length byte
    std::size_t expected;  // characters read
  } const cases[] = {{0, 0}, {5, 5}, {51, 51}, {52, 51}, {255, 51}};
  for (const auto& c : cases) {
    TSignatureRecord record{};
    // Filling the whole record with 'N' makes an overrun visible: a name read past its 51 bytes
    // would come back longer instead of ending in zeros.
    std::memset(record.bytes, 'N', sizeof record.bytes);
    record.bytes[0] = static_cast<std::uint8_t>(c.name_length);
    // A signature needs no cap: 255 is the largest value of its length byte, and bytes 57 to 311
    // hold exactly 255 characters.
    record.bytes[56] = 255;
    EXPECT_EQ(record.VirName(), std::string(c.expected, 'N')) << c.name_length;
    EXPECT_EQ(record.Signature(), std::string(255, 'N'));
  }
  // Bytes after the length are ignored; the signature keeps any byte, NUL included.
  auto record = TSignatureRecord::Make("Name", kSigKindHexPattern,
                                       std::string("4D\0"
                                                   "5A",
                                                   5));
  // The four characters of "Name" occupy bytes 1 to 4, so byte 10 is inside the name field but
  // past the stored length.
  record.bytes[10] = 'Z';
  EXPECT_EQ(record.VirName(), "Name");
  EXPECT_EQ(record.Signature(), std::string("4D\0"
                                            "5A",
                                            5));
}

TEST(SignatureTable, OverlongNameLengthIsCutWhenLoaded) {
  TempDir dir;
  auto record = TSignatureRecord::Make(std::string(51, 'V'), kSigKindHexPattern, "AABB");
  // The length byte is overwritten after Make to get a record with an impossible length. The kind
  // and signature are checked too, since the cut must not shift the fields behind the name.
  record.bytes[0] = 200;
  dir.Write("db/bad.av", RecordBytes(record));
  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  ASSERT_EQ(kernel.GetDataBaseSize(), 1);
  EXPECT_EQ(kernel.Signatures().VirName(0), std::string(51, 'V'));
  EXPECT_EQ(kernel.Signatures().SigKind(0), kSigKindHexPattern);
  EXPECT_EQ(kernel.Signatures().Signature(0), "AABB");
}

// The record count is the file size divided by 312, rounded down: 700 bytes give 2 records with 76
// left over, and 3119 bytes, one short of ten records, give 9. The leftover is not an error here,
// unlike a read that fails part way.
TEST(SignatureTable, WholeRecordsOnlyTrailingPieceIgnored) {
  const std::string one = RecordBytes(TSignatureRecord::Make("One", kSigKindHexPattern, "01"));
  struct Case {
    std::size_t size;
    int records;
  } const cases[] = {{0, 0}, {100, 0}, {312, 1}, {700, 2}, {936, 3}, {3119, 9}};
  for (const auto& c : cases) {
    std::string image;
    while (image.size() < c.size) image += one;
    // The loop stops at the first multiple of 312 that reaches the wanted size; this cuts the
    // image back to that size, leaving a partial last record.
    image.resize(c.size);
    TempDir dir;
    dir.Write("main.av", image);
    Kernel kernel;
    kernel.LoadDataBase(dir.path());
    EXPECT_EQ(kernel.GetDataBaseSize(), c.records) << c.size;
  }
}

TEST(SignatureTable, WhichFilesAndFoldersAreLoaded) {
  TempDir dir;
  // Each loadable file holds one record named after it; the rest must never be read.
  const char* const loaded[] = {"main.av",           "MAIN.AV",    "sub/x.Av",
                                "old.av/inner.av",   ".hidden.av", ".hidden-folder/y.av",
                                "deep/er/still/z.aV"};
  const char* const skipped[] = {"main.av.bak", "main.avx", "main", "av", "sub/x.av.txt"};
  for (const char* name : loaded)
    dir.Write(name, AvFile({TSignatureRecord::Make(name, kSigKindHexPattern, "00")}));
  for (const char* name : skipped)
    dir.Write(name, AvFile({TSignatureRecord::Make("no", kSigKindHexPattern, "00")}));
  // A folder whose own name ends in ".av" must be walked as a folder, not opened as a database
  // file; being empty, it adds nothing.
  dir.MakeDir("empty.av");
  Kernel kernel;
  kernel.LoadDataBase(dir.path());
  std::multiset<std::string> names;
  // A multiset ignores the directory's order but still shows a record that was loaded twice.
  for (int i = 0; i < kernel.GetDataBaseSize(); ++i) names.insert(kernel.Signatures().VirName(i));
  EXPECT_EQ(names, std::multiset<std::string>(std::begin(loaded), std::end(loaded)));
}

// The names of the entries of folder in the platform's order, without "." and "..".
std::vector<std::string> DirectoryOrder(const std::string& folder) {
  std::vector<std::string> names;
  auto search = platform::FileSystem::Default().OpenDirectory(folder);
  platform::DirEntry entry;
  // If the folder cannot be opened the search is null and the result is simply empty.
  while (search && search->Next(entry)) {
    if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
  }
  return names;
}

TEST(SignatureTable, LoadOrderIsDirectoryOrderThenFileOrder) {
  TempDir dir;
  dir.Write("a.av", AvFile({TSignatureRecord::Make("a0", kSigKindHexPattern, "00"),
                            TSignatureRecord::Make("a1", kSigKindFingerprint, "F:1"),
                            TSignatureRecord::Make("a2", 7, "x")}));
  dir.Write("b.av", AvFile({TSignatureRecord::Make("b0", kSigKindHexPattern, "11"),
                            TSignatureRecord::Make("b1", kSigKindHexPattern, "22")}));
  dir.Write("sub/c.av", AvFile({TSignatureRecord::Make("c0", kSigKindHexPattern, "33")}));
  std::vector<std::string> expected;
  // Builds the expected list from the real directory order, which differs between file systems;
  // only the order of records inside one file is fixed.
  for (const std::string& name : DirectoryOrder(dir.path())) {
    if (name == "a.av") expected.insert(expected.end(), {"a0", "a1", "a2"});
    if (name == "b.av") expected.insert(expected.end(), {"b0", "b1"});
    if (name == "sub") expected.push_back("c0");  // the sub-tree is loaded where it is met
  }
  Kernel kernel;
  kernel.LoadDataBase(dir.path());
  std::vector<std::string> names;
  for (int i = 0; i < kernel.GetDataBaseSize(); ++i)
    names.push_back(kernel.Signatures().VirName(i));
  EXPECT_EQ(names, expected);
  for (int i = 0; i < kernel.GetDataBaseSize(); ++i) {
    // The position of a record depends on the directory order, so it is looked up by name before
    // its kind is checked.
    if (names[i] == "a1") {
      EXPECT_EQ(kernel.Signatures().SigKind(i), kSigKindFingerprint);
    }
    if (names[i] == "a2") {
      EXPECT_EQ(kernel.Signatures().SigKind(i), 7);  // loaded as it is
    }
  }

  // A second load appends everything again.
  kernel.LoadDataBase(dir.path());
  ASSERT_EQ(kernel.GetDataBaseSize(), 12);
  // The first load's six records keep indexes 0 to 5, and the second load repeats them in the same
  // order from 6 on.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kernel.Signatures().VirName(6 + i), names[i]);
}

TEST(SignatureTable, MissingOrUnsearchableFolderLoadsNothing) {
  TempDir dir;
  Kernel kernel;
  EXPECT_NO_THROW(kernel.LoadDataBase(dir / "missing/"));
  EXPECT_NO_THROW(kernel.LoadDataBase(dir.path()));  // empty
  FaultyFileSystem faulty;
  dir.Write("hidden/one.av", AvFile({TSignatureRecord::Make("x", kSigKindHexPattern, "00")}));
  dir.Write("two.av", AvFile({TSignatureRecord::Make("y", kSigKindHexPattern, "00")}));
  // A subfolder that cannot be searched is skipped without an exception, and the walk still
  // reaches two.av beside it. An ".av" file that cannot be opened, by contrast, makes the load
  // throw.
  faulty.MakeUnsearchable(dir / "hidden/");
  Kernel faulty_kernel(faulty);
  EXPECT_NO_THROW(faulty_kernel.LoadDataBase(dir.path()));
  EXPECT_EQ(kernel.GetDataBaseSize(), 0);
  ASSERT_EQ(faulty_kernel.GetDataBaseSize(), 1);
  EXPECT_EQ(faulty_kernel.Signatures().VirName(0), "y");
}

std::string TenRecords(const std::string& prefix) {
  std::string image;
  for (int i = 0; i < 10; ++i) {
    image +=
        RecordBytes(TSignatureRecord::Make(prefix + std::to_string(i), kSigKindHexPattern, "00"));
  }
  return image;
}

TEST(SignatureTable, UnopenableFileFailsTheLoadKeepingEarlierRecords) {
  // Whatever stands at the ".av" path met second and is no readable regular file, the load
  // fails there: the first file is loaded whole, the third never. (A symbolic link there is
  // passed over by the walk, as every link is; folder_walk_test covers it.)
  struct Case {
    const char* what;
    std::function<void(const std::string& path, FaultyFileSystem& faulty)> make;
    std::errc reason;
  } const cases[] = {
      {"refused by the file system",
       [](const std::string& path, FaultyFileSystem& faulty) {
         faulty.MakeUnreadable(path, std::errc::permission_denied);
       },
       std::errc::permission_denied},
      {"a FIFO (must not block)",
       [](const std::string& path, FaultyFileSystem&) {
         // The regular file already written is replaced by a FIFO of the same name. Opening a FIFO
         // for reading normally waits for a writer, so a loader that did that would hang here.
         ASSERT_EQ(unlink(path.c_str()), 0);
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
       },
       std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("db/one.av", TenRecords("one"));
    dir.Write("db/two.av", TenRecords("two"));
    dir.Write("db/three.av", TenRecords("three"));
    const std::vector<std::string> order = DirectoryOrder(dir / "db/");
    ASSERT_EQ(order.size(), 3u);
    // The bad file is chosen by its place in the directory order, so that one good file comes
    // before it and one after it on whatever file system runs the test.
    const std::string bad = dir / "db/" + order[1];
    FaultyFileSystem faulty;
    c.make(bad, faulty);
    Kernel kernel(faulty);
    try {
      kernel.LoadDataBase(dir / "db/");
      ADD_FAILURE() << "the load did not fail";
    } catch (const DatabaseLoadError& error) {
      EXPECT_EQ(error.path(), bad);
      const std::string message = error.what();
      EXPECT_NE(message.find(bad), std::string::npos) << message;
      EXPECT_NE(message.find(std::make_error_code(c.reason).message()), std::string::npos)
          << message;
    }
    // Ten means that only the first file was loaded; records from the third would make it twenty.
    ASSERT_EQ(kernel.GetDataBaseSize(), 10);
    // Dropping the three characters of ".av" gives the prefix passed to TenRecords, so "two.av"
    // leads to names "two0" to "two9".
    const std::string first = order[0].substr(0, order[0].size() - 3);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(kernel.Signatures().VirName(i), first + std::to_string(i));
    }
  }
}

TEST(SignatureTable, FoldersOnAnotherMountAreNotLoaded) {
  // The loader stays on the mount it started from, as every walk does; the starting folder
  // may itself be a mount point.
  TempDir dir;
  dir.Write("here.av", AvFile({TSignatureRecord::Make("here", kSigKindHexPattern, "00")}));
  dir.Write("mnt/there.av", AvFile({TSignatureRecord::Make("there", kSigKindHexPattern, "00")}));
  FaultyFileSystem faulty;
  faulty.MarkMountPoint(dir / "mnt/");
  Kernel kernel(faulty);
  kernel.LoadDataBase(dir.path());
  ASSERT_EQ(kernel.GetDataBaseSize(), 1);
  EXPECT_EQ(kernel.Signatures().VirName(0), "here");
  // Starting at the mount point itself is allowed, and the record is appended at index 1 after the
  // one from the first load.
  kernel.LoadDataBase(dir / "mnt/");
  ASSERT_EQ(kernel.GetDataBaseSize(), 2);
  EXPECT_EQ(kernel.Signatures().VirName(1), "there");
}

// The file has ten records, 3120 bytes. Records complete before the failing offset stay in the
// table although the load throws: failing at 3 * 312 + 100 = 1036 keeps 3, and failing at 311
// keeps none.
TEST(SignatureTable, FailingReadKeepsTheRecordsReadBeforeIt) {
  TempDir dir;
  const std::string path = dir.Write("main.av", TenRecords("r"));
  struct Case {
    std::int64_t fail_at;
    int kept;
  } const cases[] = {{0, 0}, {311, 0}, {312, 1}, {3 * 312 + 100, 3}, {9 * 312 + 311, 9}};
  for (const auto& c : cases) {
    FaultyFileSystem faulty;
    faulty.ShortReadAfter(path, c.fail_at);
    Kernel kernel(faulty);
    EXPECT_THROW(kernel.LoadDataBase(dir.path()), DatabaseLoadError) << c.fail_at;
    ASSERT_EQ(kernel.GetDataBaseSize(), c.kept) << c.fail_at;
    for (int i = 0; i < c.kept; ++i) {
      EXPECT_EQ(kernel.Signatures().VirName(i), "r" + std::to_string(i));
    }
  }
}

TEST(SignatureTable, ManyRecordsLoadWhole) {
  // Enough records to go through many enlargements of the table.
  TempDir dir;
  std::string image;
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    // The kind and signature length vary with the index so that a misplaced record shows. The
    // remainder by 256 keeps the length within 0 to 255, the range one byte can store.
    image += RecordBytes(
        TSignatureRecord::Make("N" + std::to_string(i), i % 3, std::string(i % 256, 'S')));
  }
  dir.Write("big.av", image);
  Kernel kernel;
  kernel.LoadDataBase(dir.path());
  ASSERT_EQ(kernel.GetDataBaseSize(), count);
  // The samples include both length extremes: record 0 has an empty signature and record 255 a
  // full one. Record 4097 has one character, as 4097 % 256 is 1.
  for (int i : {0, 1, 255, 4097, count - 1}) {
    EXPECT_EQ(kernel.Signatures().VirName(i), "N" + std::to_string(i));
    EXPECT_EQ(kernel.Signatures().SigKind(i), i % 3);
    EXPECT_EQ(kernel.Signatures().Signature(i), std::string(i % 256, 'S'));
  }
}

// The extension keeps its dot, so a trailing dot yields "." while a name without one yields an
// empty string. A dot in a folder name does not count, and a colon is an ordinary character.
TEST(ExtensionOf, TakesTheLastDotAfterTheLastSlash) {
  struct Case {
    const char* path;
    const char* extension;
  } const cases[] = {
      {"/a/archive.tar.gz", ".gz"},
      {"/a/.exe", ".exe"},
      {"/a/README", ""},
      {"/a.b/README", ""},
      {"/a/b.", "."},
      {"c:x.EXE", ".EXE"},
      {"name", ""},
      {"/a/b:c.d", ".d"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
  EXPECT_EQ(AsciiLower("AbC.EXE\xC0\xDF"), "abc.exe\xC0\xDF");  // only A-Z change
}

}  // namespace
}  // namespace tarvenor
