/*
 * Reads the text of a clamd.conf into a DaemonConfig and derives from it the policy a client
 * session runs under. ParseDaemonConfig splits the text into lines and looks each key up in two
 * tables: options with a setter, and options that are only checked. ParseValue converts the
 * argument by the option's type, and CheckActedValue adds limits for single options before the
 * setter stores the value. A bad line throws DaemonConfigError, so a config is returned only when
 * the whole text was accepted; ignored repeats and options without effect merely add warnings.
 */
#include "daemon/daemon_config.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

namespace tarvenor::daemon {
namespace {

enum class ArgType { Bool, Number, Size, String };

// ParseValue fills the one member that fits the option's type: flag for Bool, number for Number
// and Size, text for String. The others keep their defaults.
struct Value {
  bool flag = false;
  std::uint64_t number = 0;
  std::string text;
};

using Setter = void (*)(DaemonConfig&, const Value&);

// The options tarvenord acts on. Repeatable ones collect every line; the others keep the first.
struct ActedOption {
  // The spelling used in messages and for spotting repeats, whatever case the file uses.
  const char* name;
  ArgType type;
  bool repeatable;
  // A plain function pointer, which the macros' lambdas convert to because they capture nothing.
  Setter set;
};

// Each macro ties a type to the Value member ParseValue fills for it, so a table row cannot pair a
// type with the wrong member.
#define TV_BOOL(Name, field)                                                              \
  {                                                                                       \
    Name, ArgType::Bool, false, [](DaemonConfig& c, const Value& v) { c.field = v.flag; } \
  }
// The cast to 32 bits loses nothing, because ParseValue refuses a Number above 4294967295.
#define TV_NUMBER(Name, field)                                                                  \
  {                                                                                             \
    Name, ArgType::Number, false,                                                               \
        [](DaemonConfig& c, const Value& v) { c.field = static_cast<std::uint32_t>(v.number); } \
  }
// Keeps all 64 bits, as a size with its unit applied may exceed 32.
#define TV_SIZE(Name, field)                                                                \
  {                                                                                         \
    Name, ArgType::Size, false, [](DaemonConfig& c, const Value& v) { c.field = v.number; } \
  }
#define TV_STRING(Name, field)                                                              \
  {                                                                                         \
    Name, ArgType::String, false, [](DaemonConfig& c, const Value& v) { c.field = v.text; } \
  }
// Appends, so values keep the order of the file. The true for repeatable is needed with it:
// otherwise the parser would skip every line after the first.
#define TV_LIST(Name, field)                                               \
  {                                                                        \
    Name, ArgType::String, true,                                           \
        [](DaemonConfig& c, const Value& v) { c.field.push_back(v.text); } \
  }

// The order of rows does not matter, as whole names are compared. MaxScanTime is read as a Size,
// so it takes 64-bit values and the k, M and G suffixes as well.
const ActedOption kActedOptions[] = {
    TV_STRING("LocalSocket", local_socket),
    TV_STRING("LocalSocketGroup", local_socket_group),
    TV_STRING("LocalSocketMode", local_socket_mode),
    TV_BOOL("FixStaleSocket", fix_stale_socket),
    TV_NUMBER("TCPSocket", tcp_socket),
    TV_LIST("TCPAddr", tcp_addr),
    TV_BOOL("TCPAllowPathCommands", tcp_allow_path_commands),
    TV_NUMBER("MaxThreads", max_threads),
    TV_NUMBER("MaxQueue", max_queue),
    TV_NUMBER("MaxConnectionQueueLength", max_connection_queue_length),
    TV_SIZE("StreamMaxLength", stream_max_length),
    TV_NUMBER("ReadTimeout", read_timeout),
    TV_NUMBER("CommandReadTimeout", command_read_timeout),
    TV_NUMBER("SendBufTimeout", send_buf_timeout_ms),
    TV_NUMBER("IdleTimeout", idle_timeout),
    TV_LIST("ExcludePath", exclude_path),
    TV_NUMBER("MaxDirectoryRecursion", max_directory_recursion),
    TV_BOOL("FollowDirectorySymlinks", follow_directory_symlinks),
    TV_BOOL("FollowFileSymlinks", follow_file_symlinks),
    TV_BOOL("CrossFilesystems", cross_filesystems),
    TV_STRING("DatabaseDirectory", database_directory),
    TV_NUMBER("SelfCheck", self_check),
    TV_BOOL("ConcurrentDatabaseReload", concurrent_database_reload),
    TV_BOOL("AllowAllMatchScan", allow_all_match_scan),
    TV_BOOL("EnableShutdownCommand", enable_shutdown_command),
    TV_BOOL("EnableReloadCommand", enable_reload_command),
    TV_BOOL("EnableStatsCommand", enable_stats_command),
    TV_BOOL("EnableVersionCommand", enable_version_command),
    TV_BOOL("AlertExceedsMax", alert_exceeds_max),
    TV_SIZE("MaxScanSize", max_scan_size),
    TV_SIZE("MaxFileSize", max_file_size),
    TV_NUMBER("MaxRecursion", max_recursion),
    TV_NUMBER("MaxFiles", max_files),
    TV_SIZE("MaxScanTime", max_scan_time_ms),
    TV_STRING("User", user),
    TV_STRING("LogFile", log_file),
    TV_BOOL("LogSyslog", log_syslog),
    TV_STRING("PidFile", pid_file),
    TV_BOOL("Foreground", foreground),
};

#undef TV_BOOL
#undef TV_NUMBER
#undef TV_SIZE
#undef TV_STRING
#undef TV_LIST

// clamd 1.4.6's other options (its manual page and the names its parser still takes from older
// versions): an existing clamd.conf may hold any of them, so they are accepted, their values
// checked as clamd checks them, and a warning says they have no effect here.
struct OtherOption {
  const char* name;
  ArgType type;
  // Matters only for warnings here: a second line of a non-repeatable option is reported as a
  // repeat, one of a repeatable option passes silently.
  bool repeatable;
};

// A key found in neither table is an error, so removing a row makes any file that uses the option
// fail to load. Values are parsed by type and then discarded.
const OtherOption kOtherOptions[] = {
    {"LogFileUnlock", ArgType::Bool, false},
    {"LogFileMaxSize", ArgType::Size, false},
    {"LogTime", ArgType::Bool, false},
    {"LogClean", ArgType::Bool, false},
    {"LogFacility", ArgType::String, false},
    {"LogVerbose", ArgType::Bool, false},
    {"LogRotate", ArgType::Bool, false},
    {"ExtendedDetectionInfo", ArgType::Bool, false},
    {"TemporaryDirectory", ArgType::String, false},
    {"OfficialDatabaseOnly", ArgType::Bool, false},
    {"FailIfCvdOlderThan", ArgType::Number, false},
    {"StreamMinPort", ArgType::Number, false},
    {"StreamMaxPort", ArgType::Number, false},
    {"VirusEvent", ArgType::String, false},
    {"ExitOnOOM", ArgType::Bool, false},
    {"Debug", ArgType::Bool, false},
    {"LeaveTemporaryFiles", ArgType::Bool, false},
    {"GenerateMetadataJson", ArgType::Bool, false},
    {"Bytecode", ArgType::Bool, false},
    {"BytecodeSecurity", ArgType::String, false},
    {"BytecodeTimeout", ArgType::Number, false},
    {"BytecodeUnsigned", ArgType::Bool, false},
    {"BytecodeMode", ArgType::String, false},
    {"DetectPUA", ArgType::Bool, false},
    {"ExcludePUA", ArgType::String, true},
    {"IncludePUA", ArgType::String, true},
    {"HeuristicAlerts", ArgType::Bool, false},
    {"HeuristicScanPrecedence", ArgType::Bool, false},
    {"ScanPE", ArgType::Bool, false},
    {"ScanELF", ArgType::Bool, false},
    {"ScanMail", ArgType::Bool, false},
    {"ScanPartialMessages", ArgType::Bool, false},
    {"PhishingSignatures", ArgType::Bool, false},
    {"PhishingScanURLs", ArgType::Bool, false},
    {"StructuredDataDetection", ArgType::Bool, false},
    {"StructuredMinCreditCardCount", ArgType::Number, false},
    {"StructuredCCOnly", ArgType::Bool, false},
    {"StructuredMinSSNCount", ArgType::Number, false},
    {"StructuredSSNFormatNormal", ArgType::Bool, false},
    {"StructuredSSNFormatStripped", ArgType::Bool, false},
    {"ScanHTML", ArgType::Bool, false},
    {"ScanOLE2", ArgType::Bool, false},
    {"ScanPDF", ArgType::Bool, false},
    {"ScanSWF", ArgType::Bool, false},
    {"ScanXMLDOCS", ArgType::Bool, false},
    {"ScanHWP3", ArgType::Bool, false},
    {"ScanOneNote", ArgType::Bool, false},
    {"ScanArchive", ArgType::Bool, false},
    {"ScanImage", ArgType::Bool, false},
    {"ScanImageFuzzyHash", ArgType::Bool, false},
    {"AlertBrokenExecutables", ArgType::Bool, false},
    {"AlertBrokenMedia", ArgType::Bool, false},
    {"AlertEncrypted", ArgType::Bool, false},
    {"AlertEncryptedArchive", ArgType::Bool, false},
    {"AlertEncryptedDoc", ArgType::Bool, false},
    {"AlertOLE2Macros", ArgType::Bool, false},
    {"AlertPhishingSSLMismatch", ArgType::Bool, false},
    {"AlertPhishingCloak", ArgType::Bool, false},
    {"AlertPartitionIntersection", ArgType::Bool, false},
    {"DisableCache", ArgType::Bool, false},
    {"CacheSize", ArgType::Number, false},
    {"ForceToDisk", ArgType::Bool, false},
    {"MaxEmbeddedPE", ArgType::Size, false},
    {"MaxHTMLNormalize", ArgType::Size, false},
    {"MaxHTMLNoTags", ArgType::Size, false},
    {"MaxScriptNormalize", ArgType::Size, false},
    {"MaxZipTypeRcg", ArgType::Size, false},
    {"MaxPartitions", ArgType::Size, false},
    {"MaxIconsPE", ArgType::Size, false},
    {"MaxRecHWP3", ArgType::Number, false},
    {"PCREMatchLimit", ArgType::Number, false},
    {"PCRERecMatchLimit", ArgType::Number, false},
    {"PCREMaxFileSize", ArgType::Size, false},
    {"OnAccessIncludePath", ArgType::String, true},
    {"OnAccessExcludePath", ArgType::String, true},
    {"OnAccessExcludeRootUID", ArgType::Bool, false},
    {"OnAccessExcludeUID", ArgType::Number, true},
    {"OnAccessExcludeUname", ArgType::String, true},
    {"OnAccessMaxFileSize", ArgType::Size, false},
    {"OnAccessMaxThreads", ArgType::Number, false},
    {"OnAccessCurlTimeout", ArgType::Number, false},
    {"OnAccessMountPath", ArgType::String, true},
    {"OnAccessDisableDDD", ArgType::Bool, false},
    {"OnAccessPrevention", ArgType::Bool, false},
    {"OnAccessRetryAttempts", ArgType::Number, false},
    {"OnAccessDenyOnError", ArgType::Bool, false},
    {"OnAccessExtraScanning", ArgType::Bool, false},
    {"DisableCertCheck", ArgType::Bool, false},
    // Names of older versions that clamd 1.4.6 still reads (Debian's generated file has some).
    {"AlgorithmicDetection", ArgType::Bool, false},
    {"ArchiveBlockEncrypted", ArgType::Bool, false},
    {"BlockMax", ArgType::Bool, false},
    {"OLE2BlockMacros", ArgType::Bool, false},
    {"PartitionIntersection", ArgType::Bool, false},
    {"PhishingAlwaysBlockCloak", ArgType::Bool, false},
    {"PhishingAlwaysBlockSSLMismatch", ArgType::Bool, false},
    {"PreludeEnable", ArgType::Bool, false},
    {"PreludeAnalyzerName", ArgType::String, false},
    {"DevACDepth", ArgType::Number, false},
    {"DevACOnly", ArgType::Bool, false},
    {"DevLiblog", ArgType::Bool, false},
    {"DevPerformance", ArgType::Bool, false},
};

// The carriage return counts as blank, so files with CRLF line ends read the same as those with
// LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The sizes are compared first: that keeps std::equal from reading past b and "Scan" from matching
// "ScanPE". The casts are needed because tolower is undefined for negative char values.
bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Digits only, no sign; false when empty or past max.
bool ParseUnsigned(std::string_view s, std::uint64_t max, std::uint64_t* out) {
  if (s.empty()) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never overflows. With max 4294967295 and n 429496729, the
    // digit 5 passes, but 6 lowers the bound to 429496728 and is refused. max must be at least 9,
    // or max - digit would wrap; both callers pass far more.
    if (n > (max - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *out = n;
  return true;
}

// Converts one argument or throws with the line number; name serves only for the message. Limits
// that belong to a single option are left to CheckActedValue.
Value ParseValue(int line, std::string_view name, ArgType type, std::string_view arg) {
  Value value;
  switch (type) {
    case ArgType::Bool: {
      // Lowered first, so "Yes" and "TRUE" are accepted too.
      const std::string word = Lower(arg);
      if (word == "yes" || word == "true" || word == "1") {
        value.flag = true;
      } else if (word == "no" || word == "false" || word == "0") {
        value.flag = false;
      } else {
        throw DaemonConfigError(
            line, std::string(name) + " takes yes or no, not \"" + std::string(arg) + "\"");
      }
      break;
    }
    case ArgType::Number:
      if (!ParseUnsigned(arg, std::numeric_limits<std::uint32_t>::max(), &value.number)) {
        throw DaemonConfigError(
            line, std::string(name) + " takes a whole number, not \"" + std::string(arg) + "\"");
      }
      break;
    case ArgType::Size: {
      std::uint64_t unit = 1;
      std::string_view digits = arg;
      // Guards back(), which is undefined on an empty view.
      if (!digits.empty()) {
        switch (digits.back()) {
          case 'k':
          case 'K':
            unit = 1ull << 10;
            break;
          case 'm':
          case 'M':
            unit = 1ull << 20;
            break;
          case 'g':
          case 'G':
            unit = 1ull << 30;
            break;
          default:
            break;
        }
        // A unit of 1 means no suffix was found, so the last character stays for the digit check.
        // A lone "k" leaves nothing, which ParseUnsigned refuses.
        if (unit != 1) digits.remove_suffix(1);
      }
      // Dividing the limit by the unit makes the later multiplication unable to overflow: with G
      // the number may be at most 17179869183. "25M" passes as 25 and becomes 26214400.
      if (!ParseUnsigned(digits, std::numeric_limits<std::uint64_t>::max() / unit, &value.number)) {
        throw DaemonConfigError(line, std::string(name) +
                                          " takes a size (a whole number with an optional k, M "
                                          "or G), not \"" +
                                          std::string(arg) + "\"");
      }
      value.number *= unit;
      break;
    }
    case ArgType::String:
      value.text = std::string(arg);
      break;
  }
  return value;
}

// Checks that go beyond the value's type.
void CheckActedValue(int line, std::string_view name, const Value& value) {
  // The exact comparison is enough, since the parser passes the table's spelling and not the
  // file's.
  if (name == "TCPSocket" && (value.number == 0 || value.number > 65535)) {
    throw DaemonConfigError(line, "TCPSocket takes a port from 1 to 65535");
  }
  if (name == "LocalSocketMode") {
    // One to four digits from 0 to 7: "660" and "0660" pass, "680" and "rw" do not. The text is
    // stored as written, not converted to a number.
    const bool octal = !value.text.empty() && value.text.size() <= 4 &&
                       std::all_of(value.text.begin(), value.text.end(),
                                   [](char c) { return c >= '0' && c <= '7'; });
    if (!octal) {
      throw DaemonConfigError(
          line, "LocalSocketMode takes an octal mode such as 660, not \"" + value.text + "\"");
    }
  }
}

}  // namespace

DaemonConfigError::DaemonConfigError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

// Takes lines off the front of text until none is left; empty text returns the defaults. warnings
// may be null, in which case they are dropped while errors still throw.
DaemonConfig ParseDaemonConfig(std::string_view text, std::vector<std::string>* warnings) {
  DaemonConfig config;
  std::map<std::string, int> first_line;  // canonical name -> the line that set it
  int line_number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the numbers in messages agree with the file.
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline makes end npos; npos + 1 wraps to 0, so without this test
    // nothing would be removed and the loop would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    // A # starts a comment only as the first nonblank character. Later it belongs to the value, so
    // "MaxThreads 10 # ten" is refused as a number.
    if (line.empty() || line.front() == '#') continue;

    size_t key_end = 0;
    while (key_end < line.size() && !IsBlank(line[key_end])) ++key_end;
    const std::string_view key = line.substr(0, key_end);
    // The value is the whole rest of the line, inner blanks included: "LogFile /var/log/a b" needs
    // no quotes.
    std::string_view arg = line.substr(key_end);
    while (!arg.empty() && IsBlank(arg.front())) arg.remove_prefix(1);

    // Tested before the tables, which do not list it, so that the user gets this advice and not
    // "unknown option".
    if (SameKey(key, "Example")) {
      throw DaemonConfigError(line_number,
                              "\"Example\": this is the sample file; edit it and remove the "
                              "Example line");
    }

    const ActedOption* acted = nullptr;
    for (const ActedOption& option : kActedOptions) {
      if (SameKey(key, option.name)) acted = &option;
    }
    const OtherOption* other = nullptr;
    for (const OtherOption& option : kOtherOptions) {
      if (SameKey(key, option.name)) other = &option;
    }
    if (acted == nullptr && other == nullptr) {
      throw DaemonConfigError(line_number, "unknown option \"" + std::string(key) + "\"");
    }
    // From here on the table's spelling stands for the key, so "maxthreads" and "MaxThreads" count
    // as the same option. A name present in both tables would be treated as acted on.
    const std::string name = acted != nullptr ? acted->name : other->name;
    const ArgType type = acted != nullptr ? acted->type : other->type;
    const bool repeatable = acted != nullptr ? acted->repeatable : other->repeatable;

    if (arg.empty()) throw DaemonConfigError(line_number, name + " needs a value");
    if (arg.front() == '"') {
      // The size test catches a lone quote, which is both the first and the last character. Quotes
      // let a value begin or end with blanks, and quotes inside the value are kept.
      if (arg.size() < 2 || arg.back() != '"') {
        throw DaemonConfigError(line_number, name + ": the closing quote is missing");
      }
      arg = arg.substr(1, arg.size() - 2);
      // Checked again because "" passes the first test and is empty only once its quotes are gone.
      if (arg.empty()) throw DaemonConfigError(line_number, name + " needs a value");
    }
    // Done before looking for repeats, so a value of the wrong type is an error even on a line
    // that would be ignored.
    const Value value = ParseValue(line_number, name, type, arg);

    const auto [seen, first] = first_line.emplace(name, line_number);
    if (!first && !repeatable) {
      if (warnings != nullptr) {
        warnings->push_back("line " + std::to_string(line_number) + ": " + name +
                            " is given again; the value of line " + std::to_string(seen->second) +
                            " applies");
      }
      // The repeat is skipped whether or not warnings are collected.
      continue;
    }
    if (acted != nullptr) {
      // Runs before the setter, so a refused value never reaches config.
      CheckActedValue(line_number, name, value);
      acted->set(config, value);
    } else if (first && warnings != nullptr) {
      // One warning per option: ten OnAccessIncludePath lines give a single one, for the first.
      warnings->push_back("line " + std::to_string(line_number) + ": " + name +
                          " is accepted but has no effect in tarvenord");
    }
  }
  return config;
}

SessionPolicy SessionPolicyOf(const DaemonConfig& config) {
  SessionPolicy policy;
  // A configured 0 means no limit. It becomes the largest 64-bit value because ConsumeStream
  // subtracts from the limit without a special case: a real 0 there would refuse every chunk that
  // holds data.
  policy.stream_max_length = config.stream_max_length == 0
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : config.stream_max_length;
  // The remaining settings pass over unchanged. A session setting added later must be copied here
  // as well, or the policy keeps its own default whatever the file says.
  policy.allow_all_match_scan = config.allow_all_match_scan;
  policy.enable_shutdown_command = config.enable_shutdown_command;
  policy.enable_reload_command = config.enable_reload_command;
  policy.enable_stats_command = config.enable_stats_command;
  policy.enable_version_command = config.enable_version_command;
  policy.tcp_allow_path_commands = config.tcp_allow_path_commands;
  // Zero timeouts are not translated as the stream limit is: 0 itself tells the session's user
  // that there is no limit.
  policy.command_read_timeout = config.command_read_timeout;
  policy.read_timeout = config.read_timeout;
  return policy;
}

}  // namespace tarvenor::daemon
