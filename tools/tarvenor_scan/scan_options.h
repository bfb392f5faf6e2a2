#pragma once
// The command line of tarvenor-scan and the scan filter it starts from.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/program_version.h"

namespace tarvenor::tools {

struct ScanOptions {
  std::string database_dir;  // signature folder; empty: the program folder's "DataBases/"
  // Filter entries given with --ext (each option adds its entries); nullopt: no --ext given,
  // so the filter comes from the program folder's "Options.ini".
  std::optional<std::vector<std::string>> ext_entries;
  std::string plugins_dir;    // plug-in folder; empty: the program folder's "ModulesAPI/"
  bool no_plugins = false;    // load no plug-in
  bool list_plugins = false;  // print the loaded plug-ins and exit
  bool all_files = false;
  // Exclusions given with --exclude, added to the EXCLUDE lines of Options.ini.
  std::vector<std::string> exclude_entries;
  bool quarantine = false;        // move each infected file into the quarantine
  bool no_archives = false;       // do not look inside containers
  bool show_members = false;      // name the member a detection was made in
  bool no_content_types = false;  // walks follow the filter alone
  bool detect_pua = false;        // report potentially unwanted programs too
  // The container limits; unset: the kernel's defaults.
  std::optional<int> max_depth;
  std::optional<std::uint64_t> max_size;  // bytes
  std::optional<std::uint64_t> max_files;
  std::optional<std::uint64_t> max_time;  // seconds
  bool infected_only = false;
  bool history = false;       // record the run in the user's scan history
  bool scheduled = false;     // the scheduled scan: areas and quarantine choice from Options.ini
  bool json = false;          // one JSON object per outcome and one for the summary
  bool list_history = false;  // print the scan history and exit
  std::optional<std::int64_t> show_history;  // print this history entry whole and exit
  std::string log_file;  // --log FILE: the plain output appended to FILE; empty: none
  bool summary = true;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
};

// A command line that cannot be understood; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads argv[1..argc-1]. Options may come before or after the paths; "--" ends the options.
// Long options take their value as "--name VALUE" or "--name=VALUE", short ones as "-d VALUE"
// or "-dVALUE"; short flags may be bundled ("-i" "-h" as "-ih"). Throws UsageError.
ScanOptions ParseScanOptions(int argc, const char* const* argv);

// The largest value each limit option takes. The byte and member counts stop where a signed
// 64-bit count could no longer hold them; depth and time are the settings' own bounds.
inline constexpr std::uint64_t kMaxDepthOption = 1000;
inline constexpr std::uint64_t kMaxSizeOption = 0x7FFFFFFFFFFFFFFF;
inline constexpr std::uint64_t kMaxFilesOption = 0x7FFFFFFFFFFFFFFF;
inline constexpr std::uint64_t kMaxTimeOption = 1000000;

// A count for the limit options: decimal digits, optionally followed by K, M or G (times 1024,
// 1024^2, 1024^3); from 1 to maximum once multiplied. Throws UsageError naming option, also
// for a value whose number or product exceeds maximum (never wrapped to a smaller one).
std::uint64_t ParseLimit(const std::string& option, const std::string& value, bool suffixes,
                         std::uint64_t maximum);

std::string UsageText();
// "Tarvenor AV v1.0 beta 2, kernel v0.01 (1 June 2008)"
std::string VersionText();

// Splits a --ext value at its commas; empty entries are kept (an empty entry selects files
// without an extension, as an empty filter entry does in the settings).
std::vector<std::string> SplitExtList(const std::string& list);

// The extension that a filter entry adds to the filter: its text from the last "." after the
// last "/", dot included, letters unchanged ("*.exe" gives ".exe"); empty when it has no ".".
std::string FilterEntryExtension(const std::string& entry);

}  // namespace tarvenor::tools
