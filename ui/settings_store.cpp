/*
 * Carries the program's settings between the Qt texts and lists the window uses and the plain
 * values of OptionsIni, and between those values and a file. Getters build new Qt lists from
 * values_ at each call, while changes are stored first and announced with Changed afterwards. A
 * user area is split over two vectors, its path in values_.path_list and its mark in area_marks_.
 * Both must have the same length and order whenever Changed is emitted, because a connected reader
 * may call PathList at once.
 */
#include "ui/settings_store.h"

#include <QCoreApplication>
#include <system_error>

#include "codec/cp1251.h"
#include "kernel/match/signature_db.h"
#include "settings/exclusions.h"
#include "settings/program_files.h"
#include "settings/text_lines.h"
#include "ui/text_files.h"

namespace tarvenor {

QString FilterEntryExtension(const QString& entry) {
  return QString::fromStdString(ExtensionOf(entry.toStdString()));
}

bool FitsOptionsIni(const QString& text) { return FitsCp1251(text.toStdString()); }

void TellNotStorable(const QString& subject, const QString& text, TUserPrompts& prompts) {
  prompts.Message(TUserPrompts::Kind::Error,
                  QCoreApplication::translate(
                      "tarvenor::TSettings",
                      "%1 содержит символы, которые нельзя сохранить в файле конфигурации!\n%2")
                      .arg(subject, text));
}

TSettings::TSettings(platform::FileSystem& fs, QObject* parent) : QObject(parent), fs_(fs) {}

QStringList TSettings::ExtList() const {
  QStringList entries;
  for (const std::string& entry : values_.ext_list) entries << QString::fromStdString(entry);
  return entries;
}

QVector<TUserArea> TSettings::PathList() const {
  QVector<TUserArea> areas;
  // The mark is found by the path's position alone, so a path without its mark would make this
  // read past the end of area_marks_.
  for (std::size_t i = 0; i < values_.path_list.size(); ++i)
    areas.push_back({QString::fromStdString(values_.path_list[i]), area_marks_[i]});
  return areas;
}

std::vector<std::string> TSettings::Stored(const QStringList& entries) {
  std::vector<std::string> stored;
  for (const QString& entry : entries) stored.push_back(entry.toStdString());
  return stored;
}

int TSettings::AreaMark(const std::string& path) const {
  return fs_.DirectoryExists(path) ? kAreaExists : kAreaMissing;
}

QString TSettings::ReportFile() const {
  return QString::fromStdString(ReportFileOf(report_folder_, values_.report_save_path));
}

QStringList TSettings::ExcludeList() const {
  QStringList entries;
  for (const std::string& entry : values_.exclude_list) entries << QString::fromStdString(entry);
  return entries;
}

QString FolderExcludedBy(const QString& entry, const QString& home, const QStringList& areas) {
  // The list holds this one entry, so a match can only come from it and not from exclusions
  // already stored.
  const ExclusionList list({entry.toStdString()});
  if (!home.isEmpty() && list.Excludes(home.toStdString())) return home;
  for (const QString& area : areas)
    if (list.Excludes(area.toStdString())) return area;
  return QString();
}

void TSettings::AppendUserArea(const QString& path) {
  values_.path_list.push_back(path.toStdString());
  area_marks_.push_back(AreaMark(values_.path_list.back()));
  emit Changed();
}

bool TSettings::RemoveUserArea(int index) {
  if (index < 0 || index >= static_cast<int>(values_.path_list.size())) return false;
  // Path and mark go at the same index before the signal; erasing only one would give every later
  // area its neighbour's mark.
  values_.path_list.erase(values_.path_list.begin() + index);
  area_marks_.erase(area_marks_.begin() + index);
  emit Changed();
  return true;
}

void TSettings::SaveOptions(const QString& file) const {
  std::error_code error;
  bool ok = fs_.WriteFileAtomically(file.toStdString(), OptionsIniBytes(values_), error);
  ThrowIfFailed(ok, error, file);
}

// The first Changed is sent before the read because ThrowIfFailed may leave the function: readers
// have then already been told of the emptied lists.
void TSettings::LoadOptions(const QString& file) {
  ClearOptionLists(values_);
  area_marks_.clear();
  emit Changed();
  std::string bytes;
  std::error_code error;
  bool ok = fs_.ReadWholeFile(file.toStdString(), bytes, error);
  ThrowIfFailed(ok, error, file);
  // From here until the loop below has run there are paths without marks, so nothing in between
  // may emit Changed or call PathList.
  ApplyOptionsIni(bytes, values_);
  // Marks are decided now, at load, and kept until the next load.
  for (const std::string& path : values_.path_list) area_marks_.push_back(AreaMark(path));
  emit Changed();
}

}  // namespace tarvenor
