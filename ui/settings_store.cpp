#include "ui/settings_store.h"

#include <system_error>

#include "platform/cp1251.h"

namespace tarvenor {

QString GetOptName(const QString& line) {
  int eq = line.indexOf(QLatin1Char('='));
  return eq < 0 ? line : line.left(eq);
}

QString GetOptValue(const QString& line) {
  int eq = line.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : line.mid(eq + 1);
}

QString FilterEntryExtension(const QString& entry) {
  int dot = entry.lastIndexOf(QLatin1Char('.'));
  int slash = entry.lastIndexOf(QLatin1Char('/'));
  if (dot < 0 || dot < slash) return QString();
  return entry.mid(dot);
}

QString DecodeCp1251(const std::string& bytes) {
  return QString::fromStdString(platform::Cp1251ToUtf8(bytes));
}

std::string EncodeCp1251(const QString& text) { return platform::Utf8ToCp1251(text.toStdString()); }

std::string Cp1251Lines(const QStringList& lines) {
  std::string out;
  for (const QString& line : lines) {
    out += EncodeCp1251(line);
    out += "\r\n";
  }
  return out;
}

QStringList SplitLines(const QString& text) {
  QStringList lines;
  QString current;
  bool open = false;  // a line has begun since the last line end
  for (int i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      lines << current;
      current.clear();
      open = false;
      if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines << current;
  return lines;
}

void ThrowIfFailed(bool ok, const std::error_code& error, const QString& file) {
  if (ok) return;
  std::error_code reason = error ? error : std::make_error_code(std::errc::io_error);
  throw std::system_error(reason, file.toStdString());
}

TSettings::TSettings(platform::FileSystem& fs, QObject* parent) : QObject(parent), fs_(fs) {}

void TSettings::SetAutoSaveReport(bool on) {
  auto_save_report_ = on;
  emit Changed();
}
void TSettings::SetReportSavePath(const QString& path) {
  report_save_path_ = path;
  emit Changed();
}
void TSettings::SetDisplayScnFiles(bool on) {
  display_scn_files_ = on;
  emit Changed();
}
void TSettings::SetRegisterSysMenu(bool on) {
  register_sys_menu_ = on;
  emit Changed();
}
void TSettings::SetExtList(const QStringList& entries) {
  ext_list_ = entries;
  emit Changed();
}
void TSettings::SetExtEntry(int index, const QString& text) {
  if (index < 0 || index >= ext_list_.size()) return;
  ext_list_[index] = text;
  emit Changed();
}
void TSettings::AppendExtEntry(const QString& text) {
  ext_list_ << text;
  emit Changed();
}
void TSettings::RemoveExtEntry(int index) {
  if (index < 0 || index >= ext_list_.size()) return;
  ext_list_.removeAt(index);
  emit Changed();
}

void TSettings::AppendUserArea(const QString& path) {
  path_list_.push_back(
      {path, fs_.DirectoryExists(path.toStdString()) ? kAreaExists : kAreaMissing});
  emit Changed();
}

bool TSettings::RemoveUserArea(int index) {
  if (index < 0 || index >= path_list_.size()) return false;
  path_list_.removeAt(index);
  emit Changed();
  return true;
}

QStringList TSettings::OptionLines() const {
  auto on_off = [](bool on) { return on ? QStringLiteral("ON") : QStringLiteral("OFF"); };
  QStringList lines;
  lines << QStringLiteral("AUTOSAVEREPORT=") + on_off(auto_save_report_)
        << QStringLiteral("AUTOSAVEREPORTTO=") + report_save_path_
        << QStringLiteral("DISPLAYSCANFILES=") + on_off(display_scn_files_)
        << QStringLiteral("REGISTERSYSMENU=") + on_off(register_sys_menu_);
  for (const QString& ext : ext_list_) lines << QStringLiteral("EXT=") + ext;
  for (const TUserArea& area : path_list_) lines << QStringLiteral("PATH=") + area.path;
  return lines;
}

void TSettings::SaveOptions(const QString& file) const {
  std::error_code error;
  bool ok = fs_.WriteFileAtomically(file.toStdString(), Cp1251Lines(OptionLines()), error);
  ThrowIfFailed(ok, error, file);
}

void TSettings::LoadOptions(const QString& file) {
  path_list_.clear();
  ext_list_.clear();
  emit Changed();
  std::string bytes;
  std::error_code error;
  bool ok = fs_.ReadWholeFile(file.toStdString(), bytes, error);
  ThrowIfFailed(ok, error, file);
  ApplyOptionText(DecodeCp1251(bytes));
}

void TSettings::ApplyOptionText(const QString& text) {
  path_list_.clear();
  ext_list_.clear();
  for (const QString& line : SplitLines(text)) {
    if (!line.contains(QLatin1Char('='))) continue;
    const QString key = GetOptName(line);
    const QString value = GetOptValue(line);
    if (key == QLatin1String("EXT")) {
      ext_list_ << value;
    } else if (key == QLatin1String("PATH")) {
      path_list_.push_back(
          {value, fs_.DirectoryExists(value.toStdString()) ? kAreaExists : kAreaMissing});
    } else if (key == QLatin1String("AUTOSAVEREPORT")) {
      auto_save_report_ = value == QLatin1String("ON");
    } else if (key == QLatin1String("DISPLAYSCANFILES")) {
      display_scn_files_ = value == QLatin1String("ON");
    } else if (key == QLatin1String("REGISTERSYSMENU")) {
      register_sys_menu_ = value == QLatin1String("ON");
    } else if (key == QLatin1String("AUTOSAVEREPORTTO")) {
      report_save_path_ = value;
    }
  }
  emit Changed();
}

}  // namespace tarvenor
