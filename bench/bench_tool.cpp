// bench_tool: the pieces of the benchmark run that need C++: a seeded corpus generator,
// signature sets in three peers' formats, the matcher's own block-mode rate over the corpus,
// the engine's in-process rate, database load timing, and a folder of empty files.
//
//   bench_tool corpus DIR SEED MAX_FILES MAX_MIB     -> DIR/ files, DIR.planted (one per line)
//   bench_tool sigs CORPUS_DIR OUT_DIR SEED N...      -> OUT_DIR/N/{sigs.ndb,sigs.hdb,rules.yar}
//   bench_tool rates AV_DIR CORPUS_DIR                -> block-mode limit and engine rate
//   bench_tool bigdb OUT_DIR SEED FINGERPRINTS PATTERNS -> OUT_DIR/big.av
//   bench_tool load AV_DIR                            -> load + index seconds, peak RSS
//   bench_tool empty DIR COUNT                        -> COUNT empty files under DIR
//   bench_tool opens DIR                              -> the system-call floor of examining
//                                                        the files of DIR (two levels deep)
//   bench_tool walk AV_DIR DIR [THREADS [ROUNDS]]     -> a folder job's files, seconds, MiB/s
//                                                        (the median of ROUNDS jobs)
//   bench_tool pack CORPUS_DIR PLANTED OUT_DIR N       -> OUT_DIR/ zip, 7z and tar.gz archives of
//                                                        N corpus files each, OUT_DIR.planted
//   bench_tool unpack DIR [THREADS]                   -> libarchive alone reading every archive
//                                                        of DIR to nowhere: members, MiB, seconds
//   bench_tool deep DIR LEVELS                        -> a folder job over DIR, a chain of LEVELS
//                                                        folders with a file at the bottom (made
//                                                        once): files, seconds, peak RSS, and
//                                                        the descriptor limit it ran under

#include <dirent.h>
#include <fcntl.h>
#include <hs/hs.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/archive_bench.h"
#include "codec/digest.h"
#include "codec/hex.h"
#include "kernel/kernel.h"
#include "kernel/match/fingerprint.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"

namespace fs = std::filesystem;
using tarvenor::BytesToHex;
using tarvenor::Kernel;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU seconds of this thread: steadier than wall time on a machine shared with other work.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Md5Hex(const std::string& content) {
  std::uint8_t digest[16] = {};
  tarvenor::ComputeDigest(tarvenor::DigestKind::kMd5, content.data(), content.size(), digest);
  return tarvenor::ToHex(digest, sizeof digest, tarvenor::HexCase::kUpper);
}

// The pattern of record k of every signature set (sets are prefixes of one sequence, so
// the planted patterns, taken from the first 100, are in every set).
std::string PatternBytes(std::uint64_t seed, std::uint64_t k) {
  std::mt19937_64 rng(seed * 1000003 + k);
  std::string bytes(8 + rng() % 41, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

constexpr int kPlantedPatternPool = 100;

// File content: blocks of random, text-like and low-entropy bytes.
std::string Content(std::mt19937_64& rng, std::size_t size) {
  static const std::string kWords[] = {"the ",    "scanner ", "file ", "of ",   "and ",
                                       "return ", "0x00, ",   "int ",  "data ", "\r\n"};
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const std::size_t block = std::min<std::size_t>(size - bytes.size(), 4096 + rng() % 61440);
    switch (rng() % 3) {
      case 0:
        for (std::size_t i = 0; i < block; i += 8) {
          const std::uint64_t word = rng();
          bytes.append(reinterpret_cast<const char*>(&word), std::min<std::size_t>(8, block - i));
        }
        break;
      case 1: {
        const std::size_t start = bytes.size();
        while (bytes.size() - start < block) bytes += kWords[rng() % 10];
        bytes.resize(start + block);
        break;
      }
      default: {
        std::size_t done = 0;
        while (done < block) {
          const std::size_t run = std::min<std::size_t>(block - done, 1 + rng() % 512);
          bytes.append(run, static_cast<char>(rng() % 4 == 0 ? rng() : 0));
          done += run;
        }
        break;
      }
    }
  }
  bytes.resize(size);
  return bytes;
}

int Corpus(const fs::path& dir, std::uint64_t seed, int max_files, double max_mib) {
  std::mt19937_64 rng(seed);
  fs::remove_all(dir);
  std::vector<std::string> planted;
  std::vector<std::string> fingerprints;  // .hdb lines for planted fingerprint matches
  double total = 0;
  int files = 0;
  for (; files < max_files && total < max_mib * 1048576.0; ++files) {
    const double log_size = std::log(1024.0) + (std::log(1048576.0) - std::log(1024.0)) *
                                                   std::uniform_real_distribution<>(0, 1)(rng);
    const auto size = static_cast<std::size_t>(std::exp(log_size));
    std::string content = Content(rng, size);
    const fs::path folder = dir / ("d" + std::to_string(files % 20));
    fs::create_directories(folder);
    const fs::path path = folder / ("f" + std::to_string(files) + ".bin");
    // One file in 20 gets a pattern: at the start, at the end, across the 8 KiB or the
    // 64 KiB edge, or somewhere in between.
    if (files % 20 == 7) {
      const std::string pattern = PatternBytes(seed, rng() % kPlantedPatternPool);
      std::size_t at = 0;
      switch ((files / 20) % 5) {
        case 0:
          at = 0;
          break;
        case 1:
          at = size - pattern.size();
          break;
        case 2:
          at = size > 8192 + pattern.size() ? 8192 - pattern.size() / 2 : 0;
          break;
        case 3:
          at = size > 65536 + pattern.size() ? 65536 - pattern.size() / 2 : size - pattern.size();
          break;
        default:
          at = rng() % (size - pattern.size());
          break;
      }
      std::copy(pattern.begin(), pattern.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
      planted.push_back(path.string());
    } else if (files % 50 == 13) {
      fingerprints.push_back(Md5Hex(content) + ":" + std::to_string(size));
      planted.push_back(path.string());
    }
    WriteFile(path, content);
    total += static_cast<double>(size);
  }
  std::sort(planted.begin(), planted.end());
  std::string list;
  for (const auto& p : planted) list += p + "\n";
  WriteFile(dir.string() + ".planted", list);
  std::string hdb;
  for (const auto& f : fingerprints) hdb += f + "\n";
  WriteFile(dir.string() + ".fingerprints", hdb);
  std::printf("%d files, %.1f MiB, %zu planted\n", files, total / 1048576.0, planted.size());
  return 0;
}

int Sigs(const fs::path& corpus, const fs::path& out, std::uint64_t seed,
         const std::vector<int>& counts) {
  std::vector<std::string> planted_fingerprints;
  {
    std::ifstream in(corpus.string() + ".fingerprints");
    for (std::string line; std::getline(in, line);) planted_fingerprints.push_back(line);
  }
  for (int n : counts) {
    const fs::path dir = out / std::to_string(n);
    fs::create_directories(dir);
    std::string ndb;
    std::string hdb;
    std::string yar = "import \"hash\"\n";
    for (int k = 0; k < n; ++k) {
      const std::string hex = BytesToHex(PatternBytes(seed, static_cast<std::uint64_t>(k)));
      ndb += "Bench.Pattern." + std::to_string(k) + ":0:*:" + hex + "\n";
      yar += "rule p" + std::to_string(k) + " { strings: $a = { " + hex + " } condition: $a }\n";
    }
    // Fingerprints: the planted ones first, then random digests with sizes in the corpus's
    // range, so that some files need their digest although none of these match.
    std::mt19937_64 rng(seed * 7 + 3);
    for (int k = 0; k < n; ++k) {
      std::string md5;
      std::uint64_t size = 0;
      if (k < static_cast<int>(planted_fingerprints.size())) {
        const std::string& line = planted_fingerprints[static_cast<std::size_t>(k)];
        md5 = line.substr(0, 32);
        size = std::stoull(line.substr(33));
      } else {
        std::string bytes(16, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        md5 = BytesToHex(bytes);
        size = static_cast<std::uint64_t>(std::exp(
            std::log(1024.0) + std::log(1024.0) * std::uniform_real_distribution<>(0, 1)(rng)));
      }
      hdb += md5 + ":" + std::to_string(size) + ":Bench.Fingerprint." + std::to_string(k) + "\n";
      std::string lower = md5;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      yar += "rule h" + std::to_string(k) + " { condition: filesize == " + std::to_string(size) +
             " and hash.md5(0, filesize) == \"" + lower + "\" }\n";
    }
    WriteFile(dir / "sigs.ndb", ndb);
    WriteFile(dir / "sigs.hdb", hdb);
    WriteFile(dir / "rules.yar", yar);
  }
  return 0;
}

// The corpus's files in walk order.
std::vector<fs::path> CorpusFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int OnBlockMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* found) {
  *static_cast<bool*>(found) = true;
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The matcher's own limit: Vectorscan block mode over every file already in memory, with
// the same patterns; then the engine's single-thread rate reading the same files.
int Rates(const fs::path& av_dir, const fs::path& corpus) {
  Kernel kernel;
  kernel.LoadDataBase(av_dir.string() + "/");
  const tarvenor::SignatureIndex& index = kernel.Index();
  const std::vector<fs::path> files = CorpusFiles(corpus);
  std::vector<std::string> contents;
  double bytes = 0;
  for (const auto& f : files) {
    contents.push_back(ReadFile(f));
    bytes += static_cast<double>(contents.back().size());
  }
  std::vector<unsigned> ids(index.Patterns().size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<unsigned>(i);
  hs_database_t* block = tarvenor::CompileByteStrings(index.Patterns(), ids, HS_MODE_BLOCK);
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(block, &scratch);

  std::vector<double> limit_runs;
  std::vector<double> engine_runs;
  std::vector<double> stream_runs;
  std::vector<double> read_runs;
  long benchmark_sink = 0;
  int block_hits = 0;
  int engine_hits = 0;
  for (int run = 0; run < 3; ++run) {
    block_hits = 0;
    double started = ThreadCpuSeconds();
    for (const auto& c : contents) {
      bool found = false;
      hs_scan(block, c.data(), static_cast<unsigned>(c.size()), 0, scratch, OnBlockMatch, &found);
      block_hits += found ? 1 : 0;
    }
    limit_runs.push_back(bytes / 1048576.0 / (ThreadCpuSeconds() - started));

    engine_hits = 0;
    started = ThreadCpuSeconds();
    for (const auto& f : files) {
      std::error_code error;
      auto file = tarvenor::platform::FileSystem::Default().OpenForExamination(f.string(), error);
      if (file && index.FirstMatch(*file) >= 0) ++engine_hits;
    }
    engine_runs.push_back(bytes / 1048576.0 / (ThreadCpuSeconds() - started));

    started = ThreadCpuSeconds();
    for (const auto& c : contents) benchmark_sink += index.FirstPatternMatch(c.data(), c.size());
    stream_runs.push_back(bytes / 1048576.0 / (ThreadCpuSeconds() - started));

    started = ThreadCpuSeconds();
    std::vector<char> buffer(tarvenor::kExamineBlock);
    for (const auto& f : files) {
      std::error_code error;
      auto file = tarvenor::platform::FileSystem::Default().OpenForExamination(f.string(), error);
      while (file && file->Read(buffer.data(), buffer.size()) > 0) {
      }
    }
    read_runs.push_back(bytes / 1048576.0 / (ThreadCpuSeconds() - started));
  }
  std::printf("stream_in_memory_mib_s %.1f\nread_only_mib_s %.1f\n", Median(stream_runs),
              Median(read_runs));
  hs_free_scratch(scratch);
  hs_free_database(block);
  if (benchmark_sink == 42) std::printf(" ");
  std::printf("block_mode_mib_s %.1f\nengine_mib_s %.1f\nblock_hits %d\nengine_hits %d\n",
              Median(limit_runs), Median(engine_runs), block_hits, engine_hits);
  std::printf("patterns %zu\nfingerprints %zu\ncompile_s %.3f\n", index.GetStats().pattern_keys,
              index.GetStats().fingerprint_keys, index.GetStats().compile_seconds);
  return 0;
}

int BigDb(const fs::path& out, std::uint64_t seed, int fingerprints, int patterns) {
  fs::create_directories(out);
  std::mt19937_64 rng(seed);
  std::string image;
  image.reserve(static_cast<std::size_t>(fingerprints + patterns) * tarvenor::kSignatureRecordSize);
  const auto append = [&](const tarvenor::TSignatureRecord& r) {
    image.append(reinterpret_cast<const char*>(r.bytes), tarvenor::kSignatureRecordSize);
  };
  for (int k = 0; k < fingerprints; ++k) {
    std::string bytes(16, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    append(tarvenor::TSignatureRecord::Make(
        "Bench.Fingerprint." + std::to_string(k), tarvenor::kSigKindFingerprint,
        BytesToHex(bytes) + ":" + std::to_string(1024 + rng() % (1 << 20))));
  }
  for (int k = 0; k < patterns; ++k) {
    append(tarvenor::TSignatureRecord::Make(
        "Bench.Pattern." + std::to_string(k), tarvenor::kSigKindHexPattern,
        BytesToHex(PatternBytes(seed, static_cast<std::uint64_t>(k)))));
  }
  WriteFile(out / "big.av", image);
  return 0;
}

int Load(const fs::path& av_dir) {
  const auto started = Clock::now();
  Kernel kernel;
  kernel.SetIndexCacheFolder(fs::absolute(av_dir).string() + ".cache/");
  kernel.LoadDataBase(av_dir.string() + "/");
  const double seconds = Seconds(started);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto& stats = kernel.Index().GetStats();
  std::printf("records %d\nload_index_s %.3f\ncompile_s %.3f\npeak_rss_mib %.1f\n",
              kernel.GetDataBaseSize(), seconds, stats.compile_seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::printf("index_patterns %zu\nindex_fingerprints %zu\nindex_ready %d\nfrom_cache %d\n",
              stats.pattern_keys, stats.fingerprint_keys, kernel.Index().Ready() ? 1 : 0,
              stats.from_cache ? 1 : 0);
  return 0;
}

// Heap bytes per record of the signature table alone (no index).
int TableMemory(const fs::path& av_dir) {
  const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
  tarvenor::SignatureTable table;
  table.LoadDataBase(tarvenor::platform::FileSystem::Default(), av_dir.string() + "/");
  const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
  std::printf("records %d\ntable_bytes_per_record %.1f\n", table.SignatureCount(),
              static_cast<double>(after - before) / table.SignatureCount());
  return 0;
}

// The kernel's own walk and examination of a folder as a folder job, callbacks only counting:
// the part of a tarvenor-scan run that is the kernel's. threads: 1 walks sequentially, 0 takes
// the pool's default (one worker per hardware thread, at least 2).
int Walk(const fs::path& av_dir, const fs::path& dir, unsigned threads, int rounds) {
  Kernel kernel;
  kernel.LoadDataBase(av_dir.string() + "/");
  tarvenor::KernelCallbacks callbacks;
  long files = 0, infected = 0;
  double bytes = 0;
  callbacks.OnScanFile = [&](const std::string&, int) {
    ++files;
    bytes += static_cast<double>(std::max<std::int64_t>(Kernel::ReportedFileSize(), 0));
  };
  callbacks.OnVirFound = [&](const std::string&, const std::string&) {
    ++files;
    ++infected;
    bytes += static_cast<double>(std::max<std::int64_t>(Kernel::ReportedFileSize(), 0));
  };
  callbacks.OnReadError = [&](const std::string&, int) { ++files; };
  kernel.SetKernelCallbacks(callbacks);
  kernel.SetExamineAllFiles(true);
  kernel.SetExaminationThreads(threads);
  // Each round is one folder job; the round with the median time is reported.
  std::vector<std::pair<double, double>> timings;  // seconds, busy threads
  for (int round = 0; round < rounds; ++round) {
    files = infected = 0;
    bytes = 0;
    tarvenor::TAvScanner& job = kernel.CreateJob();
    job.FileMode = tarvenor::kFileModeFolder;
    job.TargetDir = dir.string() + "/";
    const auto started = Clock::now();
    const double cpu_before = ProcessCpuSeconds();
    job.Start();
    job.Wait();
    const double seconds = Seconds(started);
    // CPU time over wall time: how many threads were busy on average (near 1 for one thread).
    timings.emplace_back(seconds, (ProcessCpuSeconds() - cpu_before) / seconds);
  }
  std::sort(timings.begin(), timings.end());
  const auto [seconds, busy] = timings[timings.size() / 2];
  std::printf("files %ld\ninfected %ld\nwalk_s %.3f\nmib_s %.1f\nbusy_threads %.2f\n", files,
              infected, seconds, bytes / (1 << 20) / seconds, busy);
  return 0;
}

int Empty(const fs::path& dir, int count) {
  fs::remove_all(dir);
  for (int i = 0; i < count; ++i) {
    const fs::path folder = dir / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("e" + std::to_string(i)));
  }
  return 0;
}

// What examining the files of DIR/*/ costs in system calls alone, without the kernel: listing
// them, opening and closing each, and the full set an examination of an empty file makes
// (open, fstat, shared lock, close). Sets the figure for empty files beside its floor.
int Opens(const fs::path& dir) {
  for (int level = 0; level < 3; ++level) {
    const auto started = Clock::now();
    long files = 0;
    DIR* top = opendir(dir.c_str());
    if (top == nullptr) throw std::runtime_error("cannot open " + dir.string());
    while (const dirent* folder = readdir(top)) {
      if (folder->d_name[0] == '.') continue;
      const int folder_fd = openat(dirfd(top), folder->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      DIR* sub = folder_fd < 0 ? nullptr : fdopendir(folder_fd);
      if (sub == nullptr) continue;
      while (const dirent* file = readdir(sub)) {
        if (file->d_name[0] == '.') continue;
        ++files;
        if (level == 0) continue;
        const int fd = openat(dirfd(sub), file->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (level == 2) {
          struct stat info {};
          fstat(fd, &info);
          flock(fd, LOCK_SH | LOCK_NB);
        }
        close(fd);
      }
      closedir(sub);
    }
    closedir(top);
    static const char* const kNames[] = {"list_s", "open_close_s", "open_fstat_flock_close_s"};
    std::printf("files %ld\n%s %.3f\n", files, kNames[level], Seconds(started));
  }
  return 0;
}

// A chain of `levels` folders "d" under dir with one file at the bottom, made descriptor by
// descriptor (the paths are far longer than PATH_MAX); kept for later runs once complete.
void MakeChain(const fs::path& dir, int levels) {
  const fs::path done = dir.string() + ".levels";
  if (fs::exists(dir) && ReadFile(done) == std::to_string(levels)) return;
  if (fs::exists(dir)) throw std::runtime_error(dir.string() + " exists: remove it first");
  fs::create_directories(dir);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < levels; ++level) {
    const int next = mkdirat(fd, "d", 0755) == 0
                         ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : -1;
    close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("cannot make the chain under " + dir.string());
  const int file = openat(fd, "bottom", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  close(fd);
  if (file < 0) throw std::runtime_error("cannot write the file at the bottom");
  close(file);
  WriteFile(done, std::to_string(levels));
}

int Deep(const fs::path& dir, int levels) {
  MakeChain(dir, levels);
  Kernel kernel;
  long files = 0;
  tarvenor::KernelCallbacks callbacks;
  callbacks.OnScanFile = [&](const std::string&, int) { ++files; };
  callbacks.OnReadError = [&](const std::string&, int) { ++files; };
  kernel.SetKernelCallbacks(callbacks);
  kernel.SetExamineAllFiles(true);
  tarvenor::TAvScanner& job = kernel.CreateJob();
  job.FileMode = tarvenor::kFileModeFolder;
  job.TargetDir = fs::absolute(dir).string() + "/";
  const auto started = Clock::now();
  job.Start();
  job.Wait();
  const double seconds = Seconds(started);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::printf("levels %d\nfiles %ld\nwalk_s %.3f\npeak_rss_mib %.1f\ndescriptor_limit %llu\n",
              levels, files, seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
              static_cast<unsigned long long>(limit.rlim_cur));
  return files == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "corpus") {
      return Corpus(args[1], std::stoull(args[2]), std::stoi(args[3]), std::stod(args[4]));
    }
    if (args.size() >= 5 && args[0] == "sigs") {
      std::vector<int> counts;
      for (std::size_t i = 4; i < args.size(); ++i) counts.push_back(std::stoi(args[i]));
      return Sigs(args[1], args[2], std::stoull(args[3]), counts);
    }
    if (args.size() == 3 && args[0] == "rates") return Rates(args[1], args[2]);
    if (args.size() == 5 && args[0] == "bigdb") {
      return BigDb(args[1], std::stoull(args[2]), std::stoi(args[3]), std::stoi(args[4]));
    }
    if (args.size() == 2 && args[0] == "load") return Load(args[1]);
    if (args.size() == 2 && args[0] == "tablemem") return TableMemory(args[1]);
    if (args.size() >= 3 && args.size() <= 5 && args[0] == "walk") {
      return Walk(args[1], args[2], args.size() >= 4 ? std::stoul(args[3]) : 0,
                  args.size() == 5 ? std::max(1, std::stoi(args[4])) : 1);
    }
    if (args.size() == 3 && args[0] == "empty") return Empty(args[1], std::stoi(args[2]));
    if (args.size() == 2 && args[0] == "opens") return Opens(args[1]);
    if (args.size() == 5 && args[0] == "pack") {
      return tarvenor::bench::PackCorpus(args[1], args[2], args[3], std::stoi(args[4]));
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "unpack") {
      return tarvenor::bench::ReadArchivesToNowhere(args[1],
                                                    args.size() == 3 ? std::stoul(args[2]) : 0);
    }
    if (args.size() == 3 && args[0] == "deep") return Deep(args[1], std::stoi(args[2]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_tool: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: see the comment at the top of bench/bench_tool.cpp\n");
  return 2;
}
