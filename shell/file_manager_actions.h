#pragma once
// Mirrors the "TRAV.Scan" verb of the key store into the file managers' own action files, so
// the context-menu entry really appears on a Linux desktop:
//   kio/servicemenus/tarvenor-scan.desktop   Dolphin service menu (mode 0755)
//   nemo/actions/tarvenor-scan.nemo_action   Nemo action
//   nautilus/scripts/<caption>               Nautilus script, a POSIX sh wrapper (mode 0755),
//                                            named in the session's language
//   Thunar/sendto/tarvenor-scan.desktop      Thunar "Send To" entry
// all below the data home ($XDG_DATA_HOME, default ~/.local/share). Each runs the program with
// the clicked path as its one argument, passed as data and never read by a shell. The desktop
// entries name the action in English with the Russian name beside it (Name=, Name[ru]=), so
// the file manager shows the session's language. Only these four files (and the Nautilus
// script under its other language's name) are ever written or removed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "shell/key_store.h"
#include "shell/shell_registration.h"

namespace tarvenor {

// What the file managers are told: the menu caption and the program to run.
struct RegisteredShellVerb {
  std::string caption;
  std::string program;
};

// The verb as the store holds it: the first of "*", "Directory" and "Drive" whose "TRAV.Scan"
// key has a caption and a command of the form "PROGRAM" %1 with an absolute PROGRAM.
// nullopt when no class has one.
std::optional<RegisteredShellVerb> FindRegisteredShellVerb(const KeyStore& store);

// The caption of the entry in language: the stored caption in Russian; in English the English
// caption when the stored one is the program's own, else the stored one (it has no other).
std::string CaptionIn(const RegisteredShellVerb& verb, MenuLanguage language);

// The full paths of the four action files below data_home, the Nautilus script named with the
// program's own caption in language (kShellCaption or kShellCaptionEnglish).
std::vector<std::string> FileManagerActionFiles(const std::string& data_home,
                                                MenuLanguage language = MenuLanguage::Russian);

// Writes the four files for verb (creating their folders), the Nautilus script named in
// language and the one named in the other language removed; or removes them all when verb is
// nullopt. Each file is handled on its own; failures are silent.
void WriteFileManagerActions(const std::optional<RegisteredShellVerb>& verb,
                             const std::string& data_home, platform::FileSystem& file_system,
                             MenuLanguage language = MenuLanguage::Russian);

// Brings the action files below platform::DataHome() in line with the key store at
// KeyStore::DefaultFile(), for a session in language. When the store cannot be read, nothing
// is touched. Never throws.
void MirrorShellVerbs(platform::FileSystem& file_system = platform::FileSystem::Default(),
                      MenuLanguage language = MenuLanguage::Russian);

// One argument of a desktop entry's Exec key, as written in the file: enclosed in double
// quotes with ", `, $ and \ escaped by a backslash, "%" written "%%", and then the escapes of
// a string value applied (so each backslash is doubled).
std::string QuoteExecArgument(std::string_view argument);

// A desktop entry string value with its escapes (\\, \n, \t, \r, and \s for a leading blank).
std::string EscapeDesktopString(std::string_view text);

// A word that a POSIX shell reads back unchanged: enclosed in single quotes.
std::string QuoteShellWord(std::string_view word);

}  // namespace tarvenor
