#include "shell/shell_registration.h"

#include "shell/file_manager_actions.h"
#include "shell/key_store.h"

namespace tarvenor {
namespace {


// A class beginning with "." names a file extension, whose verbs live under a class of its own.
std::string MapClass(const std::string& class_name) {
  if (!class_name.empty() && class_name.front() == '.') return class_name.substr(1) + "_auto_file";
  return class_name;
}

std::string WithTrailingSeparator(std::string key) {
  if (key.empty() || key.back() != '\\') key += '\\';
  return key;
}

}  // namespace

std::string ShellCommandLine(const std::string& program_path) {
  return "\"" + program_path + "\" %1";
}

void FileTAddAction(const std::string& Class, const std::string& Verb, const std::string& Caption,
                    const std::string& Command, platform::FileSystem& file_system) {
  try {
    KeyStore store(KeyStore::DefaultFile(), file_system);
    const std::string class_key = WithTrailingSeparator(MapClass(Class));
    const std::string verb_key = WithTrailingSeparator(Verb.empty() ? Caption : Verb);

    KeyStore::Key key = store.CreateKey(KeyStore::kRoot, class_key + "Shell\\" + verb_key);
    store.SetDefaultValue(key, Caption);
    store.CloseKey(key);

    key = store.CreateKey(KeyStore::kRoot, class_key + "Shell\\" + verb_key + "Command\\");
    store.SetDefaultValue(key, Command);
    store.CloseKey(key);
  } catch (...) {
    // Registration failures are silent by design: the setting stays as it is, and the next
    // call of the registration step still runs.
  }
}

void FileTDelAction(const std::string& Class, const std::string& Verb,
                    platform::FileSystem& file_system) {
  try {
    KeyStore store(KeyStore::DefaultFile(), file_system);
    const std::string class_key = WithTrailingSeparator(MapClass(Class));
    const KeyStore::Key shell = store.CreateKey(KeyStore::kRoot, "\\" + class_key + "shell\\");
    // An empty Verb names no subkey; deleting it would take every verb of the class with it.
    if (store.SubkeyExists(shell, Verb)) store.DeleteKey(shell, Verb);
    store.CloseKey(shell);
  } catch (...) {
    // Silent, as for FileTAddAction.
  }
}

void ApplyShellRegistration(bool register_menu, const std::string& program_path,
                            platform::FileSystem& file_system, MenuLanguage language) {
  if (register_menu) {
    const std::string command = ShellCommandLine(program_path);
    for (const char* class_name : {"*", "Directory", "Drive"}) {
      FileTAddAction(class_name, kShellVerb, kShellCaption, command, file_system);
    }
  } else {
    for (const char* class_name : {"Drive", "Directory", "*"}) {
      FileTDelAction(class_name, kShellVerb, file_system);
    }
  }
  MirrorShellVerbs(file_system, language);
}

}  // namespace tarvenor
