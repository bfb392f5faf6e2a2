#include "sigsource/source_paths.h"

#include <algorithm>
#include <atomic>
#include <exception>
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

// A file of a kind compile takes: its reports go to outcome.
void AddFile(SignatureSetBuilder& builder, platform::FileSystem& fs, const std::string& path,
             SourceOutcome& outcome) {
  const auto file = ReadSource(fs, path);
  const std::string_view bytes(reinterpret_cast<const char*>(file->Data()), file->Size());
  const auto kind = ContainerKindOf(path);
  if (!kind) {
    outcome.reports.emplace_back();
    AddSource(builder, path, bytes, outcome.reports.back());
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
}

}  // namespace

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
    // The files are read on every processor at once, each into a builder of its own, and
    // joined in folder order; the first failure in that order is the one reported.
    const std::size_t count = sources.files.size();
    std::vector<SignatureSetBuilder> parts(count);
    std::vector<SourceOutcome> outcomes(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i = next++; i < count; i = next++) {
        outcomes[i].source = sources.files[i];
        try {
          AddFile(parts[i], fs, sources.files[i], outcomes[i]);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
    };
    {
      std::vector<std::jthread> workers;
      const std::size_t threads =
          std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
      for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
      work();
    }
    for (std::size_t i = 0; i < count; ++i) {
      builder.Append(std::move(parts[i]));
      outcome.files.push_back(std::move(outcomes[i]));
      if (failures[i]) std::rethrow_exception(failures[i]);
    }
    return outcome;
  }
  if (!IsCompileSource(path))
    throw SourceError(path +
                      ": unknown source kind (expected .av, .hdb, .hsb, .ndb, .fp, .sfp, .ign2, "
                      ".cvd, .cld, .cud or a folder)");
  AddFile(builder, fs, path, outcome);
  return outcome;
}

}  // namespace tarvenor::sigsource
