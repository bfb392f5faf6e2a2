#pragma once
// The report log: the text behind the report view and the report file. Lines are never
// removed; the file is code page 1251 with CR LF after every line.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>
#include <string>

#include "platform/file_system.h"

namespace tarvenor {

// "[hh:mm:ss]", 24-hour.
QString TimeStamp(const QTime& time);
// The separator line of 79 "=".
QString SeparatorLine();
// Text from outside the window as it goes into report lines and results-list captions: a path
// (file-system bytes) or a code page 1251 text (malware names, plug-in lines), with control
// characters escaped as the command-line scanner prints them, so that no file name can break
// a line of the report file or the saved list, or forge one.
QString ReportPath(const std::string& path);
QString ReportCp1251(const std::string& text);

class TReportLog : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<QTime()>;
  explicit TReportLog(platform::FileSystem& fs, QObject* parent = nullptr);

  // The local time of day used for every time stamp (tests fix it).
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  QString Now() const { return TimeStamp(clock_()); }

  const QStringList& Lines() const { return lines_; }
  // Appends one line exactly as given.
  void AddLine(const QString& line);
  // Appends the time stamp, one blank and text.
  void AddTimedLine(const QString& text);

  // Replaces the log with the file's lines. Throws std::system_error when it cannot be read.
  void LoadFromFile(const QString& path);
  // Writes the whole log to path through a temporary file renamed into place. Throws
  // std::system_error when it cannot be written (the previous file then stays whole).
  void SaveToFile(const QString& path) const;

 signals:
  void LineAdded(const QString& line);
  void Reloaded();

 private:
  platform::FileSystem& fs_;
  Clock clock_;
  QStringList lines_;
};

}  // namespace tarvenor
