#pragma once
// trav-sigtool's commands on compiled databases (".avc"): compile, verify, list.

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sigsource/signature_sources.h"

namespace tarvenor::tools {

// Adds one source given on the command line: a file read by sigsource::AddSource, or a
// folder, whose files (not its subfolders) are added in name order. One report per file read.
// Returns false, with the reason in error, when a source cannot be read. Throws
// sigsource::MalformedSourceError for a malformed line.
bool AddSourcePath(platform::FileSystem& fs, const std::string& path,
                   sigsource::SignatureSetBuilder& builder,
                   std::vector<sigsource::SourceReport>& reports, std::string& error);

// "compile OUT.avc SOURCE...": prints per source what was imported and skipped, then the
// database's figures; OUT is written atomically and verified, and left as it was on any error.
// Returns the exit status.
int CompileCommand(const std::string& out, const std::vector<std::string>& sources);
// "verify FILE.avc": the structure, every entry and the checksum.
int VerifyCommand(const std::string& path);
// "list FILE.avc": every record in record order, then the allow-list.
int ListCompiledCommand(const std::string& path);

}  // namespace tarvenor::tools
