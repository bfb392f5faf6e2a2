#pragma once
#include <functional>
#include <string>

namespace tarvenor {

// The six host routines through which the kernel reports, in SetKernelCallbacks order.
// Texts are byte strings: paths in file-system bytes, names and log lines in code page 1251.
// Threads: the kernel calls them on the thread of the job that reports, and on a plug-in's own
// thread for work it runs through the host services; never on the examination pool's workers.
// Calls from different threads may overlap, so a host that keeps state guards it (the window
// posts every call to its callback queue; tarvenor-scan's report takes a mutex).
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
