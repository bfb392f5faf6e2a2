// The ".av" loader on arbitrary bytes. The input is cut in two database files, one at the top of
// the folder and one in a sub-folder whose own name ends in ".av", beside a file that must not
// be loaded; optionally the first file's reading stops short (a read error part-way).
// Properties: the table holds exactly the whole 312-byte records of the ".av" files, with the
// fields as stored (name cut to 51 bytes); a short read raises DatabaseLoadError and keeps only
// the whole records read before it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kernel/match/signature_db.h"
#include "tests/support/faulty_file_system.h"

namespace {

using Record = std::tuple<std::string, std::int32_t, std::string>;

// The fields of every whole record of content, read straight from the bytes.
std::vector<Record> ExpectedRecords(const std::string& content, std::size_t limit_records) {
  std::vector<Record> records;
  const std::size_t count = std::min(content.size() / 312, limit_records);
  for (std::size_t r = 0; r < count; ++r) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(content.data() + r * 312);
    const std::string name(reinterpret_cast<const char*>(b + 1), std::min<std::size_t>(b[0], 51));
    const auto kind = static_cast<std::int32_t>(std::uint32_t{b[52]} | std::uint32_t{b[53]} << 8 |
                                                std::uint32_t{b[54]} << 16 |
                                                std::uint32_t{b[55]} << 24);
    const std::string signature(reinterpret_cast<const char*>(b + 57), b[56]);
    records.emplace_back(name, kind, signature);
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  fuzz::InputReader in(data, size);
  const std::uint8_t control = in.Byte();
  const std::uint32_t split = in.U16();
  const std::uint32_t short_read_at = in.U16();
  const std::string rest = in.Rest();
  const std::size_t cut = split % (rest.size() + 1);
  const std::string top = rest.substr(0, cut);
  const std::string nested = rest.substr(cut);

  const std::string folder = fuzz::ScratchFolder() + "db/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "old.av");
  fuzz::WriteFixture(folder + "main.AV", top);
  fuzz::WriteFixture(folder + "old.av/sub.av", nested);
  fuzz::WriteFixture(folder + "main.avx", rest);

  testing::FaultyFileSystem fs;
  const bool short_read = (control & 1) != 0;
  if (short_read) fs.ShortReadAfter(folder + "main.AV", short_read_at);

  SignatureTable table;
  bool failed = false;
  try {
    table.LoadDataBase(fs, folder);
  } catch (const DatabaseLoadError&) {
    failed = true;
  }

  std::vector<Record> loaded;
  for (std::int32_t i = 0; i < table.SignatureCount(); ++i) {
    fuzz::Check(table.VirName(i).size() <= kVirNameCapacity, "VirName longer than 51");
    fuzz::Check(table.Signature(i).size() <= kSignatureCapacity, "Signature longer than 255");
    fuzz::Check(table.VirNameView(i) == table.VirName(i), "VirNameView differs from VirName");
    fuzz::Check(table.SignatureView(i) == table.Signature(i), "SignatureView differs");
    loaded.emplace_back(table.VirName(i), table.SigKind(i), table.Signature(i));
  }

  const std::size_t top_records = top.size() / 312;
  const bool cut_short = short_read && short_read_at < top_records * 312;
  fuzz::Check(failed == cut_short, "DatabaseLoadError raised iff the read came up short");

  const std::vector<Record> nested_records = ExpectedRecords(nested, SIZE_MAX);
  std::vector<Record> top_records_read =
      ExpectedRecords(top, cut_short ? short_read_at / 312 : SIZE_MAX);
  // The two files are met in directory order; after a failure the other file may or may not
  // have been loaded before it.
  std::vector<Record> expected = top_records_read;
  std::vector<Record> expected_with_nested = top_records_read;
  expected_with_nested.insert(expected_with_nested.end(), nested_records.begin(),
                              nested_records.end());
  if (!cut_short) expected = expected_with_nested;
  std::sort(loaded.begin(), loaded.end());
  std::sort(expected.begin(), expected.end());
  std::sort(expected_with_nested.begin(), expected_with_nested.end());
  fuzz::Check(loaded == expected || (cut_short && loaded == expected_with_nested),
              "the table does not hold exactly the whole records of the .av files");
  return 0;
}
