#pragma once
// trav-sigtool's commands on compiled databases (".avc"): compile, verify, list.

#include <string>
#include <vector>

namespace tarvenor::tools {

// "compile OUT.avc SOURCE...": prints per source what was imported and skipped, then the
// database's figures; OUT is written atomically and verified, and left as it was on any error.
// Returns the exit status.
int CompileCommand(const std::string& out, const std::vector<std::string>& sources);
// "verify FILE.avc": the structure, every entry and the checksum.
int VerifyCommand(const std::string& path);
// "list FILE.avc": every record in record order, then the allow-list.
int ListCompiledCommand(const std::string& path);

}  // namespace tarvenor::tools
