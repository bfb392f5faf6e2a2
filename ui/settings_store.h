#pragma once
// The six settings of the program and their file "Options.ini". This object is the settings'
// only store in memory: the settings dialog's controls edit it live and every reader reads it
// at the moment it needs a value.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <string>

#include "platform/file_system.h"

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

// The text before the first "=" of line (the whole line when it holds none).
QString GetOptName(const QString& line);
// The text after the first "=" of line, possibly empty (empty when it holds none).
QString GetOptValue(const QString& line);
// The extension part of a filter entry: from its last "." after the last "/" to the end, dot
// included, letters unchanged; empty when there is none.
QString FilterEntryExtension(const QString& entry);

class TSettings : public QObject {
  Q_OBJECT
 public:
  explicit TSettings(platform::FileSystem& fs, QObject* parent = nullptr);

  bool AutoSaveReport() const { return auto_save_report_; }
  QString ReportSavePath() const { return report_save_path_; }
  bool DisplayScnFiles() const { return display_scn_files_; }
  bool RegisterSysMenu() const { return register_sys_menu_; }
  const QStringList& ExtList() const { return ext_list_; }
  const QVector<TUserArea>& PathList() const { return path_list_; }

  void SetAutoSaveReport(bool on);
  void SetReportSavePath(const QString& path);
  void SetDisplayScnFiles(bool on);
  void SetRegisterSysMenu(bool on);
  void SetExtList(const QStringList& entries);
  void SetExtEntry(int index, const QString& text);
  void AppendExtEntry(const QString& text);
  void RemoveExtEntry(int index);
  // Appends a user area with its mark decided now (4 when a folder of that path exists).
  void AppendUserArea(const QString& path);
  // Removes the area at index; false (nothing changed) when there is no such area.
  bool RemoveUserArea(int index);

  // The lines SaveOptions writes, in file order, without line ends.
  QStringList OptionLines() const;
  // Writes every setting to file (code page 1251, CR LF after every line) through a temporary
  // file renamed into place. Throws std::system_error when the file cannot be written; the
  // previous file then stays whole.
  void SaveOptions(const QString& file) const;
  // Empties both lists, then reads file. Throws std::system_error when it cannot be read (the
  // lists then stay empty, the other settings keep their values).
  void LoadOptions(const QString& file);
  // Applies the lines of a settings file's text (decoded already) as LoadOptions does.
  void ApplyOptionText(const QString& text);

 signals:
  // Emitted after any change, so controls showing a setting can follow.
  void Changed();

 private:
  platform::FileSystem& fs_;
  bool auto_save_report_ = false;
  QString report_save_path_ = QStringLiteral("TRReport.Log");
  bool display_scn_files_ = false;
  bool register_sys_menu_ = false;
  QStringList ext_list_ = {"*.exe", "*.dll", "*.com", "*.scr", "*.bat"};
  QVector<TUserArea> path_list_;
};

// Code page 1251 file text <-> Unicode. Characters code page 1251 cannot hold become "?".
QString DecodeCp1251(const std::string& bytes);
std::string EncodeCp1251(const QString& text);
// Joins lines with CR LF after every one (the last too), in code page 1251.
std::string Cp1251Lines(const QStringList& lines);
// Splits text at CR LF, lone CR or lone LF; a last line without a line end still counts, and a
// final line end does not start another line.
QStringList SplitLines(const QString& text);
// Throws std::system_error with error when !ok; message names the file.
void ThrowIfFailed(bool ok, const std::error_code& error, const QString& file);

}  // namespace tarvenor
