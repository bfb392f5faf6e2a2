#pragma once
// Moved to codec/cp1251.h; this forwarder lasts until the last includer has moved over.
#include "codec/cp1251.h"

namespace tarvenor::platform {
using tarvenor::Cp1251ToUtf8;
using tarvenor::FitsCp1251;
using tarvenor::Utf8ToCp1251;
}  // namespace tarvenor::platform
