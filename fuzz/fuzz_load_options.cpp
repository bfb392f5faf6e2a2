// The settings file reader (LoadOptions) on arbitrary bytes.
// Properties: the filter holds one entry per "EXT" line and the areas one per "PATH" line, in
// file order; what SaveOptions then writes reads back to the same settings and is written
// again byte for byte the same (after the first save, text code page 1251 cannot hold has
// become "?" once and for all).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/file_system.h"
#include "settings/options_ini.h"
#include "settings/text_lines.h"
#include "ui/settings_store.h"

namespace {

struct Counts {
  int ext = 0;
  int path = 0;
};

Counts CountKeys(const std::string& bytes) {
  Counts counts;
  for (const std::string& line : tarvenor::SplitLines(bytes)) {
    if (line.find('=') == std::string::npos) continue;
    const std::string key = tarvenor::GetOptName(line);
    if (key == "EXT") ++counts.ext;
    if (key == "PATH") ++counts.path;
  }
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::FileSystem& fs = platform::FileSystem::Default();
  const QString file = QString::fromStdString(fuzz::ScratchFolder() + "Options.ini");
  const QString saved = QString::fromStdString(fuzz::ScratchFolder() + "Saved.ini");
  fuzz::WriteFixture(file.toStdString(), bytes);

  TSettings settings(fs);
  settings.LoadOptions(file);
  const Counts counts = CountKeys(bytes);
  fuzz::Check(settings.ExtList().size() == counts.ext, "one filter entry per EXT line");
  fuzz::Check(settings.PathList().size() == counts.path, "one user area per PATH line");

  settings.SaveOptions(saved);
  std::string first;
  std::error_code error;
  fuzz::Check(fs.ReadWholeFile(saved.toStdString(), first, error), "saved file unreadable");

  TSettings again(fs);
  again.LoadOptions(saved);
  again.SaveOptions(saved);
  std::string second;
  fuzz::Check(fs.ReadWholeFile(saved.toStdString(), second, error), "saved file unreadable");
  fuzz::Check(first == second, "save, load, save does not give the same file");
  fuzz::Check(again.ExtList().size() == settings.ExtList().size() &&
                  again.PathList().size() == settings.PathList().size() &&
                  again.AutoSaveReport() == settings.AutoSaveReport() &&
                  again.DisplayScnFiles() == settings.DisplayScnFiles() &&
                  again.RegisterSysMenu() == settings.RegisterSysMenu(),
              "settings changed through a save and a load");
  return 0;
}
