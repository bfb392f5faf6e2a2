#pragma once
#include <functional>
#include <string>

namespace tarvenor {

// The six host routines through which the kernel reports, in SetKernelCallbacks order.
// Texts are byte strings: paths in file-system bytes, names and log lines in code page 1251.
struct KernelCallbacks {
  std::function<void(const std::string& path, int code)> OnScanFile;  // clean, code 0
  std::function<void(const std::string& path, const std::string& name)> OnVirFound;
  std::function<void(const std::string& path, int code)> OnReadError;  // unreadable, code 1
  std::function<void()> OnScanEnd;                                     // job finished
  std::function<void(const std::string& text, int icon)> OnAddToLogString;
  std::function<void()> OnScanStart;  // job prepared
  // A file that is clean as far as it was looked into, but not looked into fully (a
  // container's limit, an encrypted or damaged member); reason is a short English text. A
  // host that leaves it unset gets OnReadError(path, 1) instead: such a file is never
  // reported as clean to a host that does not know this outcome.
  std::function<void(const std::string& path, const std::string& reason)> OnPartlyScanned;
};

}  // namespace tarvenor
