/*
 * Works out where the program's settings, reports, databases and plug-ins live, and loads the
 * settings from there. LocateProgramFiles decides once whether the program folder counts as
 * installed, and the ProgramFiles it returns steers the other steps: per-user places when
 * installed, the program folder itself otherwise. PrepareUserFiles then makes the user's folders
 * and first settings file, while reading also works without it by falling back to the seed.
 */
#include "settings/program_files.h"

#include <system_error>

#include "platform/user_dirs.h"
#include "settings/options_ini.h"

namespace tarvenor {
namespace {

// Cuts before the last "/", so "/a/b/Options.ini" gives "/a/b" without a final slash.
std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

void ThrowOnError(bool ok, const std::error_code& error, const std::string& path) {
  if (!ok) throw std::system_error(error, path);
}

}  // namespace

ProgramFiles LocateProgramFiles(platform::FileSystem& fs, const std::string& program_folder,
                                const std::string& system_databases) {
  ProgramFiles files;
  // File names are appended directly from here on, so program_folder has to end with "/".
  files.program_folder = program_folder;
  // Root can write anywhere, so only the marker tells an installed folder apart for root.
  files.installed =
      fs.FileExists(program_folder + kInstalledMarkerName) || !fs.CanWriteFolder(program_folder);
  if (files.installed) {
    files.options_file = platform::ConfigHome() + "/tarvenor/" + kOptionsFileName;
    files.options_seed = program_folder + kOptionsFileName;
    files.report_folder = platform::StateHome() + "/tarvenor/";
  } else {
    files.options_file = program_folder + kOptionsFileName;
  }
  files.database_folders.push_back(program_folder + "DataBases/");
  if (!system_databases.empty()) files.database_folders.push_back(system_databases);
  files.plugin_folder = program_folder + "ModulesAPI/";
  return files;
}

void PrepareUserFiles(platform::FileSystem& fs, const ProgramFiles& files) {
  if (!files.installed) return;
  std::error_code error;
  const std::string config_folder = ParentOf(files.options_file);
  ThrowOnError(fs.CreateFolders(config_folder, error), error, config_folder);
  ThrowOnError(fs.CreateFolders(files.report_folder, error), error, files.report_folder);
  // The seed is copied only while the user has no settings file, so later starts keep the user's
  // changes; a missing seed is no failure.
  if (fs.FileExists(files.options_file) || !fs.FileExists(files.options_seed)) return;
  std::string content;
  ThrowOnError(fs.ReadWholeFile(files.options_seed, content, error), error, files.options_seed);
  ThrowOnError(fs.WriteFileAtomically(files.options_file, content, error), error,
               files.options_file);
}

std::string OptionsFileToRead(platform::FileSystem& fs, const ProgramFiles& files) {
  // Anything at the path counts, so that a folder named Options.ini is a read failure.
  const auto present = [&fs](const std::string& path) {
    return fs.FileExists(path) || fs.DirectoryExists(path);
  };
  if (present(files.options_file)) return files.options_file;
  if (files.installed && present(files.options_seed)) return files.options_seed;
  return std::string();
}

bool ReadProgramOptions(platform::FileSystem& fs, const ProgramFiles& files, OptionsIni& options,
                        std::string& error) {
  const std::string ini = OptionsFileToRead(fs, files);
  // Having no file is a success that leaves options, lists included, as the caller filled them.
  if (ini.empty()) return true;
  std::string content;
  std::error_code read_error;
  if (!fs.ReadWholeFile(ini, content, read_error)) {
    error = "cannot read " + ini + ": " + read_error.message();
    return false;
  }
  ApplyOptionsIni(content, options);
  return true;
}

std::string ReportFileOf(const std::string& report_folder, const std::string& report_path) {
  // The empty test comes first because front() needs a character. With folder "/r/", "a.log"
  // becomes "/r/a.log" and "/tmp/a.log" stays.
  if (report_path.empty() || report_path.front() == '/') return report_path;
  return report_folder + report_path;
}

}  // namespace tarvenor
