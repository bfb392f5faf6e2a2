#pragma once
// The program's version, as the window and tarvenor-scan show it.

namespace tarvenor {

inline constexpr const char* kProgramVersion = "v1.0 beta 2";

}  // namespace tarvenor
