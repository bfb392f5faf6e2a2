#pragma once
// tarvenord's command line and the mapping of its configuration file onto ServiceSettings.

#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/daemon_config.h"
#include "tools/tarvenord/service_settings.h"

namespace tarvenor::tools {

inline constexpr const char* kDefaultDaemonConfig = "/etc/tarvenor/tarvenord.conf";

struct DaemonOptions {
  std::string config_file = kDefaultDaemonConfig;
  bool foreground = false;
  bool help = false;
  bool version = false;
};

class DaemonUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws DaemonUsageError for an unknown option or a missing value.
DaemonOptions ParseDaemonOptions(int argc, char** argv);

std::string DaemonUsageText();

// The configuration in the program's terms; throws std::runtime_error for a value that cannot
// be used (an ExcludePath that is no regular expression, a LocalSocketMode that is not octal).
ServiceSettings SettingsFromConfig(const daemon::DaemonConfig& config);

}  // namespace tarvenor::tools
