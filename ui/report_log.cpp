/*
 * Keeps the report as a list of Unicode lines and converts to and from code page 1251 only when a
 * file is read or written. Views follow it through LineAdded for single lines and Reloaded for a
 * full replacement.
 */
#include "ui/report_log.h"

#include "codec/display_text.h"
#include "ui/text_files.h"

namespace tarvenor {

QString TimeStamp(const QTime& time) {
  return QLatin1Char('[') + time.toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(']');
}

QString SeparatorLine() { return QString(79, QLatin1Char('=')); }

QString ReportPath(const std::string& path) { return QString::fromStdString(EscapeForLine(path)); }

// Escaping works on the raw bytes, before they are decoded.
QString ReportCp1251(const std::string& text) { return DecodeCp1251(EscapeForLine(text)); }

TReportLog::TReportLog(platform::FileSystem& fs, QObject* parent)
    : QObject(parent), fs_(fs), clock_([] { return QTime::currentTime(); }) {}

void TReportLog::AddLine(const QString& line) {
  lines_ << line;
  emit LineAdded(line);
}

void TReportLog::AddTimedLine(const QString& text) { AddLine(Now() + QLatin1Char(' ') + text); }

void TReportLog::LoadFromFile(const QString& path) {
  std::string bytes;
  std::error_code error;
  bool ok = fs_.ReadWholeFile(path.toStdString(), bytes, error);
  // Throws before lines_ is touched, so a failed load leaves the current log as it was.
  ThrowIfFailed(ok, error, path);
  lines_ = SplitLines(DecodeCp1251(bytes));
  emit Reloaded();
}

void TReportLog::SaveToFile(const QString& path) const {
  std::error_code error;
  bool ok = fs_.WriteFileAtomically(path.toStdString(), Cp1251Lines(lines_), error);
  ThrowIfFailed(ok, error, path);
}

}  // namespace tarvenor
