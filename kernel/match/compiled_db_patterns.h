#pragma once
// The Vectorscan compiles of a compiled database's patterns, wanted on both sides: the writer
// compiles them to store, and the reader compiles them again when the stored databases do not
// suit this Vectorscan or processor.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct hs_database;

namespace tarvenor {

struct CompiledBodies {
  hs_database* database = nullptr;
  std::vector<std::pair<std::size_t, std::string>> refused;  // position, reason
};

// Compiles the bodies (ids: positions) into one streaming database, each distinct expression
// once under its first position; positions marked in `searched_by_fragment` are left out. A
// body Vectorscan refuses is left out and listed when allow_refusal, else the compile fails.
// Throws CompiledDbError.
CompiledBodies CompileBodies(const std::vector<std::string_view>& bodies, bool allow_refusal,
                             const std::vector<bool>& searched_by_fragment);

// The anchored patterns' streaming database (ids: positions; positions not marked in `anchored`
// are left out): every occurrence of a pattern is reported, for its start to be checked against
// its anchor, except for those in `anywhere` (a target, no anchor), reported once. Refusals as
// CompileBodies.
CompiledBodies CompileAnchoredBodies(const std::vector<std::string_view>& bodies,
                                     bool allow_refusal, const std::vector<bool>& anchored,
                                     const std::vector<bool>& anywhere);

// The number of literal databases a fragment table's fragments go into: a few smaller ones
// compile on several threads, and Vectorscan scans them faster than one large one.
std::size_t FragmentPartsFor(std::size_t fragments);

// The literal streaming database of part `part` of a fragment table's fragments (ids:
// fragment numbers). The table is in the clear. Throws CompiledDbError.
hs_database* CompileFragments(std::string_view table, std::size_t part);

// The database's serialised bytes (empty for nullptr); the database is freed. Throws
// CompiledDbError.
std::string SerialisePatterns(hs_database* database);

// Frees a database one of the calls above compiled (nullptr: nothing).
void FreePatterns(hs_database* database);

}  // namespace tarvenor
