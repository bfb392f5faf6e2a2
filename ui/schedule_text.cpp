#include "ui/schedule_text.h"

#include "ui/language.h"

namespace tarvenor {

QDateTime TScheduleText::NextRun(const Schedule& schedule, const QDateTime& now) {
  if (schedule.kind == Schedule::Kind::Off) return {};
  const QTime at(schedule.hour, schedule.minute);
  // Today or one of the next seven days; a weekly run only on its day (0 Monday, as Qt's 1).
  for (int ahead = 0; ahead <= 7; ++ahead) {
    const QDate day = now.date().addDays(ahead);
    if (schedule.kind == Schedule::Kind::Weekly && day.dayOfWeek() != schedule.day + 1) continue;
    QDateTime run(day, at);
    // A time the clock skips that day (summer time): the run comes once the gap is over.
    if (!run.isValid()) run = QDateTime(day, at.addSecs(3600));
    if (run.isValid() && run > now) return run;
  }
  return {};
}

QString TScheduleText::NextRunText(const Schedule& schedule, bool has_areas, const QDateTime& now) {
  const QDateTime run = NextRun(schedule, now);
  if (!run.isValid()) return tr("Сканирование по расписанию выключено.");
  const QLocale locale = DisplayLocale();
  const QString when = tr("%1, %2").arg(locale.toString(run.date(), QLocale::LongFormat),
                                        locale.toString(run.time(), QLocale::ShortFormat));
  if (!has_areas) {
    return tr("Проверка %1 не будет выполнена: не выбрано ни одной области.").arg(when);
  }
  return tr("Следующая проверка: %1.").arg(when);
}

}  // namespace tarvenor
