/*
 * Builds the archives of the container benchmark and reads archives with libarchive alone. Packing
 * cuts the sorted corpus into groups, writes each group in one of three formats in turn, and lists
 * the archives that hold a planted file. Reading shares a list of paths among threads through one
 * atomic index, and each thread discards what it decodes. The two halves share no state.
 */
#include "bench/archive_bench.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kernel/containers/archive_reader.h"

namespace fs = std::filesystem;

namespace tarvenor::bench {
namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Any kind other than 0 and 1 gives tar.gz, so the numbers must stay in step with kExtensions in
// PackCorpus.
void WriteArchive(const fs::path& out, int kind, const std::vector<fs::path>& files,
                  const fs::path& base) {
  archive* a = archive_write_new();
  int status = ARCHIVE_OK;
  if (kind == 0) {
    status = archive_write_set_format_zip(a);
  } else if (kind == 1) {
    status = archive_write_set_format_7zip(a);
  } else {
    // ARCHIVE_OK is 0, so the OR of both statuses stays 0 only when neither call failed.
    status = archive_write_set_format_pax_restricted(a) | archive_write_add_filter_gzip(a);
  }
  if (status != ARCHIVE_OK || archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("cannot write " + out.string());
  }
  for (const fs::path& file : files) {
    // The header carries the size and goes out before the data, so the whole file is read first.
    const std::string bytes = ReadWhole(file);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, fs::relative(file, base).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    // Fixed permissions and time keep the corpus files' own attributes out of the archives.
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry, 1000000000, 0);
    // Even a warning on the header or a short write counts as failure; both handles are then freed
    // by hand before the throw.
    if (archive_write_header(a, entry) != ARCHIVE_OK ||
        archive_write_data(a, bytes.data(), bytes.size()) !=
            static_cast<la_ssize_t>(bytes.size())) {
      archive_entry_free(entry);
      archive_write_free(a);
      throw std::runtime_error("cannot add " + file.string());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace

int PackCorpus(const std::string& corpus_dir, const std::string& planted_list,
               const std::string& out_dir, int per_archive) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus_dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory iteration has no set order; sorting keeps the grouping the same from run to run.
  std::sort(files.begin(), files.end());
  std::set<fs::path> planted;
  std::ifstream list(planted_list);
  // Both sides of the later look-up are made absolute and normalised, so "./c/f1" and "c/f1"
  // match. A list that cannot be opened leaves the set empty.
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) planted.insert(fs::absolute(line).lexically_normal());
  fs::remove_all(out_dir);
  fs::create_directories(out_dir);
  static const char* const kExtensions[] = {".zip", ".7z", ".tar.gz"};
  std::string infected;
  int count = 0;
  // per_archive must be at least 1 for the loop to advance. Ten files at 4 each give groups of 4,
  // 4 and 2, the last cut short by the min.
  for (std::size_t at = 0; at < files.size(); at += static_cast<std::size_t>(per_archive)) {
    const std::vector<fs::path> group(
        files.begin() + static_cast<std::ptrdiff_t>(at),
        files.begin() + static_cast<std::ptrdiff_t>(
                            std::min(files.size(), at + static_cast<std::size_t>(per_archive))));
    char name[32];
    // The same remainder picks extension and format: count 4 gives a0004.7z and kind 1.
    std::snprintf(name, sizeof name, "a%04d%s", count, kExtensions[count % 3]);
    const fs::path out = fs::path(out_dir) / name;
    WriteArchive(out, count % 3, group, corpus_dir);
    for (const fs::path& file : group) {
      if (planted.count(fs::absolute(file).lexically_normal()) > 0) {
        infected += out.string() + "\n";
        // One planted file is enough; stopping here lists the archive once.
        break;
      }
    }
    ++count;
  }
  std::ofstream(out_dir + ".planted", std::ios::trunc) << infected;
  std::printf("%d archives of %zu files\n", count, files.size());
  return 0;
}

int ReadArchivesToNowhere(const std::string& dir, unsigned threads) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  // hardware_concurrency may return 0 when the count is unknown; the maximum still gives 2
  // threads.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> members{0}, bytes{0};
  const auto started = std::chrono::steady_clock::now();
  const auto work = [&] {
    std::vector<char> sink(64 * 1024);
    // fetch_add gives each index to a single thread, so no archive is opened twice.
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
      // The scanner's own reader: the same formats and compressions as its container walk.
      const ArchiveReader reader = NewArchiveReader();
      archive* a = reader.get();
      if (a != nullptr &&
          archive_read_open_filename(a, paths[i].c_str(), 64 * 1024) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) >= ARCHIVE_WARN) {
          ++members;
          // Zero (end of data) and negative error codes both end the loop.
          for (la_ssize_t got; (got = archive_read_data(a, sink.data(), sink.size())) > 0;)
            bytes += static_cast<std::uint64_t>(got);
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  // The threads use this function's locals by reference, so they must be joined before it returns.
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("archives %zu\nmembers %llu\nmib %.1f\nseconds %.3f\nthreads %u\n", paths.size(),
              static_cast<unsigned long long>(members.load()), bytes.load() / 1048576.0, seconds,
              threads);
  return 0;
}

}  // namespace tarvenor::bench
