#pragma once
// Where the programs find their own files and where a user's settings and report live.
//
// A program folder the user can write (the build's staged folder, a copy in a home folder) is
// self-contained: Options.ini sits in it and a relative report path is taken from the current
// folder. An installed program folder (it holds the marker file the package installs, or the
// user cannot write it) is shared by every user of the machine, so each user's Options.ini lives
// in $XDG_CONFIG_HOME/tarvenor/ and a relative report path is taken from
// $XDG_STATE_HOME/tarvenor/. Signatures load from the program's DataBases/ and then from the
// system folder, which belongs to root.

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "settings/options_ini.h"

namespace tarvenor {

// The marker file of an installed program folder.
inline constexpr const char* kInstalledMarkerName = "INSTALLED";
// The machine's own signature folder, loaded after the program's DataBases/.
inline constexpr const char* kSystemDatabaseFolder = "/var/lib/tarvenor/databases/";

struct ProgramFiles {
  std::string program_folder;  // ends with "/"
  bool installed = false;
  std::string options_file;  // the Options.ini read and written
  // Installed only: the program folder's Options.ini, the first content of a user's own file.
  std::string options_seed;
  // A relative report path is taken from this folder (ends with "/"); empty: the current one.
  std::string report_folder;
  std::vector<std::string> database_folders;  // loaded in this order; each ends with "/"
  std::string plugin_folder;                  // ends with "/"
};

// The files of the program folder program_folder (ends with "/"). system_databases is the
// system signature folder (ends with "/"); empty leaves it out.
ProgramFiles LocateProgramFiles(platform::FileSystem& fs, const std::string& program_folder,
                                const std::string& system_databases = kSystemDatabaseFolder);

// Prepares an installed folder's per-user places (nothing for a self-contained one): creates
// the folders of options_file and report_folder, and when the user has no Options.ini yet but
// the program folder has one, copies it there. Throws std::system_error naming the path that
// failed.
void PrepareUserFiles(platform::FileSystem& fs, const ProgramFiles& files);

// The settings file a reader should take: the user's own when it exists, else (installed) the
// program folder's; empty when there is none, which means the defaults.
std::string OptionsFileToRead(platform::FileSystem& fs, const ProgramFiles& files);

// Reads the settings a program without a window uses (tarvenor-scan's filter and exclusions,
// tarvenor-quarantine's purge age) from OptionsFileToRead into options; no file leaves the
// defaults. False, with a message naming the file, when it cannot be read.
bool ReadProgramOptions(platform::FileSystem& fs, const ProgramFiles& files, OptionsIni& options,
                        std::string& error);

// The report file that a report-path setting names: an absolute path as it is, a relative
// one taken from report_folder (a ProgramFiles::report_folder).
std::string ReportFileOf(const std::string& report_folder, const std::string& report_path);

}  // namespace tarvenor
