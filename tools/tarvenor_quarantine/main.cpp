// tarvenor-quarantine: lists, restores, deletes and purges the files that the window and
// tarvenor-scan --quarantine moved into the quarantine.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "codec/display_text.h"
#include "platform/file_system.h"
#include "platform/program_path.h"
#include "quarantine/quarantine_store.h"
#include "settings/options_ini.h"
#include "settings/program_files.h"
#include "settings/program_version.h"

namespace {

using tarvenor::QuarantineStore;

// Scripts can tell the outcomes apart by these values, and the help text below lists them, so both
// have to change together.
constexpr int kExitOk = 0;
constexpr int kExitNoSuchEntry = 1;
constexpr int kExitError = 2;
constexpr int kExitTargetExists = 3;
constexpr int kExitAltered = 4;

const char kUsage[] =
    "Usage: tarvenor-quarantine list\n"
    "       tarvenor-quarantine restore ID [--to PATH] [--overwrite]\n"
    "       tarvenor-quarantine delete ID\n"
    "       tarvenor-quarantine purge [DAYS]\n"
    "Lists, restores and deletes the files that Tarvenor AV put into quarantine\n"
    "($XDG_DATA_HOME/tarvenor/quarantine/, by default ~/.local/share/tarvenor/quarantine/).\n"
    "\n"
    "Commands:\n"
    "  list             one entry a line: ID, date (UTC), detection name and original path,\n"
    "                   separated by tabs; control characters in texts escaped\n"
    "  restore ID       put the file back at its original path with its mode and times (and\n"
    "                   owner when permitted), after checking its SHA-256; a missing folder\n"
    "                   is made again\n"
    "      --to PATH    restore to PATH instead\n"
    "      --overwrite  replace a file that exists at the target\n"
    "  delete ID        remove the entry and its file for good\n"
    "  purge [DAYS]     delete the entries quarantined DAYS days ago or earlier (default: the\n"
    "                   QUARANTINEDAYS setting of Options.ini, 30 when not set)\n"
    "\n"
    "Options:\n"
    "  -h, --help       print this help and exit\n"
    "      --version    print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 no such entry, 2 error (a wrong command line, or a store or\n"
    "file that cannot be used: the reason is on standard error), 3 restore refused because\n"
    "a file exists at the target (use --overwrite), 4 restore refused because the stored\n"
    "file was altered (its SHA-256 differs from the record).\n";

// Returns the exit status so that a caller can report and leave in one statement.
int UsageError(const std::string& why) {
  std::fprintf(stderr, "tarvenor-quarantine: %s\nTry 'tarvenor-quarantine --help'.\n", why.c_str());
  return kExitError;
}

// A decimal number without sign, or nullopt.
std::optional<std::int64_t> NumberOf(const std::string& text) {
  // Eighteen digits reach at most 999999999999999999, below the 64-bit limit of about 9.22e18, so
  // the loop cannot overflow. Leading zeros count towards the length.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "42" value goes from 0 to 4 and then to 4 * 10 + 2 = 42.
    value = value * 10 + (c - '0');
  }
  return value;
}

// The QUARANTINEDAYS setting of the settings file the other programs read.
std::optional<int> SettingDays() {
  // On failure the reason is printed here, so the caller only has to turn nullopt into an exit
  // status.
  tarvenor::platform::FileSystem& fs = tarvenor::platform::FileSystem::Default();
  tarvenor::OptionsIni settings;
  std::string error;
  if (!tarvenor::ReadProgramOptions(
          fs, tarvenor::LocateProgramFiles(fs, tarvenor::platform::ProgramFolder()), settings,
          error)) {
    std::fprintf(stderr, "tarvenor-quarantine: %s\n", error.c_str());
    return std::nullopt;
  }
  return settings.quarantine_days;
}

int List(QuarantineStore& store) {
  // An empty store prints nothing and still counts as success. File names may contain tabs and
  // line breaks, hence the escaping: each entry must stay one line of four fields.
  for (const auto& entry : store.List()) {
    std::printf("%lld\t%s\t%s\t%s\n", static_cast<long long>(entry.id),
                tarvenor::UtcDateText(entry.quarantined_at).c_str(),
                tarvenor::EscapeForLine(entry.detection).c_str(),
                tarvenor::EscapeForLine(entry.original_path).c_str());
  }
  return kExitOk;
}

int Restore(QuarantineStore& store, std::int64_t id, const std::string& to, bool overwrite) {
  const auto result = store.Restore(id, to, overwrite);
  // Escaped once for all the messages below, as the target may be a path with control characters.
  const std::string shown = tarvenor::EscapeForLine(result.target);
  switch (result.outcome) {
    case QuarantineStore::RestoreOutcome::Restored:
      std::printf("%lld restored to %s\n", static_cast<long long>(id), shown.c_str());
      // Only a warning: the file is back in place, so the exit status stays 0 and standard output
      // still reports the restore.
      if (!result.owner_restored) {
        std::fprintf(stderr, "tarvenor-quarantine: %s: its owner could not be restored\n",
                     shown.c_str());
      }
      return kExitOk;
    case QuarantineStore::RestoreOutcome::NoSuchEntry:
      std::fprintf(stderr, "tarvenor-quarantine: no entry %lld\n", static_cast<long long>(id));
      return kExitNoSuchEntry;
    case QuarantineStore::RestoreOutcome::TargetExists:
      std::fprintf(stderr,
                   "tarvenor-quarantine: %s exists; not replaced (use --overwrite to replace "
                   "it, or --to PATH)\n",
                   shown.c_str());
      return kExitTargetExists;
    case QuarantineStore::RestoreOutcome::Altered:
      std::fprintf(stderr,
                   "tarvenor-quarantine: the stored file of entry %lld was altered (its "
                   "SHA-256 differs from the record); not restored\n",
                   static_cast<long long>(id));
      return kExitAltered;
  }
  // Reached only by an outcome the switch does not name; without a default label, compilers can
  // warn when a new enumerator is not handled.
  return kExitError;
}

// Expects at least one argument, which main checks. The whole command line is examined before the
// store is opened, so a wrong one changes nothing in the quarantine.
int Run(const std::vector<std::string>& args) {
  const std::string& command = args[0];
  std::vector<std::string> operands;
  std::string to;
  bool overwrite = false;
  // Options and operands may come in any order: "restore --to /tmp/x 7" and "restore 7 --to
  // /tmp/x" give the same result. When --to is repeated, the last one wins.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (command == "restore" && args[i] == "--overwrite") {
      overwrite = true;
    } else if (command == "restore" && args[i] == "--to") {
      if (i + 1 == args.size()) return UsageError("option '--to' needs a value");
      // Stepping i here keeps the value from being read as an operand or option on the next pass,
      // so a path that begins with a dash is accepted.
      to = args[++i];
    } else if (command == "restore" && args[i].starts_with("--to=")) {
      to = args[i].substr(5);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      // A negative number ends here too: "purge -5" is reported as an unknown option. A single "-"
      // counts as an operand. For commands other than restore, --to and --overwrite are also
      // unknown.
      return UsageError("unknown option '" + args[i] + "'");
    } else {
      operands.push_back(args[i]);
    }
  }
  // Filled for restore and delete only; the dereferences further down rely on the checks in this
  // branch.
  std::optional<std::int64_t> id;
  if (command == "restore" || command == "delete") {
    if (operands.size() != 1) return UsageError(command + " takes one ID");
    id = NumberOf(operands[0]);
    if (!id) return UsageError("'" + operands[0] + "' is no entry ID");
  } else if (command == "list") {
    if (!operands.empty()) return UsageError("list takes no argument");
  } else if (command == "purge") {
    if (operands.size() > 1) return UsageError("purge takes at most one number of days");
  } else {
    return UsageError("unknown command '" + command + "'");
  }

  int days = 0;
  // Settled before the store is opened, so unreadable settings end the run with nothing deleted.
  // The settings file is read only when no number was given.
  if (command == "purge") {
    if (operands.empty()) {
      const auto setting = SettingDays();
      if (!setting) return kExitError;
      days = *setting;
    } else {
      const auto given = NumberOf(operands[0]);
      // The limit is checked on the 64-bit value, before the cast. Narrowed first, 4294967296
      // would become 0 in a 32-bit int, and 0 days takes in even the entries quarantined today.
      if (!given || *given > tarvenor::kMaxQuarantineDays) {
        return UsageError("'" + operands[0] + "' is no number of days (0 to " +
                          std::to_string(tarvenor::kMaxQuarantineDays) + ")");
      }
      days = static_cast<int>(*given);
    }
  }

  QuarantineStore store(tarvenor::platform::FileSystem::Default(),
                        tarvenor::DefaultQuarantineFolder());
  if (command == "list") return List(store);
  if (command == "restore") return Restore(store, *id, to, overwrite);
  if (command == "delete") {
    // A false result is reported as a missing entry, with the same message and status as in
    // Restore.
    if (!store.Delete(*id)) {
      std::fprintf(stderr, "tarvenor-quarantine: no entry %lld\n", static_cast<long long>(*id));
      return kExitNoSuchEntry;
    }
    std::printf("%lld deleted\n", static_cast<long long>(*id));
    return kExitOk;
  }
  // Only purge is left here, since the checks above turned away unknown commands. Finding nothing
  // old enough is a success too and prints "0 entries purged".
  const int purged = store.Purge(days);
  std::printf("%d %s purged\n", purged, purged == 1 ? "entry" : "entries");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The same text as for --help, but on standard error and with the error status, so a script that
  // forgot the command notices.
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitError;
  }
  // Help and version are recognised only as the first argument; "list --help" goes to Run and is
  // refused as an unknown option.
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args[0] == "--version") {
    std::printf("tarvenor-quarantine (Tarvenor AV %s)\n", tarvenor::kProgramVersion);
    return kExitOk;
  }
  // Turns an exception into the documented status 2 with its reason on standard error; uncaught,
  // it would end the program through std::terminate.
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvenor-quarantine: %s\n", e.what());
    return kExitError;
  }
}
