// trav-sigtool's build step on arbitrary source text, in both source formats.
// Properties: every line is counted once (empty, record, skipped or malformed), every skipped
// or malformed line has its message, the database holds exactly the written records, each
// record is of the source's kind with well-formed fields, and the database loads back into a
// signature table unchanged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kernel/match/signature_db.h"
#include "platform/file_system.h"
#include "tools/trav_sigtool/signature_source.h"

namespace {

// Accepts both letter cases, and an empty text passes, so callers test the length themselves.
bool IsHexText(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  fuzz::InputReader in(data, size);
  // Only the lowest bit counts: 3 picks Ndb, 2 picks Hdb, and empty input reads as 0 and so picks
  // Hdb.
  const bool ndb = (in.Byte() & 1) != 0;
  const std::string content = in.Rest();

  tools::BuildResult result;
  tools::AddSource(result, "fuzz", ndb ? tools::SourceFormat::Ndb : tools::SourceFormat::Hdb,
                   content);

  // A final newline opens no further line: "a\nb" and "a\nb\n" both count 2, "\n" counts 1 and
  // empty content 0.
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < content.size(); ++lines) {
    const std::size_t end = content.find('\n', pos);
    pos = end == std::string::npos ? content.size() : end + 1;
  }
  // An upper bound, not an equality, because empty lines are in none of these three counters.
  fuzz::Check(static_cast<std::size_t>(result.written + result.skipped + result.malformed) <= lines,
              "more outcomes than lines");
  fuzz::Check(result.messages.size() == static_cast<std::size_t>(result.skipped + result.malformed),
              "a skipped or malformed line without its message");
  // The record loop below relies on this: it steps through the database in strides of 312 bytes.
  fuzz::Check(result.database.size() == static_cast<std::size_t>(result.written) * 312,
              "database size is not 312 bytes per written record");

  const std::string folder = fuzz::ScratchFolder() + "sigtool/";
  // The scratch folder stays the same for the whole process, so what the previous input left must
  // go before the folder is loaded.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  fuzz::WriteFixture(folder + "built.av", result.database);
  SignatureTable table;
  table.LoadDataBase(platform::FileSystem::Default(), folder);
  fuzz::Check(table.SignatureCount() == result.written, "the built database does not load whole");
  for (std::int32_t i = 0; i < table.SignatureCount(); ++i) {
    // In range because the count equals result.written, and the database was checked to hold 312
    // bytes for each of those.
    const auto* record =
        reinterpret_cast<const TSignatureRecord*>(result.database.data() + i * 312);
    fuzz::Check(table.VirName(i) == record->VirName() && table.SigKind(i) == record->SigKind() &&
                    table.Signature(i) == record->Signature(),
                "a record changed on its way through the file");
    // The length is taken from the raw record's first byte, since the table cuts names to 51 bytes
    // and would hide a longer stored length.
    fuzz::Check(!table.VirName(i).empty() && record->bytes[0] <= kVirNameCapacity,
                "empty or overlong malware name");
    const std::string signature = table.Signature(i);
    if (ndb) {
      fuzz::Check(table.SigKind(i) == kSigKindHexPattern,
                  ".ndb line gave a record that is not a byte pattern");
      // Two digits make one byte, so "4d5a" passes and "4d5" does not.
      fuzz::Check(!signature.empty() && signature.size() % 2 == 0 && IsHexText(signature),
                  "byte pattern is not whole hexadecimal bytes");
    } else {
      fuzz::Check(table.SigKind(i) == kSigKindFingerprint,
                  ".hdb line gave a record that is not a fingerprint");
      // The length test must come first: it guarantees 32 digits, the colon at index 32 and at
      // least one character after it.
      fuzz::Check(
          signature.size() > 33 && signature[32] == ':' && IsHexText(signature.substr(0, 32)),
          "fingerprint is not MD5:SIZE");
      const std::string digits = signature.substr(33);
      // "0" and "10" pass, "007" does not; digits[0] exists because the signature is longer than
      // 33.
      fuzz::Check(digits.find_first_not_of("0123456789") == std::string::npos &&
                      (digits == "0" || digits[0] != '0'),
                  "fingerprint size is not plain decimal");
    }
  }
  return 0;
}
