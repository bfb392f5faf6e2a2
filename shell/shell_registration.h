#pragma once
// The context-menu entry "scan in Tarvenor" for every file, folder and drive: the verb keys in
// the key store (KeyStore, our HKEY_CLASSES_ROOT) and the registration step that start-up and
// the settings dialog's Apply run. No Qt here: the window calls these with its settings.

#include <string>

#include "platform/file_system.h"

namespace tarvenor {

// The verb key name, the same for all three classes at every registration and removal.
inline constexpr char kShellVerb[] = "TRAV.Scan";
// The menu caption (UTF-8), as the key store holds it.
inline constexpr char kShellCaption[] = "Сканировать в Tarvenor...";
// The same caption for sessions in other languages; the file managers' entries carry both.
inline constexpr char kShellCaptionEnglish[] = "Scan in Tarvenor...";

// The language of the session the file managers' entries are made for. Entries with a
// translated name follow the desktop's language by themselves; the Nautilus script's name is
// its label, so it is named in this language.
enum class MenuLanguage { Russian, English };

// The command line stored under the verb's "Command" key: the program's full path in double
// quotes, one space, then the placeholder %1 without quotes.
std::string ShellCommandLine(const std::string& program_path);

// Creates or overwrites Class\Shell\Verb (default value Caption) and its subkey Command
// (default value Command) in the key store at KeyStore::DefaultFile(). An empty Verb is
// replaced by Caption; a Class beginning with "." names a file extension and becomes the
// extension without its dot followed by "_auto_file". Never throws: a failure ends the call
// silently and whatever it wrote before stays.
void FileTAddAction(const std::string& Class, const std::string& Verb, const std::string& Caption,
                    const std::string& Command,
                    platform::FileSystem& file_system = platform::FileSystem::Default());

// Deletes Class\shell\Verb with everything under it when it exists, leaving the class's
// "shell" key behind (created empty when it was missing). Class is mapped as above; Verb is
// used unchanged, and an empty Verb deletes nothing. Never throws.
void FileTDelAction(const std::string& Class, const std::string& Verb,
                    platform::FileSystem& file_system = platform::FileSystem::Default());

// The registration step: with register_menu on, FileTAddAction for "*", "Directory" and
// "Drive" in that order with kShellVerb, kShellCaption and ShellCommandLine(program_path);
// off, FileTDelAction for "Drive", "Directory" and "*" in that order. Then the file managers'
// action files are brought in line with the store (MirrorShellVerbs), for a session in
// language. Each call runs on its own, so one failure does not stop the rest. Never throws.
void ApplyShellRegistration(bool register_menu, const std::string& program_path,
                            platform::FileSystem& file_system = platform::FileSystem::Default(),
                            MenuLanguage language = MenuLanguage::Russian);

}  // namespace tarvenor
