#include "sigsource/source_paths.h"

#include "sigsource/source_folder.h"

namespace tarvenor::sigsource {
namespace {

std::string ReadSource(platform::FileSystem& fs, const std::string& path) {
  std::string bytes;
  std::error_code error;
  if (!fs.ReadWholeFile(path, bytes, error)) throw SourceError(path + ": " + error.message());
  return bytes;
}

// A file of a kind compile takes: its reports go to outcome.
void AddFile(SignatureSetBuilder& builder, platform::FileSystem& fs, const std::string& path,
             SourceOutcome& outcome) {
  const std::string bytes = ReadSource(fs, path);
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
    for (const std::string& file : sources.files) {
      outcome.files.emplace_back();
      outcome.files.back().source = file;
      AddFile(builder, fs, file, outcome.files.back());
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
