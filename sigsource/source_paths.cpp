#include "sigsource/source_paths.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "sigsource/source_folder.h"

namespace tarvenor::sigsource {
namespace {

// The source's bytes, mapped rather than copied: sources of millions of lines would
// otherwise be held twice.
std::unique_ptr<platform::MappedFile> ReadSource(platform::FileSystem& fs,
                                                 const std::string& path) {
  std::error_code error;
  auto file = fs.MapReadOnly(path, error);
  if (!file) throw SourceError(path + ": " + error.message());
  return file;
}

// A source written over in place while it was read (a download still under way) gave bytes
// that belong to no version of it: the compile fails rather than use them.
void ThrowIfChanged(const platform::MappedFile& file, const std::string& path) {
  if (file.Changed()) throw SourceError(path + ": the file changed while it was read");
}

// A file of a kind compile takes: its reports go to outcome.
void AddFile(SignatureSetBuilder& builder, platform::FileSystem& fs, const std::string& path,
             SourceOutcome& outcome) {
  const auto file = ReadSource(fs, path);
  const std::string_view bytes(reinterpret_cast<const char*>(file->Data()), file->Size());
  const auto kind = ContainerKindOf(path);
  if (!kind) {
    outcome.reports.emplace_back();
    AddSource(builder, path, bytes, outcome.reports.back());
    ThrowIfChanged(*file, path);
    return;
  }
  ContainerContent content;
  try {
    content = ReadSignatureContainer(*kind, bytes, IsTextSource);
  } catch (const ContainerError& error) {
    throw SourceError(path + ": " + error.what());
  }
  outcome.header = content.header;
  outcome.verified = content.verified;
  outcome.skipped = content.skipped;
  for (const ContainerMember& member : content.members) {
    outcome.reports.emplace_back();
    AddSource(builder, path + "/" + member.name, member.bytes, outcome.reports.back());
  }
  ThrowIfChanged(*file, path);
}

// A line source at least this large is read in parts on several threads.
constexpr std::size_t kPartBytes = 32 << 20;

// Reads files into builder as if one after another, on every processor at once: each file,
// or each part of a large line source, into a builder of its own, joined in order. outcomes
// gets one per file read; the first failure in file order is thrown after the records before
// it were joined.
void AddFiles(SignatureSetBuilder& builder, platform::FileSystem& fs,
              const std::vector<std::string>& files, std::vector<SourceOutcome>& outcomes) {
  struct Piece {
    std::size_t file;
    std::string_view lines;    // a part of a mapped line source; empty: the whole file
    std::size_t lines_before;  // lines of the source before this part
  };
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<platform::MappedFile>> mapped;
  std::vector<std::string> mapped_paths;
  std::vector<Piece> pieces;
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::unique_ptr<platform::MappedFile> file;
    if (IsLineSource(files[f])) {
      std::error_code error;
      file = fs.MapReadOnly(files[f], error);
    }
    if (!file || file->Size() < kPartBytes || threads == 1) {
      pieces.push_back({f, {}, 0});
      continue;
    }
    // Parts of about equal size, each ending with a whole line.
    const std::string_view bytes(reinterpret_cast<const char*>(file->Data()), file->Size());
    std::size_t begin = 0;
    std::size_t lines_before = 0;
    for (unsigned part = 1; part <= threads && begin < bytes.size(); ++part) {
      std::size_t end = part == threads ? bytes.size() : bytes.size() / threads * part;
      if (end < begin) end = begin;
      end = std::min(bytes.size(), bytes.find('\n', end) + 1);  // npos + 1 is 0
      if (end <= begin) end = bytes.size();
      const std::string_view lines = bytes.substr(begin, end - begin);
      pieces.push_back({f, lines, lines_before});
      lines_before += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
      begin = end;
    }
    mapped.push_back(std::move(file));
    mapped_paths.push_back(files[f]);
  }

  std::vector<SignatureSetBuilder> parts(pieces.size());
  std::vector<SourceOutcome> piece_outcomes(pieces.size());
  std::vector<std::exception_ptr> failures(pieces.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < pieces.size(); i = next++) {
      const Piece& piece = pieces[i];
      piece_outcomes[i].source = files[piece.file];
      try {
        if (piece.lines.data() == nullptr) {
          AddFile(parts[i], fs, files[piece.file], piece_outcomes[i]);
        } else {
          piece_outcomes[i].reports.emplace_back();
          AddSourceLines(parts[i], files[piece.file], piece.lines, piece.lines_before,
                         piece_outcomes[i].reports.back());
        }
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < std::min<std::size_t>(threads, pieces.size()); ++t) {
      workers.emplace_back(work);
    }
    work();
  }
  // Room for every record at once, so joining the parts copies each record once.
  std::size_t records = 0;
  for (const SignatureSetBuilder& part : parts) records += part.RecordCount();
  builder.ReserveHashes(records);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    builder.Append(std::move(parts[i]));
    if (i > 0 && pieces[i].file == pieces[i - 1].file) {
      // A further part of the same source: its counts join the first part's report.
      outcomes.back().reports.front().Add(piece_outcomes[i].reports.front());
    } else {
      outcomes.push_back(std::move(piece_outcomes[i]));
    }
    if (failures[i]) std::rethrow_exception(failures[i]);
  }
  for (std::size_t i = 0; i < mapped.size(); ++i) ThrowIfChanged(*mapped[i], mapped_paths[i]);
}

}  // namespace

std::int64_t NewestBuildTime(const SourceOutcome& outcome) {
  std::int64_t newest = outcome.header ? outcome.header->build_seconds : 0;
  for (const SourceOutcome& file : outcome.files) newest = std::max(newest, NewestBuildTime(file));
  return newest;
}

bool IsCompileSource(std::string_view name) {
  return IsTextSource(name) || ContainerKindOf(name).has_value();
}

SourceOutcome AddSourcePath(SignatureSetBuilder& builder, platform::FileSystem& fs,
                            const std::string& path) {
  SourceOutcome outcome;
  outcome.source = path;
  if (fs.DirectoryExists(path)) {
    outcome.folder = true;
    FolderSources sources;
    if (!ListSourceFolder(fs, path, IsCompileSource, sources))
      throw SourceError(path + ": the folder cannot be read");
    outcome.skipped = sources.skipped;
    AddFiles(builder, fs, sources.files, outcome.files);
    return outcome;
  }
  if (!IsCompileSource(path))
    throw SourceError(path +
                      ": unknown source kind (expected .av, .hdb, .hsb, .ndb, .fp, .sfp, .ign2, "
                      ".cvd, .cld, .cud or a folder)");
  std::vector<SourceOutcome> outcomes;
  AddFiles(builder, fs, {path}, outcomes);
  return std::move(outcomes.front());
}

}  // namespace tarvenor::sigsource
