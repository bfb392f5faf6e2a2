#include "kernel/match/vectorscan_steps.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"

namespace tarvenor {

namespace {

struct ProbeHits {
  unsigned target = 0;
  unsigned long long expected_end = 0;
  int found = 0;
  int other = 0;
};

int OnProbeMatch(unsigned int id, unsigned long long /*from*/, unsigned long long to,
                 unsigned int /*flags*/, void* context) {
  auto* hits = static_cast<ProbeHits*>(context);
  if (id == hits->target && to == hits->expected_end) {
    ++hits->found;
  } else {
    ++hits->other;
  }
  return 0;
}

// The processor runs the family's code (and the system keeps its registers).
bool ProcessorRuns(const std::string& family) {
  __builtin_cpu_init();
  if (family == "avx512vbmi") {
    return ProcessorRuns("avx512") && __builtin_cpu_supports("avx512vbmi");
  }
  if (family == "avx512") {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
  }
  if (family == "avx2") {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
  }
  if (family == "corei7") {
    return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
  }
  if (family == "core2") return __builtin_cpu_supports("ssse3");
  return false;
}

template <typename Function>
bool Find(const std::string& family, const char* call, Function& function) {
  void* symbol = platform::FindSymbol(platform::ProgramModule(), (family + "_" + call).c_str());
  if (symbol == nullptr) return false;
  function = reinterpret_cast<Function>(symbol);
  return true;
}

struct Choice {
  VectorscanSteps steps;
  bool sound = false;
  std::string name = "library";
};

Choice Choose() {
  // The library's own choice is its AVX-512 code wherever it holds that code and the processor
  // runs it. That code has missed matches at the tail of a call in cases a probe may not
  // reach, so code for an older family is taken before it; the speed is about the same.
  VectorscanSteps unused;
  const bool own_is_avx512 = FamilySteps("avx512vbmi", unused) || FamilySteps("avx512", unused);
  std::vector<std::pair<std::string, VectorscanSteps>> candidates;
  if (!own_is_avx512) candidates.emplace_back("library", VectorscanSteps{});
  for (const char* family : {"avx2", "corei7", "core2"}) {
    VectorscanSteps steps;
    if (FamilySteps(family, steps)) candidates.emplace_back(family, steps);
  }
  if (own_is_avx512) candidates.emplace_back("library", VectorscanSteps{});
  for (const auto& [name, steps] : candidates) {
    if (FindsEveryProbeMatch(steps)) return Choice{steps, true, name};
  }
  return Choice{};
}

const Choice& Chosen() {
  static const Choice choice = Choose();
  return choice;
}

}  // namespace

bool FamilySteps(const std::string& family, VectorscanSteps& steps) {
  if (!ProcessorRuns(family)) return false;
  VectorscanSteps found;  // scratch space is not built per family
  if (!Find(family, "hs_open_stream", found.open_stream) ||
      !Find(family, "hs_scan_stream", found.scan_stream) ||
      !Find(family, "hs_reset_stream", found.reset_stream) ||
      !Find(family, "hs_close_stream", found.close_stream)) {
    return false;
  }
  steps = found;
  return true;
}

namespace {

// The bytes of value, highest first.
std::string Literal(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// Scans, one call and one stream each, zeros and text of every length up to 140 bytes (every
// length modulo 64, twice) that hold one of the literals starting in their last 16 bytes, and
// checks that each is reported once, where it is. Both literals are in one database: which
// matcher the library builds depends on the set of literals, not on their order.
bool FindsEveryTailLiteral(const VectorscanSteps& steps, const std::string (&literals)[2]) {
  const char* pointers[2] = {literals[0].data(), literals[1].data()};
  const std::size_t lengths[2] = {literals[0].size(), literals[1].size()};
  const unsigned ids[2] = {0, 1};
  const unsigned flags[2] = {0, 0};
  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(pointers, flags, ids, lengths, 2, HS_MODE_STREAM, nullptr, &database,
                           &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return false;
  }
  hs_scratch_t* scratch = nullptr;
  hs_stream_t* stream = nullptr;
  bool sound = steps.alloc_scratch(database, &scratch) == HS_SUCCESS &&
               steps.open_stream(database, 0, &stream) == HS_SUCCESS;
  std::vector<char> background(140);
  std::vector<char> bytes(background.size());
  for (const unsigned target : {1u, 0u}) {
    const std::string& literal = literals[target];
    const std::size_t size = literal.size();
    for (const bool text : {false, true}) {
      for (std::size_t i = 0; i < background.size(); ++i) {
        background[i] = text ? static_cast<char>('a' + i % 26) : '\0';
      }
      bytes = background;
      for (std::size_t length = size; sound && length <= bytes.size(); ++length) {
        for (std::size_t at = length >= 16 ? length - 16 : 0; sound && at + size <= length; ++at) {
          std::memcpy(bytes.data() + at, literal.data(), size);
          ProbeHits hits;
          hits.target = target;
          hits.expected_end = at + size;
          sound = steps.scan_stream(stream, bytes.data(), static_cast<unsigned>(length), 0,
                                    scratch, OnProbeMatch, &hits) == HS_SUCCESS &&
                  steps.reset_stream(stream, 0, scratch, OnProbeMatch, &hits) == HS_SUCCESS &&
                  hits.found == 1 && hits.other == 0;
          // Back to the plain run for the next place.
          std::memcpy(bytes.data() + at, background.data() + at, size);
        }
      }
    }
  }
  if (stream != nullptr) steps.close_stream(stream, scratch, nullptr, nullptr);
  if (scratch != nullptr) hs_free_scratch(scratch);
  hs_free_database(database);
  return sound;
}

}  // namespace

bool FindsEveryProbeMatch(const VectorscanSteps& steps) {
  // Pairs of literals for which the faulty AVX-512 code of Vectorscan 5.4.9 picks the matcher
  // whose tail it gets wrong; it depends on the literals, not only on where they lie. The bytes
  // are made here rather than written out, so this program holds none of them in order.
  const std::string first = Literal(0xDEADBEEF);
  const std::string second = Literal(0xCAFEBABE);
  const std::string pair[2] = {first, second};
  return FindsEveryTailLiteral(steps, pair);
}

const VectorscanSteps& SoundVectorscanSteps() { return Chosen().steps; }
bool SoundStepsFound() { return Chosen().sound; }
const std::string& SoundStepsName() { return Chosen().name; }

}  // namespace tarvenor
