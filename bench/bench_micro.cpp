// Micro-benchmarks of the signature index: fingerprint look-ups, and the examination's block
// loop over a file held in memory, against Vectorscan's block mode over the same bytes.

#include <benchmark/benchmark.h>
#include <hs/hs.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/match/fingerprint.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"

namespace {

using namespace tarvenor;

// A file already in memory, read the way the examination reads a real one.
class MemoryFile : public platform::ReadableFile {
 public:
  explicit MemoryFile(const std::string& bytes) : bytes_(bytes) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<std::int64_t>(n);
  }
  bool Seek(std::int64_t offset) override {
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }

 private:
  const std::string& bytes_;
  std::size_t position_ = 0;
};

// A table of `patterns` random byte patterns and `fingerprints` random fingerprints, one of
// whose sizes is `digest_size` when that is not 0.
SignatureTable MakeTable(int patterns, int fingerprints, std::uint64_t digest_size) {
  std::mt19937_64 rng(42);
  SignatureTable table;
  for (int k = 0; k < patterns; ++k) {
    std::string bytes(8 + rng() % 41, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    table.AppendSignature(TSignatureRecord::Make("P", kSigKindHexPattern, BytesToHex(bytes)));
  }
  for (int k = 0; k < fingerprints; ++k) {
    std::string digest(16, '\0');
    for (char& c : digest) c = static_cast<char>(rng());
    const std::uint64_t size = k == 0 && digest_size != 0 ? digest_size : 1 + rng() % (1 << 20);
    table.AppendSignature(TSignatureRecord::Make("F", kSigKindFingerprint,
                                                 BytesToHex(digest) + ":" + std::to_string(size)));
  }
  return table;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937_64 rng(7);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = rng();
    std::memcpy(&bytes[i], &word, 8);
  }
  return bytes;
}

void BM_FingerprintLookup(benchmark::State& state) {
  SignatureIndex index;
  index.Build(MakeTable(0, static_cast<int>(state.range(0)), 0));
  std::mt19937_64 rng(1);
  Md5Digest digest{};
  for (auto _ : state) {
    for (auto& b : digest) b = static_cast<std::uint8_t>(rng());
    const std::uint64_t size = 1 + rng() % (1 << 20);
    if (index.SizeNeedsDigest(size)) benchmark::DoNotOptimize(index.FindFingerprint(digest, size));
  }
}
BENCHMARK(BM_FingerprintLookup)->Arg(10000)->Arg(1000000);

// The whole examination of one 4 MiB file: block reads, pattern stream, and the digest when
// the size calls for it (range(1) = 1).
void BM_BlockLoop(benchmark::State& state) {
  const std::string bytes = RandomBytes(4 << 20);
  SignatureIndex index;
  index.Build(MakeTable(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)),
                        state.range(1) != 0 ? bytes.size() : 0));
  for (auto _ : state) {
    MemoryFile file(bytes);
    benchmark::DoNotOptimize(index.FirstMatch(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BlockLoop)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1});

int OnMatch(unsigned, unsigned long long, unsigned long long, unsigned, void*) { return 0; }

// Vectorscan block mode over the same 4 MiB with the same patterns: the matcher's limit.
void BM_BlockModeLimit(benchmark::State& state) {
  const std::string bytes = RandomBytes(4 << 20);
  SignatureIndex index;
  index.Build(MakeTable(static_cast<int>(state.range(0)), 0, 0));
  std::vector<unsigned> ids(index.Patterns().size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<unsigned>(i);
  hs_database_t* db = CompileByteStrings(index.Patterns(), ids, HS_MODE_BLOCK);
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(db, &scratch);
  for (auto _ : state) {
    hs_scan(db, bytes.data(), static_cast<unsigned>(bytes.size()), 0, scratch, OnMatch, nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  hs_free_scratch(scratch);
  hs_free_database(db);
}
BENCHMARK(BM_BlockModeLimit)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
