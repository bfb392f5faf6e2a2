/*
 * Turns the command line into a ScanOptions. ParseScanOptions walks the arguments once, looks each
 * option up in OptionTable by its long or short name and lets the row's apply function store the
 * value; rules that concern several options are checked after the walk. Wrong input of any kind
 * ends in a UsageError, thrown by the parser, by a row or by ParseLimit. UsageText and VersionText
 * supply the texts for --help and --version.
 */
#include "tools/tarvenor_scan/scan_options.h"

#include <charconv>
#include <functional>
#include <string_view>

#include "kernel/kernel.h"
#include "kernel/match/signature_db.h"
#include "settings/exclusions.h"

namespace tarvenor::tools {
namespace {

// One row of the option table. The parser needs only the names and takes_value to split the
// arguments; what an option means lies entirely in apply.
struct OptionSpec {
  const char* long_name;  // without "--"
  char short_name;        // 0: none
  // Decides whether the parser may consume the following argument, and whether "--name=value" is
  // accepted or refused.
  bool takes_value;
  // Receives an empty string for an option without a value, and may throw UsageError for a value
  // it refuses.
  std::function<void(ScanOptions&, const std::string&)> apply;
};

// Every option of the tool; a new option is one more row here and one more line of UsageText.
const std::vector<OptionSpec>& OptionTable() {
  // Built on the first call and kept until the program ends, so the row pointers that FindLong and
  // FindShort return stay valid.
  static const std::vector<OptionSpec> table = {
      {"database", 'd', true, [](ScanOptions& o, const std::string& v) { o.database_dir = v; }},
      {"ext", 0, true,
       [](ScanOptions& o, const std::string& v) {
         // The list comes into being with the first --ext, which keeps "not given" distinct from a
         // given list. Later ones append: "--ext *.exe --ext *.dll" leaves two entries.
         if (!o.ext_entries) o.ext_entries.emplace();
         for (auto& entry : SplitExtList(v)) o.ext_entries->push_back(std::move(entry));
       }},
      {"all-files", 0, false, [](ScanOptions& o, const std::string&) { o.all_files = true; }},
      {"exclude", 0, true,
       [](ScanOptions& o, const std::string& v) {
         // The two problem cases leave by throwing and so need no break; only a pattern without a
         // problem reaches the push_back below.
         switch (CheckExclusion(v)) {
           case ExclusionProblem::Empty:
             throw UsageError("an empty --exclude pattern");
           case ExclusionProblem::RelativePath:
             throw UsageError("--exclude '" + v +
                              "': a pattern holding '/' must start with '/' or '**/'");
           case ExclusionProblem::None:
             break;
         }
         o.exclude_entries.push_back(v);
       }},
      {"quarantine", 0, false, [](ScanOptions& o, const std::string&) { o.quarantine = true; }},
      {"no-archives", 0, false, [](ScanOptions& o, const std::string&) { o.no_archives = true; }},
      {"show-members", 0, false, [](ScanOptions& o, const std::string&) { o.show_members = true; }},
      {"detect-pua", 0, false, [](ScanOptions& o, const std::string&) { o.detect_pua = true; }},
      {"no-content-types", 0, false,
       [](ScanOptions& o, const std::string&) { o.no_content_types = true; }},
      {"max-depth", 0, true,
       [](ScanOptions& o, const std::string& v) {
         // The narrowing cast comes after ParseLimit has checked the value against
         // kMaxDepthOption, so that constant must itself fit an int.
         o.max_depth = static_cast<int>(ParseLimit("max-depth", v, false, kMaxDepthOption));
       }},
      {"max-size", 0, true,
       [](ScanOptions& o, const std::string& v) {
         // The one option that allows a K, M or G suffix: "2K" is stored as 2048.
         o.max_size = ParseLimit("max-size", v, true, kMaxSizeOption);
       }},
      {"max-files", 0, true,
       [](ScanOptions& o, const std::string& v) {
         o.max_files = ParseLimit("max-files", v, false, kMaxFilesOption);
       }},
      {"max-time", 0, true,
       [](ScanOptions& o, const std::string& v) {
         o.max_time = ParseLimit("max-time", v, false, kMaxTimeOption);
       }},
      {"plugins", 0, true, [](ScanOptions& o, const std::string& v) { o.plugins_dir = v; }},
      {"no-plugins", 0, false, [](ScanOptions& o, const std::string&) { o.no_plugins = true; }},
      {"list-plugins", 0, false, [](ScanOptions& o, const std::string&) { o.list_plugins = true; }},
      {"infected", 'i', false, [](ScanOptions& o, const std::string&) { o.infected_only = true; }},
      {"history", 0, false, [](ScanOptions& o, const std::string&) { o.history = true; }},
      {"scheduled", 0, false, [](ScanOptions& o, const std::string&) { o.scheduled = true; }},
      {"json", 0, false, [](ScanOptions& o, const std::string&) { o.json = true; }},
      {"list-history", 0, false, [](ScanOptions& o, const std::string&) { o.list_history = true; }},
      {"show-history", 0, true,
       [](ScanOptions& o, const std::string& v) {
         // Borrows the size limit as the upper bound for an id, which must fit the signed 64-bit
         // type. ParseLimit refuses 0, so "--show-history 0" is a usage error and not an unknown
         // scan.
         o.show_history =
             static_cast<std::int64_t>(ParseLimit("show-history", v, false, kMaxSizeOption));
       }},
      {"log", 0, true,
       [](ScanOptions& o, const std::string& v) {
         // An empty name has to be refused here, because main takes an empty log_file to mean that
         // no log was asked for and would scan without one.
         if (v.empty()) throw UsageError("an empty --log file name");
         o.log_file = v;
       }},
      {"no-summary", 0, false, [](ScanOptions& o, const std::string&) { o.summary = false; }},
      {"help", 'h', false, [](ScanOptions& o, const std::string&) { o.help = true; }},
      {"version", 0, false, [](ScanOptions& o, const std::string&) { o.version = true; }},
  };
  return table;
}

// Compares whole names, so a shortened option such as "--quar" is unknown. The result is null when
// no row matches.
const OptionSpec* FindLong(std::string_view name) {
  for (const auto& spec : OptionTable())
    if (name == spec.long_name) return &spec;
  return nullptr;
}

// Rows with short name 0 have no short form and are passed over. The result is null when no row
// matches.
const OptionSpec* FindShort(char name) {
  for (const auto& spec : OptionTable())
    if (spec.short_name != 0 && spec.short_name == name) return &spec;
  return nullptr;
}

}  // namespace

// Options and paths may be mixed in any order, and a repeated option is applied again, so with "-d
// a -d b" the folder is b. Parsing does not stop at --help: a wrong option after it still throws.
ScanOptions ParseScanOptions(int argc, const char* const* argv) {
  ScanOptions options;
  bool options_ended = false;
  // Starts at 1 because argv[0] is the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--" everything is a path, even "-x". The size test comes before arg[0] is looked at
    // and makes an empty argument a path as well.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      options.paths.push_back(arg);  // "-" alone is a path too
      continue;
    }
    // Must come before the long options, where "--" would be looked up as an option with an empty
    // name and refused.
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const auto eq = arg.find('=');
      // Cuts at the first "=", so a value may hold further ones. In "--max-size=2G" the sign is at
      // index 10, and the 8 characters from index 2 are "max-size".
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec* spec = FindLong(name);
      if (spec == nullptr) throw UsageError("unknown option '--" + name + "'");
      std::string value;
      if (spec->takes_value) {
        if (eq != std::string::npos) {
          // "--name=" passes an empty value on; whether that is acceptable is left to the option's
          // apply.
          value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
          // The next argument is taken whatever it looks like: "--log --json" names a log file
          // "--json" and does not switch JSON on.
          value = argv[++i];
        } else {
          throw UsageError("option '--" + name + "' needs a value");
        }
      } else if (eq != std::string::npos) {
        // Without this check "--json=no" would switch JSON on and drop the "no" unnoticed.
        throw UsageError("option '--" + name + "' takes no value");
      }
      spec->apply(options, value);
      continue;
    }
    // One or more bundled short options; one that takes a value ends the bundle.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* spec = FindShort(arg[k]);
      if (spec == nullptr) throw UsageError(std::string("unknown option '-") + arg[k] + "'");
      if (!spec->takes_value) {
        spec->apply(options, {});
        continue;
      }
      if (k + 1 < arg.size()) {
        // The rest of the argument is the value: "-idsigs" applies -i and then -d with "sigs". An
        // "=" is not special here, so "-d=sigs" gives "=sigs".
        spec->apply(options, arg.substr(k + 1));
      } else if (i + 1 < argc) {
        // Moves the outer index on, so that the value is not read again as a path or an option.
        spec->apply(options, argv[++i]);
      } else {
        throw UsageError(std::string("option '-") + arg[k] + "' needs a value");
      }
      // What followed the letter was its value, so it must not be read as more short options.
      break;
    }
  }
  // Checked only after the loop, because the conflicting arguments may come in either order.
  if (options.scheduled && !options.paths.empty())
    throw UsageError("--scheduled takes its areas from the settings, not from PATH arguments");
  if (options.list_history || options.show_history) {
    // Only for the message below; when both options are given, the check in between throws first.
    const char* option = options.list_history ? "--list-history" : "--show-history";
    if (options.list_history && options.show_history)
      throw UsageError("--list-history and --show-history cannot be given together");
    if (!options.paths.empty() || options.scheduled)
      throw UsageError(std::string(option) + " reads the history and scans nothing");
  }
  return options;
}

// Reads a whole number from 1 to maximum, with an optional unit when suffixes is set, and returns
// the product. Malformed text and a number out of range get different messages.
std::uint64_t ParseLimit(const std::string& option, const std::string& value, bool suffixes,
                         std::uint64_t maximum) {
  std::string_view digits = value;
  std::uint64_t unit = 1;
  // Only capital letters count as units. In "5k" the letter stays among the digits and is refused
  // below; "K" alone leaves no digits and is refused too.
  if (suffixes && !digits.empty()) {
    const char last = digits.back();
    if (last == 'K' || last == 'M' || last == 'G') {
      // The shifts give 1024 for K, 1048576 for M and 1073741824 for G. The shifted 1 is 64 bits
      // wide, like the number it will multiply.
      unit = std::uint64_t{1} << (last == 'K' ? 10 : last == 'M' ? 20 : 30);
      digits.remove_suffix(1);
    }
  }
  const std::string range = " (1 to " + std::to_string(maximum) + (suffixes ? " bytes)" : ")");
  // Digits only: from_chars alone would also take a leading "-" for signed types and says
  // when the number does not fit, which is then out of range like any other too large value.
  const bool well_formed =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  std::uint64_t number = 0;
  const auto [end, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number too large for 64 bits passes this test on purpose: from_chars has still read all its
  // digits, so end is right, and the next check reports it as out of range instead of malformed.
  if (!well_formed || (parsed != std::errc() && parsed != std::errc::result_out_of_range) ||
      end != digits.data() + digits.size()) {
    throw UsageError("--" + option + " '" + value + "': a positive whole number" +
                     (suffixes ? " (optionally with K, M or G)" : "") + " is needed");
  }
  // The product is checked before it is taken: a value that wraps would become a small one.
  if (parsed == std::errc::result_out_of_range || number == 0 || number > maximum / unit) {
    throw UsageError("--" + option + " '" + value + "': out of range" + range);
  }
  return number * unit;
}

// Main prints this on standard output for --help and on standard error when there is nothing to
// scan. The defaults and ranges are plain text, not taken from the constants, so a change to a
// limit must be made here as well.
std::string UsageText() {
  return "Usage: tarvenor-scan [options] PATH...\n"
         "       tarvenor-scan --scheduled [options]\n"
         "       tarvenor-scan --list-plugins [--plugins DIR]\n"
         "       tarvenor-scan --list-history [--json]\n"
         "       tarvenor-scan --show-history ID [--json]\n"
         "Scans files and folders for malware with the Tarvenor AV kernel.\n"
         "\n"
         "A folder is walked with its whole tree (files whose extension is on the filter are\n"
         "examined, and so are programs, scripts and containers told by their first bytes;\n"
         "symbolic links inside it are passed over); a file is examined whatever its\n"
         "extension, and a PATH that is a symbolic link is followed.\n"
         "\n"
         "Options:\n"
         "  -d, --database DIR  load signatures from DIR instead of the program's DataBases/\n"
         "                      and /var/lib/tarvenor/databases/\n"
         "      --ext LIST      comma-separated filter entries such as *.exe,*.dll instead of\n"
         "                      the EXT lines of Options.ini (may be repeated)\n"
         "      --all-files     examine every file of a folder, whatever its extension\n"
         "      --no-content-types  examine only the files the filter lists, not also the\n"
         "                      programs (ELF, PE, Mach-O), scripts ('#!/') and containers\n"
         "                      told by their first bytes (Options.ini: CONTENTTYPES=OFF)\n"
         "      --exclude PATTERN  pass over paths matching PATTERN (may be repeated; added to\n"
         "                      the EXCLUDE lines of Options.ini): a pattern with '/' matches\n"
         "                      the absolute path and everything below it, one without '/' a\n"
         "                      file or folder name at any depth; '*' and '?' match within a\n"
         "                      name, '**' any number of folders\n"
         "      --no-archives   do not look inside archives, compressed files and other\n"
         "                      containers (Options.ini: ARCHIVES=OFF)\n"
         "      --show-members  after a detection inside a container, name the member:\n"
         "                      'PATH: NAME FOUND (in MEMBER)', nesting levels joined by '//'\n"
         "      --detect-pua    report potentially unwanted programs too: the signatures\n"
         "                      compiled from .hdu, .hsu, .mdu, .msu and .ndu sources\n"
         "                      (Options.ini: DETECTPUA=ON)\n"
         "      --max-depth N   open containers nested at most N levels deep (default 8;\n"
         "                      Options.ini: MAXDEPTH=N)\n"
         "      --max-size BYTES  decode at most BYTES of members per file, all levels\n"
         "                      together (K, M or G may follow; default 1G; Options.ini:\n"
         "                      MAXSIZE=MiB)\n"
         "      --max-files N   look at most at N members per file (default 100000;\n"
         "                      Options.ini: MAXFILES=N)\n"
         "      --max-time SECONDS  spend at most SECONDS inside one file's containers\n"
         "                      (default 60; Options.ini: MAXTIME=SECONDS)\n"
         "                      A limit outside its range is a usage error: depth 1 to 1000,\n"
         "                      time 1 to 1000000, size and member count 1 to 2^63-1\n"
         "      --quarantine    move each infected file into the quarantine\n"
         "                      ($XDG_DATA_HOME/tarvenor/quarantine/; see tarvenor-quarantine)\n"
         "      --plugins DIR   load plug-ins from DIR instead of the program's ModulesAPI/\n"
         "      --no-plugins    load no plug-in\n"
         "      --list-plugins  print the loaded plug-ins (name, author, kind, path; separated\n"
         "                      by tabs) and exit\n"
         "  -i, --infected      print only infected, partly scanned and unreadable files\n"
         "      --history       record the scan in the scan history\n"
         "                      ($XDG_STATE_HOME/tarvenor/history.sqlite), shown by the window\n"
         "      --scheduled     the scheduled scan: scan the SCHEDULEPATH areas of Options.ini,\n"
         "                      quarantine when SCHEDULEQUARANTINE=ON, and record it in the\n"
         "                      history (no PATH may be given); when it found something,\n"
         "                      run the program folder's 'tarvenor --notify-scan ID' (a desktop\n"
         "                      notification) and wait for it\n"
         "      --list-history  print the scan history, newest first, and exit: one scan a\n"
         "                      line, tab-separated: ID, start (UTC), 'user' or 'schedule',\n"
         "                      'finished', 'interrupted' or 'failed', files, infected, areas\n"
         "      --show-history ID  print scan ID of the history whole (its counts, detections\n"
         "                      and report lines) and exit; an unknown ID is an error\n"
         "      --json          print one JSON object per line: one per outcome, then the\n"
         "                      summary; with --list-history one per scan, with\n"
         "                      --show-history one for the scan (see the manual page)\n"
         "      --log FILE      also append the plain output lines and summary to FILE\n"
         "      --no-summary    do not print the scan summary\n"
         "  -h, --help          print this help and exit\n"
         "      --version       print the version and exit\n"
         "\n"
         "Signatures load from the program's DataBases/ and then /var/lib/tarvenor/databases/.\n"
         "The filter is the window's: Options.ini in the program's folder or, when the program\n"
         "is installed for every user, in $XDG_CONFIG_HOME/tarvenor/ (~/.config/tarvenor/).\n"
         "\n"
         "A file whose containers could not be looked into fully (a limit reached, an\n"
         "encrypted, damaged or unsupported member) is printed as\n"
         "'PATH: OK (partly scanned: REASON)', also with -i, and counted in the summary's\n"
         "'Partly scanned files'; it does not change the exit status.\n"
         "\n"
         "Exit status: 0 nothing found, 1 malware found, 2 error (a wrong option, a signature\n"
         "file that cannot be read, no signature loaded at all (signature sources such as\n"
         ".hdb or .ndb files need 'trav-sigtool compile' first), a missing PATH, a scan that\n"
         "ended without finishing, an infected file that could not be quarantined, or a\n"
         "history that could not be written or read, or a --show-history ID the history\n"
         "does not hold: the reason is on standard error),\n"
         "130 interrupted.\n";
}

// Has no newline at its end because main prints it with puts, which adds one.
std::string VersionText() {
  return std::string("Tarvenor AV ") + kProgramVersion + ", kernel " + Kernel::GetKernelVersion() +
         " (" + Kernel::GetKernelBuildDate() + ")";
}

// Splits at every comma and keeps empty parts: "*.exe,,*.dll" gives three entries with an empty
// one in the middle, and an empty list gives one empty entry. Spaces are not trimmed.
std::vector<std::string> SplitExtList(const std::string& list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (true) {
    const auto comma = list.find(',', start);
    entries.push_back(
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    // After a trailing comma start equals the list's size. That is still a valid position for
    // substr, which then yields the last, empty entry.
    start = comma + 1;
  }
  return entries;
}

// Passes straight through to ExtensionOf, so how an entry is read is decided there alone.
std::string FilterEntryExtension(const std::string& entry) { return ExtensionOf(entry); }

}  // namespace tarvenor::tools
