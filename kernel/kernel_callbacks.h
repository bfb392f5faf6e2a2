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
};

}  // namespace tarvenor
