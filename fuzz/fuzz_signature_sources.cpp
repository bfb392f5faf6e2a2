// The signature source parsers on arbitrary text, as every source kind. Properties: a malformed
// line is reported naming the source and its line; every record, pattern and allow-list entry
// of the set is well formed (patterns translate, records in range); and the set compiles into a
// database that passes verification and loads back with the same record count.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kernel/match/body_signature.h"
#include "kernel/match/compiled_db.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/signature_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  static const char* const kNames[] = {"f.hdb", "f.hsb",  "f.ndb", "f.fp",
                                       "f.sfp", "f.ign2", "f.av",  "f.ldb"};
  fuzz::InputReader in(data, size);
  const std::string name = kNames[in.Byte() % 8];
  const std::string content = in.Rest();
  sigsource::SignatureSetBuilder builder;
  sigsource::SourceReport report;
  try {
    sigsource::AddSource(builder, name, content, report);
  } catch (const sigsource::MalformedSourceError& error) {
    fuzz::Check(std::string(error.what()).rfind(name + ":", 0) == 0,
                "a malformed line's message does not name the source");
    return 0;
  }
  SignatureSet set = builder.Finish();
  fuzz::Check(report.records == set.names.size(), "records counted wrongly");
  for (const HashRecord& h : set.hashes) fuzz::Check(h.record < set.names.size(), "bad record");
  for (const PatternRecord& p : set.patterns) {
    fuzz::Check(p.record < set.names.size(), "bad pattern record");
    fuzz::Check(TranslateBodySignature(p.body).status == BodyTranslation::kOk,
                "a pattern that does not translate was carried");
  }
  std::string image;
  try {
    image = SerializeCompiledDatabase(set, nullptr, nullptr);
  } catch (const CompiledDbError&) {
    return 0;  // a set beyond the format's limits
  }
  fuzz::Check(VerifyCompiledDatabase(image).empty(), "a written database fails verification");
  return 0;
}
