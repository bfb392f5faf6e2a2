#pragma once
// The standard 68-byte test file of anti-malware programs: harmless, but every scanner detects
// it. Assembled at run time, so no copy of it is kept in the source tree.

#include <string>

namespace tarvenor::testing {

inline std::string StandardTestFile() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// Its MD5, as a hash signature names it.
inline constexpr const char* kStandardTestFileMd5 = "44d88612fea8a8f36de82e1278abb02f";

}  // namespace tarvenor::testing
