/*
 * Turns pattern texts and fragment tables into Vectorscan streaming databases, and a database into
 * bytes for storage. Both body compiles go through CompileSelected, which translates each chosen
 * text into an expression and can retry without those Vectorscan refuses. A match id is the
 * pattern's position in the caller's list or the fragment's number in its table, so a match leads
 * straight back to its source. The databases are raw pointers owned by the caller, to be given up
 * through SerialisePatterns or FreePatterns.
 */
#include "kernel/match/compiled_db_patterns.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "kernel/match/body_signature.h"
#include "kernel/match/compiled_db.h"
#include "kernel/match/compiled_db_format.h"

namespace tarvenor {

using namespace compiled_format;

namespace {

CompiledBodies CompileSelected(const std::vector<std::string_view>& bodies, bool allow_refusal,
                               const std::vector<bool>& left_out, const std::vector<bool>* anchored,
                               const std::vector<bool>* anywhere);

}  // namespace

CompiledBodies CompileBodies(const std::vector<std::string_view>& bodies, bool allow_refusal,
                             const std::vector<bool>& searched_by_fragment) {
  // The null masks select the unanchored behaviour: equal expressions are merged, and single-match
  // reporting is used where it can be.
  return CompileSelected(bodies, allow_refusal, searched_by_fragment, nullptr, nullptr);
}

CompiledBodies CompileAnchoredBodies(const std::vector<std::string_view>& bodies,
                                     bool allow_refusal, const std::vector<bool>& anchored,
                                     const std::vector<bool>& anywhere) {
  // Everything starts left out, so a position past the end of a short mask is not compiled.
  std::vector<bool> left_out(bodies.size(), true);
  for (std::size_t i = 0; i < bodies.size() && i < anchored.size(); ++i) left_out[i] = !anchored[i];
  return CompileSelected(bodies, allow_refusal, left_out, &anchored, &anywhere);
}

namespace {

CompiledBodies CompileSelected(const std::vector<std::string_view>& bodies, bool allow_refusal,
                               const std::vector<bool>& searched_by_fragment,
                               const std::vector<bool>* anchored,
                               const std::vector<bool>* anywhere) {
  std::vector<std::string> expressions;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // A position past the end of this mask counts as unmarked and is compiled.
    if (i < searched_by_fragment.size() && searched_by_fragment[i]) continue;
    BodyTranslation t = TranslateBodySignature(bodies[i]);
    if (t.status != BodyTranslation::kOk) {
      // Thrown even with allow_refusal, which covers only what Vectorscan itself refuses.
      throw CompiledDbError("pattern " + std::to_string(i) + ": " + t.reason);
    }
    // Anchored patterns each need their own id: equal bodies may have other anchors.
    if (anchored == nullptr && !first.try_emplace(t.expression, i).second) continue;
    expressions.push_back(std::move(t.expression));
    // Reported once per file, except patterns one byte wide: Vectorscan 5.4 then misses an
    // occurrence after a long stretch without one (see CompileByteStrings). Anchored ones are
    // reported at every occurrence, unless only their target counts.
    const bool once = anchored == nullptr || (i < anywhere->size() && (*anywhere)[i]);
    flags.push_back(HS_FLAG_DOTALL | (once && t.min_width > 1 ? HS_FLAG_SINGLEMATCH : 0u));
    ids.push_back(static_cast<unsigned>(i));
  }
  CompiledBodies result;
  // Each refusal removes one expression, so the loop ends. Bodies A, B, A give ids 0 and 1; if B
  // is refused, position 1 is listed and A is compiled alone. When no expression is left, the
  // database stays nullptr.
  while (!expressions.empty()) {
    std::vector<const char*> pointers;
    for (const std::string& e : expressions) pointers.push_back(e.c_str());
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(pointers.size()), HS_MODE_STREAM, nullptr,
                         &result.database, &error) == HS_SUCCESS) {
      break;
    }
    // Copied out first, as the text belongs to the error object freed below.
    const std::string message =
        error != nullptr && error->message != nullptr ? error->message : "compile error";
    const int which = error != nullptr ? error->expression : -1;
    hs_free_compile_error(error);
    // A negative index means the error is not tied to one expression, so there is nothing to drop
    // and retry.
    if (!allow_refusal || which < 0 || static_cast<std::size_t>(which) >= expressions.size()) {
      throw CompiledDbError("Vectorscan: " + message);
    }
    // The index counts within the shrinking lists, not the caller's; ids maps it back to a
    // position and must be read before the erasures, which keep the three lists aligned.
    result.refused.emplace_back(ids[which], "Vectorscan refuses it: " + message);
    expressions.erase(expressions.begin() + which);
    flags.erase(flags.begin() + which);
    ids.erase(ids.begin() + which);
  }
  return result;
}

}  // namespace

namespace {

// The fragments go into literal databases of at most this many each.
constexpr std::size_t kFragmentsPerPart = 65536;

}  // namespace

std::size_t FragmentPartsFor(std::size_t fragments) {
  // Rounds up: 65536 fragments make one part, 65537 make two, none make none.
  return (fragments + kFragmentsPerPart - 1) / kFragmentsPerPart;
}

hs_database_t* CompileFragments(std::string_view table, std::size_t part) {
  const std::size_t all = (table.size() - kFragmentTableHead) / kFragmentEntry;
  const std::size_t first = part * kFragmentsPerPart;
  // The part must be below FragmentPartsFor(all), or the unsigned subtraction wraps. With 70000
  // fragments, part 1 starts at 65536 and takes the remaining 4464.
  const std::size_t count = std::min(all - first, kFragmentsPerPart);
  std::vector<const char*> literals(count);
  std::vector<std::size_t> lengths(count);
  std::vector<unsigned> ids(count);
  std::vector<unsigned> flags(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const char* entry = table.data() + kFragmentTableHead + (first + i) * kFragmentEntry;
    // Points into the table, so nothing is copied. The length goes along because a fragment may
    // contain zero bytes and a full 8-byte one has no terminator.
    literals[i] = entry + 8;
    lengths[i] = static_cast<unsigned char>(entry[6]);
    ids[i] = static_cast<unsigned>(first + i);
  }
  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(literals.data(), flags.data(), ids.data(), lengths.data(),
                           static_cast<unsigned>(count), HS_MODE_STREAM, nullptr, &database,
                           &error) != HS_SUCCESS) {
    const std::string message =
        error != nullptr && error->message != nullptr ? error->message : "compile error";
    hs_free_compile_error(error);
    throw CompiledDbError("Vectorscan: " + message);
  }
  return database;
}

std::string SerialisePatterns(hs_database_t* database) {
  if (database == nullptr) return {};
  char* bytes = nullptr;
  std::size_t length = 0;
  const hs_error_t result = hs_serialize_database(database, &bytes, &length);
  // Freed before the result is checked, so the database is gone on the throwing path too.
  hs_free_database(database);
  if (result != HS_SUCCESS) throw CompiledDbError("Vectorscan cannot serialise the patterns");
  std::string serialised(bytes, length);
  std::free(bytes);
  return serialised;
}

void FreePatterns(hs_database_t* database) {
  if (database != nullptr) hs_free_database(database);
}

}  // namespace tarvenor
