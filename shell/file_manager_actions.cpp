#include "shell/file_manager_actions.h"

#include <algorithm>

#include "platform/user_dirs.h"

namespace tarvenor {
namespace {

constexpr char kDolphinFile[] = "kio/servicemenus/tarvenor-scan.desktop";
constexpr char kNemoFile[] = "nemo/actions/tarvenor-scan.nemo_action";
constexpr char kNautilusFolder[] = "nautilus/scripts/";
constexpr char kThunarFile[] = "Thunar/sendto/tarvenor-scan.desktop";

struct ActionFile {
  std::string path;
  mode_t mode;
  std::string content;
};

// Name= in English, the default of every other language, and Name[ru]= beside it; a caption
// of someone else's has no translation and stands alone.
std::string NameLine(const RegisteredShellVerb& verb) {
  const std::string english = CaptionIn(verb, MenuLanguage::English);
  std::string lines = "Name=" + EscapeDesktopString(english) + "\n";
  if (english != verb.caption) lines += "Name[ru]=" + EscapeDesktopString(verb.caption) + "\n";
  return lines;
}

MenuLanguage OtherLanguage(MenuLanguage language) {
  return language == MenuLanguage::Russian ? MenuLanguage::English : MenuLanguage::Russian;
}

// The script's file name: the program's own caption in language (the name is the label).
std::string ScriptName(MenuLanguage language) {
  return language == MenuLanguage::English ? kShellCaptionEnglish : kShellCaption;
}

std::string ExecLine(const RegisteredShellVerb& verb, const char* field_code) {
  return "Exec=" + QuoteExecArgument(verb.program) + " " + field_code + "\n";
}

std::string DolphinServiceMenu(const RegisteredShellVerb& verb) {
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "MimeType=application/octet-stream;inode/directory;\n"
         "Actions=scan;\n"
         "X-KDE-Priority=TopLevel\n"
         // Read by Plasma 5; Plasma 6 goes by MimeType alone.
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "\n"
         "[Desktop Action scan]\n" +
         NameLine(verb) + "Icon=tarvenor\n" + ExecLine(verb, "%f");
}

// Nemo's %f is the file's display name; %F gives paths, and Selection=s makes it one path.
std::string NemoAction(const RegisteredShellVerb& verb) {
  return "[Nemo Action]\n" + NameLine(verb) + ExecLine(verb, "%F") +
         "Icon-Name=tarvenor\n"
         "Selection=s\n"
         "Extensions=any;\n";
}

// The selected paths arrive newline-separated in NAUTILUS_SCRIPT_SELECTED_FILE_PATHS; the
// first one is cut off by parameter expansion and handed over as one quoted argument.
std::string NautilusScript(const RegisteredShellVerb& verb) {
  return "#!/bin/sh\n"
         "# Tarvenor AV context-menu entry: scans the first selected item.\n"
         "# Written by Tarvenor AV while the entry is on; removed when it is turned off.\n"
         "nl='\n"
         "'\n"
         "target=${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS%%\"$nl\"*}\n"
         "[ -n \"$target\" ] || exit 0\n"
         "exec " +
         QuoteShellWord(verb.program) + " \"$target\"\n";
}

std::string ThunarSendTo(const RegisteredShellVerb& verb) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n" +
         NameLine(verb) + "Icon=tarvenor\n" + ExecLine(verb, "%f");
}

std::vector<ActionFile> ActionFiles(const std::string& data_home,
                                    const std::optional<RegisteredShellVerb>& verb,
                                    MenuLanguage language) {
  const std::string base =
      data_home.empty() || data_home.back() == '/' ? data_home : data_home + "/";
  const auto content = [&](std::string (*make)(const RegisteredShellVerb&)) {
    return verb ? make(*verb) : std::string();
  };
  return {
      {base + kDolphinFile, 0755, content(DolphinServiceMenu)},
      {base + kNemoFile, 0644, content(NemoAction)},
      {base + kNautilusFolder + ScriptName(language), 0755, content(NautilusScript)},
      {base + kThunarFile, 0644, content(ThunarSendTo)},
  };
}

void WriteActionFile(const ActionFile& file, platform::FileSystem& file_system) {
  std::error_code error;
  const std::string folder = file.path.substr(0, file.path.rfind('/'));
  if (!file_system.CreateFolders(folder, error)) return;
  // Every start runs the registration step: a file that is already right is left as it is.
  std::string present;
  if (!file_system.ReadWholeFile(file.path, present, error) || present != file.content) {
    if (!file_system.WriteFileAtomically(file.path, file.content, error)) return;
  }
  file_system.SetFileMode(file.path, file.mode, error);
}

}  // namespace

std::optional<RegisteredShellVerb> FindRegisteredShellVerb(const KeyStore& store) {
  static constexpr std::string_view kPlaceholder = "\" %1";
  for (const char* class_name : {"*", "Directory", "Drive"}) {
    const std::string verb_key = std::string(class_name) + "\\Shell\\" + kShellVerb;
    const std::optional<std::string> caption = store.DefaultValue(verb_key);
    const std::optional<std::string> command = store.DefaultValue(verb_key + "\\Command");
    if (!caption || !command) continue;
    // "PROGRAM" %1: everything between the first quote and the closing `" %1` is the
    // program, quotes inside it included.
    if (command->size() < kPlaceholder.size() + 2 || command->front() != '"' ||
        !command->ends_with(kPlaceholder)) {
      continue;
    }
    std::string program = command->substr(1, command->size() - 1 - kPlaceholder.size());
    if (program.empty() || program.front() != '/') continue;
    return RegisteredShellVerb{*caption, std::move(program)};
  }
  return std::nullopt;
}

std::string CaptionIn(const RegisteredShellVerb& verb, MenuLanguage language) {
  if (language == MenuLanguage::English && verb.caption == kShellCaption)
    return kShellCaptionEnglish;
  return verb.caption;
}

std::vector<std::string> FileManagerActionFiles(const std::string& data_home,
                                                MenuLanguage language) {
  std::vector<std::string> paths;
  for (const ActionFile& file : ActionFiles(data_home, std::nullopt, language))
    paths.push_back(file.path);
  return paths;
}

void WriteFileManagerActions(const std::optional<RegisteredShellVerb>& verb,
                             const std::string& data_home, platform::FileSystem& file_system,
                             MenuLanguage language) {
  std::vector<ActionFile> files = ActionFiles(data_home, verb, language);
  std::error_code error;  // a file that is not there is already what is wanted
  for (const ActionFile& file : files) {
    if (verb) {
      WriteActionFile(file, file_system);
    } else {
      file_system.RemoveFile(file.path, error);
    }
  }
  // The script named in the other language is the entry of an earlier session in it: one
  // entry is shown, in the language of this one.
  for (const ActionFile& other : ActionFiles(data_home, verb, OtherLanguage(language))) {
    const bool written = std::any_of(files.begin(), files.end(), [&](const ActionFile& file) {
      return file.path == other.path;
    });
    if (!written) file_system.RemoveFile(other.path, error);
  }
}

void MirrorShellVerbs(platform::FileSystem& file_system, MenuLanguage language) {
  try {
    const KeyStore store(KeyStore::DefaultFile(), file_system);
    WriteFileManagerActions(FindRegisteredShellVerb(store), platform::DataHome(), file_system,
                            language);
  } catch (...) {
    // An unreadable store says nothing about the verbs: leave the files as they are.
  }
}

std::string QuoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return EscapeDesktopString(quoted);
}

std::string EscapeDesktopString(std::string_view text) {
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (const char c = text[i]) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case ' ':
        escaped += i == 0 ? "\\s" : " ";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string QuoteShellWord(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tarvenor
