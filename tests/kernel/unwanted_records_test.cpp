// Records that name potentially unwanted programs, compiled into the same database as the
// others: reported only when the kernel is asked to, whichever way they are found (file hash,
// pattern searched whole, pattern searched through fragments, inside a container), and never
// hiding a later record that is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/kernel.h"
#include "kernel/match/compiled_db.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/signature_sources.h"
#include "tests/kernel/archive_builder.h"
#include "tests/support/hex_digest.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::HexDigestOf;
using testing::TempDir;

std::string Verdict(Kernel& kernel, const std::string& path) {
  const std::string name = kernel.GetFileVirName(path);
  return name == "NONE" ? "" : name;
}

TEST(UnwantedRecords, ReportedOnlyWhenAskedAndNeverHidingOthers) {
  TempDir dir;
  const std::string hashed = "a tool some people do not want";
  // The unwanted sources come first, so their records are the lowest.
  const std::string sources[][2] = {
      {"a.hdu", HexDigestOf(DigestKind::kMd5, hashed) + ":" + std::to_string(hashed.size()) +
                    ":Pua.Hash\n"},
      // One pattern with a run of four bytes (searched through a fragment), one without
      // (searched whole).
      {"b.ndu", "Pua.Fragment:0:*:544f4f4c424152\nPua.Whole:0:*:41??42??43\n"},
      {"c.ndb", "Mal.Fragment:0:*:4d414c57415245\nMal.Whole:0:*:58??59??5a\n"},
      // The same hash as Pua.Hash, under a later record.
      {"d.hdb", HexDigestOf(DigestKind::kMd5, hashed) + ":" + std::to_string(hashed.size()) +
                    ":Mal.SameHash\n"},
  };
  sigsource::SignatureSetBuilder builder;
  for (const auto& [name, text] : sources) {
    sigsource::SourceReport report;
    sigsource::AddSource(builder, name, text, report);
  }
  SignatureSet set = builder.Finish();
  ASSERT_EQ(set.unwanted_records, (std::vector<std::uint32_t>{0, 1, 2}));
  CompiledDbFigures figures;
  const std::string image = SerializeCompiledDatabase(set, nullptr, &figures);
  ASSERT_EQ(figures.fragmented_patterns, 2u);  // Pua.Fragment and Mal.Fragment
  std::filesystem::create_directories(dir / "db");
  WriteCompiledDatabaseFile(platform::FileSystem::Default(), dir / "db/set.avc", image);

  const struct {
    std::string name;
    std::string bytes;
    const char* off;  // verdict with the detection off
    const char* on;
  } cases[] = {
      {"hash", hashed, "Mal.SameHash", "Pua.Hash"},
      {"fragment", "xx TOOLBAR xx", "", "Pua.Fragment"},
      {"whole", "xx A.B.C xx", "", "Pua.Whole"},
      {"whole-whole", "A-B-C then X-Y-Z", "Mal.Whole", "Pua.Whole"},
      {"whole-fragment", "A-B-C then MALWARE", "Mal.Fragment", "Pua.Whole"},
      {"fragment-fragment", "TOOLBAR then MALWARE", "Mal.Fragment", "Pua.Fragment"},
      {"clean", "nothing here", "", ""},
  };
  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  ASSERT_EQ(kernel.GetDataBaseSize(), 6);
  for (const bool on : {false, true, false}) {
    kernel.SetDetectUnwanted(on);
    for (const auto& c : cases) {
      const std::string file = dir.Write("files/" + c.name, c.bytes);
      EXPECT_EQ(Verdict(kernel, file), on ? c.on : c.off) << c.name << (on ? " on" : " off");
      const std::string zip = dir.Write(
          "files/" + c.name + ".zip", testing::BuildArchive("zip", "", {{"member", c.bytes}}));
      EXPECT_EQ(Verdict(kernel, zip), on ? c.on : c.off) << c.name << ".zip" << (on ? " on" : " off");
    }
  }
}

}  // namespace
}  // namespace tarvenor
