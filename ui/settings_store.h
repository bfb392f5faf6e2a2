#pragma once
// The six settings of the program and their file "Options.ini", for the window: a Qt adapter
// over settings/options_ini.h, which holds the format and the defaults. This object is the
// settings' only store in memory: the settings dialog's controls edit it live and every reader
// reads it at the moment it needs a value.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/file_system.h"
#include "settings/options_ini.h"
#include "ui/user_prompts.h"

namespace tarvenor {

// Icon numbers of a user area's existence mark (the area list's image set).
inline constexpr int kAreaExists = 4;
inline constexpr int kAreaMissing = 5;
// Icon of every filter entry (the results-list image set).
inline constexpr int kFilterEntryIcon = 3;

struct TUserArea {
  QString path;             // ends with "/" when added through the add-area dialog
  int mark = kAreaMissing;  // decided when loaded or added, not tested again
  bool operator==(const TUserArea&) const = default;
};

// The extension part of a filter entry: from its last "." after the last "/" to the end, dot
// included, letters unchanged; empty when there is none.
QString FilterEntryExtension(const QString& entry);

namespace settings_detail {
// A setting as the window holds it: a text as QString, a list as QStringList, others as the
// file's value.
template <typename T>
struct WindowType {
  using type = T;
};
template <>
struct WindowType<std::string> {
  using type = QString;
};
template <>
struct WindowType<std::vector<std::string>> {
  using type = QStringList;
};
template <typename Member>
struct SettingType;
template <typename T>
struct SettingType<T OptionsIni::*> {
  using type = T;
};
}  // namespace settings_detail

// The type the window sets the setting of OptionsIni member Setting with.
template <auto Setting>
using WindowValue = typename settings_detail::WindowType<
    typename settings_detail::SettingType<decltype(Setting)>::type>::type;

class TSettings : public QObject {
  Q_OBJECT
 public:
  explicit TSettings(platform::FileSystem& fs, QObject* parent = nullptr);

  bool AutoSaveReport() const { return values_.auto_save_report; }
  QString ReportSavePath() const { return QString::fromStdString(values_.report_save_path); }
  // The file the report path names: a relative path is taken from the report folder.
  QString ReportFile() const;
  // The folder a relative report path is taken from (ends with "/"); empty, the default: the
  // current folder.
  void SetReportFolder(const std::string& folder) { report_folder_ = folder; }
  bool DisplayScnFiles() const { return values_.display_scn_files; }
  bool RegisterSysMenu() const { return values_.register_sys_menu; }
  // Takes effect from the next start (see ui/language.h).
  LanguageSetting Language() const { return values_.language; }
  QStringList ExtList() const;
  QVector<TUserArea> PathList() const;
  QStringList ExcludeList() const;
  int QuarantineDays() const { return values_.quarantine_days; }
  // Every setting as the file stores it.
  const OptionsIni& Values() const { return values_; }

  // Sets one setting of the file, named by its member of OptionsIni (a row of the file's key
  // table), and tells every reader: settings.Set<&OptionsIni::archives>(false). Texts and
  // lists come as the window holds them (QString, QStringList); the areas (PATH) change only
  // through AppendUserArea and RemoveUserArea, which keep their marks.
  template <auto Setting>
  void Set(const WindowValue<Setting>& value) {
    static_assert(!IsAreaList<Setting>(), "areas change through AppendUserArea/RemoveUserArea");
    values_.*Setting = Stored(value);
    emit Changed();
  }
  // One entry of a list setting (EXT, EXCLUDE): replaced or removed at index (an index outside
  // the list changes nothing), or appended.
  template <auto List>
  void SetEntry(int index, const QString& text) {
    static_assert(!IsAreaList<List>(), "areas change through AppendUserArea/RemoveUserArea");
    std::vector<std::string>& entries = values_.*List;
    if (index < 0 || index >= static_cast<int>(entries.size())) return;
    entries[static_cast<std::size_t>(index)] = text.toStdString();
    emit Changed();
  }
  template <auto List>
  void AppendEntry(const QString& text) {
    static_assert(!IsAreaList<List>(), "areas change through AppendUserArea/RemoveUserArea");
    (values_.*List).push_back(text.toStdString());
    emit Changed();
  }
  template <auto List>
  void RemoveEntry(int index) {
    static_assert(!IsAreaList<List>(), "areas change through AppendUserArea/RemoveUserArea");
    std::vector<std::string>& entries = values_.*List;
    if (index < 0 || index >= static_cast<int>(entries.size())) return;
    entries.erase(entries.begin() + index);
    emit Changed();
  }
  // Appends a user area with its mark decided now (4 when a folder of that path exists).
  void AppendUserArea(const QString& path);
  // Removes the area at index; false (nothing changed) when there is no such area.
  bool RemoveUserArea(int index);

  // Writes every setting to file (code page 1251, CR LF after every line) through a temporary
  // file renamed into place. Throws std::system_error when the file cannot be written; the
  // previous file then stays whole.
  void SaveOptions(const QString& file) const;
  // Empties both lists, then reads file. Throws std::system_error when it cannot be read (the
  // lists then stay empty, the other settings keep their values).
  void LoadOptions(const QString& file);

 signals:
  // Emitted after any change, so controls showing a setting can follow.
  void Changed();

 private:
  template <auto Setting>
  static constexpr bool IsAreaList() {
    if constexpr (std::is_same_v<decltype(Setting), decltype(&OptionsIni::path_list)>)
      return Setting == &OptionsIni::path_list;
    return false;
  }
  template <typename T>
  static const T& Stored(const T& value) {
    return value;
  }
  static std::string Stored(const QString& text) { return text.toStdString(); }
  static std::vector<std::string> Stored(const QStringList& entries);

  int AreaMark(const std::string& path) const;

  platform::FileSystem& fs_;
  OptionsIni values_;
  std::vector<int> area_marks_;  // one per values_.path_list entry
  std::string report_folder_;
};

// The folder among home and areas that the exclusion entry would exclude itself (the home
// folder first), or the empty text when it excludes none of them. Such an entry asks for
// confirmation when it is entered.
QString FolderExcludedBy(const QString& entry, const QString& home, const QStringList& areas);

// Whether "Options.ini" can hold text as it is: code page 1251 has every character of it.
// Texts that fail are refused where they are entered, with TellNotStorable.
bool FitsOptionsIni(const QString& text);
// Shows the error that subject ("Путь", "Фильтр") cannot be saved as text.
void TellNotStorable(const QString& subject, const QString& text, TUserPrompts& prompts);

}  // namespace tarvenor
