// The look inside containers on arbitrary bytes: as a container of any format libarchive
// recognises, and (by the first byte) as the one member of a tar, a gzip stream or a zip.
// Properties: no crash, no read out of bounds, bounded memory (small limits); a failed verdict
// names no record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kernel/container_walk.h"
#include "kernel/signature_db.h"
#include "kernel/signature_index.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Check(input);
  if (size == 0) return 0;
  static const char* const kWrappers[][2] = {{"tar", ""}, {"raw", "gzip"}, {"zip", ""}};
  const auto& wrapper = kWrappers[static_cast<unsigned char>(input[0]) % 3];
  try {
    Check(tarvenor::testing::BuildArchive(wrapper[0], wrapper[1], {{"m", input.substr(1)}}));
  } catch (const std::exception&) {
    // libarchive could not write this wrapper: nothing to look into.
  }
  return 0;
}
