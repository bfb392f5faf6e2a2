// The look inside containers on arbitrary bytes: as a container of any format recognised, and
// (by the first byte) as the one member of a tar, a gzip stream or a zip, or behind the mark
// that makes one of the formats read beside libarchive recognise it (OLE2, cabinet, CHM, SZDD,
// KWAJ, RTF, mail, mbox, BinHex, uuencode), so random bytes reach every reader.
// Properties: no crash, no read out of bounds, bounded memory (small limits); a failed verdict
// names no record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kernel/containers/container_walk.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"
#include "tests/kernel/archive_builder.h"

namespace {

const tarvenor::SignatureIndex& Index() {
  static const tarvenor::SignatureIndex* index = [] {
    static tarvenor::SignatureTable table;
    table.AppendSignature(
        tarvenor::TSignatureRecord::Make("Fuzz.Mark", tarvenor::kSigKindHexPattern, "4D41524B"));
    table.AppendSignature(tarvenor::TSignatureRecord::Make(
        "Abc.Print", tarvenor::kSigKindFingerprint, "900150983CD24FB0D6963F7D28E17F72:3"));
    auto* built = new tarvenor::SignatureIndex;
    built->Build(table);
    return built;
  }();
  return *index;
}

void Check(const std::string& bytes) {
  tarvenor::ContainerLimits limits;
  limits.max_bytes = 8 << 20;
  limits.max_members = 1000;
  limits.max_depth = 4;
  limits.max_time = std::chrono::milliseconds(5000);
  const tarvenor::ContainerVerdict verdict =
      tarvenor::ExamineContainerBytes(Index(), bytes.data(), bytes.size(), limits, {});
  if (verdict.failed && verdict.record >= 0) std::abort();
}

using namespace std::string_view_literals;

// The marks by which the formats read beside libarchive are recognised.
constexpr std::string_view kMarks[] = {
    "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv,
    "MSCF\0\0\0\0"sv,
    "ITSF\3\0\0\0"sv,
    "SZDD\x88\xF0\x27\x33"sv,
    "KWAJ\x88\xF0\x27\xD1"sv,
    "{\\rtf1 {\\object\\objdata "sv,
    "From: a@example.org\nTo: b@example.org\nSubject: x\n"sv,
    "From a@example.org Thu Jan  1 00:00:00 2009\nFrom: a@example.org\n"sv,
    "(This file must be converted with BinHex 4.0)\n:"sv,
    "begin 644 x.bin\n"sv,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Check(input);
  if (size == 0) return 0;
  static const char* const kWrappers[][2] = {{"tar", ""}, {"raw", "gzip"}, {"zip", ""}};
  constexpr std::size_t kWays = 3 + std::size(kMarks);
  const std::size_t way = static_cast<unsigned char>(input[0]) % kWays;
  const std::string rest = input.substr(1);
  if (way >= 3) {
    Check(std::string(kMarks[way - 3]) + rest);
    return 0;
  }
  try {
    Check(tarvenor::testing::BuildArchive(kWrappers[way][0], kWrappers[way][1], {{"m", rest}}));
  } catch (const std::exception&) {
    // libarchive could not write this wrapper: nothing to look into.
  }
  return 0;
}
