// The formats read beside libarchive (mail and mbox, OLE2 documents, cabinets, CHM, SZDD, KWAJ,
// uuencoded text, BinHex, RTF objects): a planted member is found and named, nested containers
// are opened across formats, and damaged input or a limit ends in "partly scanned".
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/archive_builder.h"
#include "tests/kernel/container_fixture.h"
#include "tests/kernel/format_builders.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using namespace testing;
using Events = std::vector<std::string>;

class ContainerFormatsTest : public ContainerFixture {
 protected:
  void SetUp() override {
    LoadRecords({TSignatureRecord::Make("Abc.Print", kSigKindFingerprint, kAbcFingerprint)});
  }
  // The last event of the examination, or "" when there was none (in place of the fixture's
  // Examine, which returns them all).
  std::string Examine(const std::string& name, const std::string& bytes) {
    const Events events = ContainerFixture::Examine(name, bytes);
    return events.empty() ? "" : events.back();
  }
};

std::string MailWithAttachment(GMimeContentEncoding encoding) {
  return BuildMail({{"", "Please see the attachment.\n", GMIME_CONTENT_ENCODING_7BIT},
                    {"evil.exe", "abc", encoding}});
}

TEST_F(ContainerFormatsTest, FindsAPlantedMemberInEveryFormat) {
  const std::string cab = BuildCab({{"readme.txt", Filler(40000)}, {"bin\\evil.exe", "abc"}});
  const std::string mbox = BuildMbox({BuildMail({{"", "Hello\n", GMIME_CONTENT_ENCODING_7BIT}}),
                                      MailWithAttachment(GMIME_CONTENT_ENCODING_BASE64)});
  struct Case {
    const char* name;
    std::string bytes;
    const char* member;
  } const cases[] = {
      {"base64.eml", MailWithAttachment(GMIME_CONTENT_ENCODING_BASE64), "evil.exe"},
      {"qp.eml", MailWithAttachment(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE), "evil.exe"},
      {"uu.eml", MailWithAttachment(GMIME_CONTENT_ENCODING_UUENCODE), "evil.exe"},
      // A uuencoded file in a plain text body: the body is part 1, opened in turn.
      {"body.eml", BuildMail({{"", Uuencode("evil.exe", "abc"), GMIME_CONTENT_ENCODING_7BIT}}),
       "1//evil.exe"},
      {"box", mbox, "msg2/evil.exe"},
      {"doc", BuildOle2({{"WordDocument", Filler(9000)}, {"Macros/VBA/evil", "abc"}}),
       "Macros/VBA/evil"},
      {"cab", cab, "bin\\evil.exe"},
      {"szdd", BuildSzdd("abc"), "data"},
      {"kwaj", BuildKwaj("EVIL", "EXE", "abc"), "EVIL.EXE"},
      {"uu.txt", Uuencode("evil.exe", "abc"), "evil.exe"},
      {"hqx", BinHex("evil.exe", "abc"), "evil.exe"},
      {"rtf", RtfWithObject("abc"), "objdata1"},
      // Across formats and libraries, both ways.
      {"box.gz", BuildArchive("raw", "gzip", {{"data", mbox}}), "data//msg2/evil.exe"},
      {"cab.eml", BuildMail({{"pack.cab", cab, GMIME_CONTENT_ENCODING_BASE64}}),
       "pack.cab//bin\\evil.exe"},
      {"zip.doc", BuildOle2({{"Package", BuildArchive("zip", "", {{"x/evil.exe", "abc"}})}}),
       "Package//x/evil.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Examine(c.name, c.bytes),
              std::string("found ") + c.name + " Abc.Print in[" + c.member + "]");
  }
}

// Bytes that more than one reader recognises are walked by each: a zip found through its
// directory at the end does not keep the mail, RTF or cabinet before it from being read.
TEST_F(ContainerFormatsTest, BytesSeveralReadersRecogniseAreWalkedByEach) {
  const std::string clean_zip = BuildArchive("zip", "", {{"readme.txt", Filler(500)}});
  const std::string evil_zip = BuildArchive("zip", "", {{"evil.exe", "abc"}});
  const std::string clean_mail =
      BuildMail({{"", "Nothing attached.\n", GMIME_CONTENT_ENCODING_7BIT}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* member;
  } const cases[] = {
      {"mail+zip", MailWithAttachment(GMIME_CONTENT_ENCODING_BASE64) + clean_zip, "evil.exe"},
      {"mailzip", clean_mail + evil_zip, "evil.exe"},
      {"mbox+zip", BuildMbox({MailWithAttachment(GMIME_CONTENT_ENCODING_BASE64)}) + clean_zip,
       "msg1/evil.exe"},
      {"uu+zip", Uuencode("evil.exe", "abc") + clean_zip, "evil.exe"},
      {"hqx+zip", BinHex("evil.exe", "abc") + clean_zip, "evil.exe"},
      // A reader that recognises the start hands on to libarchive too.
      {"rtf+zip", RtfWithObject(Filler(300)) + evil_zip, "evil.exe"},
      {"cab+zip", BuildCab({{"readme.txt", Filler(300)}}) + evil_zip, "evil.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Examine(c.name, c.bytes),
              std::string("found ") + c.name + " Abc.Print in[" + c.member + "]");
  }
}

TEST_F(ContainerFormatsTest, TextThatOnlyLooksLikeAFormatStaysClean) {
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"notes.txt", "Note: this is not mail\nTodo: nothing\n\nbody\n"},
      {"from.txt", "From here on the text is plain.\nNo header follows.\n"},
      {"plain.eml", BuildMail({{"", "Only a greeting.\n", GMIME_CONTENT_ENCODING_7BIT}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Examine(c.name, c.bytes), std::string("clean ") + c.name);
  }
}

TEST_F(ContainerFormatsTest, DamagedInputOfEveryFormatIsPartlyScanned) {
  const std::string mail = BuildMail({{"", "See the attachment.\n", GMIME_CONTENT_ENCODING_7BIT},
                                      {"a.bin", Filler(5000), GMIME_CONTENT_ENCODING_BASE64}});
  const std::string doc = BuildOle2({{"WordDocument", Filler(9000)}, {"Data", Filler(70000)}});
  const std::string cab = BuildCab({{"a", Filler(40000)}, {"b", Filler(40000)}});
  const std::string szdd = BuildSzdd(Filler(5000));
  const std::string kwaj = BuildKwaj("A", "TXT", Filler(5000));
  const std::string uu = Uuencode("a.bin", Filler(5000));
  const std::string hqx = BinHex("a.bin", Filler(5000));
  const std::string rtf = RtfWithObject(Filler(5000));
  std::string bad_chm = "ITSF";
  PutLe(bad_chm, 3, 4);
  bad_chm += Filler(200);
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      // Cut before the closing boundary.
      {"cut.eml", mail.substr(0, mail.size() / 2)},
      {"cut.mbox", BuildMbox({mail, mail}).substr(0, mail.size() * 3 / 2)},
      {"cut.doc", doc.substr(0, doc.size() / 2)},
      {"cut.cab", cab.substr(0, cab.size() - 1000)},
      {"cut.szdd", szdd.substr(0, szdd.size() / 2)},
      {"cut.kwaj", kwaj.substr(0, kwaj.size() / 2)},
      // libmspack frees header fields it never set when the header is cut this short.
      {"header.kwaj", std::string("KWAJ\x88\xF0\x27\xD1\0\0\xF7", 11)},
      {"bad.chm", bad_chm},
      {"cut.uu", uu.substr(0, uu.size() / 2)},
      {"cut.hqx", hqx.substr(0, hqx.size() / 2)},
      {"cut.rtf", rtf.substr(0, rtf.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Examine(c.name, c.bytes),
              std::string("partly ") + c.name + " (damaged or unsupported entry)");
  }
}

TEST_F(ContainerFormatsTest, LimitsBoundEveryFormat) {
  std::vector<CabFile> many_files;
  std::vector<Ole2Stream> many_streams;
  std::vector<MailPart> many_parts;
  std::string many_uu;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i);
    many_files.push_back({name, "x"});
    many_streams.push_back({name, "x"});
    many_parts.push_back({name, "x", GMIME_CONTENT_ENCODING_BASE64});
    many_uu += Uuencode(name, "x");
  }
  std::string deep = BuildCab({{"evil", "abc"}});
  for (int level = 0; level < 4; ++level) deep = BuildOle2({{"inner", deep}});
  const std::string big = Filler(3 << 20);
  // Multiparts nested far deeper than any mail program goes.
  std::string nested = "From: a@example.org\nTo: b@example.org\nMIME-Version: 1.0\n";
  for (int level = 0; level < 1000; ++level) {
    nested += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(level) + "\"\n\n--b" +
              std::to_string(level) + "\n";
  }
  nested += "Content-Type: text/plain\n\nabc\n";
  for (int level = 999; level >= 0; --level) nested += "--b" + std::to_string(level) + "--\n";
  const LimitCase cases[] = {
      {"many.cab", BuildCab(many_files), 1 << 30, 20, 8, "member count limit"},
      {"many.doc", BuildOle2(many_streams), 1 << 30, 20, 8, "member count limit"},
      {"many.eml", BuildMail(many_parts), 1 << 30, 20, 8, "member count limit"},
      {"many.uu", many_uu, 1 << 30, 20, 8, "member count limit"},
      {"big.cab", BuildCab({{"big", big}, {"evil", "abc"}}), 1 << 20, 100000, 8, "size limit"},
      {"big.kwaj", BuildKwaj("BIG", "", big), 1 << 20, 100000, 8, "size limit"},
      {"big.eml", BuildMail({{"big", big}, {"evil", "abc"}}), 1 << 20, 100000, 8, "size limit"},
      {"big.hqx", BinHex("big", big), 1 << 20, 100000, 8, "size limit"},
      {"nested.eml", nested, 1 << 30, 100000, 8, "nesting depth limit"},
      // Five levels: four documents, then the cabinet.
      {"deep.doc", deep, 1 << 30, 100000, 4, "nesting depth limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLimits(c);
    EXPECT_EQ(Examine(c.name, c.bytes), std::string("partly ") + c.name + " (" + c.reason + ")");
  }
  // Depth counts as it does for archives: the file's own members are level 1.
  ContainerLimits limits;
  limits.max_depth = 5;
  kernel_.SetContainerLimits(limits);
  EXPECT_EQ(Examine("deep5.doc", deep),
            "found deep5.doc Abc.Print in[inner//inner//inner//inner//evil]");
}

TEST_F(ContainerFormatsTest, TimeLimitEndsEveryFormat) {
  ContainerLimits limits;
  limits.max_time = std::chrono::milliseconds(0);
  kernel_.SetContainerLimits(limits);
  EXPECT_EQ(Examine("slow.cab", BuildCab({{"a", Filler(1000)}})), "partly slow.cab (time limit)");
  EXPECT_EQ(Examine("slow.doc", BuildOle2({{"a", Filler(1000)}})), "partly slow.doc (time limit)");
  EXPECT_EQ(Examine("slow.eml", MailWithAttachment(GMIME_CONTENT_ENCODING_BASE64)),
            "partly slow.eml (time limit)");
}

// The pool's workers open mail, OLE2 documents and cabinets at the same time: the readers'
// libraries keep no state between files that one worker could spoil for another (run under
// TSan too).
TEST(ContainerFormatsParallel, EveryFormatOpensOnSeveralWorkersAtOnce) {
  TempDir dir;
  dir.Write("db/main.av",
            AvFile({TSignatureRecord::Make("Abc.Print", kSigKindFingerprint, kAbcFingerprint)}));
  const std::string fixtures[] = {
      MailWithAttachment(GMIME_CONTENT_ENCODING_BASE64),
      BuildOle2({{"Macros/evil", "abc"}}),
      BuildCab({{"evil.exe", "abc"}}),
      BuildMbox({MailWithAttachment(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)}),
  };
  std::set<std::string> planted;
  for (int copy = 0; copy < 6; ++copy) {
    for (std::size_t kind = 0; kind < std::size(fixtures); ++kind) {
      planted.insert(dir.Write(
          "files/" + std::to_string(copy) + "_" + std::to_string(kind) + ".bin", fixtures[kind]));
    }
  }
  Kernel kernel;
  std::mutex mutex;
  std::set<std::string> found;
  KernelCallbacks callbacks;
  callbacks.OnVirFound = [&](const std::string& path, const std::string&) {
    std::lock_guard lock(mutex);
    found.insert(path);
  };
  kernel.SetKernelCallbacks(callbacks);
  kernel.SetExaminationThreads(4);
  kernel.SetExamineAllFiles(true);
  kernel.InitExtLists();
  kernel.LoadDataBase(dir / "db/");
  TAvScanner& job = kernel.CreateJob();
  job.FileMode = kFileModeFolder;
  job.TargetDir = dir / "files/";
  job.Start();
  job.Wait();
  EXPECT_EQ(found, planted);
}

}  // namespace
}  // namespace tarvenor
