// The compiled-database (".avc") loader on hostile bytes: either the input itself, or a sound
// database with input bytes written over it at input-chosen offsets (so the fuzzer reaches past
// the header checks). Properties: loading and every use of a loaded database stay in bounds
// (AddressSanitizer watches); a database that verification passes also loads; a damaged one
// that loads answers look-ups without reading outside the file.

#include <hs/hs.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kernel/match/anchored_search.h"
#include "kernel/match/compiled_db.h"
#include "kernel/match/fragment_search.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/signature_sources.h"
#include "tests/support/held_bytes.h"

namespace {

const std::string& SoundDatabase() {
  static const std::string image = [] {
    using namespace tarvenor;
    sigsource::SignatureSetBuilder builder;
    sigsource::SourceReport report;
    sigsource::AddSource(builder, "a.hsb",
                         "00112233445566778899aabbccddeeff:10:Md5.A\n"
                         "00112233445566778899aabbccddeeff00112233:*:Sha1.B\n"
                         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff:"
                         "5000000000:Sha256.C\n",
                         report);
    sigsource::AddSource(builder, "b.ndb",
                         "P.D:0:*:4142??43{1-3}44(45|4647)\n"
                         "P.E:0:*:41424344??(45|4647)*48494a4b{1-3}4c\n"
                         "P.F:0:2,1:4142{0-2}44\n",
                         report);
    sigsource::AddSource(builder, "c.fp", "ffeeddccbbaa99887766554433221100:*:Ok\n", report);
    SignatureSet set = builder.Finish();
    return SerializeCompiledDatabase(set, nullptr, nullptr);
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  fuzz::InputReader in(data, size);
  std::string bytes;
  if ((in.Byte() & 1) != 0) {
    bytes = SoundDatabase();
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t at = in.U32();
      const std::string patch = in.Bytes(in.Byte() % 9);
      if (patch.empty()) break;
      bytes.replace(at % bytes.size(), std::min(patch.size(), bytes.size() - at % bytes.size()),
                    patch);
    }
  } else {
    bytes = in.Rest();
  }
  const bool sound = VerifyCompiledDatabase(bytes).empty();
  std::unique_ptr<CompiledDatabase> db;
  try {
    db = CompiledDatabase::FromBytes(platform::FileSystem::Default(),
                                     std::make_unique<tarvenor::testing::HeldBytes>(bytes),
                                     "fuzz.avc", "");
  } catch (const CompiledDbError&) {
    fuzz::Check(!sound, "a verified database was refused");
    return 0;
  }
  const std::uint8_t digest[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  for (int k = 0; k < kHashKinds; ++k) {
    const auto kind = static_cast<HashKind>(k);
    for (std::uint64_t s : {std::uint64_t{10}, std::uint64_t{5000000000}, std::uint64_t{0}}) {
      db->SizeNeedsDigest(kind, s);
      db->FindHash(kind, digest, s);
      db->IsAllowed(kind, digest, s);
    }
  }
  for (std::uint32_t r = 0; r < db->RecordCount() && r < 4096; ++r) db->Name(r);
  for (std::uint32_t p = 0; p < db->PatternCount(); ++p) db->PatternRecord(p);
  std::size_t seen = 0;
  db->ForEach([&](std::uint32_t, std::string_view, const std::string&) { ++seen; });
  fuzz::Check(db->CheckEntries().empty() || !sound, "a verified database has a bad entry");
  // The fragment search reads the fragment table and the pattern texts on every occurrence.
  if (!db->FragmentParts().empty()) {
    // Both segments of P.E, with the wildcard bytes \x01 and \x02.
    static const std::string kSample =
        "xxABCD\x01"
        "Ez*HIJK\x02"
        "LyyABCDFGHIJKLABCD";
    hs_scratch_t* scratch = nullptr;
    std::vector<hs_stream_t*> streams;
    bool ready = true;
    for (const hs_database* part : db->FragmentParts()) {
      ready = ready && hs_alloc_scratch(part, &scratch) == HS_SUCCESS &&
              hs_open_stream(part, 0, &streams.emplace_back()) == HS_SUCCESS;
    }
    if (ready) {
      FragmentSearch search(*db);
      for (std::size_t at = 0; at < kSample.size(); at += 7) {
        const std::size_t piece = std::min<std::size_t>(7, kSample.size() - at);
        for (hs_stream_t* stream : streams) {
          hs_scan_stream(stream, kSample.data() + at, static_cast<unsigned>(piece), 0, scratch,
                         FragmentSearch::OnFragment, &search);
        }
        search.Advance(kSample.data() + at, piece);
      }
      for (hs_stream_t* stream : streams) {
        hs_close_stream(stream, scratch, FragmentSearch::OnFragment, &search);
      }
      streams.clear();
      search.Finish();
      fuzz::Check(!sound || search.Best() == 1, "a verified database missed its pattern");
    }
    for (hs_stream_t* stream : streams) {
      if (stream != nullptr) hs_close_stream(stream, scratch, nullptr, nullptr);
    }
    hs_free_scratch(scratch);
  }
  // The anchored search reads each pattern's target, anchor and text on every occurrence.
  if (const hs_database* anchored = db->AnchoredPatterns()) {
    static const std::string kSample = "xxABCD and ABD, ABxD";  // P.F at 2
    hs_scratch_t* scratch = nullptr;
    hs_stream_t* stream = nullptr;
    if (hs_alloc_scratch(anchored, &scratch) == HS_SUCCESS &&
        hs_open_stream(anchored, 0, &stream) == HS_SUCCESS) {
      AnchoredSearch search(*db);
      FileShape shape;
      shape.Reset(-1);
      search.Start(-1, &shape, false);
      for (std::size_t at = 0; at < kSample.size(); at += 5) {
        const std::size_t piece = std::min<std::size_t>(5, kSample.size() - at);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(kSample.data()) + at;
        search.SetPiece(bytes, piece);
        hs_scan_stream(stream, kSample.data() + at, static_cast<unsigned>(piece), 0, scratch,
                       AnchoredSearch::OnMatch, &search);
        shape.Feed(bytes, piece);
      }
      search.SetPiece(nullptr, 0);
      hs_close_stream(stream, scratch, AnchoredSearch::OnMatch, &search);
      stream = nullptr;
      search.Finish();
      fuzz::Check(!sound || search.Best() == 2, "a verified database missed its anchored pattern");
    }
    if (stream != nullptr) hs_close_stream(stream, scratch, nullptr, nullptr);
    hs_free_scratch(scratch);
  }
  return 0;
}
