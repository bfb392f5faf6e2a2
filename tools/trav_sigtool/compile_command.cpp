/*
 * Builds a compiled signature database from source paths, checks one, or lists what one holds.
 * Compiling feeds the sources in the order given to one builder, finishes it into a set,
 * serializes that in memory and only then writes the output, so a source or serialization that
 * throws one of the caught errors leaves the output untouched. Each command prints its results on
 * standard output and its errors on standard error, and returns the exit code.
 */
#include "tools/trav_sigtool/compile_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "codec/cp1251.h"
#include "codec/display_text.h"
#include "kernel/match/compiled_db.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/source_paths.h"
#include "tools/trav_sigtool/compile_report.h"

namespace tarvenor::tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

// Escapes the whole message, because it can carry a path or text taken from a source.
void Error(const std::string& text) {
  std::fprintf(stderr, "trav-sigtool: %s\n", EscapeForLine(text).c_str());
}

void PrintOutcome(const sigsource::SourceOutcome& outcome) {
  for (const std::string& line : DescribeOutcome(outcome))
    std::printf("%s\n", EscapeForLine(line).c_str());
}

}  // namespace

int CompileCommand(const std::string& out, const std::vector<std::string>& sources) {
  platform::FileSystem& fs = platform::FileSystem::Default();
  const auto started = std::chrono::steady_clock::now();
  sigsource::SignatureSetBuilder builder;
  // Each source's lines are printed once it has been read whole, so a failure shows what came
  // before it.
  // The database keeps the build time of the newest packed set among the sources.
  std::int64_t build_time = 0;
  try {
    for (const std::string& source : sources) {
      const sigsource::SourceOutcome outcome = sigsource::AddSourcePath(builder, fs, source);
      PrintOutcome(outcome);
      // Sources with build times 100, 300 and 200 leave 300; with no source it stays 0.
      build_time = std::max(build_time, sigsource::NewestBuildTime(outcome));
    }
  } catch (const sigsource::SourceError& error) {
    Error(error.what());
    Error(out + " not written");
    return kExitError;
  } catch (const sigsource::MalformedSourceError& error) {
    Error(std::string("malformed: ") + error.what());
    Error(out + " not written");
    return kExitError;
  }

  std::size_t dropped = 0;
  SignatureSet set = builder.Finish(&dropped);
  // Set before serialization, which gets nothing but the set to build the image from.
  set.build_time = build_time;
  if (dropped > 0) std::printf("ignore list: %zu record(s) dropped\n", dropped);
  std::vector<RefusedPattern> refused;
  CompiledDbFigures figures;
  try {
    const std::string image = SerializeCompiledDatabase(set, &refused, &figures);
    // A refused pattern is reported under its record's name but does not fail the command: the
    // image is still written and the exit code is 0.
    for (const RefusedPattern& r : refused) {
      std::printf("skipped pattern of %s: %s\n",
                  EscapeForLine(Cp1251ToUtf8(set.names[r.record])).c_str(),
                  EscapeForLine(r.reason).c_str());
    }
    // Reached only with a complete image; a CompiledDbError from here ends in the same handler as
    // one from serialization.
    WriteCompiledDatabaseFile(fs, out, image);
  } catch (const CompiledDbError& error) {
    Error(error.what());
    Error(out + " not written");
    return kExitError;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Indexed by hash kind in the loop below, so the order must match the figures' second index and
  // there must be a name for each of the kHashKinds.
  static const char* kKinds[] = {"MD5", "SHA-1", "SHA-256"};
  std::printf(
      "%s: %zu record(s) (%zu pattern(s), %zu potentially unwanted), %zu allow-list hash(es), "
      "%llu bytes, %.2f s\n",
      EscapeForLine(out).c_str(), set.names.size(), set.patterns.size(),
      set.unwanted_records.size(), set.allowed.size(),
      static_cast<unsigned long long>(figures.file_bytes), seconds);
  static const char* kLists[] = {"", "section ", "import "};
  for (int list = 0; list < 3; ++list) {
    for (int k = 0; k < kHashKinds; ++k) {
      // Skipping an empty table also keeps the division below from having a zero divisor: 1000
      // entries in 12000 bytes print as 12.0.
      if (figures.hash_records[list][k] == 0) continue;
      std::printf("  %s%s table: %llu entries, %.1f bytes per entry (names apart)\n",
                  kLists[list], kKinds[k],
                  static_cast<unsigned long long>(figures.hash_records[list][k]),
                  static_cast<double>(figures.hash_table_bytes[list][k]) /
                      static_cast<double>(figures.hash_records[list][k]));
    }
  }
  std::printf("  names: %llu bytes (4 per record and the pool)\n",
              static_cast<unsigned long long>(figures.name_pool_bytes));
  if (figures.patterns > 0) {
    // The whole patterns are what remains after the other two groups: of 10 patterns with 6
    // fragmented and 3 anchored, 1 is whole. This holds only while no pattern is counted in both
    // groups.
    std::printf(
        "  patterns: %llu searched through fragments (%llu bytes), %llu whole (%llu bytes), "
        "%llu anchored (%llu bytes)\n",
        static_cast<unsigned long long>(figures.fragmented_patterns),
        static_cast<unsigned long long>(figures.fragment_database_bytes),
        static_cast<unsigned long long>(figures.patterns - figures.fragmented_patterns -
                                        figures.anchored_patterns),
        static_cast<unsigned long long>(figures.pattern_database_bytes),
        static_cast<unsigned long long>(figures.anchored_patterns),
        static_cast<unsigned long long>(figures.anchored_database_bytes));
  }
  return kExitOk;
}

int VerifyCommand(const std::string& path) {
  std::string content;
  std::error_code code;
  if (!platform::FileSystem::Default().ReadWholeFile(path, content, code)) {
    Error(path + ": " + code.message());
    return kExitError;
  }
  // An empty result means the content passed; otherwise it is the reason to print.
  const std::string fault = VerifyCompiledDatabase(content);
  if (!fault.empty()) {
    Error(path + ": " + fault);
    return kExitError;
  }
  std::printf("%s: OK\n", EscapeForLine(path).c_str());
  return kExitOk;
}

int ListCompiledCommand(const std::string& path) {
  std::unique_ptr<CompiledDatabase> db;
  try {
    db = CompiledDatabase::Open(platform::FileSystem::Default(), path, "");
  } catch (const CompiledDbError& error) {
    Error(error.what());
    return kExitError;
  }
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> rows;
  // Rows own copies of the kind and signature, since they are sorted and printed after the
  // callback has returned.
  db->ForEach([&](std::uint32_t record, std::string_view kind, const std::string& signature) {
    rows.emplace_back(record, std::string(kind), signature);
  });
  // Compares the record number alone; being stable, it keeps the signatures of one record in the
  // order ForEach gave them. Entries with UINT32_MAX come last.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  for (const auto& [record, kind, signature] : rows) {
    // UINT32_MAX marks an entry with no record, so no name is looked up for it; its row shows "-"
    // and an empty name.
    const std::string name =
        record == UINT32_MAX ? "" : Cp1251ToUtf8(std::string(db->Name(record)));
    std::printf("%s\t%s\t%s\t%s\n", record == UINT32_MAX ? "-" : std::to_string(record).c_str(),
                kind.c_str(), EscapeForLine(name).c_str(), EscapeForLine(signature).c_str());
  }
  return kExitOk;
}

}  // namespace tarvenor::tools
