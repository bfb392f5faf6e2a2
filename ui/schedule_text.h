#pragma once
// What the window says about the scheduled scan: when it next runs and whether it will. The
// settings dialog's schedule tab says it as the fields change, the main page for the schedule
// in force.

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include "settings/schedule.h"

namespace tarvenor {

class TScheduleText {
  Q_DECLARE_TR_FUNCTIONS(tarvenor::TScheduleText)

 public:
  // The first moment after now (local time) at which schedule starts a scan; an invalid
  // QDateTime when it is off.
  static QDateTime NextRun(const Schedule& schedule, const QDateTime& now);

  // "Сканирование по расписанию выключено." when off; otherwise the next run's date and time in
  // the user's locale, and, when no area is chosen, that this run will not take place.
  static QString NextRunText(const Schedule& schedule, bool has_areas, const QDateTime& now);
};

}  // namespace tarvenor
